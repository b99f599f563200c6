#!/usr/bin/python3
"""Tests of the scans of tools/fit-confidence (korvane.calibration.scans) on a library of
three bundled templates, with the built korvane_omp behind a wrapper that counts its runs:
the scans of an unchanged library are kept without running korvane, a scan cut short is
completed, a changed library is scanned anew.

    fit_confidence_test.py [TestClass ...]     (KORVANE_BUILD_DIR names the build directory,
                                                PYTHONPATH the korvane package)
"""
import contextlib
import io
import os
import shutil
import sys
import tempfile
import unittest

from korvane.calibration import scans

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.environ.get("KORVANE_BUILD_DIR", os.path.join(REPO, "build"))
BUNDLED = os.path.join(REPO, "share", "korvane")
TEMPLATES = ["1a8oA", "1adzA", "1a7gE"]     # the three shortest of the bundled library's first 40


def small_library(root):
    """The bundled data/ and three templates of its TPLlib/INPUT, copied to root."""
    shutil.copytree(os.path.join(BUNDLED, "data"), os.path.join(root, "data"))
    os.makedirs(os.path.join(root, "TPLlib", "INPUT", "all"))
    for name in TEMPLATES:
        shutil.copy(os.path.join(BUNDLED, "TPLlib", "INPUT", "all", name + ".inp"),
                    os.path.join(root, "TPLlib", "INPUT", "all"))
    with open(os.path.join(root, "TPLlib", "INPUT", "list"), "w") as f:
        f.write("".join(n + "\n" for n in TEMPLATES))


def counting_build(root):
    """A build folder whose korvane_omp counts its runs in root/runs, then runs the built one."""
    build = os.path.join(root, "build")
    os.makedirs(build)
    program = os.path.join(build, "korvane_omp")
    with open(program, "w") as f:
        f.write('#!/bin/sh\necho run >> "%s"\nexec "%s" "$@"\n'
                % (os.path.join(root, "runs"), os.path.join(BUILD, "korvane_omp")))
    os.chmod(program, 0o755)
    return build


def result_files(work):
    """{path below work: modification time in ns} of every scan's result file."""
    found = {}
    for folder, _, names in os.walk(work):
        for name in names:
            if name.endswith(".out"):
                path = os.path.join(folder, name)
                found[os.path.relpath(path, work)] = os.stat(path).st_mtime_ns
    return found


class FitConfidenceScans(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="korvane-fit-scans-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.lib = os.path.join(self.root, "lib")
        self.work = os.path.join(self.root, "work")
        small_library(self.lib)
        self.build = counting_build(self.root)

    def scans(self, names=TEMPLATES, prefilter=None):
        """(the scans' results, the lines logged, korvane's runs) of run_scans (run_prefiltered_scans
        with a prefilter) on the library's templates."""
        runs = os.path.join(self.root, "runs")
        if os.path.exists(runs):
            os.remove(runs)
        log = io.StringIO()
        sets = [(os.path.join(self.lib, "TPLlib", "INPUT", "all"), names)]
        with contextlib.redirect_stderr(log):
            if prefilter:
                results = scans.run_prefiltered_scans(self.lib, self.build, self.work, sets, prefilter)
            else:
                results = scans.run_scans(self.lib, self.build, self.work, sets)
        count = 0
        if os.path.exists(runs):
            with open(runs) as f:
                count = len(f.read().splitlines())
        return results, log.getvalue().splitlines(), count

    def test_an_unchanged_library_keeps_its_scans(self):
        first, _, runs = self.scans()
        self.assertEqual(runs, 4)       # real, reverse, shuffled, shuffled-reverse
        self.assertEqual(len(first), 4 * len(TEMPLATES))
        self.assertEqual(sorted(first[("real", "1a8oA")]), sorted(TEMPLATES))
        made = result_files(self.work)
        self.assertEqual(len(made), 4 * len(TEMPLATES))
        again, log, runs = self.scans()
        self.assertEqual(runs, 0)
        self.assertEqual(again, first)
        self.assertEqual(result_files(self.work), made)
        inputs = os.path.join(self.lib, "TPLlib", "INPUT", "all")
        self.assertEqual(log, ["scan: %s queries of %s: kept from an earlier run of the same library, queries and "
                               "program" % (kind, inputs) for kind in ("real", "reverse", "shuffled",
                                                                       "shuffled-reverse")])

    def test_prefiltered_scans_are_kept_for_the_same_prefilter(self):
        first, _, runs = self.scans(prefilter="on")
        self.assertEqual(runs, 1)
        tables = {name: scans.read_hit_table(path) for name, path in first.items()}
        self.assertEqual(sorted(tables), sorted(TEMPLATES))
        again, log, runs = self.scans(prefilter="on")
        self.assertEqual((again, runs), (first, 0))
        self.assertEqual({name: scans.read_hit_table(path) for name, path in again.items()}, tables)
        self.assertEqual(log, ["scan: queries of %s, prefilter on: kept from an earlier run of the same library, "
                               "queries and program" % os.path.join(self.lib, "TPLlib", "INPUT", "all")])
        self.assertEqual(self.scans(prefilter="2")[2], 1)     # another prefilter: scanned anew

    def test_a_scan_cut_short_is_completed(self):
        first, _, _ = self.scans()
        made = result_files(self.work)
        # a run killed during the shuffled scan: one query's result not written yet, the scan not marked complete
        cut = os.path.join(self.work, "set0", "shuffled")
        os.remove(os.path.join(cut, scans.SCANNED))
        os.remove(os.path.join(cut, "out", "1adzA.out"))
        again, log, runs = self.scans()
        self.assertEqual(runs, 1)
        self.assertEqual(again, first)
        self.assertIn("scan: shuffled queries of %s" % os.path.join(self.lib, "TPLlib", "INPUT", "all"), log)
        self.assertEqual(set(result_files(self.work)), set(made))
        self.assertTrue(os.path.exists(os.path.join(cut, scans.SCANNED)))
        self.assertEqual(self.scans()[2], 0)

    def test_a_changed_library_is_scanned_anew(self):
        self.scans()
        stray = os.path.join(self.work, "set0", "real", "out", "stray.out")
        with open(stray, "w") as f:
            f.write("left by an older library\n")
        with open(os.path.join(self.lib, "TPLlib", "INPUT", "list"), "w") as f:
            f.write("".join(n + "\n" for n in TEMPLATES[:2]))
        results, log, runs = self.scans(TEMPLATES[:2])
        self.assertEqual(runs, 4)
        self.assertEqual(sorted(results[("reverse", "1adzA")]), sorted(TEMPLATES[:2]))
        self.assertFalse(os.path.exists(stray))
        self.assertFalse(any("kept from an earlier run" in line for line in log), log)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:])
