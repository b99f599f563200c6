#!/usr/bin/python3
"""End-to-end tests of korvane-search on whole queries: the example query, the kinds of input,
a library of one's own.

    search_queries_test.py [TestClass ...]     (KORVANE_BUILD_DIR names the build directory)
"""
import gzip
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from korvane.search import queries
# tearDownModule: unittest calls it at the end of the script, removing the shared BLAST database cache
from search_support import (tearDownModule, BUILD, BUNDLED, CACHE, DATA, LIBRARY, SEARCH, THREE_TO_ONE,
                            families, korvane_local_pairs, pairs_of_rows, pdb_residues, read, read_fasta_rows,
                            read_hits, read_pir_rows, run_search, sequence_of_inp)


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


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:])
