#!/usr/bin/python3
"""End-to-end tests of korvane-search on what it reads: query names, refused inputs, the
library's files, the prefilter, template packs.

    search_inputs_test.py [TestClass ...]     (KORVANE_BUILD_DIR names the build directory)
"""
import json
import os
import re
import shutil
import sys
import unittest

from korvane.search import queries
# tearDownModule: unittest calls it at the end of the script, removing the shared BLAST database cache
from search_support import (tearDownModule, CYTC60, DATA, LIBRARY, USAGE, read, read_bytes, Scratch, search,
                            sequence_of_inp, small_library, write)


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


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:])
