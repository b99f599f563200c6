#!/usr/bin/python3
"""End-to-end tests of korvane-search on what it writes and where: hits.json, the pack cache,
the programs' warnings, blanks in paths, the version.

    search_outputs_test.py [TestClass ...]     (KORVANE_BUILD_DIR names the build directory)
"""
import json
import os
import re
import shutil
import subprocess
import sys
import unittest

from korvane.search import tables
# tearDownModule: unittest calls it at the end of the script, removing the shared BLAST database cache
from search_support import (tearDownModule, BUILD, CYTC60, DATA, LIBRARY, REPO, SEARCH, read, read_bytes,
                            read_hits, remove_path, Scratch, search, small_library, strict_json, wrapped_scan,
                            write)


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


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:])
