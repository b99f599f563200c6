#!/usr/bin/python3
"""End-to-end tests of tools/korvane_model.py through its command line, on a tiny fixture:
the first 40 residues of the cytochrome c template d1yeb and a 41-residue query aligned to it
with one extra N-terminal residue, an unknown residue (X, 21), an insertion of two residues (query 28-29) and a deletion
of two template residues (between query 32 and 33).

    PYTHONPATH=python tests/model/model_test.py [TestClass ...]

The full-atom cases need ProMod3 for /usr/bin/python3 (Debian promod3) and are skipped
without it; the rest need mkdssp (Debian dssp) and gemmi (python3-gemmi).
"""
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import unittest
import unittest.mock

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MODEL = os.path.join(REPO, "tools", "korvane_model.py")
DATA = os.path.join(REPO, "tests", "data", "model")
ALIGNMENT = os.path.join(DATA, "alignment.fasta")
TEMPLATE = os.path.join(DATA, "template.pdb.gz")
QUERY = "GTEFKAGSAKKGATLFKTRCXQCHTVEDSKGGKVGPNLHGI"

import gemmi
from korvane.model import build, command_line, model_files
from korvane.model.residues import Residue


def promod3_installed():
    return subprocess.run(["/usr/bin/python3", "-c", "import promod3.modelling"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


def run_model(args, **env):
    full_env = dict(os.environ)
    full_env.pop("KORVANE_PROMOD3", None)
    full_env.pop("KORVANE_PROMOD3_TIMEOUT", None)
    full_env.update(env)
    p = subprocess.run(["/usr/bin/python3", MODEL] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       universal_newlines=True, env=full_env)
    return p.returncode, p.stdout, p.stderr


def read(path, mode="r"):
    with open(path, mode) as f:
        return f.read()


def script(folder, name, body):
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + body + "\n")
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
    return path


def ca_records(pdb_text):
    """[(residue number, (x, y, z), TER seen since the previous CA)] in file order."""
    out, ter = [], False
    for line in pdb_text.splitlines():
        if line.startswith("TER"):
            ter = True
        elif line.startswith("ATOM") and line[12:16] == " CA ":
            out.append((int(line[22:26]), (float(line[30:38]), float(line[38:46]), float(line[46:54])), ter))
            ter = False
    return out


def unmarked_breaks(pdb_text):
    """Consecutive CA atoms over 4.2 Å apart with no TER between them."""
    cas, out = ca_records(pdb_text), []
    for (n1, a, _), (n2, b, ter) in zip(cas, cas[1:]):
        if not ter and sum((u - v) ** 2 for u, v in zip(a, b)) ** 0.5 > 4.2:
            out.append((n1, n2))
    return out


def ter_after(pdb_text):
    return [int(line[22:26]) for line in pdb_text.splitlines() if line.startswith("TER")]


def remark(pdb_text, start):
    """The text of the REMARK 1 line beginning with start and its continuation lines."""
    lines = [line[11:] for line in pdb_text.splitlines() if line.startswith("REMARK   1 ")]
    k = next(i for i, line in enumerate(lines) if line.startswith(start))
    text = lines[k]
    for line in lines[k + 1:]:
        if line.split(" ")[0] in ("EXPECTED", "METHOD", "NOT", "CHAIN", "B-FACTOR", "ALIGNMENT"):
            break
        text += " " + line
    return text


class ModelDir(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="korvane-model-test-")
        self.out = os.path.join(self.dir, "model_1")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def check_common(self, pdb, residues):
        """What every model holds: header lines, sequence, metadata, marked breaks, mkdssp, mmCIF."""
        lines = pdb.splitlines()
        self.assertEqual(lines[0], "HEADER    THEORETICAL MODEL" + " " * 53)
        self.assertEqual(lines[1], "TITLE     KORVANE-SEARCH MODEL 1 OF tiny ON TEMPLATE d1yeb40")
        self.assertEqual(lines[2], "EXPDTA    THEORETICAL MODEL")
        remarks = [line for line in lines if line.startswith("REMARK")]
        self.assertIn("REMARK   1 PROBABILITY 97.6% EVALUE - SCORE -", remarks)
        self.assertIn("REMARK   1 TEMPLATE DESCRIPTION cytochrome c, residues 1-40", remarks)
        self.assertIn("REMARK   1 EXPECTED QUALITY HIGH: CONFIDENT, CLOSE RELATIVE (IDENTITY >= 40%)", remarks)
        self.assertEqual([line for line in lines if len(line) > 80], [])
        seqres = [line for line in lines if line.startswith("SEQRES")]
        self.assertEqual(seqres[0], "SEQRES   1 A   41  GLY THR GLU PHE LYS ALA GLY SER ALA LYS LYS GLY ALA")
        self.assertEqual(seqres[1], "SEQRES   2 A   41  THR LEU PHE LYS THR ARG CYS UNK GLN CYS HIS THR VAL")
        self.assertEqual(len(seqres), 4)
        self.assertEqual({l[17:20] for l in lines if l.startswith("ATOM") and l[22:26] == "  21"}, {"UNK"})
        self.assertEqual(lines[-1], "END")
        self.assertEqual([n for n, _, _ in ca_records(pdb)], residues)
        self.assertEqual(unmarked_breaks(pdb), [])
        self.assertEqual(sorted(os.listdir(self.dir)), ["model_1.cif", "model_1.pdb"])   # no temporaries
        dssp = subprocess.run(["mkdssp", "--output-format", "dssp", self.out + ".pdb", self.out + ".dssp"],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)
        self.assertEqual((dssp.returncode, dssp.stderr), (0, ""))
        self.assertIn("HEADER    THEORETICAL MODEL", read(self.out + ".dssp"))
        os.remove(self.out + ".dssp")
        cif = gemmi.cif.read(self.out + ".cif").sole_block()
        self.assertEqual(cif.find_value("_struct.title"), "'KORVANE-SEARCH MODEL 1 OF tiny ON TEMPLATE d1yeb40'")
        text = gemmi.cif.as_string(cif.find_value("_database_PDB_remark.text"))
        self.assertEqual(text.splitlines(), [line[11:] for line in lines if line.startswith("REMARK   1 ")])
        st = gemmi.read_structure(self.out + ".cif")
        self.assertEqual([r.seqid.num for r in st[0]["A"]], residues)
        self.assertEqual(gemmi.one_letter_code(st.entities[0].full_sequence), QUERY)


@unittest.skipUnless(promod3_installed(), "ProMod3 is not installed for /usr/bin/python3")
class FullAtom(ModelDir):
    def test_full_atom_model_closes_the_gaps_and_reruns_identically(self):
        code, out, err = run_model([ALIGNMENT, TEMPLATE, self.out])
        self.assertEqual((code, out, err), (0, "%s.pdb %s.cif: full-atom model\n" % (self.out, self.out), ""))
        pdb = read(self.out + ".pdb")
        self.check_common(pdb, list(range(1, 42)))
        self.assertEqual(ter_after(pdb), [41])
        self.assertEqual(remark(pdb, "NOT MODELLED"), "NOT MODELLED (QUERY RESIDUES): none")
        self.assertEqual(remark(pdb, "CHAIN BREAKS"),
                         "CHAIN BREAKS (NO PEPTIDE BOND; TER IN THE PDB FILE) AFTER RESIDUES: none")
        self.assertIn("ALL GAPS CLOSED; UNKNOWN QUERY RESIDUES (X, UNK) BUILT AS ALANINE",
                      remark(pdb, "METHOD FULL-ATOM: PROMOD3"))
        atoms = {(int(l[22:26]), l[12:16].strip()) for l in pdb.splitlines() if l.startswith("ATOM")}
        for side_chain_atom in [(2, "OG1"), (16, "CZ"), (24, "NE2"), (28, "OD2"), (41, "CD1")]:
            self.assertIn(side_chain_atom, atoms)
        bfactors = {int(l[22:26]): float(l[60:66]) for l in pdb.splitlines() if l.startswith("ATOM")}
        self.assertEqual((bfactors[1], bfactors[28], bfactors[29]), (0.0, 0.0, 0.0))   # no template residue
        self.assertEqual(bfactors[5], 100.0)
        first = (read(self.out + ".pdb", "rb"), read(self.out + ".cif", "rb"))
        self.assertEqual(run_model([ALIGNMENT, TEMPLATE, self.out])[0], 0)
        self.assertEqual((read(self.out + ".pdb", "rb"), read(self.out + ".cif", "rb")), first)


class Fallback(ModelDir):
    """The backbone copy, asked for or standing in for ProMod3, with the reason."""

    def cases(self):
        bin_dir = os.path.join(tempfile.mkdtemp(prefix="korvane-model-bin-"))
        self.addCleanup(shutil.rmtree, bin_dir, ignore_errors=True)
        no_promod3 = script(bin_dir, "python-without-promod3", 'exec /usr/bin/python3 -I -S "$@"')
        crash = script(bin_dir, "python-crashing", "kill -SEGV $$")
        hang = script(bin_dir, "python-hanging", "exec sleep 60")
        return [  # (arguments, environment, the reason printed)
            (["--backbone"], {}, None),
            ([], {"KORVANE_PROMOD3": "off"}, "ProMod3 switched off (KORVANE_PROMOD3=off)"),
            ([], {"KORVANE_PROMOD3": "/nonexistent/python3"}, "no Python interpreter /nonexistent/python3 for ProMod3"),
            ([], {"KORVANE_PROMOD3": no_promod3},
             "ProMod3 is not installed for %s (apt-get install promod3)" % no_promod3),
            ([], {"KORVANE_PROMOD3": crash}, "ProMod3 failed (killed by signal 11)"),
            ([], {"KORVANE_PROMOD3": hang, "KORVANE_PROMOD3_TIMEOUT": "1"},
             "ProMod3 ran longer than 1 s (KORVANE_PROMOD3_TIMEOUT)"),
        ]

    def test_backbone_models_mark_their_breaks_and_say_why(self):
        for args, env, reason in self.cases():
            with self.subTest(args=args, env=env):
                code, out, err = run_model([ALIGNMENT, TEMPLATE, self.out] + args, **env)
                line = "%s.pdb %s.cif: backbone model%s\n" % (self.out, self.out, "; " + reason if reason else "")
                self.assertEqual((code, out, err), (0, line, ""))
                pdb = read(self.out + ".pdb")
                self.check_common(pdb, list(range(2, 28)) + list(range(30, 42)))
                self.assertEqual(ter_after(pdb), [27, 32, 41])
                self.assertEqual(remark(pdb, "NOT MODELLED"), "NOT MODELLED (QUERY RESIDUES): 1, 28-29")
                self.assertEqual(remark(pdb, "CHAIN BREAKS"),
                                 "CHAIN BREAKS (NO PEPTIDE BOND; TER IN THE PDB FILE) AFTER RESIDUES: 27, 32")
                method = remark(pdb, "METHOD BACKBONE")
                self.assertIn(reason.upper() if reason else "MADE FOR CONFIDENT HITS OR ON REQUEST", method)
                atoms = {l[12:16].strip() for l in pdb.splitlines() if l.startswith("ATOM")}
                self.assertEqual(atoms, {"N", "CA", "C", "O", "CB"})
                first = read(self.out + ".pdb", "rb"), read(self.out + ".cif", "rb")
                self.assertEqual(run_model([ALIGNMENT, TEMPLATE, self.out] + args, **env)[1], line)
                self.assertEqual((read(self.out + ".pdb", "rb"), read(self.out + ".cif", "rb")), first)


class OddNames(ModelDir):
    """Template names and descriptions that would end an mmCIF text field or a line."""

    def test_semicolons_at_line_starts_and_line_separators(self):
        with open(ALIGNMENT) as f:
            rows = f.read().split("\n")
        names = [(";" + "x" * 40, "c; ;"), ("d1yeb40", ";" + "y" * 20 + "\u2028;z\r;w\x85;v\x0c;u"),
                 ("d1yeb40", "a " + ";" * 70)]
        for template, description in names:
            with self.subTest(template=template, description=description):
                alignment = os.path.join(self.dir, "odd.fasta")
                with open(alignment, "w", newline="") as f:
                    f.write("\n".join(rows[:2] + [">%s %s probability 97.6%%" % (template, description)] + rows[3:]))
                code, out, err = run_model([alignment, TEMPLATE, self.out, "--backbone"])
                self.assertEqual((code, out, err), (0, "%s.pdb %s.cif: backbone model\n" % (self.out, self.out), ""))
                pdb = read(self.out + ".pdb").split("\n")
                remarks = [line[11:] for line in pdb if line.startswith("REMARK   1 ")]
                self.assertTrue(all(line.isprintable() for line in pdb), pdb)
                cif = gemmi.cif.read(self.out + ".cif").sole_block()
                text = gemmi.cif.as_string(cif.find_value("_database_PDB_remark.text"))
                self.assertEqual(text.split("\n"), [" " + r if r.startswith(";") else r for r in remarks])
                self.assertEqual(len(gemmi.read_structure(self.out + ".cif")[0]["A"]), 38)
                os.remove(alignment)


class Interrupt(ModelDir):
    """An interrupted run takes its ProMod3 child with it and leaves no file."""

    def test_interrupt_ends_the_child(self):
        bin_dir = tempfile.mkdtemp(prefix="korvane-model-bin-")
        self.addCleanup(shutil.rmtree, bin_dir, ignore_errors=True)
        pid_file = os.path.join(bin_dir, "pid")
        hang = script(bin_dir, "python-hanging", "echo $$ > %s.part && mv %s.part %s && exec sleep 300"
                      % (pid_file, pid_file, pid_file))
        env = dict(os.environ, KORVANE_PROMOD3=hang)
        p = subprocess.Popen(["/usr/bin/python3", MODEL, ALIGNMENT, TEMPLATE, self.out], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, universal_newlines=True, env=env)
        while not os.path.exists(pid_file):       # the child has started
            self.assertIsNone(p.poll(), p.stderr.read() if p.poll() is not None else "")
            os.sched_yield()
        child = int(read(pid_file))
        p.send_signal(signal.SIGINT)
        out, err = p.communicate()
        self.assertEqual((p.returncode, out, err), (130, "", "korvane_model: interrupted; no model written\n"))
        with self.assertRaises(ProcessLookupError):
            os.kill(child, 0)
        self.assertEqual(os.listdir(self.dir), [])


class Limits(unittest.TestCase):
    """Residue numbers over 9,999 do not fit the PDB format's columns: the PDB file numbers query
    residue N as N mod 10000 of chain A, B, ... (TM-align and mkdssp read it whole), the mmCIF file
    keeps the query's own numbers."""

    def test_long_query_numbered_by_chain_in_pdb_and_as_is_in_mmcif(self):
        folder = tempfile.mkdtemp(prefix="korvane-model-test-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        template = "TEFKAGSAKKGATLFKTRCQQCHTIEEGGPNKVGPNLHGI"
        qrow = "A" * 9995 + template[:10] + "-" * 30
        trow = "-" * 9995 + template
        alignment = os.path.join(folder, "alignment.fasta")
        with open(alignment, "w") as f:
            f.write(">long query\n%s\n>d1yeb40 cytochrome c probability 95.0%%\n%s\n" % (qrow, trow))
        out = os.path.join(folder, "model_1")
        with open(out + ".pdb", "w") as f:
            f.write("an old model\n")
        code, stdout, err = run_model([alignment, TEMPLATE, out, "--backbone"])
        self.assertEqual((code, stdout, err), (0, "%s.pdb %s.cif: backbone model\n" % (out, out), ""))
        pdb = read(out + ".pdb")
        self.assertEqual([line for line in pdb.splitlines() if len(line) > 80 or line.startswith("SEQRES")], [])
        self.assertIn("REMARK   1 QUERY RESIDUE N IS RESIDUE N MOD 10000 OF CHAIN A, B, C, ... FOR N\n", pdb)
        places = [(l[21], int(l[22:26])) for l in pdb.splitlines() if l.startswith("ATOM") and l[12:16] == " CA "]
        self.assertEqual(places, [("A", n) for n in range(9996, 10000)] + [("B", n) for n in range(0, 6)])
        self.assertTrue(pdb.endswith("\nTER      50      LYS B   5\nEND\n"), pdb[-60:])
        tmalign = subprocess.run(["TMalign", out + ".pdb", out + ".pdb"], stdout=subprocess.PIPE,
                                 universal_newlines=True)
        self.assertIn("Length of Chain_1:   10 residues", tmalign.stdout)
        st = gemmi.read_structure(out + ".cif")
        self.assertEqual([r.seqid.num for r in st[0]["A"]], list(range(9996, 10006)))
        self.assertEqual(len(st.entities[0].full_sequence), 10005)
        for path in (out + ".pdb", out + ".cif"):
            dssp = subprocess.run(["mkdssp", "--output-format", "dssp", path, out + ".dssp"],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)
            self.assertEqual((dssp.returncode, dssp.stderr), (0, ""), path)

    def test_numbers_beyond_the_columns(self):
        cases = [(9999, 4, "9999"), (10000, 4, "A000"), (10035, 4, "A00Z"), (99999, 5, "99999"),
                 (100000, 5, "A0000"), (100036, 5, "A0010"), (43770015, 5, "ZZZZZ")]
        self.assertEqual([model_files.hybrid36(v, w) for v, w, _ in cases], [t for _, _, t in cases])
        self.assertEqual([model_files.pdb_place(n) for n in (1, 9999, 10000, 12345, 260000, 619999)],
                         [("A", 1), ("A", 9999), ("B", 0), ("B", 2345), ("a", 0), ("9", 9999)])
        fits = [model_files.fits_pdb([Residue(n, "ALA", [None] * atoms)], [])
                for n, atoms in [(619999, 1), (620000, 1), (5, 43770014), (5, 43770015)]]
        self.assertEqual(fits, [True, False, True, False])


class SearchHelpers(unittest.TestCase):
    """What korvane-search asks the module: which hits get ProMod3, and when a model is stale."""

    def test_full_atom_wanted(self):
        cases = [("confident", 90.0, True), ("confident", 89.9, False), ("all", 3.0, True), ("none", 100.0, False)]
        self.assertEqual([build.full_atom_wanted(mode, prob, 90.0) for mode, prob, _ in cases],
                         [wanted for _, _, wanted in cases])

    def test_model_key_follows_every_input(self):
        folder = tempfile.mkdtemp(prefix="korvane-model-test-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        template = os.path.join(folder, "template.pdb.gz")
        shutil.copyfile(TEMPLATE, template)
        (_, qrow), (_, trow) = command_line.read_fasta_pair(ALIGNMENT)
        hit = {"template": "d1yeb40", "prob": 97.6}
        args = ["tiny", QUERY, template, qrow, trow, hit, 1, True, 90.0]

        def key(**env):
            with unittest.mock.patch.dict(os.environ, env):
                return build.model_key(*args)
        first = key()
        self.assertEqual(key(), first)
        changed = []
        for position, value in [(0, "other"), (3, qrow[::-1]), (5, dict(hit, prob=50.0)), (6, 2), (7, False),
                                (8, 95.0)]:
            saved, args[position] = args[position], value
            changed.append(key())
            args[position] = saved
        changed.append(key(KORVANE_PROMOD3="off"))
        with open(template, "ab") as f:
            f.write(b"\0")
        changed.append(key())
        self.assertNotIn(first, changed)
        self.assertEqual(len(set(changed)), len(changed))


class Refusals(unittest.TestCase):
    def test_inputs_that_allow_no_model(self):
        folder = tempfile.mkdtemp(prefix="korvane-model-test-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)

        def alignment(name, text):
            path = os.path.join(folder, name)
            with open(path, "w") as f:
                f.write(text)
            return path

        out = os.path.join(folder, "model_1")
        cases = [  # (arguments, exit status, standard error)
            ([alignment("short.fasta", ">q\nTEFKAG\n>t\nTEFKAG\n"), TEMPLATE, out], 1,
             "korvane_model: the template file has 40 residues, the alignment's template 6\n"),
            ([alignment("other.fasta", ">q\n" + "A" * 40 + "\n>t\n" + "W" * 40 + "\n"), TEMPLATE, out], 1,
             "korvane_model: template residue 1 is THR in the file, W in the alignment\n"),
            ([alignment("unpaired.fasta", ">q\nAAA-----\n>t\n---TEFKA\n"), TEMPLATE, out], 1,
             "korvane_model: the alignment pairs no residues\n"),
            ([alignment("one.fasta", ">q\nAAA\n"), TEMPLATE, out], 1,
             "korvane_model: %s: expected two aligned sequences of equal length\n" % os.path.join(folder, "one.fasta")),
            ([ALIGNMENT, os.path.join(folder, "missing.pdb.gz"), out], 1,
             "korvane_model: cannot read the template %s: [Errno 2] No such file or directory: '%s'\n"
             % ((os.path.join(folder, "missing.pdb.gz"),) * 2)),
            ([ALIGNMENT, TEMPLATE], 2, "usage: korvane_model.py ALIGNMENT.fasta TEMPLATE.pdb[.gz] OUT "
                                       "[--hits FILE --rank K] [--backbone] [--confident P]\n"),
        ]
        for args, status, stderr in cases:
            with self.subTest(args=args):
                self.assertEqual(run_model(args, KORVANE_PROMOD3="off"), (status, "", stderr))
                self.assertFalse(os.path.exists(out + ".pdb"))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:])
