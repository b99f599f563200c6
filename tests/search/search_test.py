#!/usr/bin/python3
"""End-to-end tests of korvane-search: the source-tree script run with the built programs
first on PATH, on the bundled library (or $KORVANEDIR) and its sequence database.

    search_test.py [TestClass ...]     (KORVANE_BUILD_DIR names the build directory)
"""
import gzip
import json
import os
import pty
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from korvane.search import queries, tables

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SEARCH = os.path.join(REPO, "tools", "korvane-search")
DATA = os.path.join(REPO, "tests", "data", "search")
BUILD = os.environ.get("KORVANE_BUILD_DIR", os.path.join(REPO, "build"))
BUNDLED = os.path.join(REPO, "share", "korvane")
LIBRARY = os.environ.get("KORVANEDIR") or BUNDLED
CACHE = tempfile.mkdtemp(prefix="korvane-search-cache-")   # one BLAST database for all tests
# Models are backbone copies unless a test asks for ProMod3 (FullAtomModels): seconds, not minutes.
os.environ.setdefault("KORVANE_PROMOD3", "off")

THREE_TO_ONE = {"ALA": "A", "CYS": "C", "ASP": "D", "GLU": "E", "PHE": "F", "GLY": "G", "HIS": "H",
                "ILE": "I", "LYS": "K", "LEU": "L", "MET": "M", "ASN": "N", "PRO": "P", "GLN": "Q",
                "ARG": "R", "SER": "S", "THR": "T", "VAL": "V", "TRP": "W", "TYR": "Y"}


def tearDownModule():
    shutil.rmtree(CACHE, ignore_errors=True)


def run_search(args, path=None, stderr_terminal=False):
    env = dict(os.environ, XDG_CACHE_HOME=CACHE, PATH=path or BUILD + os.pathsep + os.environ["PATH"])
    if not stderr_terminal:
        p = subprocess.run([SEARCH] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           universal_newlines=True, env=env)
        return p.returncode, p.stdout, p.stderr
    master, slave = pty.openpty()
    p = subprocess.Popen([SEARCH] + args, stdout=subprocess.PIPE, stderr=slave, universal_newlines=True, env=env)
    os.close(slave)
    err = b""
    while True:
        try:
            chunk = os.read(master, 4096)
        except OSError:         # the terminal closes when the program ends
            break
        if not chunk:
            break
        err += chunk
    out = p.stdout.read()
    p.stdout.close()
    p.wait()
    os.close(master)
    return p.returncode, out, err.decode()


def read(path):
    with open(path) as f:
        return f.read()


def sequence_of_inp(path):
    with open(path) as f:
        f.readline()
        return f.readline().rstrip("\n")


def read_hits(path):
    lines = read(path).splitlines()
    header = lines[0].split()
    return [dict(zip(header, line.split(None, len(header) - 1))) for line in lines[1:]]


def families():
    out = {}
    for line in read(os.path.join(LIBRARY, "TPLlib", "sources.tsv")).splitlines():
        if not line.startswith("#"):
            w = line.split("\t")
            out[w[0]] = w[3]
    return out


def pairs_of_rows(qrow, trow):
    """Residue pairs (0-based query index, template index) of two aligned rows."""
    assert len(qrow) == len(trow), (qrow, trow)
    pairs, qi, ti = [], 0, 0
    for qc, tc in zip(qrow, trow):
        if qc != "-" and tc != "-":
            pairs.append((qi, ti))
        qi += qc != "-"
        ti += tc != "-"
    return pairs


def read_fasta_rows(path):
    records, name = {}, None
    for line in read(path).splitlines():
        if line.startswith(">"):
            name = line[1:].split()[0]
            records[name] = ""
        else:
            records[name] += line.strip()
    return records


def read_pir_rows(path):
    """{code: (description line, row without the closing '*')}."""
    lines, records, k = read(path).splitlines(), {}, 0
    while k < len(lines):
        if lines[k].startswith(">P1;"):
            code, desc, row = lines[k][4:], lines[k + 1], ""
            k += 2
            while not row.endswith("*"):
                row += lines[k].strip()
                k += 1
            records[code] = (desc, row[:-1])
        else:
            k += 1
    return records


def korvane_local_pairs(query_inp, template):
    """The pairs of korvane's own alignment, from qstart to qend, read from a pairwise run."""
    tinp = os.path.join(LIBRARY, "TPLlib", "INPUT", "all", template + ".inp")
    p = subprocess.run([os.path.join(BUILD, "korvane"), "-q", query_inp, "-t", tinp, "-print", "2", "-o", "--",
                        "-quiet"], stdout=subprocess.PIPE, universal_newlines=True,
                       env=dict(os.environ, KORVANEDIR=LIBRARY), check=True)
    score_line, _, qrow, trow = p.stdout.splitlines()[:4]
    qstart, qend = int(score_line.split()[5]), int(score_line.split()[6])
    return [(q, t) for q, t in pairs_of_rows(qrow, trow) if qstart <= q <= qend], score_line


def pdb_residues(text):
    """[(residue number, residue name, {atom: (x, y, z) as text})] in file order."""
    residues = []
    for line in text.splitlines():
        if line.startswith("ATOM"):
            number = int(line[22:26])
            if not residues or residues[-1][0] != number:
                residues.append((number, line[17:20], {}))
            residues[-1][2][line[12:16].strip()] = (line[30:38], line[38:46], line[46:54])
    return residues


class OneExampleQuery(unittest.TestCase):
    """A FASTA of the bundled example query d1cih (cytochrome c), started from its sequence."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="korvane-search-")
        cls.example_inp = os.path.join(BUNDLED, "examples", "queries", "d1cih.inp")
        cls.fasta = os.path.join(cls.tmp, "query.fasta")
        with open(cls.fasta, "w") as f:
            f.write(">d1cih cytochrome c\n%s\n" % sequence_of_inp(cls.example_inp))
        cls.out = os.path.join(cls.tmp, "out")
        cls.status, cls.stdout, cls.stderr = run_search([cls.fasta, "-o", cls.out, "--threads", "2"])
        cls.qdir = os.path.join(cls.out, "d1cih")
        cls.hits = read_hits(os.path.join(cls.qdir, "d1cih.hits"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_writes_the_expected_files_and_a_summary(self):
        self.assertEqual((self.status, self.stderr), (0, ""))
        expected = {"d1cih." + ext for ext in ("fasta", "pssm", "reprof", "inp", "out", "hits")}
        expected |= {"%s_%d.%s" % (kind, k, ext) for k in range(1, 6)
                     for kind, ext in (("alignment", "fasta"), ("alignment", "pir"), ("model", "pdb"),
                                       ("model", "cif"))}
        expected |= {"report.html", "hits.tsv", "hits.json"}
        self.assertEqual(set(os.listdir(self.qdir)) - {".steps"}, expected)
        ntemplates = len(read(os.path.join(LIBRARY, "TPLlib", "INPUT", "list")).split())
        confident = sum(float(h["prob"]) >= 90 for h in self.hits)
        lines = self.stdout.splitlines()
        self.assertEqual(lines[0], "d1cih: 108 residues, psiblast profile; %d templates, %d confident hit%s "
                                   "(probability >= 90%%); files in %s/"
                         % (ntemplates, confident, "" if confident == 1 else "s", self.qdir))
        self.assertEqual(lines[1], "rank template   prob    evalue   query-range  templ-range ident exptm description")
        for line, hit in zip(lines[2:7], self.hits):
            self.assertEqual(line, "%4s %-9s %6.1f %9s %12s %12s %5s %5s %s"
                             % (hit["rank"], hit["template"], float(hit["prob"]), hit["evalue"], hit["qrange"],
                                hit["trange"], hit["ident"], hit["exptm"], hit["description"]))
        # Then, when there are any, up to three domain-level hits beyond the shown ones.
        domain = [h for h in self.hits[5:] if float(h["tprob"]) >= 90 > float(h["prob"])][:3]
        self.assertEqual(len(lines), 7 + (1 + len(domain) if domain else 0))
        for line, hit in zip(lines[8:], domain):
            self.assertEqual(line, "%4s %-9s tprob %5s%% query %s %s"
                             % (hit["rank"], hit["template"], hit["tprob"], hit["qrange"], hit["description"]))

    def test_hits_for_programs_as_tsv_and_json(self):
        lines = read(os.path.join(self.qdir, "hits.tsv")).split("\n")
        self.assertEqual(lines[-1], "")
        self.assertEqual(len(lines) - 1, len(self.hits))
        for line, hit in zip(lines, self.hits):
            q0, q1 = hit["qrange"].split("-")
            t0, t1 = hit["trange"].split("-")
            self.assertEqual(line.split("\t"), ["d1cih", hit["template"], "%.1f" % float(hit["prob"]), hit["evalue"],
                                                hit["score"], hit["ident"], hit["pairs"], q0, q1, t0, t1,
                                                hit["qlen"], hit["tlen"], hit["exptm"]])
        data = json.loads(read(os.path.join(self.qdir, "hits.json")))
        self.assertEqual((data["format"], data["query"]["name"], data["query"]["length"]), (1, "d1cih", 108))
        self.assertEqual([h["template"] for h in data["hits"]], [h["template"] for h in self.hits])
        top = data["hits"][0]
        self.assertEqual((top["qstart"], top["qend"], top["prob"]), (int(q0 if False else self.hits[0]["qrange"].split("-")[0]),
                                                                     int(self.hits[0]["qrange"].split("-")[1]),
                                                                     float(self.hits[0]["prob"])))
        fasta = read_fasta_rows(os.path.join(self.qdir, "alignment_1.fasta"))
        self.assertEqual(top["alignment"]["query"], fasta["d1cih"])
        self.assertEqual(top["models"], ["model_1.pdb", "model_1.cif"])
        self.assertNotIn("alignment", data["hits"][5])

    def test_the_query_input_is_the_library_builds_own(self):
        self.assertEqual(read(os.path.join(self.qdir, "d1cih.inp")), read(self.example_inp))

    def test_the_top_hit_is_a_confident_cytochrome_c(self):
        top = self.hits[0]
        self.assertEqual(families()[top["template"]], "cytochrome_c")
        self.assertGreaterEqual(float(top["prob"]), 90.0)

    def test_alignment_files_reread_to_korvanes_residue_pairs(self):
        qinp = os.path.join(self.qdir, "d1cih.inp")
        qseq = sequence_of_inp(qinp)
        out_lines = read(os.path.join(self.qdir, "d1cih.out")).splitlines()
        for k, hit in enumerate(self.hits[:5], start=1):
            t = hit["template"]
            tseq = sequence_of_inp(os.path.join(LIBRARY, "TPLlib", "INPUT", "all", t + ".inp"))
            expected, score_line = korvane_local_pairs(qinp, t)
            self.assertIn(score_line, out_lines)
            self.assertEqual(len(expected), int(hit["pairs"]))

            fasta = read_fasta_rows(os.path.join(self.qdir, "alignment_%d.fasta" % k))
            self.assertEqual(list(fasta), ["d1cih", t])
            self.assertEqual(fasta["d1cih"].replace("-", ""), qseq)
            self.assertEqual(fasta[t].replace("-", ""), tseq)
            self.assertEqual(pairs_of_rows(fasta["d1cih"], fasta[t]), expected)

            pir = read_pir_rows(os.path.join(self.qdir, "alignment_%d.pir" % k))
            self.assertEqual(list(pir), [t, "d1cih"])
            self.assertTrue(pir[t][0].startswith("structureX:%s:1:A:%d:A:" % (t, len(tseq))), pir[t][0])
            self.assertTrue(pir["d1cih"][0].startswith("sequence:d1cih:1: :108: :"), pir["d1cih"][0])
            self.assertEqual((pir["d1cih"][1], pir[t][1]), (fasta["d1cih"], fasta[t]))

    def test_models_carry_the_template_backbone_on_the_query_residues(self):
        qseq = sequence_of_inp(os.path.join(self.qdir, "d1cih.inp"))
        for k, hit in enumerate(self.hits[:5], start=1):
            t = hit["template"]
            with gzip.open(os.path.join(LIBRARY, "TPLlib", "PDB", t + ".pdb.gz"), "rt") as f:
                template = pdb_residues(f.read())
            fasta = read_fasta_rows(os.path.join(self.qdir, "alignment_%d.fasta" % k))
            pairs = pairs_of_rows(fasta["d1cih"], fasta[t])
            text = read(os.path.join(self.qdir, "model_%d.pdb" % k))
            model = pdb_residues(text)
            self.assertEqual([r[0] for r in model], [q + 1 for q, _ in pairs])
            for (q, t_index), (_, resname, atoms) in zip(pairs, model):
                self.assertEqual(THREE_TO_ONE[resname], qseq[q])
                tatoms = template[t_index][2]
                wanted = {"N", "CA", "C", "O"} | ({"CB"} if "CB" in tatoms and qseq[q] != "G" else set())
                self.assertEqual(atoms, {a: tatoms[a] for a in wanted})
            self.assertIn("REMARK   1 KORVANE-SEARCH MODEL %d OF d1cih ON TEMPLATE %s\n" % (k, t), text)
            self.assertIn("REMARK   1 PROBABILITY %s%% EVALUE %s SCORE %s\n" % (hit["prob"], hit["evalue"],
                                                                             hit["score"]), text)
            self.assertTrue(text.endswith("\nEND\n"))

    def test_a_rerun_reuses_every_step_and_fewer_top_hits_drop_the_rest(self):
        rerun = os.path.join(self.tmp, "rerun")
        shutil.copytree(self.out, rerun)     # keeps the times of the files
        qdir = os.path.join(rerun, "d1cih")

        def stamps():
            return {f: os.stat(os.path.join(qdir, f)).st_mtime_ns
                    for f in ("d1cih.pssm", "d1cih.reprof", "d1cih.inp", "d1cih.out", "d1cih.hits")}
        before = stamps()
        status, out, err = run_search([self.fasta, "-o", rerun, "--top", "2"])
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(stamps(), before)
        self.assertEqual(out.splitlines()[1:4], self.stdout.splitlines()[1:4])
        self.assertEqual(sorted(f for f in os.listdir(qdir) if f.startswith(("model", "alignment"))),
                         ["alignment_1.fasta", "alignment_1.pir", "alignment_2.fasta", "alignment_2.pir",
                          "model_1.cif", "model_1.pdb", "model_2.cif", "model_2.pdb"])


class Inputs(unittest.TestCase):
    """What korvane-search does with each kind of input: a run per case, short queries."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="korvane-search-")
        self.out = os.path.join(self.tmp, "out")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def test_refused_inputs_stop_with_one_clear_message(self):
        empty = os.path.join(self.tmp, "empty.fasta")
        open(empty, "w").close()
        not_a_dir = os.path.join(self.tmp, "file")
        open(not_a_dir, "w").close()
        broken_cif = os.path.join(self.tmp, "broken.cif")       # a loop one value short
        with open(broken_cif, "w") as f:
            f.write("data_bad\nloop_\n_atom_site.group_PDB\n_atom_site.id\nATOM 1\nATOM\n")
        cases = [
            ([broken_cif], "%s: not mmCIF: line 2:1: Wrong number of values in the loop" % broken_cif),
            (["two_chains.pdb"], "%s holds 2 protein chains (A: 14 residues, B: 16 residues): choose one "
                                 "with --chain" % os.path.join(DATA, "two_chains.pdb")),
            (["two_chains.cif", "--chain", "C"], "%s has no protein chain 'C'; its chains: A: 14 residues, "
                                                 "B: 16 residues" % os.path.join(DATA, "two_chains.cif")),
            (["not_amino_acids.fasta"], "sequence 'digits': '1' at residue 5 is not an amino-acid letter"),
            (["dna.fasta"], "sequence 'nm_000518': this looks like DNA/RNA; korvane searches protein sequences"),
            (["no_homologue.fasta", "--format-output", "query,bits"],
             "option --format-output: unknown column 'bits' (columns: query,target,rank,prob,evalue,z,score,pident,"
             "alnlen,qstart,qend,tstart,tend,qlen,tlen,qcov,tprob,exptm,tmsd,description,sccs,fold,superfamily,"
             "family,fold_name,superfamily_name,family_name)\nusage: korvane-search "
             "[options] INPUT -o OUTDIR (korvane-search --help)"),
            (["no_homologue.fasta", "--chain", "A"],
             "--chain applies to a structure file; %s is read as FASTA" % os.path.join(DATA, "no_homologue.fasta")),
            ([empty], "%s is not a FASTA file (no line beginning with '>')" % empty),
            (["no_homologue.fasta", "--top", "many"], "option --top: expected a whole number of at least 0, got "
                                                      "'many'\nusage: korvane-search [options] INPUT -o OUTDIR "
                                                      "(korvane-search --help)"),
            (["no_homologue.fasta", "-o", not_a_dir], "File exists: %s" % not_a_dir),
        ]
        for args, message in cases:
            path = args[0] if os.path.isabs(args[0]) else os.path.join(DATA, args[0])
            rest = args[1:] if "-o" in args else args[1:] + ["-o", self.out]
            status, out, err = run_search([path] + rest)
            self.assertEqual((status, out, err), (1, "", "korvane-search: %s\n" % message), args)
            self.assertFalse(os.path.exists(self.out), args)

    def test_nucleotides_are_told_from_low_complexity_proteins(self):
        cases = [("ACGTTGCAACGTAGCTAGCTAGGATCCA", True), ("ACGUUGCAACGUAGCUAGCUAGGAUCCA", True),
                 ("G" * 40, False), ("GGGGS" * 8, False), ("ACGT" * 4, False),
                 ("MVHLTPEEKSAVTALWGKVNVDEVGGEALGRLLVV", False)]
        self.assertEqual([queries.looks_like_nucleotides(seq) for seq, _ in cases], [want for _, want in cases])

    def test_numbered_sequence_lines_are_read_as_their_residues(self):
        plain = queries.queries_from_fasta(">p\nMVHLTPEEKSAVTALWGKVNVDEVGGEALGRLLVVYPWTQRFFESFGDLSTPDAVMGNPKV\n", "p.fasta")
        for text in (">p\n        1 mvhltpeeks avtalwgkvn vdevggealg rllvvypwtq rffesfgdls tpdavmgnpk\n"
                     "       61 v\n",                                                     # GenBank
                     ">p\n     MVHLTPEEKS AVTALWGKVN VDEVGGEALG RLLVVYPWTQ RFFESFGDLS        50\n"
                     "     TPDAVMGNPK V                                                 61\n"):  # EMBL
            self.assertEqual(queries.queries_from_fasta(text, "p.fasta")[0].seq, plain[0].seq, text)

    def test_a_missing_program_names_its_debian_package(self):
        status, out, err = run_search([os.path.join(DATA, "no_homologue.fasta"), "-o", self.out], path=BUILD)
        self.assertEqual((status, out), (1, ""))
        self.assertEqual(err, "korvane-search: psiblast not found on PATH: install the Debian package "
                              "ncbi-blast+ (apt-get install ncbi-blast+)\n")

    def test_one_chain_of_a_structure_file_named_by_file_stem_and_chain(self):
        for fmt in ("pdb", "cif"):
            status, out, err = run_search([os.path.join(DATA, "two_chains." + fmt), "--chain", "B", "-o",
                                           self.out, "--top", "1"])
            self.assertEqual((status, err), (0, ""), fmt)
            self.assertEqual(read(os.path.join(self.out, "two_chains_B", "two_chains_B.fasta")),
                             ">two_chains_B two_chains.%s chain B\nVLSPADKTNVKAAWGK\n" % fmt)
            self.assertTrue(out.startswith("two_chains_B: 16 residues, "), out)

    def test_two_sequences_give_two_queries_with_distinct_names(self):
        status, out, err = run_search([os.path.join(DATA, "two_sequences.fasta"), "-o", self.out, "--top", "1"])
        self.assertEqual((status, err), (0, ""))
        names = ["sp_P68871_HBB_FRAG", "sp_P68871_HBB_FRAG_2"]
        self.assertEqual(sorted(os.listdir(self.out)), ["index.html"] + names)
        blocks = out.split("\n\n")
        self.assertEqual([b.split(":")[0] for b in blocks], names)
        for name in names:
            self.assertTrue(os.path.exists(os.path.join(self.out, name, "model_1.pdb")), name)

    def test_non_standard_letters_are_read_as_x(self):
        status, out, err = run_search([os.path.join(DATA, "non_standard.fasta"), "-o", self.out, "--top", "1"])
        self.assertEqual((status, err), (0, "korvane-search: sequence 'odd': 5 non-standard residues "
                                            "(U41, B75, Z97, O106, J109) read as X\n"))
        seq = sequence_of_inp(os.path.join(self.out, "odd", "odd.inp"))
        self.assertEqual(len(seq), 110)
        self.assertEqual([seq[i - 1] for i in (1, 41, 75, 97, 106, 109, 110)], list("TXXXXXX"))
        self.assertTrue(out.startswith("odd: 110 residues, psiblast profile; "), out)

    def test_a_summary_that_cannot_be_written_fails_with_the_reason(self):
        env = dict(os.environ, XDG_CACHE_HOME=CACHE, PATH=BUILD + os.pathsep + os.environ["PATH"])
        with open("/dev/full", "w") as full:
            p = subprocess.run([SEARCH, os.path.join(DATA, "no_homologue.fasta"), "-o", self.out, "--top", "1"],
                               stdout=full, stderr=subprocess.PIPE, universal_newlines=True, env=env)
        self.assertEqual(p.returncode, 1)
        self.assertTrue(p.stderr.endswith("\nkorvane-search: cannot write standard output: No space left on "
                                          "device\n"), p.stderr)

    def test_progress_shows_on_a_terminal_only_and_is_cleared(self):
        status, out, err = run_search([os.path.join(DATA, "no_homologue.fasta"), "-o", self.out, "--top", "1"],
                                      stderr_terminal=True)
        self.assertEqual(status, 0)
        self.assertIn("\r\x1b[Ksignal_peptide: psiblast against ", err)
        self.assertIn("\r\x1b[Ksignal_peptide: scanning the template library", err)
        self.assertTrue(err.endswith("\r\x1b[K"), repr(err[-80:]))
        self.assertNotIn("\x1b", out)

    def test_a_sequence_without_homologues_gets_the_blosum_profile(self):
        status, out, err = run_search([os.path.join(DATA, "no_homologue.fasta"), "-o", self.out, "--top", "1"])
        self.assertEqual(status, 0)
        self.assertEqual(err, "korvane-search: signal_peptide: psiblast found no homologue in %s: profile from "
                              "the sequence alone (BLOSUM62)\n" % os.path.join(LIBRARY, "TPLlib", "seqdb.fasta"))
        qdir = os.path.join(self.out, "signal_peptide")
        self.assertFalse(os.path.exists(os.path.join(qdir, "signal_peptide.pssm")))
        self.assertEqual(sequence_of_inp(os.path.join(qdir, "signal_peptide.inp")), "MKWVTFISLLFLFSSAYSRGVFRR")
        self.assertTrue(out.startswith("signal_peptide: 24 residues, no homologue: BLOSUM62 profile; "), out)


class OwnLibrary(unittest.TestCase):
    """--library and --db: a two-template library whose second template's coordinates do not
    fit its .inp file."""

    def test_a_template_whose_coordinates_differ_gets_no_model(self):
        tmp = tempfile.mkdtemp(prefix="korvane-search-")
        self.addCleanup(shutil.rmtree, tmp, True)
        lib = os.path.join(tmp, "lib")
        for sub in ("TPLlib/INPUT/all", "TPLlib/PDB", "data"):
            os.makedirs(os.path.join(lib, sub))
        for f in ("dphipsiss_pred", "blosum62.qij", "confidence.params"):
            shutil.copy(os.path.join(LIBRARY, "data", f), os.path.join(lib, "data", f))
        good, wrong = "d1yeb", "2hhbA"
        for name in (good, wrong):
            shutil.copy(os.path.join(LIBRARY, "TPLlib", "INPUT", "all", name + ".inp"),
                        os.path.join(lib, "TPLlib", "INPUT", "all"))
        with open(os.path.join(lib, "TPLlib", "INPUT", "list"), "w") as f:
            f.write("%s\n%s\n" % (good, wrong))
        shutil.copy(os.path.join(LIBRARY, "TPLlib", "PDB", good + ".pdb.gz"), os.path.join(lib, "TPLlib", "PDB"))
        shutil.copy(os.path.join(LIBRARY, "TPLlib", "PDB", good + ".pdb.gz"),
                    os.path.join(lib, "TPLlib", "PDB", wrong + ".pdb.gz"))
        out = os.path.join(tmp, "out")
        status, stdout, err = run_search([os.path.join(DATA, "two_sequences.fasta"), "-o", out, "--library", lib,
                                          "--db", os.path.join(LIBRARY, "TPLlib", "seqdb.fasta")])
        self.assertEqual(status, 0, err)
        self.assertIn("korvane-search: sp_P68871_HBB_FRAG: hit 1 (2hhbA): no model: 108 residues in the "
                      "coordinates, 141 in the .inp file\n", err)
        self.assertIn("2 templates", stdout)
        first = os.path.join(out, "sp_P68871_HBB_FRAG")
        self.assertEqual(sorted(f for f in os.listdir(first) if f.startswith("model")), ["model_2.cif", "model_2.pdb"])


# ---------------------------------------------------------------- faults found by testing, kills, fuzzing

CYTC60 = "TEFKAGSAKKGATLFKTRCLQCHTVEKGGPHKVGPNLHGIFGAHSGQAEGYSYTDAIIKK"
USAGE = "\nusage: korvane-search [options] INPUT -o OUTDIR (korvane-search --help)"
TEMPORARY = re.compile(r".*\.part\.[0-9]+")


def search(args, env=None, **popen):
    """korvane-search run with the built programs first on PATH; env adds to the environment."""
    full_env = dict(os.environ, XDG_CACHE_HOME=CACHE, PATH=BUILD + os.pathsep + os.environ["PATH"])
    full_env.update(env or {})
    p = subprocess.run([SEARCH] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True,
                       env=full_env, **popen)
    return p.returncode, p.stdout, p.stderr


def write(path, content):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(content if isinstance(content, bytes) else content.encode())


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def small_library(root, templates=("d1yeb", "2hhbA"), listed=None, files=None):
    """A library of a few bundled templates in root/lib, with the sequences of their chains as
    its sequence database; files {relative path: content} replace or add files."""
    lib = os.path.join(root, "lib")
    for f in ("dphipsiss_pred", "blosum62.qij", "confidence.params"):
        write(os.path.join(lib, "data", f), read_bytes(os.path.join(LIBRARY, "data", f)))
    for name in templates:
        for rel in ("TPLlib/INPUT/all/%s.inp" % name, "TPLlib/PDB/%s.pdb.gz" % name):
            write(os.path.join(lib, rel), read_bytes(os.path.join(LIBRARY, rel)))
    write(os.path.join(lib, "TPLlib", "INPUT", "list"), "".join(n + "\n" for n in (listed or templates)))
    sources = read(os.path.join(LIBRARY, "TPLlib", "sources.tsv")).splitlines(True)
    write(os.path.join(lib, "TPLlib", "sources.tsv"),
          sources[0] + "".join(line for line in sources if line.split("\t")[0] in templates))
    seqdb = read(os.path.join(LIBRARY, "TPLlib", "seqdb.fasta")).split(">")
    write(os.path.join(lib, "TPLlib", "seqdb.fasta"),
          "".join(">" + r for r in seqdb if r.split("\n")[0] in templates))
    for rel, content in (files or {}).items():
        write(os.path.join(lib, rel), content)
    return lib


def without_leak_check(env):
    """env for a run killed at a random moment: its sanitized programs (korvane-search's
    children die with it) do no leak check at exit, which, killed, leaves a report of itself."""
    options = env.get("ASAN_OPTIONS", "")
    return dict(env, ASAN_OPTIONS=options + ":detect_leaks=0" if options else "detect_leaks=0")


def temporaries(*roots):
    """Files and directories named <anything>.part.<number> under the roots."""
    found = []
    for root in roots:
        for folder, dirs, files in os.walk(root):
            found += [os.path.join(folder, n) for n in dirs + files if TEMPORARY.fullmatch(n)]
    return found


def tree(root):
    """{relative path: content} of every file under root but the lock files."""
    out = {}
    for folder, _, files in os.walk(root):
        for n in files:
            path = os.path.join(folder, n)
            if n != "lock":
                out[os.path.relpath(path, root)] = read_bytes(path)
    return out


def remove_path(path):
    if os.path.isdir(path):
        shutil.rmtree(path)
    elif os.path.exists(path):
        os.remove(path)


class Scratch(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="korvane-search-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.out = os.path.join(self.tmp, "out")

    def fasta(self, text, name="query.fasta"):
        path = os.path.join(self.tmp, name)
        write(path, text)
        return path


class Names(Scratch):
    """Query names and FASTA headers: unique names whatever the identifiers, headers ended
    by newlines only, control characters shown escaped."""

    def test_every_record_gets_a_directory_of_its_own(self):
        lib = small_library(self.tmp)
        status, out, err = search([os.path.join(DATA, "repeated_names.fasta"), "-o", self.out, "--top", "1",
                                   "--library", lib, "--db", os.path.join(lib, "TPLlib", "seqdb.fasta")])
        self.assertEqual(status, 0, err)
        records = [("a", "a first of three records named a", 24), ("a_2", "a_2 a record whose name a repeated a "
                   "would take", 60), ("a_4", "a third of three records named a", 60),
                   ("a_3", "a_3 a second record whose name a repeated a would take", 60)]
        blocks = out.split("\n\n")
        self.assertEqual(len(blocks), 4)
        for (name, title, length), block in zip(records, blocks):
            qdir = os.path.join(self.out, name)
            self.assertTrue(block.startswith("%s: %d residues, " % (name, length)), block)
            self.assertIn("; files in %s/\n" % qdir, block)
            self.assertTrue(read(os.path.join(qdir, name + ".fasta")).startswith(">%s %s\n" % (name, title)))
            self.assertEqual(len(sequence_of_inp(os.path.join(qdir, name + ".inp"))), length)
        self.assertEqual(sorted(os.listdir(self.out)), ["a", "a_2", "a_3", "a_4", "index.html"])

    def test_a_query_named_like_the_index_page_gets_a_directory_beside_it(self):
        lib = small_library(self.tmp)
        query = self.fasta(">index.html first\n%s\n>index.html_2 second\n%s\n" % (CYTC60, CYTC60[:30]))
        args = [query, "-o", self.out, "--top", "1", "--library", lib, "--db", os.path.join(lib, "TPLlib", "seqdb.fasta")]
        for run in ("first", "rerun"):
            status, out, err = search(args)
            self.assertEqual(status, 0, err)
            self.assertEqual([block.split(":")[0] for block in out.split("\n\n")], ["index.html_3", "index.html_2"])
            self.assertEqual(sorted(os.listdir(self.out)), ["index.html", "index.html_2", "index.html_3"])
            self.assertTrue(os.path.isfile(os.path.join(self.out, "index.html")))
            self.assertIn('<a href="index.html_3/report.html">index.html_3</a>', read(os.path.join(self.out, "index.html")))
        status, out, err = search([self.fasta(">index.html alone\n%s\n" % CYTC60, "one.fasta"), "-o",
                                   os.path.join(self.tmp, "one")] + args[3:])
        self.assertEqual((status, sorted(os.listdir(os.path.join(self.tmp, "one")))), (0, ["index.html"]), err)
        self.assertTrue(os.path.isfile(os.path.join(self.tmp, "one", "index.html", "report.html")))
        # Several queries searched later into that directory: all of them, then the reason for no index.
        status, out, err = search([query, "-o", os.path.join(self.tmp, "one")] + args[3:])
        self.assertEqual(status, 1, err)
        self.assertTrue(err.endswith("korvane-search: %s is the directory of an earlier query of that name: no index "
                                     "page of this run's queries until it is moved away\n"
                                     % os.path.join(self.tmp, "one", "index.html")), err)
        self.assertEqual(sorted(os.listdir(os.path.join(self.tmp, "one"))), ["index.html", "index.html_2", "index.html_3"])

    def test_names_are_unique_whatever_the_identifiers(self):
        from hypothesis import given, settings, strategies as st
        names_of = queries.unique_names

        @settings(max_examples=400, derandomize=True, deadline=None)
        @given(st.lists(st.sampled_from(["a", "a_2", "a_3", "a_2_2", "b", "a_1", "query"]), max_size=12))
        def unique(names):
            out = names_of(names)
            self.assertEqual(len(set(out)), len(names), (names, out))
            for k, name in enumerate(names):     # the first of each keeps its name
                if name not in names[:k]:
                    self.assertEqual(out[k], name)
        unique()

    def test_headers_end_at_newlines_only_and_show_control_characters_escaped(self):
        lib = small_library(self.tmp)
        status, out, err = search([os.path.join(DATA, "control_characters.fasta"), "-o", self.out, "--top", "1",
                                   "--library", lib, "--db", os.path.join(lib, "TPLlib", "seqdb.fasta")])
        self.assertEqual(status, 0, err)
        self.assertTrue(out.startswith("ff: 24 residues, "), out)
        self.assertEqual(read(os.path.join(self.out, "ff", "ff.fasta")),
                         ">ff ff\\x0cform feed\\x0bvertical tab\\x85next line\\u2028line separator "
                         "\\x1b[31mred\\x1b[0m\\x07\nMKWVTFISLLFLFSSAYSRGVFRR\n")
        for text in (out, err):
            self.assertIsNone(re.search("[\x00-\x08\x0b-\x1f\x7f-\x9f\u2028]", text), repr(text))

    def test_messages_show_control_characters_escaped(self):
        cases = [(">x\x1b]0;title\x07 y\nMKV1\n", "sequence 'x\\x1b]0;title\\x07': '1' at residue 4 is not an "
                                                 "amino-acid letter"),
                 (">odd\nMKV\x1b[2J\n", "sequence 'odd': '\\x1b' at residue 4 is not an amino-acid letter "
                                        "(and 2 more)")]
        for text, message in cases:
            status, out, err = search([self.fasta(text), "-o", self.out])
            self.assertEqual((status, out, err), (1, "", "korvane-search: %s\n" % message), text)


class Refusals(Scratch):
    """Set-ups refused with one message naming the file and the problem, status 1, no traceback."""

    def test_refused_set_ups(self):
        def library(files):
            return lambda: small_library(self.tmp, files=files)

        def manifest(listed):
            def make():
                lib = small_library(self.tmp)
                write(os.path.join(lib, "TPLlib", "MANIFEST"),
                      "".join("%s  %s\n" % ("0" * 64, rel) for rel in listed))
                return lib
            return make

        def blank_named_db():
            write(os.path.join(self.tmp, "db dir", "my db.pin"), b"")
            return None

        params = "format 1\ntop_n 10\nz_floor 25\nb0 -3.21107\nb_z 0.156476\n"
        cpath = os.path.join(self.tmp, "lib", "data", "confidence.params")
        cases = [
            (["--threads", "100000"], None, "option --threads: expected a whole number from 1 to 1024, got "
                                            "'100000'" + USAGE),
            (["--threads", "1025"], None, "option --threads: expected a whole number from 1 to 1024, got "
                                          "'1025'" + USAGE),
            (["--threads", "0"], None, "option --threads: expected a whole number from 1 to 1024, got '0'" + USAGE),
            (["--prefilter", "0"], None, "option --prefilter: expected auto, on, off, a count or a percentage such "
                                         "as 5%, got '0'" + USAGE),
            (["--prefilter", "101%"], None, "option --prefilter: expected auto, on, off, a count or a percentage "
                                            "such as 5%, got '101%'" + USAGE),
            # korvane judges the values (korvane_omp --check-library), before any query is searched.
            (["--prefilter", "1e2"], None, "option --prefilter: expected auto, on, off, a count or a percentage "
                                           "such as 5%, got '1e2'" + USAGE),
            (["--prefilter=+5"], None, "option --prefilter: expected auto, on, off, a count or a percentage "
                                       "such as 5%, got '+5'" + USAGE),
            (["--prefilter", "0x10"], None, "option --prefilter: expected auto, on, off, a count or a percentage "
                                            "such as 5%, got '0x10'" + USAGE),
            (["--prefilter", "5\x1b%"], None, "option --prefilter: expected auto, on, off, a count or a "
                                              "percentage such as 5%, got '5\\x1b%'" + USAGE),
            ([os.path.join(DATA, "damaged.pdb.gz")], None,
             "cannot read %s: damaged gzip data: Error -3 while decompressing data: invalid literal/lengths set"
             % os.path.join(DATA, "damaged.pdb.gz")),
            ([os.path.join(DATA, "truncated.pdb.gz")], None,
             "cannot read %s: Compressed file ended before the end-of-stream marker was reached"
             % os.path.join(DATA, "truncated.pdb.gz")),
            (["--library"], library({"data/confidence.params": params + "confident 0.9 x\n"}),
             "confidence parameters %s line 6: expected 'name value', got 'confident 0.9 x'" % cpath),
            (["--library"], library({"data/confidence.params": params + "confident nan\n"}),
             "confidence parameters %s line 6: 'nan' is not a finite number" % cpath),
            (["--library"], library({"data/confidence.params": params + "confident 0.9\nconfident 0.9\n"}),
             "confidence parameters %s line 7: 'confident' given twice" % cpath),
            (["--library"], library({"data/confidence.params": params + "confident\0 0.9\n"}),
             "confidence parameters %s line 6: expected 'name value', got 'confident'" % cpath),
            (["--library"], library({"data/confidence.params": params}),
             "confidence parameters %s: no value of 'confident'" % cpath),
            (["--library"], library({"data/confidence.params": params + "confident 1.5\n"}),
             "confidence parameters %s: confident must be a probability from 0 to 1" % cpath),
            (["--library"], manifest(["TPLlib/INPUT/list", "TPLlib/PDB/gone.pdb.gz"]),
             "library %s is incomplete: TPLlib/PDB/gone.pdb.gz (listed in TPLlib/MANIFEST) is missing; "
             "rebuild it with tools/build-library" % os.path.join(self.tmp, "lib")),
            (["--library"], manifest(["TPLlib/INPUT/all"]),
             "library %s is incomplete: TPLlib/INPUT/all (listed in TPLlib/MANIFEST) is missing; "
             "rebuild it with tools/build-library" % os.path.join(self.tmp, "lib")),
            (["--db", os.path.join(self.tmp, "db dir", "my db")], blank_named_db,
             "--db %s: BLAST cannot open a database whose name holds a blank; make it again under a name "
             "without one (makeblastdb -out)" % os.path.join(self.tmp, "db dir", "my db")),
        ]
        for args, make, message in cases:
            shutil.rmtree(os.path.join(self.tmp, "lib"), ignore_errors=True)
            made = make() if make else None
            if args == ["--library"]:
                args = ["--library", made]
            if not args[0].startswith("-"):
                command = [args[0], "-o", self.out] + args[1:]
            else:
                command = [os.path.join(DATA, "no_homologue.fasta"), "-o", self.out] + args
            status, out, err = search(command)
            self.assertEqual((status, out, err), (1, "", "korvane-search: %s\n" % message), args)
            self.assertFalse(os.path.exists(self.out), args)

    def test_a_top_of_any_length_is_every_hit(self):
        status, out, err = search([os.path.join(DATA, "no_homologue.fasta"), "-o", self.out, "--top", "9" * 5000])
        self.assertEqual(status, 0, err)
        ntemplates = len(read(os.path.join(LIBRARY, "TPLlib", "INPUT", "list")).split())
        self.assertEqual(len(out.splitlines()), 2 + ntemplates)

    def test_closed_standard_streams(self):
        def closing(*fds):
            return lambda: [os.close(fd) for fd in fds]
        args = [os.path.join(DATA, "no_homologue.fasta"), "-o", self.out, "--top", "1"]
        status, out, err = search(args, preexec_fn=closing(1))
        self.assertEqual(status, 1)
        self.assertTrue(err.endswith("\nkorvane-search: cannot write standard output: Bad file descriptor\n"), err)
        # Several queries: every one is searched, the index written, the failure told once at the end.
        lib = small_library(self.tmp)
        several = os.path.join(self.tmp, "several")
        status, out, err = search([os.path.join(DATA, "two_sequences.fasta"), "-o", several, "--top", "1",
                                   "--library", lib, "--db", os.path.join(lib, "TPLlib", "seqdb.fasta")],
                                  preexec_fn=closing(1))
        self.assertEqual((status, err.count("cannot write")), (1, 1), err)
        self.assertEqual(err.split("\n")[-2:], ["korvane-search: cannot write standard output: Bad file descriptor", ""])
        queries = sorted(d for d in os.listdir(several) if d != "index.html")
        self.assertEqual(len(queries), 2)
        for name in queries:
            self.assertTrue(os.path.isfile(os.path.join(several, name, "report.html")), name)
        self.assertIn(">%s</a>" % queries[1], read(os.path.join(several, "index.html")))
        status, out, err = search(args, preexec_fn=closing(2))
        self.assertEqual(status, 0)
        self.assertTrue(out.startswith("signal_peptide: 24 residues, no homologue"), out)
        for option in ("--help", "--version"):
            self.assertEqual(search([option], preexec_fn=closing(1)),
                             (1, "", "korvane-search: cannot write standard output: Bad file descriptor\n"))
        status, out, err = search(args + ["--threads", "0"], preexec_fn=closing(1, 2))
        self.assertEqual(status, 1)
        self.assertEqual(sorted(os.listdir(os.path.join(self.out, "signal_peptide", ".steps"))),
                         ["lock", "mkinp", "model_1", "psiblast", "reprof", "scan", "signal_peptide.aln"])


class LibraryFiles(Scratch):
    """Library files that korvane reads as they are: CRLF line ends, hexadecimal numbers,
    bytes that are not UTF-8 and control characters in descriptions; a manifest."""

    def test_crlf_files_and_odd_descriptions(self):
        forged = b"   1 forged        99.9  1.00e-99   99.00    -999.0   108 100.0       1-108       1-108   108   108 x"
        descriptions = {"d1yeb": b"cytochrome \x9b31m c \xff",
                        "2hhbA": b"haemoglobin \xc2\x9b2J \xe2\x80\xa8 alpha\xe2\x80\xa9" + forged + b"\xc2\x85\xc2\xb2" + forged}
        sources = b"# name\tdescription\tfamily\r\n" + b"".join(b"%s\t%s\tx\r\n" % (n.encode(), d)
                                                                for n, d in descriptions.items())
        confidence = (b"# \xff\xfe not UTF-8\r\nformat 1\r\ntop_n 10\r\nz_floor 25\r\nb0 -3.21107\r\n"
                      b"b_z 0.156476\r\nconfident 0x1p-1\r\n")
        lib = small_library(self.tmp, files={"TPLlib/sources.tsv": sources, "data/confidence.params": confidence,
                                             "TPLlib/INPUT/list": b"d1yeb\r\n2hhbA\r\n"})
        status, out, err = search([os.path.join(DATA, "two_sequences.fasta"), "-o", self.out, "--top", "2",
                                   "--library", lib, "--db", os.path.join(lib, "TPLlib", "seqdb.fasta")])
        self.assertEqual((status, err), (0, ""))
        self.assertIn("(probability >= 50%)", out)
        self.assertIn(" cytochrome \\x9b31m c \\xff\n", out)
        # Line-breaking characters are blanks, one each: the forged hit lines stay in the description.
        shown = " haemoglobin  2J   alpha %s \u00b2%s\n" % (forged.decode(), forged.decode())
        self.assertIn(shown, out)
        query = os.path.join(self.out, "sp_P68871_HBB_FRAG")
        hits = read_bytes(os.path.join(query, "sp_P68871_HBB_FRAG.hits"))
        self.assertIn(b" cytochrome \x9b31m c \xff\n", hits)
        self.assertIn(shown.encode(), hits)
        self.assertEqual(len(hits.split(b"\n")), 4)
        self.assertEqual(len(json.loads(read(os.path.join(query, "hits.json")))["hits"]), 2)
        page = read(os.path.join(query, "report.html"))
        self.assertIn("2 templates &middot; 1 confident hit (probability &ge; 50%)", page)   # as the summary
        self.assertEqual(page.count("<tr><td"), 2)

    def test_a_complete_manifest_is_accepted_and_its_change_redoes_the_scan(self):
        lib = small_library(self.tmp)
        files = sorted(os.path.relpath(os.path.join(d, f), lib) for d, _, fs in os.walk(lib) for f in fs)
        write(os.path.join(lib, "TPLlib", "MANIFEST"), "".join("%s  %s\r\n" % ("a" * 64, f) for f in files))
        args = [os.path.join(DATA, "no_homologue.fasta"), "-o", self.out, "--top", "1", "--library", lib,
                "--db", os.path.join(lib, "TPLlib", "seqdb.fasta")]
        self.assertEqual(search(args)[0], 0)
        scan = os.path.join(self.out, "signal_peptide", ".steps", "scan")
        before = read(scan)
        self.assertEqual((search(args)[0], read(scan)), (0, before))
        write(os.path.join(lib, "TPLlib", "MANIFEST"), "".join("%s  %s\n" % ("b" * 64, f) for f in files))
        self.assertEqual(search(args)[0], 0)
        self.assertNotEqual(read(scan), before)


class Prefilter(Scratch):
    """Libraries of more than 1,000 templates are searched with the prefilter unless asked
    otherwise; hits.json says how many templates the library has and how many were aligned."""

    def test_on_above_a_thousand_templates_and_off_on_request(self):
        names = ["t%04d" % k for k in range(1001)]
        files = {}
        for n in names:
            files["TPLlib/INPUT/all/%s.inp" % n] = read_bytes(os.path.join(LIBRARY, "TPLlib/INPUT/all/d1yeb.inp"))
            files["TPLlib/PDB/%s.pdb.gz" % n] = read_bytes(os.path.join(LIBRARY, "TPLlib/PDB/d1yeb.pdb.gz"))
        lib = small_library(self.tmp, templates=(), listed=names, files=files)
        args = [os.path.join(DATA, "no_homologue.fasta"), "-o", self.out, "--top", "1", "--library", lib,
                "--db", os.path.join(LIBRARY, "TPLlib", "seqdb.fasta")]
        cases = [
            ([], "on", 200, "korvane-search: the library has 1001 templates: each query is aligned with those a "
                            "quick score ranks best (--prefilter off aligns every one)\n"),
            (["--prefilter", "off"], "off", 1001, ""),
            (["--prefilter", "5%"], "5%", 200, ""),
            (["--prefilter", "50"], "50", 50, ""),
        ]
        for extra, told, aligned, note in cases:
            with self.subTest(extra=extra):
                status, out, err = search(args + extra)
                self.assertEqual(status, 0, err)
                self.assertEqual(err, note + "korvane-search: signal_peptide: psiblast found no homologue in %s: "
                                             "profile from the sequence alone (BLOSUM62)\n"
                                 % os.path.join(LIBRARY, "TPLlib", "seqdb.fasta"))
                data = json.loads(read(os.path.join(self.out, "signal_peptide", "hits.json")))
                self.assertEqual((data["library"]["templates"], data["library"]["aligned"]), (1001, aligned))
                self.assertEqual(data["parameters"]["prefilter"], told)
                self.assertEqual(len(data["hits"]), aligned)
                said = "%d templates" % aligned if aligned == 1001 else "%d of 1001 templates aligned" % aligned
                self.assertIn("; %s, 0 confident hits" % said, out)
                page = read(os.path.join(self.out, "signal_peptide", "report.html"))
                self.assertIn(said + (" (prefilter)" if aligned < 1001 else ""), page)


class TemplatePacks(Scratch):
    """The scan reads the library from a template pack made once into the cache, never into
    the library; a changed library gets a new pack and the old one goes."""

    def test_a_pack_made_once_per_library_version(self):
        lib = small_library(self.tmp, templates=("d1yeb", "2hhbA"))
        cache = os.path.join(self.tmp, "cache")
        args = [os.path.join(DATA, "no_homologue.fasta"), "-o", self.out, "--top", "1", "--library", lib,
                "--db", os.path.join(lib, "TPLlib", "seqdb.fasta")]
        status, out, err = search(args, env={"XDG_CACHE_HOME": cache})
        self.assertEqual(status, 0, err)
        self.assertNotIn("template pack", err)      # the scan took the pack without a word
        packs = os.path.join(cache, "korvane", "packs")
        first = [f for f in os.listdir(packs) if f.endswith(".kpack")]
        self.assertEqual(len(first), 1)
        self.assertFalse(any(f.endswith(".kpack") for _, _, fs in os.walk(lib) for f in fs))
        hits = read(os.path.join(self.out, "signal_peptide", "signal_peptide.hits"))
        self.assertEqual(search(args, env={"XDG_CACHE_HOME": cache})[0], 0)
        self.assertEqual([f for f in os.listdir(packs) if f.endswith(".kpack")], first)
        template = os.path.join(lib, "TPLlib", "INPUT", "all", "d1yeb.inp")
        os.utime(template, ns=(os.stat(template).st_atime_ns, os.stat(template).st_mtime_ns + 10 ** 9))
        self.assertEqual(search(args, env={"XDG_CACHE_HOME": cache})[0], 0)
        second = [f for f in os.listdir(packs) if f.endswith(".kpack")]
        self.assertEqual(len(second), 1)
        self.assertNotEqual(second, first)
        self.assertEqual(read(os.path.join(self.out, "signal_peptide", "signal_peptide.hits")), hits)


def wrapped_scan(folder, edit):
    """A folder holding a korvane_omp that runs the built one, then applies edit (Python source
    on the text t of a hit table) to the hit tables its scan writes."""
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "korvane_omp")
    write(path, "#!/usr/bin/python3\nimport glob, subprocess, sys\n"
                "status = subprocess.call([%r] + sys.argv[1:])\n"
                "if '-odir' in sys.argv:\n"
                "    for p in glob.glob(sys.argv[sys.argv.index('-odir') + 1] + '/*.hits'):\n"
                "        t = open(p).read()\n"
                "        %s\n"
                "        open(p, 'w').write(t)\n"
                "sys.exit(status)\n" % (os.path.join(BUILD, "korvane_omp"), edit))
    os.chmod(path, 0o755)
    return folder


def strict_json(text):
    """JSON as the standard has it: NaN and Infinity refused."""
    def refuse(constant):
        raise ValueError("not JSON: %s" % constant)
    return json.loads(text, parse_constant=refuse)


class HitsJson(Scratch):
    """hits.json is JSON whatever the hit table holds."""

    def test_figures_that_are_not_finite_are_null_and_told(self):
        lib = small_library(self.tmp)
        edit = ("l = t.split('\\n'); w = l[1].split(); "
                "l[1] = l[1].replace(' ' + w[3] + ' ', ' inf ', 1).replace(' ' + w[4] + ' ', ' -nan ', 1); "
                "t = '\\n'.join(l)")
        wrapper = wrapped_scan(os.path.join(self.tmp, "bin"), edit)
        status, out, err = search([os.path.join(DATA, "no_homologue.fasta"), "-o", self.out, "--top", "1",
                                   "--library", lib, "--db", os.path.join(lib, "TPLlib", "seqdb.fasta")],
                                  env={"PATH": wrapper + os.pathsep + BUILD + os.pathsep + os.environ["PATH"]})
        self.assertEqual(status, 0, err)
        hits = read_hits(os.path.join(self.out, "signal_peptide", "signal_peptide.hits"))
        first = hits[0]["template"]
        self.assertEqual((hits[0]["evalue"], hits[0]["z"]), ("inf", "-nan"))
        told = ["korvane-search: signal_peptide: the %s of hit 1 (%s) is '%s', not a finite number: null in hits.json"
                % (column, first, value) for column, value in (("evalue", "inf"), ("z", "-nan"))]
        self.assertEqual([line for line in err.split("\n") if "finite" in line], told)
        data = strict_json(read(os.path.join(self.out, "signal_peptide", "hits.json")))
        self.assertEqual((data["hits"][0]["evalue"], data["hits"][0]["z"]), (None, None))
        self.assertIsInstance(data["hits"][1]["evalue"], float)

    def test_the_library_and_the_classification_of_its_templates(self):
        sources = ("# name\trole\tdescription\tsccs\tclass\tfold\tsuperfamily\tfold name\tsuperfamily name\tfamily name\n"
                   "d1yeb\ttemplate\tcytochrome c\ta.3.1.1\ta\ta.3\ta.3.1\tCytochrome c\tCytochrome c\tmonodomain\n"
                   "2hhbA\ttemplate\thaemoglobin\ta.1.1.2\ta\ta.1\ta.1.1\t-\t-\t-\n")
        version = ("# korvane-databases 1.0: what this library was built from\nset\tscope-40\n"
                   "title\tSCOPe 2.08 domains\nsource\tSCOPe https://scop.berkeley.edu\nrelease\t2.08\n")
        lib = small_library(self.tmp, files={"TPLlib/sources.tsv": sources, "TPLlib/VERSION": version})
        columns = "target,sccs,fold,superfamily,family,fold_name,superfamily_name,family_name"
        status, out, err = search([os.path.join(DATA, "two_sequences.fasta"), "-o", self.out, "--top", "1",
                                   "--library", lib, "--db", os.path.join(lib, "TPLlib", "seqdb.fasta"),
                                   "--format-output", columns])
        self.assertEqual(status, 0, err)
        lines = out.split("\n")
        self.assertEqual(lines[1], "rank template   prob    evalue   query-range  templ-range ident exptm sccs       "
                                   "description")
        self.assertRegex(lines[2], r"^   1 2hhbA .* [0-9.-]+ a\.1\.1\.2    haemoglobin$")
        self.assertRegex(lines[3], r"^   2 d1yeb .* [0-9.-]+ a\.3\.1\.1    cytochrome c$")
        query = os.path.join(self.out, "sp_P68871_HBB_FRAG")
        self.assertEqual(read(os.path.join(query, "hits.tsv")),
                         "2hhbA\ta.1.1.2\ta.1\ta.1.1\ta.1.1.2\t-\t-\t-\n"
                         "d1yeb\ta.3.1.1\ta.3\ta.3.1\ta.3.1.1\tCytochrome c\tCytochrome c\tmonodomain\n")
        data = json.loads(read(os.path.join(query, "hits.json")))
        self.assertEqual({k: data["library"][k] for k in ("set", "title", "source", "release", "version")},
                         {"set": "scope-40", "title": "SCOPe 2.08 domains", "source": "SCOPe https://scop.berkeley.edu",
                          "release": "2.08", "version": "2.08"})
        self.assertEqual({k: data["hits"][1][k] for k in ("sccs", "class", "fold", "superfamily", "family",
                                                          "fold_name", "superfamily_name", "family_name")},
                         {"sccs": "a.3.1.1", "class": "a", "fold": "a.3", "superfamily": "a.3.1", "family": "a.3.1.1",
                          "fold_name": "Cytochrome c", "superfamily_name": "Cytochrome c", "family_name": "monodomain"})
        self.assertEqual(data["hits"][0]["fold_name"], None)
        page = read(os.path.join(query, "report.html"))
        self.assertIn("library scope-40 (SCOPe https://scop.berkeley.edu, release 2.08): %s</div>" % lib, page)
        self.assertIn("&mdash; a.1.1.2: haemoglobin<br>", page)
        # Without a classification and a VERSION file: none of it; an older library's own VERSION file.
        plain = small_library(os.path.join(self.tmp, "plain"), files={"VERSION": "mylib 3\nmore\n"})
        out2 = os.path.join(self.tmp, "plain-out")
        status, out, err = search([os.path.join(DATA, "no_homologue.fasta"), "-o", out2, "--top", "1",
                                   "--library", plain, "--db", os.path.join(plain, "TPLlib", "seqdb.fasta"),
                                   "--format-output", "target,sccs,fold_name"])
        self.assertEqual(status, 0, err)
        self.assertEqual(out.split("\n")[1], "rank template   prob    evalue   query-range  templ-range ident exptm "
                                             "description")
        data = json.loads(read(os.path.join(out2, "signal_peptide", "hits.json")))
        self.assertEqual((data["library"]["version"], "set" in data["library"], "sccs" in data["hits"][0]),
                         ("mylib 3", False, False))
        self.assertTrue(read(os.path.join(out2, "signal_peptide", "hits.tsv")).endswith("\t-\t-\n"))

    def test_fields_as_numbers_text_or_null(self):
        to_json = tables.number_or_text
        cases = [("12", 12), ("-3", -3), ("2.40e-23", 2.4e-23), (".5", 0.5), ("-", None), ("1-108", "1-108"),
                 ("1_0", "1_0"), ("\u0661\u0662", "\u0661\u0662"), ("0x10", "0x10"), ("nan", None),
                 ("-nan", None), ("inf", None), ("-Infinity", None), ("1e400", None), ("nan(0x1)", None)]
        for text, value in cases:
            with self.subTest(text=text):
                problems = []
                self.assertEqual(to_json(text, problems, "x"), value)
                self.assertEqual(len(problems), value is None and text != "-")


class PackCache(Scratch):
    """The cache's template packs: a damaged one is made again, libraries of one name or of
    names that begin alike keep their own, and a cache that cannot take a pack leaves the
    scans to the .inp files."""

    def setUp(self):
        super().setUp()
        self.cache = os.path.join(self.tmp, "cache")
        self.packs = os.path.join(self.cache, "korvane", "packs")

    def search_in(self, lib, out=None):
        args = [os.path.join(DATA, "no_homologue.fasta"), "-o", out or self.out, "--top", "1", "--library", lib,
                "--db", os.path.join(LIBRARY, "TPLlib", "seqdb.fasta")]
        status, stdout, err = search(args, env={"XDG_CACHE_HOME": self.cache})
        self.assertEqual(status, 0, err)
        note = ("korvane-search: signal_peptide: psiblast found no homologue in %s: profile from the sequence "
                "alone (BLOSUM62)\n" % os.path.join(LIBRARY, "TPLlib", "seqdb.fasta"))
        self.assertIn(note, err)
        return err.replace(note, ""), read(os.path.join(out or self.out, "signal_peptide", "signal_peptide.hits"))

    def pack_files(self):
        return sorted(f for f in os.listdir(self.packs) if f.endswith(".kpack"))

    def test_a_damaged_pack_is_made_again(self):
        lib = small_library(self.tmp)
        _, hits = self.search_in(lib)
        [name] = self.pack_files()
        pack = os.path.join(self.packs, name)
        size = os.path.getsize(pack)
        with open(pack, "r+b") as f:
            f.truncate(size // 2)
        err, again = self.search_in(lib, os.path.join(self.tmp, "again"))
        self.assertEqual(err, "korvane-search: the template pack %s in the cache was not usable (truncated or "
                              "damaged: %d bytes, its header says %d): making it again\n" % (pack, size // 2, size))
        self.assertEqual((again, self.pack_files(), os.path.getsize(pack)), (hits, [name], size))
        self.assertEqual(self.search_in(lib, os.path.join(self.tmp, "third")), ("", hits))

    def test_libraries_of_one_name_or_prefix_keep_their_own_packs(self):
        libs = [small_library(os.path.join(self.tmp, where)) for where in ("a", "b")]
        for where, name in (("a", "lib-40"), ("c", "lib_40")):
            os.makedirs(os.path.join(self.tmp, where), exist_ok=True)
            os.rename(small_library(os.path.join(self.tmp, where + "x")), os.path.join(self.tmp, where, name))
            libs.append(os.path.join(self.tmp, where, name))
        for lib in libs:
            self.search_in(lib)
        packs = {f: os.stat(os.path.join(self.packs, f)).st_ino for f in self.pack_files()}
        self.assertEqual(len(packs), 4)
        for lib in reversed(libs):
            self.assertEqual(self.search_in(lib)[0], "")
        self.assertEqual({f: os.stat(os.path.join(self.packs, f)).st_ino for f in self.pack_files()}, packs)
        # A new version of one library replaces its own pack only.
        template = os.path.join(libs[0], "TPLlib", "INPUT", "all", "d1yeb.inp")
        os.utime(template, ns=(os.stat(template).st_atime_ns, os.stat(template).st_mtime_ns + 10 ** 9))
        self.search_in(libs[0])
        after = self.pack_files()
        self.assertEqual(len(after), 4)
        self.assertEqual(len(set(after) & set(packs)), 3)

    def test_a_cache_that_cannot_take_a_pack_leaves_the_scans_to_the_inp_files(self):
        lib = small_library(self.tmp)
        _, hits = self.search_in(lib, os.path.join(self.tmp, "first"))
        [name] = self.pack_files()
        pack = os.path.join(self.packs, name)

        def packs_a_file():
            shutil.rmtree(self.packs)
            write(self.packs, "")

        def lock_a_directory():
            os.remove(pack)
            os.mkdir(pack + ".lock.d")
            os.remove(pack + ".lock")
            os.rename(pack + ".lock.d", pack + ".lock")

        def pack_a_directory():
            os.remove(pack)
            os.mkdir(pack)
        cases = [(packs_a_file, "cannot make %s: File exists" % self.packs),
                 (lock_a_directory, "cannot lock %s.lock: Is a directory" % pack),
                 (pack_a_directory, "korvane_mkpack failed on %s: " % lib)]
        for k, (damage, told) in enumerate(cases):
            with self.subTest(told=told):
                damage()
                err, again = self.search_in(lib, os.path.join(self.tmp, "out%d" % k))
                self.assertTrue(err.startswith("korvane-search: " + told), err)
                self.assertTrue(err.endswith(": the scans read the library's .inp files\n"), err)
                self.assertEqual(err.count("\n"), 1, err)
                self.assertEqual(again, hits)
                remove_path(self.packs)
                self.search_in(lib, os.path.join(self.tmp, "made%d" % k))


class ProgramWarnings(Scratch):
    """What the programs warn goes on to standard error, also when a rerun reuses their step."""

    def test_templates_not_found(self):
        lib = small_library(self.tmp, listed=("d1yeb", "gone", "2hhbA"))
        args = [os.path.join(DATA, "no_homologue.fasta"), "-o", self.out, "--top", "1", "--library", lib,
                "--db", os.path.join(lib, "TPLlib", "seqdb.fasta")]
        expected = ("korvane-search: signal_peptide: psiblast found no homologue in %s: profile from the sequence "
                    "alone (BLOSUM62)\nfile not exists: %s\n1 template not found\n"
                    % (os.path.join(lib, "TPLlib", "seqdb.fasta"), os.path.join(lib, "TPLlib", "INPUT", "all", "gone")))
        for run in ("first", "rerun"):
            status, out, err = search(args)
            self.assertEqual((status, err), (0, expected), run)
            self.assertIn("2 templates", out)


class BlanksInPaths(Scratch):
    """Blanks in the cache, the database, the input and the output paths."""

    def test_blanks_everywhere(self):
        plain = os.path.join(self.tmp, "plain")
        spaced = os.path.join(self.tmp, "with blank")
        lib = small_library(self.tmp)
        fasta = os.path.join(spaced, "my query.fasta")
        write(fasta, ">d1cih\n%s\n" % CYTC60)
        write(os.path.join(spaced, "data base", "seq db.fasta"), read_bytes(os.path.join(lib, "TPLlib", "seqdb.fasta")))
        subprocess.run(["makeblastdb", "-in", "-", "-dbtype", "prot", "-out", "seqdb", "-title", "seqdb"],
                       input=read_bytes(os.path.join(lib, "TPLlib", "seqdb.fasta")), stdout=subprocess.DEVNULL,
                       cwd=os.path.join(spaced, "data base"), check=True)
        reference = None
        for db in ("TPLlib/seqdb.fasta", "data base/seq db.fasta", "data base/seqdb"):
            for cache, out in ((os.path.join(plain, "cache"), os.path.join(plain, "out")),
                               (os.path.join(spaced, "ca che"), os.path.join(spaced, "o u t"))):
                db_path = os.path.join(lib, db) if db.startswith("TPLlib") else os.path.join(spaced, db)
                shutil.rmtree(out, ignore_errors=True)
                status, stdout, err = search([fasta, "-o", out, "--top", "1", "--library", lib, "--db", db_path],
                                             env={"XDG_CACHE_HOME": cache})
                self.assertEqual((status, err), (0, ""), (db, cache))
                pssm = read(os.path.join(out, "d1cih", "d1cih.pssm"))
                reference = reference or pssm
                self.assertEqual(pssm, reference, (db, cache))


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


def promod3_installed():
    return subprocess.run(["/usr/bin/python3", "-c", "import promod3"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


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


class Version(Scratch):
    """--version of the source tree's script, of the build tree's copy and of a package that
    the build gave its VERSION file."""

    def test_the_version_wherever_the_package_lies(self):
        with open(os.path.join(REPO, "CMakeLists.txt")) as f:
            project = re.search(r"project\(korvane VERSION ([0-9.]+)", f.read()).group(1)
        for script in (SEARCH, os.path.join(BUILD, "korvane-search")):
            p = subprocess.run([script, "--version"], stdout=subprocess.PIPE, universal_newlines=True)
            self.assertEqual((p.returncode, p.stdout), (0, "korvane-search %s\n" % project), script)
        package = os.path.join(self.tmp, "python", "korvane")
        shutil.copytree(os.path.join(REPO, "python", "korvane"), package)
        ask = ["/usr/bin/python3", "-c", "from korvane.common.installation import version; print(version())"]
        env = dict(os.environ, PYTHONPATH=os.path.join(self.tmp, "python"))
        for content, expected in (("2.7.1\n", "2.7.1\n"), (None, "unknown\n")):
            if content is not None:
                write(os.path.join(package, "VERSION"), content)
            else:
                os.remove(os.path.join(package, "VERSION"))     # no VERSION and no CMakeLists.txt above
            p = subprocess.run(ask, stdout=subprocess.PIPE, universal_newlines=True, env=env)
            self.assertEqual((p.returncode, p.stdout), (0, expected), content)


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
