#!/usr/bin/python3
"""End-to-end tests of tools/build-library on tiny structure sets: how a library is put in
place (staging, the swap, TPLlib/MANIFEST, the cache, failed and concurrent builds), chain
breaks under one chain id, bad structure files and file names; the bundled library's
MANIFEST; short fixed-seed runs of the reader fuzzer and of the kill test.

    build_library_test.py [TestClass ...]     (KORVANE_BUILD_DIR names the build directory)
"""
import dataclasses
import fcntl
import gzip
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from korvane.common.residues import AMINO_ACIDS
from korvane.common.structures import molecule_names
from korvane.library.calibrate import calibration_prefilter
from korvane.library.chains import Chain
from korvane.library.cluster import describe
from korvane.library.collect import domain_name, file_chains
from korvane.library.publish import manifest_lines
from korvane.library.readers import file_format
from korvane.library.settings import LibraryBuild
from korvane.library.tm_pairs import tm_sample

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUNDLED = os.path.join(REPO, "share", "korvane")   # the bundled data, the library --repo names
BUILD_LIBRARY = os.path.join(REPO, "tools", "build-library")
BUILD = os.environ.get("KORVANE_BUILD_DIR", os.path.join(REPO, "build"))
DATA = os.path.join(REPO, "tests", "data", "mklib")
STRUCTURES = os.path.join(DATA, "structures")
D1LFMA = os.path.join(STRUCTURES, "d1lfma_.pdb")
CAPSID = os.path.join(STRUCTURES, "1a8o.cif.gz")
D1M60A = os.path.join(STRUCTURES, "d1m60a_.pdb.gz")


def build_library(args, work=None, build=BUILD):
    """Runs tools/build-library; returns (status, stderr)."""
    env = dict(os.environ, BUILD=build)
    env.pop("WORK", None)
    if work:
        env["WORK"] = work
    p = subprocess.run([BUILD_LIBRARY] + args, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return p.returncode, p.stderr.decode(errors="replace")


def read(path):
    with open(path) as f:
        return f.read()


def data_lines(path):
    return [l for l in read(path).splitlines() if l and not l.startswith("#")]


def manifest_problem(lib, ignore=()):
    """None when TPLlib/MANIFEST lists every file of TPLlib/ and data/ (but those ignored,
    files of the user's) with its checksum."""
    listed = {}
    for line in read(os.path.join(lib, "TPLlib", "MANIFEST")).splitlines():
        digest, rel = line.split("  ", 1)
        listed[rel] = digest
    present = set()
    for top in ("TPLlib", "data"):
        for root, _, files in os.walk(os.path.join(lib, top)):
            present |= {os.path.relpath(os.path.join(root, f), lib) for f in files}
    present -= {"TPLlib/MANIFEST"} | set(ignore)
    if present != set(listed):
        return "not listed or missing: %s" % sorted(present ^ set(listed))
    p = subprocess.run(["sha256sum", "-c", "--quiet", "TPLlib/MANIFEST"], cwd=lib,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return p.stdout.decode() if p.returncode else None


def scratch(test):
    tmp = tempfile.mkdtemp(prefix="build-library-test-")
    test.addCleanup(shutil.rmtree, tmp, True)
    return tmp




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


class ChainBreaks(unittest.TestCase):
    """Two proteins under one chain id (numbered from 1 again, coming back after chain B,
    going on after a TER record) become two templates, never one chimera; a chain whose
    numbering falls back (fusion) or that a TER record cuts (terbond) but whose peptide bond
    holds stays one."""

    def test_segments_of_one_chain_id(self):
        tmp = scratch(self)
        lib = os.path.join(tmp, "lib")
        breaks = os.path.join(DATA, "breaks")
        status, err = build_library(["--out", lib, "--structures", breaks, "--identity", "101", "--no-tm-pairs"],
                                    os.path.join(tmp, "work"))
        self.assertEqual(status, 0, err)
        lfm = read(os.path.join(lib, "TPLlib", "INPUT", "all", "fusionA.inp")).splitlines()[1]
        m60 = read(os.path.join(lib, "TPLlib", "INPUT", "all", "restartA2.inp")).splitlines()[1]
        cases = [  # template, chain column, sequence
            ("comebackA", "A", lfm), ("comebackA2", "A", m60), ("fusionA", "A", lfm),
            ("restartA", "A", lfm), ("restartA2", "A", m60), ("terA", "A", lfm), ("terA2", "A", m60),
            ("terbondA", "A", lfm),
        ]
        self.assertEqual(data_lines(os.path.join(lib, "TPLlib", "INPUT", "list")), [c[0] for c in cases])
        self.assertEqual(len(lfm), 103)
        self.assertEqual(len(m60), 104)
        rows = [r.split("\t") for r in data_lines(os.path.join(lib, "TPLlib", "sources.tsv"))]
        for (name, chain, seq), row in zip(cases, rows):
            self.assertEqual((row[0], row[2], row[6]), (name, str(len(seq)), chain))
            self.assertEqual(read(os.path.join(lib, "TPLlib", "INPUT", "all", name + ".inp")).splitlines()[1], seq)
        report = read(os.path.join(lib, "TPLlib", "build-report.txt"))
        self.assertIn("\nSplit at chain breaks 3:\n"
                      "  %s/comeback.pdb.gz chain 'A' segment 2: its residues come back after chain 'B': "
                      "a chain of its own, comebackA2\n"
                      "  %s/restart.pdb.gz chain 'A' segment 2: the residue numbering falls back from 103 to 1: "
                      "a chain of its own, restartA2\n"
                      "  %s/ter.pdb.gz chain 'A' segment 2: its residues go on after a TER record: "
                      "a chain of its own, terA2\n"
                      "Skipped 1:\n"
                      "  %s/comeback.pdb.gz chain 'B': 12 residues with a full backbone (< 40)\n"
                      % (breaks, breaks, breaks, breaks), report)


def residue_lines(path):
    """The ATOM lines of a PDB file, one list per residue."""
    out = []
    for l in read(path).splitlines():
        if l.startswith("ATOM"):
            if not out or out[-1][0][22:27] != l[22:27]:
                out.append([])
            out[-1].append(l)
    return out


def one_letter(blocks):
    """The sequence of residues (residue_lines) of the standard amino acids."""
    return "".join(AMINO_ACIDS[r[0][17:20]] for r in blocks)


class ModifiedResidues(unittest.TestCase):
    """A modified residue inside a chain (a HETATM record, as pdbstyle and PDB files keep
    them) is read as its parent amino acid without its modification's atoms; ligands stay
    out."""

    CASES = [  # parent, its n-th residue of that kind in d1lfma_, modified residue, the modification's atoms
        ("MET", 0, "MSE", ()), ("LYS", 0, "M3L", ("CM1", "CM2", "CM3")), ("LYS", 1, "MLY", ("CH1", "CH2")),
        ("LYS", 2, "KCX", ("CX", "OQ1", "OQ2")), ("SER", 0, "SEP", ("P", "O1P", "O2P", "O3P")),
        ("THR", 0, "TPO", ("P", "O1P", "O2P", "O3P")), ("TYR", 0, "PTR", ("P", "O1P", "O2P", "O3P")),
        ("PRO", 0, "HYP", ("OD1",)), ("CYS", 0, "CSO", ("OD",)),
        ("ALA", 0, "DAL", ()),          # a D-amino acid: its parent from gemmi's table
    ]

    def modified_file(self, path):
        blocks = residue_lines(D1LFMA)
        seen = {}
        for parent, nth, name, extra in self.CASES:
            k = [i for i, r in enumerate(blocks) if r[0][17:20] == parent][nth]
            lines = ["HETATM" + l[6:17] + name + l[20:] for l in blocks[k]]
            lines = [l[:12] + "SE  " + l[16:76] + "SE" if l[12:16] == " SD " else l for l in lines]
            last = lines[-1]
            blocks[k] = lines + [last[:12] + "%-4s" % (" " + a) + last[16:30] + "%8.3f" % (float(last[30:38]) + 1 + j)
                                 + last[38:] for j, a in enumerate(extra)]
            seen[name] = k
        water = blocks[0][0][:17] + "HOH A 201" + blocks[0][0][26:]
        sugar = blocks[0][1][:17] + "NAG A 202" + blocks[0][1][26:]
        with open(path, "w") as f:
            f.write("\n".join([l for r in blocks for l in r] + ["TER", "HETATM" + water[6:], "HETATM" + sugar[6:],
                                                                    "END", ""]))
        return seen

    def test_modified_residues_are_read_as_their_parents(self):
        tmp = scratch(self)
        path = os.path.join(tmp, "mod.pdb")
        where = self.modified_file(path)
        work = os.path.join(tmp, "work")
        chains = file_chains(LibraryBuild(), path, "-", set(), work)
        self.assertEqual([(c.name, c.seq) for c in chains], [("modA", one_letter(residue_lines(D1LFMA)))])
        prepared = residue_lines(os.path.join(work, "prepared", "modA.pdb"))
        original = residue_lines(D1LFMA)
        for parent, _, name, extra in self.CASES:
            with self.subTest(residue=name):
                k = where[name]
                self.assertEqual([l[12:16] + l[17:20] + l[30:54] for l in prepared[k]],
                                 [l[12:16] + l[17:20] + l[30:54] for l in original[k]])


class DomainFiles(unittest.TestCase):
    """--domains: a structure file is one domain, one template named after the file: a
    domain of several chains (a genetic domain) joins them in the list line's order, or in
    file order; chains under 40 residues count towards the domain."""

    def genetic_domain(self, folder, name):
        """A two-chain domain file of d1lfma_: chain C (residues 31-103) before chain B (1-30)."""
        blocks = residue_lines(D1LFMA)
        chain = lambda bs, cid: [l[:21] + cid + l[22:] for r in bs for l in r] + ["TER"]
        path = os.path.join(folder, name)
        with open(path, "w") as f:
            f.write("\n".join(chain(blocks[30:], "C") + chain(blocks[:30], "B") + ["END", ""]))
        return path, one_letter(blocks)

    def test_a_domain_of_two_chains_is_one_template_named_after_its_file(self):
        tmp = scratch(self)
        path, seq = self.genetic_domain(tmp, "d1lfm.1.ent")
        short = os.path.join(tmp, "d1lfm.2.ent")
        with open(short, "w") as f:
            f.write("\n".join(l for r in residue_lines(D1LFMA)[:39] for l in r) + "\nEND\n")
        cases = [  # file, the list line's chains, (template name, chain column, sequence) or the skip reason
            (path, None, ("d1lfm.1", "C,B", seq[30:] + seq[:30])),
            (path, ["B", "C"], ("d1lfm.1", "B,C", seq)),
            (path, ["B"], ("d1lfm.1", "B", None)),
            (short, None, "39 residues with a full backbone (< 40)"),
        ]
        for name, wanted, expected in cases:
            with self.subTest(name=name, chains=wanted):
                build = LibraryBuild(chain_filter={name: wanted} if wanted else {})
                work = os.path.join(tmp, "work")
                found = file_chains(build, name, "-", set(), work, domains=True)
                if isinstance(expected, str):
                    self.assertEqual((found, build.skipped), ([], [(name, expected)]))
                    continue
                self.assertEqual(build.skipped, [] if expected[2] else [(name, "30 residues with a full backbone (< 40)")])
                if expected[2] is None:
                    continue
                self.assertEqual([(c.name, c.chain, c.seq) for c in found], [expected])
                prepared = read(os.path.join(work, "prepared", expected[0] + ".pdb"))
                self.assertEqual([l[21:26] for l in prepared.splitlines() if l[12:16] == " CA "],
                                 ["A%4d" % i for i in range(1, len(seq) + 1)])

    def test_template_names_of_domain_files(self):
        taken = set()
        cases = [("/x/d1cih__.ent", "d1cih__"), ("/y/d1cih__.ent.gz", "d1cih__2"), ("/x/d1tab.1.ent", "d1tab.1"),
                 ("/x/d1ni71_.pdb", "d1ni71_"), ("/x/my domain (1).pdb", "my_domain__1_"),
                 ("/x/.hidden.cif", "hidden"), ("/x/%s.pdb" % ("a" * 50), "a" * 40), ("/x/\t.pdb", "_")]
        self.assertEqual([domain_name(path, taken) for path, _ in cases], [name for _, name in cases])


class MoleculeNames(unittest.TestCase):
    """What sources.tsv says a template is: the COMPND MOLECULE: of the chain's MOL_ID
    (continuation lines joined), else the mmCIF entity description, else the HEADER
    classification; led by the PDB id and chain. Never a CHAIN: token."""

    NAMES = os.path.join(DATA, "names")

    def test_names_of_each_kind_of_file(self):
        cases = [  # file, (PDB id, {chain: molecule name}, classification)
            ("two_molecules.pdb", ("7abc", {"A": "UBIQUITIN CARBOXYL-TERMINAL HYDROLASE 7, UBIQUITIN-SPECIFIC PROTEASE",
                                            "C": "UBIQUITIN CARBOXYL-TERMINAL HYDROLASE 7, UBIQUITIN-SPECIFIC PROTEASE",
                                            "B": "DNA-BINDING PROTEIN 7"}, "HYDROLASE/DNA BINDING PROTEIN")),
            ("chain_only.pdb", ("2xyz", {}, "OXYGEN TRANSPORT")),
            ("no_compnd.pdb", ("1qrs", {}, "TRANSFERASE")),
            ("one_molecule.pdb", ("1ii7", {"*": "MRE11 NUCLEASE"}, "REPLICATION")),
            ("old_free_text.pdb", ("2hhb", {"*": "HEMOGLOBIN (DEOXY) COMPLEXED WITH 2,3-BISPHOSPHOGLYCERATE"},
                                   "OXYGEN TRANSPORT")),
            ("entities.cif", ("3def", {"A": "Made-up kinase, catalytic domain", "B": "Made-up kinase, catalytic domain",
                                       "C": "Made-up regulatory subunit"}, "SIGNALING PROTEIN")),
            (os.path.join("..", "structures", "d1lfma_.pdb"), ("1lfm", {}, "")),    # ASTRAL: HEADER names the domain
        ]
        for name, expected in cases:
            path = os.path.join(self.NAMES, name)
            text = read(path)
            self.assertEqual(molecule_names(text, file_format(path, text)), expected, name)

    def test_the_description_leads_with_the_entry_and_chain(self):
        cases = [  # file, chain, description
            ("two_molecules.pdb", "C", "7abc C  UBIQUITIN CARBOXYL-TERMINAL HYDROLASE 7, UBIQUITIN-SPECIFIC PROTEASE"),
            ("two_molecules.pdb", "B", "7abc B  DNA-BINDING PROTEIN 7"),
            ("two_molecules.pdb", "D", "7abc D  HYDROLASE/DNA BINDING PROTEIN"),     # MOL_ID 3 has no MOLECULE:
            ("chain_only.pdb", "A", "2xyz A  OXYGEN TRANSPORT"),
            ("no_compnd.pdb", "A", "1qrs A  TRANSFERASE"),
            ("one_molecule.pdb", "A", "1ii7 A  MRE11 NUCLEASE"),
            ("entities.cif", "D", "3def D  SIGNALING PROTEIN"),                      # entity 3's description is '?'
            ("entities.cif", "B", "3def B  Made-up kinase, catalytic domain"),
            (os.path.join("..", "structures", "d1lfma_.pdb"), "A", "1lfm A"),
            (os.path.join("..", "forcefield", "acetate.pqr"), "A", "-"),
        ]
        for name, chain, expected in cases:
            path = os.path.join(self.NAMES, name)
            text = read(path)
            ident, molecules, classification = molecule_names(text, file_format(path, text))
            rep = Chain(name="t", members=["t"], family="", chain=chain, pdb_id=ident,
                        classification=classification, description=molecules.get(chain, molecules.get("*", "")))
            describe([rep], [rep])
            self.assertEqual(rep.description, expected, (name, chain))
            self.assertNotIn("CHAIN:", rep.description)
        # A cluster member's molecule name, else the curated family's, before the classification.
        rep = Chain(name="t", members=["t", "u"], family="cytochrome_c", chain="A", pdb_id="1abc",
                    classification="ELECTRON TRANSPORT", description="")
        member = dataclasses.replace(rep, name="u", description="CYTOCHROME C2")
        describe([rep], [rep, member])
        self.assertEqual(rep.description, "1abc A  CYTOCHROME C2")
        rep.description, rep.members = "", ["t"]
        describe([rep], [rep])
        self.assertEqual(rep.description, "1abc A  cytochrome c")


class BrokenMmcif(unittest.TestCase):
    def test_an_mmcif_file_gemmi_cannot_parse_is_skipped_with_its_reason(self):
        path = os.path.join(scratch(self), "broken.cif")
        with open(path, "w") as f:
            f.write("data_bad\nloop_\n_atom_site.group_PDB\n_atom_site.id\nATOM 1\nATOM\n")
        mixed = os.path.join(DATA, "fuzz", "mixed_loop.cif")        # a loop of _atom_site. and _atom tags
        cases = [(path, "not mmCIF: line 2:1: Wrong number of values in the loop"),
                 (mixed, "not mmCIF: Tag _atom in loop with _atom_site.")]
        for name, reason in cases:
            build = LibraryBuild()
            self.assertEqual(file_chains(build, name, "-", set(), scratch(self)), [], name)
            self.assertEqual(build.skipped, [(name, "unreadable: " + reason)])


class BadInputs(unittest.TestCase):
    """A damaged structure file is skipped with the problem named; names and the fields of
    sources.tsv stay whole whatever the file names."""

    def test_damaged_gzip_files_are_skipped_with_the_problem_named(self):
        tmp = scratch(self)
        with open(D1M60A, "rb") as f:
            packed = f.read()
        with open(os.path.join(tmp, "truncated.pdb.gz"), "wb") as f:
            f.write(packed[:3000])
        with open(os.path.join(tmp, "plain.pdb.gz"), "wb") as f:
            f.write(b"ATOM  not gzip\n")
        damaged = os.path.join(DATA, "damaged", "d1m60a_.pdb.gz")
        lib = os.path.join(tmp, "lib")
        # With them, a file whose coordinates no PDB column holds (nan, inf, 99999999,
        # -9999.99, found by the reader fuzzer): those atoms are unreadable, as unparsable ones
        # are, and their residues 10, 20 and 30 (a backbone atom each) are left out.
        coordinates = os.path.join(DATA, "fuzz", "coordinates.pdb")
        status, err = build_library(["--out", lib, "--structures", D1LFMA, damaged, coordinates,
                                     os.path.join(tmp, "truncated.pdb.gz"), os.path.join(tmp, "plain.pdb.gz"),
                                     "--no-tm-pairs", "--identity", "101"], os.path.join(tmp, "work"))
        self.assertEqual(status, 0, err)
        self.assertNotIn("Traceback", err)
        self.assertEqual(data_lines(os.path.join(lib, "TPLlib", "INPUT", "list")), ["coordinateA", "d1lfmaA"])
        whole = read(os.path.join(lib, "TPLlib", "INPUT", "all", "d1lfmaA.inp")).splitlines()[1]
        self.assertEqual(read(os.path.join(lib, "TPLlib", "INPUT", "all", "coordinateA.inp")).splitlines()[1],
                         whole[:9] + whole[10:19] + whole[20:29] + whole[30:50])
        with gzip.open(os.path.join(lib, "TPLlib", "PDB", "coordinateA.pdb.gz"), "rt") as f:
            atoms = [l for l in f.read().splitlines() if l.startswith("ATOM")]
        self.assertEqual({len(l) for l in atoms}, {78})
        self.assertNotIn(" CB  THR A  37", "\n".join(atoms))      # residue 40, now 37: its CB was at inf
        report = read(os.path.join(lib, "TPLlib", "build-report.txt")).splitlines()
        # skipped files are listed in path order, which depends on where the checkout lies
        self.assertEqual(sorted(report[report.index("Skipped 3:") + 1:]), sorted([
            "  %s/plain.pdb.gz: unreadable: Not a gzipped file (b'AT')" % tmp,
            "  %s/truncated.pdb.gz: unreadable: Compressed file ended before the end-of-stream marker was reached"
            % tmp,
            "  %s: unreadable: damaged gzip data: Error -3 while decompressing data: invalid distance too far back"
            % damaged,
        ]))
        # The damaged file alone: nothing to build from.
        status, err = build_library(["--out", lib, "--structures", damaged], os.path.join(tmp, "work"))
        self.assertEqual(status, 1)
        self.assertEqual(err.splitlines()[-1], "no protein chain of 40 to 900 residues with a full backbone "
                                               "in the structure files")
        self.assertNotIn("Traceback", err)

    def test_names_are_never_empty_nor_taken_twice_and_tsv_fields_stay_whole(self):
        tmp = scratch(self)
        src = os.path.join(tmp, "in")
        os.makedirs(src)
        text = read(D1LFMA)
        blank_chain = "\n".join(l[:21] + " " + l[22:] if l.startswith("ATOM") else l for l in text.splitlines())
        files = {  # file name -> (text, template name, file column of sources.tsv)
            "__.pdb": (blank_chain, "structure", src + "/__.pdb"),
            "___.pdb": (blank_chain, "structure2", src + "/___.pdb"),
            "-.pdb": (text, "structureA", src + "/-.pdb"),
            "tab\there.pdb": (text, "tabhereA", src + "/tab\\there.pdb"),
            "new\nline.pdb": (text, "newlineA", src + "/new\\nline.pdb"),
            "cr\r.pdb": (text, "crA", src + "/cr\\r.pdb"),
            "bell\x07.pdb": (text, "bellA", src + "/bell\\x07.pdb"),
        }
        for name, (body, _, _) in files.items():
            with open(os.path.join(src, name), "w") as f:
                f.write(body)
        with open(os.path.join(src.encode(), b"byte\xff.pdb"), "w") as f:
            f.write(text)
        expected = {v[1]: v[2] for v in files.values()}
        expected["byteA"] = src + "/byte\\xff.pdb"
        lib = os.path.join(tmp, "lib")
        status, err = build_library(["--out", lib, "--structures", src, "--identity", "101", "--no-tm-pairs"],
                                    os.path.join(tmp, "work"))
        self.assertEqual(status, 0, err)
        self.assertEqual(data_lines(os.path.join(lib, "TPLlib", "INPUT", "list")), sorted(expected))
        with open(os.path.join(lib, "TPLlib", "sources.tsv"), "rb") as f:
            rows = f.read().decode().split("\n")
        self.assertEqual(rows[-1], "")
        rows = [r.split("\t") for r in rows[1:-1]]
        self.assertEqual(sorted(r[0] for r in rows), sorted(expected))
        for row in rows:
            self.assertEqual(len(row), 9, row)
            self.assertEqual(row[5], expected[row[0]])
            self.assertTrue(all(field.isprintable() for field in row), row)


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
