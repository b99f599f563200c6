#!/usr/bin/python3
"""End-to-end tests of tools/build-library on tiny structure sets: how a library is put in
place (staging, the swap, TPLlib/MANIFEST, the cache, failed and concurrent builds); the
bundled library's MANIFEST; short fixed-seed runs of the reader fuzzer and of the kill test.

    build_library_publish_test.py [TestClass ...]     (KORVANE_BUILD_DIR names the build directory)
"""
import fcntl
import os
import shutil
import subprocess
import sys
import time
import unittest

from build_library_support import (BUILD, BUNDLED, CAPSID, D1LFMA, REPO, STRUCTURES, build_library, data_lines,
                                   manifest_problem, read, scratch)
from korvane.library.publish import manifest_lines


class Publishing(unittest.TestCase):
    """A library is built beside its directory and put in place whole."""

    def test_a_rebuild_replaces_the_library_whole_and_keeps_the_users_files(self):
        tmp = scratch(self)
        lib = os.path.join(tmp, "lib")
        status, err = build_library(["--out", lib, "--structures", D1LFMA, CAPSID])
        self.assertEqual(status, 0, err)
        self.assertEqual(data_lines(os.path.join(lib, "TPLlib", "INPUT", "list")), ["1a8oA", "d1lfmaA"])
        self.assertIsNone(manifest_problem(lib))
        # The cache lives beside the library, never in it; nothing else is left beside it.
        self.assertEqual(sorted(os.listdir(tmp)), ["lib", "lib.build-cache"])
        self.assertEqual(sorted(os.listdir(lib)), ["TPLlib", "data"])
        # A template the build no longer makes goes; files of the user's stay: beside the
        # library (then TPLlib/ and data/ are swapped one by one, the rest left in place), and
        # in its directories.
        with open(os.path.join(lib, "TPLlib", "INPUT", "all", "gone.inp"), "w") as f:
            f.write("an earlier build's\n")
        for mine in ("notes.txt", "TPLlib/notes.txt"):
            with open(os.path.join(lib, mine), "w") as f:
                f.write("mine\n")
        status, err = build_library(["--out", lib, "--structures", STRUCTURES])
        self.assertEqual(status, 0, err)
        self.assertEqual(data_lines(os.path.join(lib, "TPLlib", "INPUT", "list")), ["1a8oA", "d1lfmaA", "d1m60aA"])
        self.assertFalse(os.path.exists(os.path.join(lib, "TPLlib", "INPUT", "all", "gone.inp")))
        for mine in ("notes.txt", "TPLlib/notes.txt"):
            self.assertEqual(read(os.path.join(lib, mine)), "mine\n")
        self.assertEqual(sorted(os.listdir(lib)), ["TPLlib", "data", "notes.txt"])
        self.assertIsNone(manifest_problem(lib, ignore={"TPLlib/notes.txt"}))
        self.assertEqual(sorted(os.listdir(tmp)), ["lib", "lib.build-cache"])

        # --only tm-pairs rewrites its two files and the manifest, and keeps the rest.
        before = read(os.path.join(lib, "data", "dphipsiss_pred"))
        status, err = build_library(["--out", lib, "--structures", STRUCTURES, "--only", "tm-pairs"])
        self.assertEqual(status, 0, err)
        self.assertEqual(read(os.path.join(lib, "data", "dphipsiss_pred")), before)
        self.assertEqual(len(data_lines(os.path.join(lib, "TPLlib", "tm-pairs.tsv"))), 3)
        self.assertEqual(read(os.path.join(lib, "TPLlib", "notes.txt")), "mine\n")
        self.assertIsNone(manifest_problem(lib, ignore={"TPLlib/notes.txt"}))

    def test_an_earlier_builds_cache_inside_the_library_moves_beside_it(self):
        tmp = scratch(self)
        lib = os.path.join(tmp, "lib")
        os.makedirs(os.path.join(lib, ".build-cache", "dssp"))
        status, err = build_library(["--out", lib + "/", "--structures", D1LFMA])
        self.assertEqual(status, 0, err)
        self.assertEqual(sorted(os.listdir(tmp)), ["lib", "lib.build-cache"])
        self.assertTrue(os.path.isfile(os.path.join(tmp, "lib.build-cache", "dssp", "d1lfmaA.dssp")))
        self.assertEqual(sorted(os.listdir(lib)), ["TPLlib", "data"])

    def test_a_failed_build_leaves_the_library_as_it_was(self):
        tmp = scratch(self)
        lib, work = os.path.join(tmp, "lib"), os.path.join(tmp, "work")
        status, err = build_library(["--out", lib, "--structures", D1LFMA], work)
        self.assertEqual(status, 0, err)
        manifest = read(os.path.join(lib, "TPLlib", "MANIFEST"))
        # A korvane_mkinp that fails stops the build while it writes the library.
        broken = os.path.join(tmp, "broken-build")
        os.makedirs(broken)
        for tool in ("korvane_mkinp", "korvane_mkpredlib"):
            with open(os.path.join(broken, tool), "w") as f:
                f.write("#!/bin/sh\necho 'disk full' >&2\nexit 1\n")
            os.chmod(os.path.join(broken, tool), 0o755)
        # A killed build's staging directory (its process is gone) is removed.
        dead = 4194304 + 7          # above the largest process id Linux hands out
        os.makedirs(os.path.join(tmp, "lib.staging-%d" % dead, "TPLlib"))
        status, err = build_library(["--out", lib, "--structures", STRUCTURES], work, build=broken)
        self.assertEqual(status, 1)
        self.assertEqual(err.splitlines()[-1], "korvane_mkinp failed on 1a8oA: disk full")
        self.assertEqual(read(os.path.join(lib, "TPLlib", "MANIFEST")), manifest)
        self.assertIsNone(manifest_problem(lib))
        self.assertEqual(sorted(os.listdir(tmp)), ["broken-build", "lib", "work"])

    def test_a_full_disk_leaves_the_library_as_it_was(self):
        tmp = scratch(self)
        disk = os.path.join(tmp, "disk")
        os.makedirs(disk)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=120k", "tmpfs", disk],
                          stderr=subprocess.DEVNULL).returncode:
            self.skipTest("no file system of 120 kB can be mounted here")
        self.addCleanup(subprocess.run, ["umount", disk])
        lib, work = os.path.join(disk, "lib"), os.path.join(tmp, "work")
        status, err = build_library(["--out", lib, "--structures", D1LFMA], work)
        self.assertEqual(status, 0, err)
        manifest = read(os.path.join(lib, "TPLlib", "MANIFEST"))
        status, err = build_library(["--out", lib, "--structures", STRUCTURES], work)
        self.assertEqual((status, err.splitlines()[-1]),
                         (1, "tools/build-library: writing the library failed: No space left on device; "
                             "%s is as it was" % lib))
        self.assertEqual(read(os.path.join(lib, "TPLlib", "MANIFEST")), manifest)
        self.assertIsNone(manifest_problem(lib))
        self.assertEqual(os.listdir(disk), ["lib"])

    def test_refusals(self):
        tmp = scratch(self)
        lib, work = os.path.join(tmp, "lib"), os.path.join(tmp, "work")
        os.makedirs(work)
        with open(os.path.join(tmp, "file"), "w") as f:
            f.write("not a directory\n")
        holder = os.open(os.path.join(work, ".lock"), os.O_RDWR | os.O_CREAT)
        self.addCleanup(os.close, holder)
        fcntl.flock(holder, fcntl.LOCK_EX)
        os.write(holder, b"%d\n" % os.getpid())
        cases = [
            # Two builds at once on one cache: the second stops.
            (["--out", lib, "--structures", D1LFMA], work,
             "tools/build-library: another build (process %d) is using the cache %s: wait for it to end, "
             "or give this one another WORK" % (os.getpid(), work)),
            (["--out", lib, "--structures", D1LFMA], os.path.join(lib, "TPLlib", "cache"),
             "tools/build-library: the build cache %s/TPLlib/cache is inside %s/TPLlib, which a build replaces "
             "whole: give WORK outside it" % (lib, lib)),
            (["--out", os.path.join(tmp, "file"), "--structures", D1LFMA], None,
             "tools/build-library: --out %s/file: not a directory" % tmp),
        ]
        for args, cache, message in cases:
            status, err = build_library(args, cache)
            self.assertEqual((status, err.splitlines()[-1:]), (1, [message]), args)
            self.assertFalse(os.path.exists(lib), args)

    def test_a_killed_builds_staging_goes_even_while_the_build_awaits_reaping(self):
        # A build killed with its parent stays a zombie until it is reaped, for ever under
        # an init that does not reap orphans; its staging directory is still a dead build's.
        tmp = scratch(self)
        lib = os.path.join(tmp, "lib")
        zombie = subprocess.Popen(["true"])
        self.addCleanup(zombie.wait)
        for _ in range(100):
            with open("/proc/%d/stat" % zombie.pid) as f:
                if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                    break
            time.sleep(0.05)
        stale = "%s.staging-%d" % (lib, zombie.pid)
        os.makedirs(os.path.join(stale, "TPLlib"))
        status, err = build_library(["--out", lib, "--structures", D1LFMA, "--no-tm-pairs"])
        self.assertEqual(status, 0, err)
        self.assertEqual(sorted(os.listdir(tmp)), ["lib", "lib.build-cache"])

    def test_the_tools_of_a_killed_build_are_waited_for(self):
        # The killed build (a process that no longer runs) left a tool running that holds
        # the cache's lock: the next build waits for it, then builds.
        tmp = scratch(self)
        lib, work = os.path.join(tmp, "lib"), os.path.join(tmp, "work")
        os.makedirs(work)
        lock = os.open(os.path.join(work, ".lock"), os.O_RDWR | os.O_CREAT)
        fcntl.flock(lock, fcntl.LOCK_EX)
        os.write(lock, b"%d\n" % (4194304 + 11))
        tool = subprocess.Popen(["sleep", "1"], pass_fds=(lock,))
        os.close(lock)
        status, err = build_library(["--out", lib, "--structures", D1LFMA], work)
        tool.wait()
        self.assertEqual(status, 0, err)
        self.assertEqual(err.splitlines()[0],
                         "tools/build-library: waiting for the tools of a killed build (process %d) to end"
                         % (4194304 + 11))
        self.assertIsNone(manifest_problem(lib))

    def test_the_source_tree_layout_is_published_directory_by_directory(self):
        # --out naming the bundled data (--repo, share/korvane of the source tree): TPLlib/
        # and data/ are swapped one by one, never the tree; a killed publication is finished
        # by the next build.
        tmp = scratch(self)
        tree = os.path.join(tmp, "tree")
        os.makedirs(os.path.join(tree, "data"))
        for name in ("blosum62.qij", "confidence.params"):
            shutil.copy(os.path.join(BUNDLED, "data", name), os.path.join(tree, "data"))
        with open(os.path.join(tree, "README"), "w") as f:
            f.write("the tree's own file\n")

        def build(files, work):
            p = subprocess.run(["/usr/bin/python3", os.path.join(REPO, "tools", "build_library.py"), "--repo", tree,
                                "--build", BUILD, "--work", os.path.join(tmp, work), "--structures"] + files,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            self.assertEqual(p.returncode, 0, p.stderr.decode())
            return p.stderr.decode()

        build([D1LFMA], "work1")
        old = {u: os.path.join(tmp, "old-" + u) for u in ("TPLlib", "data")}
        for unit, copy in old.items():
            shutil.copytree(os.path.join(tree, unit), copy)
        build([D1LFMA, CAPSID], "work2")
        self.assertEqual(sorted(os.listdir(tree)), ["README", "TPLlib", "data"])
        self.assertIsNone(manifest_problem(tree))
        new_manifest = read(os.path.join(tree, "TPLlib", "MANIFEST"))

        # A build killed after swapping TPLlib but before data: the staging directory holds
        # the old TPLlib, the new data and the journal.
        staging = os.path.join(tree, ".build-staging-%d" % (4194304 + 9))
        os.makedirs(staging)
        shutil.copytree(old["TPLlib"], os.path.join(staging, "TPLlib"))
        os.rename(os.path.join(tree, "data"), os.path.join(staging, "data"))
        shutil.copytree(old["data"], os.path.join(tree, "data"))
        with open(os.path.join(staging, "PUBLISHING"), "w") as f:
            f.write("units TPLlib data\nbundled 0\n" + new_manifest)
        self.assertIsNotNone(manifest_problem(tree))
        err = build([D1LFMA, CAPSID], "work2")
        self.assertIn("tools/build-library: finished the publication of data of a killed build\n", err)
        self.assertNotIn("of TPLlib of", err)
        self.assertIsNone(manifest_problem(tree))
        self.assertEqual(read(os.path.join(tree, "TPLlib", "MANIFEST")), new_manifest)
        self.assertEqual(sorted(os.listdir(tree)), ["README", "TPLlib", "data"])


class BundledManifest(unittest.TestCase):
    def test_the_committed_manifest_lists_every_file_of_the_bundled_library(self):
        tops = ["TPLlib", "data", "examples", "benchmark"]
        lines = manifest_lines({t: os.path.join(BUNDLED, t) for t in tops}, True)
        self.assertEqual(read(os.path.join(BUNDLED, "TPLlib", "MANIFEST")), "".join(l + "\n" for l in lines),
                         "regenerate it: tools/build-library --write-manifest")
        listed = {l.split("  ", 1)[1] for l in lines}
        for top in tops:
            for root, _, files in os.walk(os.path.join(BUNDLED, top)):
                for name in files:
                    rel = os.path.relpath(os.path.join(root, name), BUNDLED)
                    self.assertTrue(rel in listed or rel == "TPLlib/MANIFEST", rel)


class Fuzz(unittest.TestCase):
    """Short fixed-seed runs; longer ones: fuzz/python/build_library_readers.py --seconds 3600,
    fuzz/python/build_library_kill.py --trials 100."""

    def run_harness(self, args):
        p = subprocess.run(["/usr/bin/python3"] + args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           env=dict(os.environ, KORVANE_BUILD_DIR=BUILD))
        return p.returncode, p.stdout.decode(errors="replace")

    def test_readers(self):
        keep = scratch(self)
        status, out = self.run_harness([os.path.join(REPO, "fuzz", "python", "build_library_readers.py"),
                                        "--seed", "1", "--inputs", "300", "--keep", keep])
        self.assertEqual(status, 0, out)
        self.assertRegex(out.splitlines()[-1], r"^build_library readers: \d+ inputs \(\d+ with a chain\), \d+ s, 0 findings$")

    def test_kill_at_random_points(self):
        status, out = self.run_harness([os.path.join(REPO, "fuzz", "python", "build_library_kill.py"),
                                        "--seed", "1", "--trials", "2"])
        self.assertEqual(status, 0, out)
        self.assertRegex(out.splitlines()[-1], r"^build_library kill: 4 trials .*, 0 failures$")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:])
