#!/usr/bin/python3
"""End-to-end tests of tools/build-library's reading of structure files: chain breaks under
one chain id, modified residues, domain files, molecule names, mmCIF files gemmi cannot
parse, bad structure files and file names.

    build_library_inputs_test.py [TestClass ...]     (KORVANE_BUILD_DIR names the build directory)
"""
import dataclasses
import gzip
import os
import sys
import unittest

from build_library_support import D1LFMA, D1M60A, DATA, build_library, data_lines, read, scratch
from korvane.common.residues import AMINO_ACIDS
from korvane.common.structures import molecule_names
from korvane.library.chains import Chain
from korvane.library.cluster import describe
from korvane.library.collect import domain_name, file_chains
from korvane.library.readers import file_format
from korvane.library.settings import LibraryBuild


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


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:])
