#!/usr/bin/python3
"""End-to-end tests of tools/build-library's later stages on tiny structure sets: clustering
by blastp and by MMseqs2, shards of a build, the sampled TM-align table and a library's own
calibration.

    build_library_stages_test.py [TestClass ...]     (KORVANE_BUILD_DIR names the build directory)
"""
import os
import re
import shutil
import subprocess
import sys
import unittest

from build_library_support import (BUILD, BUILD_LIBRARY, BUNDLED, D1LFMA, D1M60A, STRUCTURES, build_library,
                                   data_lines, manifest_problem, read, scratch)
from korvane.library.calibrate import calibration_prefilter
from korvane.library.tm_pairs import tm_sample


class Clustering(unittest.TestCase):
    """blastp, MMseqs2 easy-cluster and easy-linclust make the same clusters of a set with
    one chain twice: the same representative (the longest, ties by name) and members."""

    def test_every_clustering_tool_makes_the_same_clusters(self):
        tmp = scratch(self)
        twin = os.path.join(tmp, "d1lfmb_.pdb")
        shutil.copyfile(D1LFMA, twin)
        for tool, tag in (("blastp", ""), ("mmseqs", " (mmseqs)"), ("linclust", " (mmseqs)")):
            with self.subTest(tool=tool):
                lib = os.path.join(tmp, tool)
                status, err = build_library(["--out", lib, "--structures", twin, D1LFMA, D1M60A, "--cluster", tool,
                                             "--no-tm-pairs"])
                self.assertEqual(status, 0, err)
                self.assertIn("\ncluster: 3 chains in 2 clusters at >= 95%% identity%s\n" % tag, err)
                members = {r[0]: r[7] for r in (l.split("\t") for l in data_lines(os.path.join(lib, "TPLlib",
                                                                                              "sources.tsv")))}
                self.assertEqual(members, {"d1lfmaA": "d1lfmaA,d1lfmbA", "d1m60aA": "d1m60aA"})

    def test_the_bundled_data_are_clustered_with_blastp_only(self):
        status, err = build_library(["--no-install", "--cluster", "mmseqs"])
        self.assertEqual(status, 2)
        self.assertTrue(err.endswith("error: --cluster mmseqs: the bundled data are clustered with blastp\n"), err)


class Shards(unittest.TestCase):
    """The profiles and TM-align pairs of a build as the tasks of a job array: shards that
    run together, each doing its share once, and the library made from their cache."""

    def test_shards_share_the_work_and_the_library_is_the_whole_builds(self):
        tmp = scratch(self)
        # psiblast and TMalign runs are counted by wrappers in front of the real programs.
        wrappers = os.path.join(tmp, "bin")
        os.makedirs(wrappers)
        calls = os.path.join(tmp, "calls")
        for tool in ("psiblast", "TMalign"):
            path = os.path.join(wrappers, tool)
            with open(path, "w") as f:
                f.write('#!/bin/sh\necho "%s $$" >> %s\nexec %s "$@"\n' % (tool, calls, shutil.which(tool)))
            os.chmod(path, 0o755)
        env_path = wrappers + os.pathsep + os.environ["PATH"]
        options = ["--structures", STRUCTURES, "--cluster", "mmseqs", "--tm-partners", "1"]

        def build(lib, extra=()):
            env = dict(os.environ, BUILD=BUILD, PATH=env_path)
            env.pop("WORK", None)
            return subprocess.Popen([BUILD_LIBRARY, "--out", lib] + options + list(extra), env=env,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)

        def finish(p):
            _, err = p.communicate()
            return p.returncode, err

        def tool_calls():
            if not os.path.exists(calls):
                return []
            return sorted(l.split()[0] for l in read(calls).splitlines())

        whole = os.path.join(tmp, "whole", "lib")
        status, err = finish(build(whole))
        self.assertEqual(status, 0, err)
        whole_calls = tool_calls()
        self.assertEqual(set(whole_calls), {"psiblast", "TMalign"})
        os.remove(calls)

        lib = os.path.join(tmp, "sharded", "lib")
        # A shard before the shared stages are in the cache says what to run first.
        status, err = finish(build(lib, ["--shard", "1/2"]))
        self.assertEqual((status, err.splitlines()[-1:]), (1, [
            "tools/build-library: --shard 1/2: %s.build-cache/prepared/1a8oA.pdb is not in the cache yet; "
            "run the same build with --stop-after cluster first (once), then the shards" % lib]), err)
        status, err = finish(build(lib, ["--stop-after", "cluster"]))
        self.assertEqual(status, 0, err)
        shards = [build(lib, ["--shard", "%d/2" % i]) for i in (1, 2)]
        for i, p in enumerate(shards, 1):
            status, err = finish(p)
            self.assertEqual(status, 0, err)
            self.assertEqual(err.splitlines()[-1], "tools/build-library: shard %d of 2 done; when every shard is, "
                             "the same build without --shard makes the library from the cache" % i)
        self.assertFalse(os.path.exists(lib))
        # Between them the shards ran every tool once, as the whole build did; the last build
        # runs none.
        self.assertEqual(tool_calls(), whole_calls)
        status, err = finish(build(lib))
        self.assertEqual(status, 0, err)
        self.assertEqual(tool_calls(), whole_calls)
        for rel in ("TPLlib/INPUT/list", "TPLlib/tm-pairs.tsv", "TPLlib/seqdb.fasta", "data/dphipsiss_pred"):
            self.assertEqual(read(os.path.join(lib, rel)), read(os.path.join(whole, rel)), rel)
        for name in data_lines(os.path.join(lib, "TPLlib", "INPUT", "list")):
            rel = os.path.join("TPLlib", "INPUT", "all", name + ".inp")
            self.assertEqual(read(os.path.join(lib, rel)), read(os.path.join(whole, rel)), rel)

    def test_refusals(self):
        for args, message in [
            (["--shard", "0/2"], "--shard takes I/N with 1 <= I <= N, not 0/2"),
            (["--shard", "3/2"], "--shard takes I/N with 1 <= I <= N, not 3/2"),
            (["--shard", "1-2"], "--shard takes I/N with 1 <= I <= N, not 1-2"),
            (["--shard", "1/2", "--stop-after", "cluster"], "--shard: not with --stop-after, --only or --recalibrate"),
        ]:
            with self.subTest(args=args):
                status, err = build_library(["--out", "/nonexistent/lib", "--structures", STRUCTURES] + args)
                self.assertEqual((status, err.splitlines()[-1]), (2, "build_library.py: error: " + message))
        # --no-install: the bundled build would otherwise run apt-get first (no test installs
        # packages, and two at once would fight over apt's lock).
        status, err = build_library(["--no-install", "--shard", "1/2"])
        self.assertEqual((status, err.splitlines()[-1]), (2, "build_library.py: error: --shard: for a library of "
                                                           "one's own structures (the bundled data are built whole)"))


class TmSample(unittest.TestCase):
    """The sampled TM-align table: k partners per template, half of them of its family."""

    def test_the_sample_grows_linearly_prefers_the_family_and_is_complete_when_small(self):
        names = ["t%03d" % i for i in range(60)]
        families = {n: ("fam%d" % (i % 6) if i < 48 else "") for i, n in enumerate(names)}
        for k in (1, 2, 5, 8):
            with self.subTest(k=k):
                pairs = tm_sample(names, families, k)
                self.assertEqual(pairs, sorted(set(pairs)))
                self.assertTrue(all(a < b for a, b in pairs))
                self.assertLessEqual(len(pairs), len(names) * k)
                for n in names:
                    partners = [b if a == n else a for a, b in pairs if n in (a, b)]
                    self.assertGreaterEqual(len(partners), k, n)
                    kin = [m for m in partners if families[n] and families[m] == families[n]]
                    self.assertGreaterEqual(len(kin), (k + 1) // 2 if families[n] else 0, n)
                # The same set in another order gives the same sample.
                self.assertEqual(tm_sample(list(reversed(names)), families, k), pairs)
        every = [(a, b) for i, a in enumerate(names[:6]) for b in names[i + 1:6]]
        for k in (5, 9):
            self.assertEqual(tm_sample(list(reversed(names[:6])), families, k), every)

    def test_the_bundled_table_is_complete(self):
        status, err = build_library(["--no-install", "--tm-partners", "10"])
        self.assertEqual(status, 2)
        self.assertTrue(err.endswith("error: --tm-partners: the bundled library's TM-align table is complete\n"), err)


class Recalibration(unittest.TestCase):
    """--recalibrate: a library's own data/confidence.params, fitted on its TM-align table."""

    CHAINS = ["d1lfmaA", "d1m60aA", "d1yeb", "451cA", "1tiiD", "ltD", "6c83C", "1xd3B", "1a8oA", "1adzA", "2sdfA",
              "barnaseA", "barstarD", "4cupA", "2ofgX", "1hpvA", "1a0lA", "1a7gE", "1ao5A", "1azzA"]

    def bundled_chains(self, tmp):
        """tmp/structures, a folder of the bundled structure files of CHAINS."""
        structures = os.path.join(tmp, "structures")
        os.makedirs(structures)
        for name in self.CHAINS:
            shutil.copyfile(os.path.join(BUNDLED, "TPLlib", "PDB", name + ".pdb.gz"),
                            os.path.join(structures, name + ".pdb.gz"))
        return structures

    def test_a_library_gets_its_own_calibration_and_its_figures_in_the_report(self):
        tmp = scratch(self)
        structures = self.bundled_chains(tmp)
        lib = os.path.join(tmp, "lib")
        status, err = build_library(["--out", lib, "--structures", structures, "--cluster", "mmseqs",
                                     "--recalibrate", "--jobs", "2"])
        self.assertEqual(status, 0, err)
        params = read(os.path.join(lib, "data", "confidence.params"))
        self.assertNotEqual(params, read(os.path.join(BUNDLED, "data", "confidence.params")))
        self.assertIn("\n# fitted by calibration/fit-confidence on the library TPLlib/INPUT (20 templates, 0 example "
                      "queries; inputs ", params)
        report = read(os.path.join(lib, "TPLlib", "build-report.txt"))
        self.assertIn("\nCalibration: data/confidence.params fitted by tools/fit-confidence on this library's "
                      "TM-align table.\n  Queries: 20 (20 templates leave-one-out, 0 example queries)", report)
        self.assertRegex(report, r"\n  Chosen: fold logit from .* \(out of sample, family-wise cross-validation\):\n"
                                 r"    all +queries  20 ")
        self.assertIsNone(manifest_problem(lib))
        # The build's programs read the fitted file: a scan with the library's own calibration.
        p = subprocess.run([os.path.join(BUILD, "korvane_omp"), "-q", os.path.join(lib, "TPLlib", "INPUT", "all",
                                                                                  "d1yebA.inp"),
                            "-tlist", os.path.join(lib, "TPLlib", "INPUT", "all"),
                            os.path.join(lib, "TPLlib", "INPUT", "list"), "-o", os.path.join(tmp, "scan.out")],
                           env=dict(os.environ, KORVANEDIR=lib), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual(p.returncode, 0, p.stderr)

    # The SCOPe classes of the chains above that have one; the others are left unclassified.
    SCCS = {"d1lfmaA": "a.3.1.1", "d1m60aA": "a.3.1.1", "d1yeb": "a.3.1.1", "451cA": "a.3.1.1",
            "1tiiD": "b.40.2.1", "ltD": "b.40.2.1", "1a0lA": "b.47.1.2", "1ao5A": "b.47.1.2", "1azzA": "b.47.1.2",
            "6c83C": "b.1.2.1", "1xd3B": "d.15.1.1", "barnaseA": "d.1.1.2", "barstarD": "c.9.1.1",
            "1hpvA": "b.50.1.1"}

    def test_a_classified_library_is_labelled_by_its_classification_at_the_cost_of_kept_pairs(self):
        tmp = scratch(self)
        structures = self.bundled_chains(tmp)
        classification = os.path.join(tmp, "classes.tsv")
        with open(classification, "w") as f:
            f.write("".join("%s\t%s\n" % item for item in sorted(self.SCCS.items())))
        lib = os.path.join(tmp, "lib")
        status, err = build_library(["--out", lib, "--structures", structures, "--cluster", "mmseqs",
                                     "--classification", classification, "--tm-partners", "2",
                                     "--recalibrate", "--jobs", "2"])
        self.assertEqual(status, 0, err)
        self.assertIn("recalibrate: data/confidence.params fitted on this library's classification and TM-align "
                      "table\n", err)
        # Ordered pairs of one superfamily are right (4 cytochromes, 3 trypsins, 2 enterotoxin
        # B chains: 12 + 6 + 2), pairs of two folds unrelated (14 classified chains in 8 folds:
        # 14 * 13 - 20), whether or not the sampled TM-align table has them; a pair with an
        # unclassified chain counts only where the table has it.
        classes = {r[0]: r[9] for r in (l.split("\t") for l in data_lines(os.path.join(lib, "TPLlib", "sources.tsv")))}
        self.assertEqual(sorted(c for c in classes.values() if c != "-"), sorted(self.SCCS.values()))
        sampled = {(r[0], r[1]) for r in (l.split("\t") for l in data_lines(os.path.join(lib, "TPLlib", "tm-pairs.tsv")))}
        unclassified = {p for p in sampled if "-" in (classes[p[0]], classes[p[1]])}
        report = read(os.path.join(lib, "TPLlib", "build-report.txt"))
        counts = re.search(r"\n  Labelled pairs: ([0-9]+), right ([0-9]+) \(of another family [0-9]+\), "
                           r"unrelated ([0-9]+);", report)
        self.assertIsNotNone(counts, report)
        labelled, right, unrelated = map(int, counts.groups())
        self.assertEqual(labelled, 20 + 162 + 2 * len(unclassified), report)
        self.assertGreaterEqual(right, 20)
        self.assertGreaterEqual(unrelated, 162)
        self.assertIn("\nCalibration: data/confidence.params fitted by tools/fit-confidence on this library's "
                      "classification and TM-align table.\n  Queries: 20 (20 templates leave-one-out, 0 example "
                      "queries)", report)
        self.assertIn("\n  Truth: the classification (column sccs of TPLlib/sources.tsv, 14 of 20 templates): the same "
                      "superfamily right, another fold unrelated; TM-align for the other pairs that tm-pairs.tsv holds; "
                      "the rest left out\n  Scan: prefiltered (KORVANE_PREFILTER=on): 380 pairs aligned of 380\n", report)
        self.assertRegex(report, r"\n  Chosen: fold logit from .* \(out of sample, family-wise cross-validation\):\n"
                                 r"    all +queries  20 ")
        self.assertIsNone(manifest_problem(lib))

    def test_a_large_library_is_calibrated_on_fewer_kept_templates_than_a_search_keeps(self):
        # the search's prefilter while templates x kept stay within 2,000,000 pairs, else fewer
        for n, value in [(20, "on"), (173, "on"), (5000, "on"), (8000, "on"), (10000, "200"), (15000, "133"),
                         (40000, "50"), (100000, "50")]:
            self.assertEqual(calibration_prefilter(n), value, n)

    def test_the_bundled_calibration_is_fitted_by_fit_confidence(self):
        status, err = build_library(["--no-install", "--recalibrate"])
        self.assertEqual(status, 2)
        self.assertTrue(err.endswith("error: --recalibrate: the bundled calibration is fitted with "
                                     "tools/fit-confidence\n"), err)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:])
