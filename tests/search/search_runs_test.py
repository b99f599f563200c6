#!/usr/bin/python3
"""End-to-end tests of korvane-search runs out of the ordinary: concurrent, long, with ProMod3,
killed or stopped part-way, and the readers' fuzzer.

    search_runs_test.py [TestClass ...]     (KORVANE_BUILD_DIR names the build directory)
"""
import gzip
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

# tearDownModule: unittest calls it at the end of the script, removing the shared BLAST database cache
from search_support import (tearDownModule, BUILD, BUNDLED, CACHE, CYTC60, DATA, REPO, SEARCH,
                            promod3_installed, read, read_hits, Scratch, search, sequence_of_inp,
                            small_library, temporaries, tree, without_leak_check, write)


class ConcurrentRuns(Scratch):
    """Runs sharing an output directory take turns on a query; none damages another's files.
    KORVANE_SEARCH_ROUNDS sets the number of rounds of four runs at once."""

    def test_a_run_that_waits_says_for_what(self):
        import fcntl
        lock = os.path.join(self.out, "signal_peptide", ".steps", "lock")
        write(lock, "%d\n" % os.getpid())
        with open(lock, "r+") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            env = dict(os.environ, XDG_CACHE_HOME=CACHE, PATH=BUILD + os.pathsep + os.environ["PATH"])
            p = subprocess.Popen([SEARCH, os.path.join(DATA, "no_homologue.fasta"), "-o", self.out, "--top", "1"],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True, env=env)
            first = p.stderr.readline()
            self.assertEqual(first, "korvane-search: signal_peptide: waiting for another korvane-search run "
                                    "(process %d) to finish with %s/\n"
                             % (os.getpid(), os.path.join(self.out, "signal_peptide")))
            self.assertFalse(os.path.exists(os.path.join(self.out, "signal_peptide", "signal_peptide.fasta")))
        out, err = p.communicate()
        self.assertEqual(p.returncode, 0, err)
        self.assertTrue(out.startswith("signal_peptide: 24 residues, "), out)
        self.assertEqual(read(lock), "%d\n" % p.pid)

    def test_runs_at_once_each_report_their_own_results(self):
        lib = small_library(self.tmp)
        inputs = [self.fasta(">q\n%s\n" % seq, "q%d.fasta" % k) for k, seq in enumerate((CYTC60, "MKWVTFISLLFLFSSAYSRGVFRR"))]
        env = dict(os.environ, XDG_CACHE_HOME=os.path.join(self.tmp, "cache"),
                   PATH=BUILD + os.pathsep + os.environ["PATH"])
        for round in range(int(os.environ.get("KORVANE_SEARCH_ROUNDS", "3"))):
            runs = [subprocess.Popen([SEARCH, inputs[k % 2], "-o", self.out, "--top", "2", "--library", lib, "--db",
                                      os.path.join(lib, "TPLlib", "seqdb.fasta")],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True, env=env)
                    for k in range(4)]
            for k, p in enumerate(runs):
                out, err = p.communicate()
                self.assertEqual(p.returncode, 0, err)
                length = 60 if k % 2 == 0 else 24
                self.assertTrue(out.startswith("q: %d residues, %s; 2 templates" % (
                    length, "psiblast profile" if length == 60 else "no homologue: BLOSUM62 profile")), out)
                notes = [line for line in err.splitlines() if "waiting for another korvane-search run" not in line]
                self.assertEqual(notes, [] if length == 60 else [
                    "korvane-search: q: psiblast found no homologue in %s: profile from the sequence alone "
                    "(BLOSUM62)" % os.path.join(lib, "TPLlib", "seqdb.fasta")], err)
            qdir = os.path.join(self.out, "q")
            length = len(sequence_of_inp(os.path.join(qdir, "q.inp")))
            self.assertEqual(len(read(os.path.join(qdir, "q.fasta")).split("\n")[1]), length)
            self.assertEqual({h["qlen"] for h in read_hits(os.path.join(qdir, "q.hits"))}, {str(length)})
            self.assertEqual(os.path.exists(os.path.join(qdir, "q.pssm")), length == 60)
            self.assertEqual(temporaries(self.tmp), [])


class LongQuery(Scratch):
    """A model of a query of more than 9,999 residues stays in the PDB's columns."""

    def test_the_model_is_read_whole_by_tmalign(self):
        lib = small_library(self.tmp, templates=("d1yeb",))
        seq = "G" * 9950 + sequence_of_inp(os.path.join(BUNDLED, "examples", "queries", "d1cih.inp"))
        fasta = self.fasta(">long\n%s\n" % "\n".join(seq[i:i + 60] for i in range(0, len(seq), 60)))
        status, out, err = search([fasta, "-o", self.out, "--top", "1", "--library", lib,
                                   "--db", os.path.join(lib, "TPLlib", "seqdb.fasta")])
        self.assertEqual((status, err), (0, ""))
        model = read(os.path.join(self.out, "long", "model_1.pdb"))
        atoms = [line for line in model.splitlines() if line.startswith("ATOM")]
        self.assertEqual({len(line) for line in atoms}, {78})
        numbers = sorted({(line[21], int(line[22:26])) for line in atoms if line[12:16] == " CA "})
        self.assertEqual(numbers[0], ("A", 9952))
        self.assertEqual(numbers[-1], ("B", 58))
        self.assertIn("REMARK   1 QUERY RESIDUE N IS RESIDUE N MOD 10000 OF CHAIN A, B, C", model)
        self.assertRegex(model, r"\nTER +524 +GLU B  58\n(.*\n)*END\n$")
        template = os.path.join(self.tmp, "d1yeb.pdb")
        with gzip.open(os.path.join(lib, "TPLlib", "PDB", "d1yeb.pdb.gz"), "rb") as f:
            write(template, f.read())
        p = subprocess.run(["TMalign", os.path.join(self.out, "long", "model_1.pdb"), template],
                           stdout=subprocess.PIPE, universal_newlines=True)
        self.assertEqual(p.returncode, 0, p.stdout)
        self.assertIn("Length of Chain_1:  %d residues" % len(numbers), p.stdout)
        self.assertIn("TM-score= 1.00000 (if normalized by length of Chain_1)", p.stdout)

    def test_numbers_beyond_the_columns(self):
        from korvane.model import model_files as korvane_model
        cases = [(9999, 4, "9999"), (10000, 4, "A000"), (10001, 4, "A001"), (99999, 5, "99999"),
                 (100000, 5, "A0000"), (100035, 5, "A000Z"), (100036, 5, "A0010")]
        self.assertEqual([korvane_model.hybrid36(v, w) for v, w, _ in cases], [t for _, _, t in cases])
        self.assertEqual([korvane_model.pdb_place(n) for n in (1, 9999, 10000, 12345, 260000)],
                         [("A", 1), ("A", 9999), ("B", 0), ("B", 2345), ("a", 0)])


@unittest.skipUnless(promod3_installed(), "ProMod3 is not installed (tools/install-build-deps)")
class FullAtomModels(Scratch):
    """A confident hit's model is ProMod3's full-atom model: side chains, no unmarked break, a
    PDB file that mkdssp reads and its mmCIF twin; an unconfident hit keeps the backbone copy."""

    def test_confident_hits_get_full_atom_models(self):
        lib = small_library(self.tmp, templates=("d1yeb", "2hhbA"))
        seq = sequence_of_inp(os.path.join(BUNDLED, "examples", "queries", "d1cih.inp"))
        status, out, err = search([self.fasta(">d1cih\n%s\n" % seq), "-o", self.out, "--top", "2",
                                   "--library", lib, "--db", os.path.join(lib, "TPLlib", "seqdb.fasta")],
                                  env={"KORVANE_PROMOD3": ""})
        self.assertEqual((status, err), (0, ""))
        qdir = os.path.join(self.out, "d1cih")
        hits = read_hits(os.path.join(qdir, "d1cih.hits"))
        self.assertGreaterEqual(float(hits[0]["prob"]), 90.0)
        self.assertLess(float(hits[1]["prob"]), 90.0)
        for k, full_atom in ((1, True), (2, False)):
            text = read(os.path.join(qdir, "model_%d.pdb" % k))
            self.assertTrue(text.startswith("HEADER"), text[:80])
            atoms = [line for line in text.splitlines() if line.startswith("ATOM")]
            names = {line[12:16].strip() for line in atoms}
            self.assertEqual(bool(names - {"N", "CA", "C", "O", "CB"}), full_atom, sorted(names))
            records = [line for line in text.splitlines() if line.startswith(("ATOM", "TER"))]
            cas = [(line, None if line.startswith("TER") else tuple(float(line[c:c + 8]) for c in (30, 38, 46)))
                   for line in records if line.startswith("TER") or line[12:16] == " CA "]
            for (a, pa), (b, pb) in zip(cas, cas[1:]):
                if pa is not None and pb is not None:   # a break is marked by a TER between
                    self.assertLessEqual(sum((x - y) ** 2 for x, y in zip(pa, pb)) ** 0.5, 4.2, (a, b))
            self.assertTrue(os.path.getsize(os.path.join(qdir, "model_%d.cif" % k)) > 0)
            dssp = subprocess.run(["mkdssp", os.path.join(qdir, "model_%d.pdb" % k), os.path.join(self.tmp, "x.dssp")],
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True)
            self.assertEqual(dssp.returncode, 0, dssp.stdout)


class Temporaries(Scratch):
    """A run that fails on a full disk (here: a file size limit) removes its temporaries; a
    rerun removes those of killed runs and goes on."""

    def test_a_failed_write_leaves_no_temporaries(self):
        import resource
        args = [os.path.join(DATA, "two_sequences.fasta"), "-o", self.out, "--top", "1"]
        self.assertEqual(search(args)[0], 0)
        whole = tree(self.out)

        def limited():
            resource.setrlimit(resource.RLIMIT_FSIZE, (3000, 3000))
        status, out, err = search(args[:-1] + ["3"], preexec_fn=limited)
        self.assertEqual((status, out), (1, ""))
        self.assertEqual(err, "korvane-search: cannot write %s: File too large\n"
                         % os.path.join(self.out, "sp_P68871_HBB_FRAG", "model_2.pdb"))  # model 1 is reused
        self.assertEqual(temporaries(self.out, CACHE), [])
        self.assertEqual(search(args)[0], 0)
        self.assertEqual(tree(self.out), whole)

    def test_a_rerun_removes_the_temporaries_of_killed_runs(self):
        args = [os.path.join(DATA, "no_homologue.fasta"), "-o", self.out, "--top", "1"]
        cache = os.path.join(self.tmp, "cache")
        self.assertEqual(search(args, env={"XDG_CACHE_HOME": cache})[0], 0)
        whole = tree(self.out)
        qdir = os.path.join(self.out, "signal_peptide")
        blastdb = os.path.join(cache, "korvane", "blastdb")
        target = [d for d in os.listdir(blastdb) if not d.endswith(".lock")][0]
        stale = [os.path.join(qdir, ".part.999999", "signal_peptide.hits"),
                 os.path.join(qdir, "model_1.pdb.part.999998"), os.path.join(qdir, ".steps", "scan.part.999997"),
                 os.path.join(blastdb, target + ".part.999996", "seqdb.pin")]
        for path in stale:
            write(path, "half")
        self.assertEqual(search(args, env={"XDG_CACHE_HOME": cache})[0], 0)
        self.assertEqual(temporaries(self.out, cache), [])
        self.assertEqual(tree(self.out), whole)


class KilledRuns(Scratch):
    """Runs killed (SIGKILL) at random moments, then run again: the files are those of a run
    never killed and no temporaries are left. KORVANE_SEARCH_KILLS sets the number of kills."""

    def test_killed_and_rerun(self):
        import random
        import signal
        import time
        lib = small_library(self.tmp)
        fasta = os.path.join(DATA, "two_sequences.fasta")
        env = dict(os.environ, PATH=BUILD + os.pathsep + os.environ["PATH"])

        def start(out, cache, killed=False):
            run_env = dict(env, XDG_CACHE_HOME=cache)
            return subprocess.Popen([SEARCH, fasta, "-o", out, "--top", "2", "--library", lib, "--db",
                                     os.path.join(lib, "TPLlib", "seqdb.fasta")], stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, env=without_leak_check(run_env) if killed else run_env)
        reference = os.path.join(self.tmp, "reference")
        began = time.monotonic()
        p = start(reference, os.path.join(self.tmp, "reference-cache"))
        expected_out, _ = p.communicate()
        duration = time.monotonic() - began
        self.assertEqual(p.returncode, 0)
        expected = tree(reference)
        rng = random.Random(int(os.environ.get("KORVANE_SEARCH_KILL_SEED", "7")))
        for trial in range(int(os.environ.get("KORVANE_SEARCH_KILLS", "4"))):
            out, cache = os.path.join(self.tmp, "out%d" % trial), os.path.join(self.tmp, "cache%d" % trial)
            p = start(out, cache, killed=True)
            time.sleep(rng.uniform(0, duration))
            p.kill()
            p.communicate()
            rerun = start(out, cache)
            stdout, stderr = rerun.communicate()
            self.assertEqual((rerun.returncode, stdout.replace(out.encode(), reference.encode())),
                             (0, expected_out), (trial, stderr))
            self.assertEqual(temporaries(out, cache), [], trial)
            self.assertEqual(tree(out), expected, trial)
            shutil.rmtree(out)
            shutil.rmtree(cache)


class StoppedRuns(Scratch):
    """SIGTERM and SIGHUP end a run as an interrupt does: its message, 128 + the signal."""

    def test_a_stopped_run_says_so(self):
        import fcntl
        import signal
        lock = os.path.join(self.out, "signal_peptide", ".steps", "lock")
        write(lock, "")
        env = dict(os.environ, XDG_CACHE_HOME=CACHE, PATH=BUILD + os.pathsep + os.environ["PATH"])
        for signum in (signal.SIGTERM, signal.SIGHUP):
            with open(lock, "r+") as held:
                fcntl.flock(held, fcntl.LOCK_EX)
                p = subprocess.Popen([SEARCH, os.path.join(DATA, "no_homologue.fasta"), "-o", self.out],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True, env=env)
                self.assertIn("waiting for another korvane-search run", p.stderr.readline())
                p.send_signal(signum)
                out, err = p.communicate()
            self.assertEqual((p.returncode, out, err),
                             (128 + signum, "", "korvane-search: interrupted; rerun the same command to continue\n"))
            self.assertEqual(temporaries(self.out), [])


class FuzzSmoke(unittest.TestCase):
    """The readers' fuzzer: the kept findings replayed, then a short run of fixed seed per
    harness (the long runs: dev/fuzz-python)."""

    def test_findings_replay_and_a_short_run_finds_nothing(self):
        fuzzer = os.path.join(REPO, "fuzz", "python", "search_readers_fuzz.py")
        keep = tempfile.mkdtemp(prefix="korvane-search-fuzz-")
        self.addCleanup(shutil.rmtree, keep, True)
        env = dict(os.environ, PYTHONPATH=os.path.join(REPO, "python"))
        for args in (["--replay"], ["--inputs", "80", "--seed", "1", "--keep", keep]):
            p = subprocess.run(["/usr/bin/python3", fuzzer] + args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               universal_newlines=True, env=env)
            self.assertEqual(p.returncode, 0, p.stdout)
            closing = [line for line in p.stdout.splitlines() if line.startswith("search ")]
            self.assertEqual(len(closing), 12, p.stdout)
            for line in closing:
                self.assertRegex(line, r"^search \w+: (\d+ findings replayed, 0 fail|80 inputs, [0-9.]+ s, 0 findings)$")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:])
