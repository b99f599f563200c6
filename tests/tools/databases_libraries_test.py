#!/usr/bin/python3
"""End-to-end tests of tools/korvane-databases: a SCOPe set and a set of PDB chains built
from the mirrors of databases_support.py (served on the loopback interface) and searched.

    databases_libraries_test.py [TestClass ...]     (KORVANE_BUILD_DIR names the build directory)
"""
import hashlib
import os
import re
import subprocess
import sys
import unittest

from databases_support import (BUILD, CLA, CLUSTERS40, DES, DOMAINS, FASTA, PDB_EXPECTED, PDB_SKIPPED, QUERY,
    SCOPE_NAMES, SEARCH, SEQRES, TGZ, Mirror, atom_lines, databases, description, domain_file, rows, scratch,
    sequence)


class ScopeLibrary(unittest.TestCase):
    """A SCOPe set downloaded from the mirror, built, searched with --library."""

    def test_a_scope_set_becomes_a_library_with_its_classification(self):
        tmp = scratch(self)
        mirror = Mirror(self)
        lib = os.path.join(tmp, "scope40")
        status, out, err = databases(["scope-2.08-40", lib, "--jobs", "2", "--tm-partners", "1", "--recalibrate"],
                                     env_mirror=mirror.url)
        self.assertEqual(status, 0, err)
        self.assertIn("korvane-databases: %s is ready: korvane-search --library %s\n" % (lib, lib), err)
        self.assertIn("\ncluster: %d chains in %d clusters at >= 40%% identity (mmseqs)\n" % (len(DOMAINS), len(DOMAINS)),
                      err)
        self.assertEqual(sorted(os.listdir(tmp)), ["scope40", "scope40.build-cache", "scope40.download"])
        # One template per domain, named by its sid, with ASTRAL's residues: modified
        # residues as their parent, the first model, the first altloc, a genetic domain's
        # chains in ASTRAL's order, whatever the chain ids.
        names = sorted(sid for sid, _, _, _ in DOMAINS)
        with open(os.path.join(lib, "TPLlib", "INPUT", "list")) as f:
            self.assertEqual(f.read().split(), names)
        astral = {}
        with open(mirror.path(FASTA)) as f:
            for line in f:
                if line.startswith(">"):
                    key = "d" + line[2:].split()[0]
                    astral[key] = ""
                else:
                    astral[key] += line.strip().upper()
        for sid, _, rel, case in DOMAINS:
            with self.subTest(domain=sid, case=case):
                with open(os.path.join(lib, "TPLlib", "INPUT", "all", sid + ".inp")) as f:
                    self.assertEqual(f.read().splitlines()[1], astral[sid])
                pdb = atom_lines(os.path.join(lib, "TPLlib", "PDB", sid + ".pdb.gz"))
                self.assertEqual(sum(l[12:16] == " CA " for l in pdb), len(astral[sid]))
                self.assertFalse([l for l in pdb if l[12:16].strip() in ("SE", "CM1")])
        d1yeb = [l for l in atom_lines(os.path.join(lib, "TPLlib", "PDB", "d1yeba_.pdb.gz")) if l[12:16] == " CA "]
        self.assertEqual([l[30:54] for l in d1yeb], [l[30:54] for l in atom_lines(DOMAINS[0][2]) if l[12:16] == " CA "])
        # sources.tsv: the usual columns, the SCOPe family in "family", the levels and the
        # names of the fold, superfamily and family (dir.des) at the end.
        with open(os.path.join(lib, "TPLlib", "sources.tsv")) as f:
            self.assertEqual(f.readline(), "# name\trole\tresidues\tfamily\tpackage\tfile\tchain\tcluster members"
                                           "\tdescription\tsccs\tclass\tfold\tsuperfamily\tfold name"
                                           "\tsuperfamily name\tfamily name\n")
        found = {r[0]: (r[3], r[5], r[8], r[9:]) for r in rows(os.path.join(lib, "TPLlib", "sources.tsv"))}
        for sid, sccs, rel, case in DOMAINS:
            family, path, text, levels = found[sid]
            entry = " ".join(p for p in (sid[1:5], domain_file(sid, rel, case)[3]) if p)
            self.assertEqual((os.path.basename(path), text), (sid + ".ent", "%s  %s" % (entry, description(sid))))
            c, f, s, _ = sccs.split(".")
            fold, superfamily = c + "." + f, "%s.%s.%s" % (c, f, s)
            self.assertEqual((family, levels), (sccs, [sccs, c, fold, superfamily] + [
                SCOPE_NAMES.get(level, "-") for level in (fold, superfamily, sccs)]))
        self.assertEqual(found["d6c83c1"][3][4:], ["Immunoglobulin-like beta-sandwich", "Fibronectin type III", "-"])
        # The TM-align table of a sample: each domain with one of its family, or one other.
        pairs = {tuple(r[:2]) for r in rows(os.path.join(lib, "TPLlib", "tm-pairs.tsv"))}
        self.assertLessEqual(len(pairs), len(DOMAINS))
        self.assertLessEqual({("d1yeba_", "d451c__"), ("d1ltdd_", "d1tiid_")}, pairs)
        self.assertEqual({n for p in pairs for n in p}, set(names))
        # Too small a set for a calibration of its own: the bundled one, and why. Its pairs are
        # labelled by the classification, sampled by TM-align or not.
        with open(os.path.join(lib, "TPLlib", "build-report.txt")) as f:
            report = f.read()
        self.assertIn("\nClustering: MMseqs2 easy-cluster, coverage 80%%.\nTM-align table: %d pairs (a sample of 1 "
                      "partners per template).\n" % len(pairs), report)
        self.assertRegex(report, r"\nCalibration: the bundled one; too small a library for a calibration of its "
                                 r"own: 7 queries, \d+ right and \d+ unrelated pairs \(at least 20, 10 and 10\)\.\n"
                                 r"  Truth: the classification \(column sccs of TPLlib/sources.tsv, 7 of 7 templates\): "
                                 r"the same superfamily right, another fold unrelated; TM-align for the other pairs "
                                 r"that tm-pairs.tsv holds; the rest left out\n")
        # VERSION: the set, its source and release, and the sha256 of every download.
        with open(os.path.join(lib, "TPLlib", "VERSION")) as f:
            version = f.read()
        for line in ("set\tscope-2.08-40\n", "source\tSCOPe https://scop.berkeley.edu\n", "release\t2.08\n",
                     "mirror\t%s\n" % mirror.url):
            self.assertIn(line, version)
        self.assertRegex(version, r"\ndate\t\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\n")
        for rel in (TGZ, FASTA, CLA, DES):
            data = mirror.data(rel)
            self.assertIn("file\thttps://scop.berkeley.edu/%s\tsha256 %s\t%d bytes\n"
                          % (rel, hashlib.sha256(data).hexdigest(), len(data)), version)
        # The profiles were made against the ASTRAL sequences; the manifest covers VERSION.
        p = subprocess.run(["sha256sum", "-c", "--quiet", "TPLlib/MANIFEST"], cwd=lib)
        self.assertEqual(p.returncode, 0)
        with open(os.path.join(lib, "TPLlib", "MANIFEST")) as f:
            self.assertIn("  TPLlib/VERSION\n", f.read())

        # A cytochrome c the set does not hold finds the set's cytochromes first.
        query = os.path.join(tmp, "d1cih.fasta")
        with open(query, "w") as f:
            f.write(">d1cih\n%s\n" % sequence(QUERY))
        env = dict(os.environ, XDG_CACHE_HOME=tmp, KORVANE_PROMOD3="off",
                   PATH=BUILD + os.pathsep + os.environ["PATH"])
        p = subprocess.run([SEARCH, "--library", lib, query, "-o", os.path.join(tmp, "out"), "--top", "1",
                            "--threads", "1"], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           universal_newlines=True)
        self.assertEqual(p.returncode, 0, p.stderr)
        with open(os.path.join(tmp, "out", "d1cih", "d1cih.hits")) as f:
            hits = [l.split() for l in f if l.strip()][1:]
        cytochromes = {sid for sid, sccs, _, _ in DOMAINS if sccs == "a.3.1.1"}
        self.assertEqual({h[1] for h in hits[:2]}, cytochromes, hits[:3])
        # The same with the library named by KORVANEDIR.
        p = subprocess.run([SEARCH, query, "-o", os.path.join(tmp, "out2"), "--top", "1", "--threads", "1"],
                           env=dict(env, KORVANEDIR=lib), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           universal_newlines=True)
        self.assertEqual(p.returncode, 0, p.stderr)
        with open(os.path.join(tmp, "out2", "d1cih", "d1cih.hits")) as f:
            self.assertEqual([l.split() for l in f if l.strip()][1:], hits)

        # A rerun downloads nothing again.
        before = len(mirror.server.requests)
        status, out, err = databases(["scope-2.08-40", lib, "--download-only"], mirror=mirror.url)
        self.assertEqual((status, err), (0, "korvane-databases: downloaded into %s.download\n" % lib))
        self.assertEqual(len(mirror.server.requests), before)


class PdbChains(unittest.TestCase):
    """A PDB set: the clusters' representatives fetched (nothing else), their entity's chain."""

    def test_the_representatives_chains_become_the_library(self):
        tmp = scratch(self)
        mirror = Mirror(self)
        lib = os.path.join(tmp, "pdb40")
        status, out, err = databases(["pdb-40", lib, "--first", "3", "--jobs", "2", "--tm-partners", "0"],
                                     mirror=mirror.url)
        self.assertEqual(status, 0, err)
        self.assertIn("korvane-databases: 4 computed models (AF_..., MA_...) in these clusters, left out\n"
                      "korvane-databases: 3 clusters, 3 entries to fetch\n"
                      "korvane-databases: skipped %s\n" % PDB_SKIPPED, err)
        fetched = sorted(p for p, _ in mirror.server.requests)
        self.assertEqual(fetched, sorted(["/" + SEQRES, "/" + CLUSTERS40, "/download/1A8O.cif.gz", "/download/4OBS.cif.gz",
                                          "/download/1YEB.cif.gz", "/download/2LTX.cif.gz"]))
        with open(os.path.join(lib, "TPLlib", "INPUT", "list")) as f:
            self.assertEqual(f.read().split(), PDB_EXPECTED)
        found = {r[0]: r[8] for r in rows(os.path.join(lib, "TPLlib", "sources.tsv"))}
        self.assertEqual(found, {"1a8oA": "1a8o A  HIV CAPSID", "1yebC": "1yeb C  Made-up cytochrome c",
                                 "2ltxB": "2ltx B  Made-up heat-labile enterotoxin"})
        self.assertEqual(len(rows(os.path.join(lib, "TPLlib", "tm-pairs.tsv"))), 3)
        # The profiles' database: the protein chains of pdb_seqres.txt.
        with open(os.path.join(lib + ".download", "pdb_seqres_protein.fa")) as f:
            headers = [l for l in f if l.startswith(">")]
        self.assertEqual(len(headers), 5)
        self.assertFalse([h for h in headers if "mol:na" in h])
        with open(os.path.join(lib, "TPLlib", "VERSION")) as f:
            version = f.read()
        self.assertRegex(version, r"\nentries\t3 files from https://files.rcsb.org/download/\{id\}.cif.gz\t"
                                  r"sha256 of their sha256sum list [0-9a-f]{64}\nskipped\t%s\nbuild\t"
                         % re.escape(PDB_SKIPPED))

    def test_cluster_files_as_the_rcsb_writes_them(self):
        entry = "{cache}/entries/%s.cif.gz"
        cases = [
            # (cluster lines, --first, what the run says after the download lines, the structure list)
            (["AF_AFP12345F1_1 MA_ABCD1234_1", "4OBS_1 6OBS_1", "AF_AFQ1_1 1YEB_1 2LTX_1"], "0",
             ["3 computed models (AF_..., MA_...) in these clusters, left out",
              "2 clusters, 2 entries to fetch",
              "skipped 4OBS_1 (cluster of line 2): the PDB does not serve its entry (obsolete or withdrawn); "
              "6OBS_1 taken instead",
              "skipped 6OBS_1 (cluster of line 2): the PDB does not serve its entry (obsolete or withdrawn); "
              "the cluster has no other PDB entity, left out"],
             [entry % "1YEB" + "\tC"]),
            # A cluster of models only is no cluster for --first; the next obsolete one falls
            # back to a member whose entry was fetched for another cluster.
            (["MA_ABCD1234_1", "2LTX_1", "4OBS_1 2LTX_2", "1YEB_1"], "2",
             ["1 computed model (AF_..., MA_...) in these clusters, left out",
              "2 clusters, 2 entries to fetch",
              "skipped 4OBS_1 (cluster of line 3): the PDB does not serve its entry (obsolete or withdrawn); "
              "2LTX_2 taken instead"],
             [entry % "2LTX" + "\tA", entry % "2LTX" + "\tB"]),
            (["1YEB_1 2LTX"], "0",
             ["{url}%s: line 1: not a cluster of PDB entities (1ABC_1 ...); the file is removed, rerun to "
              "download it again" % CLUSTERS40], None),
        ]
        for lines, first, said, listing in cases:
            with self.subTest(lines=lines):
                tmp = scratch(self)
                mirror = Mirror(self)
                mirror.write(CLUSTERS40, ("\n".join(lines) + "\n").encode())
                lib = os.path.join(tmp, "pdb40")
                status, out, err = databases(["pdb-40", lib, "--download-only", "--first", first], mirror=mirror.url)
                said = ["korvane-databases: " + line.format(url=mirror.url) for line in said]
                if listing is None:
                    self.assertEqual((status, out, err.splitlines()[1:]), (1, "", said))
                    continue
                self.assertEqual((status, out), (0, ""), err)
                self.assertEqual(err.splitlines()[2:], said + ["korvane-databases: downloaded into %s.download" % lib])
                with open(os.path.join(lib + ".download", "structures.list")) as f:
                    self.assertEqual(f.read().splitlines(), [l.format(cache=lib + ".download") for l in listing])

    def test_a_build_over_a_job_array(self):
        tmp = scratch(self)
        mirror = Mirror(self)
        lib = os.path.join(tmp, "pdb40")
        common = ["pdb-40", lib, "--first", "3", "--tm-partners", "1", "--recalibrate"]
        status, out, err = databases(common + ["--stop-after", "cluster"], mirror=mirror.url)
        self.assertEqual(status, 0, err)
        self.assertFalse(os.path.exists(lib))
        for i in (1, 2):
            status, out, err = databases(common + ["--shard", "%d/2" % i], mirror=mirror.url)
            self.assertEqual(status, 0, err)
            self.assertEqual(err.splitlines()[-1], "tools/build-library: shard %d of 2 done; when every shard is, "
                             "the same build without --shard makes the library from the cache" % i)
            self.assertFalse(os.path.exists(lib))
        status, out, err = databases(common[:-1], mirror=mirror.url)
        self.assertEqual(status, 0, err)
        self.assertIn("korvane-databases: %s is ready: korvane-search --library %s\n" % (lib, lib), err)
        with open(os.path.join(lib, "TPLlib", "INPUT", "list")) as f:
            self.assertEqual(f.read().split(), PDB_EXPECTED)
        for args, message in [
            (["--stop-after", "profile"], "--stop-after takes cluster (the first run of a build over a job array), "
                                          "not profile"),
            (["--shard", "2/1"], "--shard takes I/N with 1 <= I <= N, not 2/1"),
            (["--shard", "1/2", "--stop-after", "cluster"],
             "--stop-after and --shard are the steps of a build over a job array: one at a time"),
        ]:
            with self.subTest(args=args):
                self.assertEqual(databases(common + args), (1, "", "korvane-databases: %s\n" % message))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:], verbosity=2)
