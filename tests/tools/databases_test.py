#!/usr/bin/python3
"""End-to-end tests of tools/korvane-databases against a small SCOPe-like mirror served on
the loopback interface: the SCOPe release's directory layout and file formats (pdbstyle
tarball of <sid>.ent files in two-letter directories, ASTRAL FASTA, dir.cla), made from
real chains of the bundled library renamed as SCOPe domains. No test reaches the internet.

    databases_test.py [TestClass ...]     (KORVANE_BUILD_DIR names the build directory)
"""
import gzip
import hashlib
import http.server
import io
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import threading
import time
import unittest

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUNDLED = os.path.join(REPO, "share", "korvane")     # the bundled data; DOMAINS and QUERY lie below it
DATABASES = os.path.join(REPO, "tools", "korvane-databases")
SEARCH = os.path.join(REPO, "tools", "korvane-search")
BUILD = os.environ.get("KORVANE_BUILD_DIR", os.path.join(REPO, "build"))

# The mirror's domains: sid, its made-up (but by family consistent) sccs, the real chain it
# is made of (the bundled library's coordinates), and what its file has of the real
# files' awkward cases.
DOMAINS = [
    ("d1yeba_", "a.3.1.1", "TPLlib/PDB/d1yeb.pdb.gz", "NMR models and altlocs"),
    ("d451c__", "a.3.1.1", "TPLlib/PDB/451cA.pdb.gz", "a whole entry without a chain id"),
    ("d1tiid_", "b.40.2.1", "TPLlib/PDB/1tiiD.pdb.gz", "selenomethionines and insertion codes"),
    ("d1ltdd_", "b.40.2.1", "TPLlib/PDB/ltD.pdb.gz", "trimethyllysines in a lower-case chain"),
    ("d6c83c1", "b.1.2.1", "TPLlib/PDB/6c83C.pdb.gz", "two segments"),
    ("d1xd31_", "d.15.1.1", "TPLlib/PDB/1xd3B.pdb.gz", "a digit chain id"),
    ("d1cbs.1", "b.60.1.2", "TPLlib/PDB/1cbsA.pdb.gz", "a genetic domain of chains B and C"),
]
SEGMENTS = ((0, 40), (50, None))        # the residues of the two-segment domain
GENETIC_SPLIT = 30                      # chain B of the genetic domain: the first 30 residues
QUERY = "examples/queries/PDB/d1cih.pdb.gz"     # a cytochrome c the mirror does not hold
TGZ = "downloads/pdbstyle/pdbstyle-sel-gs-bib-40-2.08.tgz"
FASTA = "downloads/scopeseq-2.08/astral-scopedom-seqres-gd-sel-gs-bib-40-2.08.fa"
CLA = "downloads/parse/dir.cla.scope.2.08-stable.txt"
DES = "downloads/parse/dir.des.scope.2.08-stable.txt"
ALL_FASTA = "downloads/scopeseq-2.08/astral-scopedom-seqres-gd-all-2.08-stable.fa"
# The names of the mirror's folds, superfamilies and families in its dir.des (one family
# without a name, as a release may leave one out).
SCOPE_NAMES = {"a.3": "Cytochrome c", "a.3.1": "Cytochrome c", "a.3.1.1": "monodomain cytochrome c",
               "b.40": "OB-fold", "b.40.2": "Bacterial enterotoxins", "b.40.2.1": "Bacterial AB5 toxins, B-subunits",
               "b.1": "Immunoglobulin-like beta-sandwich", "b.1.2": "Fibronectin type III",
               "d.15": "beta-Grasp (ubiquitin-like)", "d.15.1": "Ubiquitin-like", "d.15.1.1": "Ubiquitin-related"}
THREE_TO_ONE = {"ALA": "A", "CYS": "C", "ASP": "D", "GLU": "E", "PHE": "F", "GLY": "G", "HIS": "H",
                "ILE": "I", "LYS": "K", "LEU": "L", "MET": "M", "ASN": "N", "PRO": "P", "GLN": "Q",
                "ARG": "R", "SER": "S", "THR": "T", "VAL": "V", "TRP": "W", "TYR": "Y"}


def atom_lines(rel):
    with gzip.open(os.path.join(BUNDLED, rel), "rt") as f:
        return [l.rstrip("\n") for l in f if l.startswith(("ATOM", "TER"))]


def sequence(rel):
    seen, seq = set(), []
    for l in atom_lines(rel):
        key = l[22:27]
        if l.startswith("ATOM") and key not in seen:
            seen.add(key)
            seq.append(THREE_TO_ONE.get(l[17:20], "X"))
    return "".join(seq)


def description(sid):
    """The made-up ASTRAL description of a domain of the mirror."""
    return "Protein %s {Made-up species [TaxId: %d]}" % (sid[1:5], len(sid))


def residues(rel):
    """The ATOM lines of a real chain, one list per residue."""
    out = []
    for l in atom_lines(rel):
        if l.startswith("ATOM"):
            if not out or out[-1][0][22:27] != l[22:27]:
                out.append([])
            out[-1].append(l)
    return out


def chain(lines, cid):
    return [l[:21] + cid + l[22:] for l in lines] + ["TER"]


def modified(res, name, extra=()):
    """A residue as a modified one of the given name (HETATM records), with extra atoms."""
    lines = ["HETATM" + l[6:17] + name + l[20:] for l in res]
    lines = [l[:12] + "SE  " + l[16:76] + "SE" if l[12:16] == " SD " and name == "MSE" else l for l in lines]
    last = lines[-1]
    return lines + [last[:12] + "%-4s" % (" " + a) + last[16:30] + "%8.3f" % (float(last[30:38]) + 1.5 + k)
                    + last[38:76] + " C" for k, a in enumerate(extra)]


def domain_file(sid, rel, case):
    """(atom records, ASTRAL region, ASTRAL sequence, the chains the description names) of
    one domain of the mirror."""
    res, seq = residues(rel), sequence(rel)
    flat = lambda blocks: [l for r in blocks for l in r]
    if case.startswith("NMR"):
        altloc = [[l[:16] + alt + l[17:] for alt in "AB" for l in r] if k % 10 == 3 else r
                  for k, r in enumerate(res)]
        moved = [l[:30] + "%8.3f" % (float(l[30:38]) + 5) + l[38:] for l in flat(res)]
        lines = ["MODEL        1"] + chain(flat(altloc), "A") + ["ENDMDL", "MODEL        2"] \
            + chain(moved, "A") + ["ENDMDL"]
        return lines, "A:", seq, "A"
    if case.startswith("a whole entry"):
        return chain(flat(res), " "), "-", seq, ""
    if case.startswith("selenomethionines"):
        blocks = [modified(r, "MSE") if r[0][17:20] == "MET" else r for r in res]
        numbered = [[l[:22] + ("%4d%s" % (19, "AB"[k - 19]) if k in (19, 20) else "%4d " % (k + 1 if k < 19 else k))
                     + l[27:] for l in r] for k, r in enumerate(blocks)]
        return chain(flat(numbered), "D"), "D:", seq, "D"
    if case.startswith("trimethyllysines"):
        blocks = [modified(r, "M3L", ("CM1", "CM2", "CM3")) if r[0][17:20] == "LYS" else r for r in res]
        return chain(flat(blocks), "d"), "d:", seq, "d"
    if case == "two segments":
        (a, b), (c, d) = SEGMENTS
        return chain(flat(res[a:b] + res[c:d]), "C"), "C:1-40,C:51-87", seq[a:b] + seq[c:d], "C"
    if case == "a digit chain id":
        return chain(flat(res), "1"), "1:", seq, "1"
    # A genetic domain: its file holds chain C before chain B; ASTRAL's sequence is B, C.
    return (chain(flat(res[GENETIC_SPLIT:]), "C") + chain(flat(res[:GENETIC_SPLIT]), "B"), "B:,C:", seq,
            "B,C")


def make_mirror(root):
    """The SCOPe 2.08 downloads of DOMAINS below root, as scop.berkeley.edu lays them out:
    pdbstyle files named by sid in directories of its middle two characters, the ASTRAL
    FASTA of the domains' sequences (a genetic domain's named g1abc.1), dir.cla."""
    tgz = io.BytesIO()
    fasta = []
    with tarfile.open(fileobj=tgz, mode="w:gz") as t:
        for sid, sccs, rel, case in DOMAINS:
            lines, region, seq, _ = domain_file(sid, rel, case)
            header = ("HEADER    SCOP/ASTRAL domain %s [%d]" % (sid, 1000 + len(fasta))).ljust(50)
            text = "\n".join([header + "01-JAN-00   0000",
                              "REMARK  99 ASTRAL ASTRAL-version: 2.08",
                              "REMARK  99 ASTRAL SCOPe-sid: %s" % sid,
                              "REMARK  99 ASTRAL SCOPe-sccs: %s" % sccs,
                              "REMARK  99 ASTRAL Source-PDB: %s" % sid[1:5],
                              "REMARK  99 ASTRAL Region: %s" % region.lower()]
                             + lines + ["END", ""]).encode()
            info = tarfile.TarInfo("pdbstyle-2.08/%s/%s.ent" % (sid[2:4], sid))
            info.size = len(text)
            t.addfile(info, io.BytesIO(text))
            name = "g" + sid[1:] if sid[5] == "." else sid
            fasta.append(">%s %s (%s) %s" % (name, sccs, region, description(sid)))
            fasta += [seq[i:i + 60].lower() for i in range(0, len(seq), 60)]
    cla = ["# dir.cla.scope.2.08-stable.txt", "# SCOPe release 2.08 (2023-01-06)"]
    for n, (sid, sccs, rel, case) in enumerate(DOMAINS + [("d9xyza_", "c.1.1.1", None, "")]):
        region = domain_file(sid, rel, case)[1] if rel else "A:"
        cla.append("%s\t%s\t%s\t%s\t%d\tcl=1,cf=2,sf=3,fa=4,dm=5,sp=6,px=%d" % (sid, sid[1:5], region, sccs,
                                                                              1000 + n, 1000 + n))
    for rel, data in ((TGZ, tgz.getvalue()), (FASTA, ("\n".join(fasta) + "\n").encode()),
                      (CLA, ("\n".join(cla) + "\n").encode())):
        os.makedirs(os.path.dirname(os.path.join(root, rel)), exist_ok=True)
        with open(os.path.join(root, rel), "wb") as f:
            f.write(data)


def make_scope_descriptions(root):
    """SCOPe's dir.des of the mirror's domains, and the all-domains ASTRAL file, as
    scop.berkeley.edu lays them out: sunid, level, sccs, sid or "-", description."""
    des = ["# dir.des.scope.2.08-stable.txt", "# SCOPe release 2.08 (2023-01-06)  [File format version 1.02]"]
    sunid = 46456
    for level, sccs in sorted({("cl", s.split(".")[0]) for _, s, _, _ in DOMAINS}
                              | {(lv, ".".join(s.split(".")[:k])) for _, s, _, _ in DOMAINS
                                 for lv, k in (("cf", 2), ("sf", 3), ("fa", 4))}, key=lambda x: x[1]):
        if level == "cl" or sccs in SCOPE_NAMES:
            sunid += 1
            des.append("%d\t%s\t%s\t-\t%s" % (sunid, level, sccs, SCOPE_NAMES.get(sccs, "Class " + sccs)))
    for sid, sccs, _, _ in DOMAINS:
        sunid += 1
        des.append("%d\tpx\t%s\t%s\t%s A:" % (sunid, sccs, sid, sid[1:5]))
    with open(os.path.join(root, DES), "w") as f:
        f.write("\n".join(des) + "\n")
    with open(os.path.join(root, FASTA)) as f:
        fasta = f.read()
    with open(os.path.join(root, ALL_FASTA), "w") as f:
        f.write(fasta + ">d9xyza_ c.1.1.1 (A:) Made-up domain {Made-up species [TaxId: 7]}\nmkv\n")


# The PDB mirror: entries as (id, [(entity, description, [(chain, the real chain it is made
# of)])]), and the clusters at 40% as the RCSB writes them: computed models (AF_, MA_)
# among the members, also first on a line and first in the file, a cluster of models only,
# and an obsolete first member (4OBS: no entry, 404) whose cluster falls back to its next
# PDB entity. Entities without an entry beyond these are never fetched. 1A8O is the real
# mmCIF file of tests/data/mklib.
PDB_ENTRIES = [
    ("2LTX", [("1", "Made-up enterotoxin B", [("A", "TPLlib/PDB/1tiiD.pdb.gz")]),
              ("2", "Made-up heat-labile enterotoxin", [("B", "TPLlib/PDB/ltD.pdb.gz")])]),
    ("1YEB", [("1", "Made-up cytochrome c", [("C", "TPLlib/PDB/d1yeb.pdb.gz"), ("D", "TPLlib/PDB/d1yeb.pdb.gz")])]),
]
PDB_CLUSTERS = ["AF_AFP12345F1_1 2LTX_2 3ABC_1 3ABD_1", "MA_ABCD1234_1 AF_AFQ99999F1_1", "1YEB_1 2LTX_1",
                "4OBS_1 AF_AFP00001F1_1 1A8O_1 3ABE_1", "5XYZ_1"]
PDB_EXPECTED = ["1a8oA", "1yebC", "2ltxB"]      # with --first 3
PDB_SKIPPED = ("4OBS_1 (cluster of line 4): the PDB does not serve its entry (obsolete or withdrawn); "
               "1A8O_1 taken instead")
CLUSTERS40 = "resources/sequence/clusters/clusters-by-entity-40.txt"
SEQRES = "pub/pdb/derived_data/pdb_seqres.txt.gz"


def mmcif(entry, entities):
    """A small mmCIF file of real chains: _entity, _entity_poly and _atom_site."""
    out = ["data_" + entry, "#", "loop_", "_entity.id", "_entity.type", "_entity.pdbx_description"]
    out += ["%s polymer '%s'" % (e, d) for e, d, _ in entities]
    out += ["#", "loop_", "_entity_poly.entity_id", "_entity_poly.type", "_entity_poly.pdbx_strand_id"]
    out += ["%s 'polypeptide(L)' %s" % (e, ",".join(c for c, _ in chains)) for e, _, chains in entities]
    out += ["#", "loop_"] + ["_atom_site." + c for c in (
        "group_PDB", "id", "type_symbol", "label_atom_id", "label_alt_id", "label_comp_id", "label_asym_id",
        "label_entity_id", "label_seq_id", "Cartn_x", "Cartn_y", "Cartn_z", "occupancy", "B_iso_or_equiv",
        "auth_seq_id", "auth_asym_id", "pdbx_PDB_model_num")]
    serial = 0
    for e, _, chains in entities:
        for chain, rel in chains:
            for l in atom_lines(rel):
                if not l.startswith("ATOM"):
                    continue
                serial += 1
                seq = int(l[22:26])
                out.append("ATOM %d %s %s . %s %s %s %d %s %s %s 1.00 0.00 %d %s 1" % (
                    serial, l[76:78].strip() or l[12:16].strip()[0], l[12:16].strip(), l[17:20], chain, e, seq,
                    l[30:38].strip(), l[38:46].strip(), l[46:54].strip(), seq, chain))
    return "\n".join(out + ["#", ""])


def make_pdb_mirror(root):
    """The RCSB downloads of PDB_ENTRIES below root, as files.rcsb.org, cdn.rcsb.org and
    files.wwpdb.org lay them out."""
    files = {"download/%s.cif.gz" % e: gzip.compress(mmcif(e, ents).encode()) for e, ents in PDB_ENTRIES}
    with open(os.path.join(REPO, "tests", "data", "mklib", "structures", "1a8o.cif.gz"), "rb") as f:
        files["download/1A8O.cif.gz"] = f.read()
    files[CLUSTERS40] = ("\n".join(PDB_CLUSTERS) + "\n").encode()
    seqres = [">1a8o_A mol:protein length:70  HIV CAPSID", "MDIRQGPKEPFRDYVDRFYKTLRAEQASQEVKNWMTETLLVQNANPDCKTILKALGPGATLEEMMTACQG",
              ">1abc_B mol:na length:12  DNA", "ACGTACGTACGT"]
    for e, ents in PDB_ENTRIES:
        for _, d, chains in ents:
            for chain, rel in chains:
                seqres += [">%s_%s mol:protein length:%d  %s" % (e.lower(), chain, len(sequence(rel)), d), sequence(rel)]
    files[SEQRES] = gzip.compress(("\n".join(seqres) + "\n").encode())
    for rel, data in files.items():
        os.makedirs(os.path.dirname(os.path.join(root, rel)), exist_ok=True)
        with open(os.path.join(root, rel), "wb") as f:
            f.write(data)


class RangeHandler(http.server.SimpleHTTPRequestHandler):
    """Serves the mirror, byte ranges too (as curl --continue-at asks), and notes every
    request as (path, Range header). The server's `misbehave` makes it misbehave for the
    paths that end with its key: "silent" accepts and never answers, "stall" sends the
    file's first 500 bytes (at most half of it) and then nothing, "stall half way" half of
    it and then nothing, "no ranges" sends the whole file to every request, "slow" sends it in small pieces over about a second."""

    def do_GET(self):
        self.server.requests.append((self.path, self.headers.get("Range")))
        mode = next((m for end, m in self.server.misbehave.items() if self.path.endswith(end)), None)
        if mode == "silent":
            self.server.released.wait(60)
            return
        path = self.translate_path(self.path)
        if not os.path.isfile(path):
            return self.send_error(404)
        with open(path, "rb") as f:
            data = f.read()
        m = re.fullmatch(r"bytes=(\d+)-", self.headers.get("Range") or "")
        if mode == "no ranges":
            m = None
        start = int(m.group(1)) if m else 0
        if start >= len(data) and m:
            self.send_response(416)
            self.send_header("Content-Range", "bytes */%d" % len(data))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.send_response(206 if m else 200)
        if m:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, len(data) - 1, len(data)))
        self.send_header("Content-Length", str(len(data) - start))
        self.end_headers()
        if mode in ("stall", "stall half way"):
            half = (len(data) - start) // 2
            self.wfile.write(data[start:start + (half if mode == "stall half way" else min(500, half))])
            self.wfile.flush()
            self.server.released.wait(60)
            return
        if mode == "slow":
            piece = max(1, len(data) // 20)
            for i in range(start, len(data), piece):
                self.wfile.write(data[i:i + piece])
                self.wfile.flush()
                time.sleep(0.05)
            return
        self.wfile.write(data[start:])

    def log_message(self, *args):
        pass


class Mirror:
    """A mirror of DOMAINS served on 127.0.0.1 at a free port while the test runs."""

    def __init__(self, test):
        self.root = tempfile.mkdtemp(prefix="korvane-databases-mirror-")
        test.addCleanup(shutil.rmtree, self.root, True)
        make_mirror(self.root)
        make_scope_descriptions(self.root)
        make_pdb_mirror(self.root)
        handler = lambda *a, **k: RangeHandler(*a, directory=self.root, **k)
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.server.requests = []
        self.server.misbehave = {}
        self.server.released = threading.Event()
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        test.addCleanup(self.server.server_close)
        test.addCleanup(self.server.shutdown)
        test.addCleanup(self.server.released.set)
        self.url = "http://127.0.0.1:%d/" % self.server.server_address[1]

    def path(self, rel):
        return os.path.join(self.root, rel)

    def data(self, rel):
        with open(self.path(rel), "rb") as f:
            return f.read()

    def write(self, rel, data):
        with open(self.path(rel), "wb") as f:
            f.write(data)

    def fetched(self, rel):
        """How often the file was asked for."""
        return sum(1 for p, _ in self.server.requests if p == "/" + rel)


def databases(args, mirror=None, env_mirror=None, timeout=300):
    """Runs korvane-databases; returns (status, stdout, stderr)."""
    env = dict(os.environ, BUILD=BUILD)
    env.pop("WORK", None)
    env.pop("KORVANE_DATABASES_MIRROR", None)
    if env_mirror:
        env["KORVANE_DATABASES_MIRROR"] = env_mirror
    p = subprocess.run([DATABASES] + args + (["--mirror", mirror] if mirror else []), env=env,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True, timeout=timeout)
    return p.returncode, p.stdout, p.stderr


def scratch(test):
    tmp = tempfile.mkdtemp(prefix="korvane-databases-test-")
    test.addCleanup(shutil.rmtree, tmp, True)
    return tmp


def rows(path):
    with open(path) as f:
        return [l.rstrip("\n").split("\t") for l in f if not l.startswith("#")]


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


class Downloads(unittest.TestCase):
    """Resuming, checking and failing downloads; nothing is built from a bad one."""

    def test_a_download_cut_short_resumes_where_it_stopped(self):
        tmp = scratch(self)
        mirror = Mirror(self)
        lib = os.path.join(tmp, "lib")
        # What curl leaves when it is killed part way: the first part of the file.
        cache = lib + ".download"
        os.makedirs(cache)
        whole = mirror.data(TGZ)
        with open(os.path.join(cache, os.path.basename(TGZ) + ".part"), "wb") as f:
            f.write(whole[:len(whole) // 2])
        status, out, err = databases(["scope-2.08-40", lib, "--download-only"], mirror=mirror.url)
        self.assertEqual(status, 0, err)
        self.assertEqual(err.splitlines(), [
            "korvane-databases: resuming %s%s" % (mirror.url, TGZ),
            "korvane-databases: downloading %s%s" % (mirror.url, FASTA),
            "korvane-databases: downloading %s%s" % (mirror.url, CLA),
            "korvane-databases: downloading %s%s" % (mirror.url, DES),
            "korvane-databases: downloaded into %s" % cache])
        self.assertEqual(mirror.server.requests[0], ("/" + TGZ, "bytes=%d-" % (len(whole) // 2)))
        with open(os.path.join(cache, os.path.basename(TGZ)), "rb") as f:
            self.assertEqual(f.read(), whole)
        self.assertEqual(sorted(n for n in os.listdir(cache) if not n.startswith(".")),
                         sorted(os.path.basename(r) for r in (TGZ, FASTA, CLA, DES)))
        self.assertFalse(os.path.exists(lib))

    def test_a_bad_download_stops_with_the_url_and_the_problem(self):
        cases = [
            # (what the mirror serves, checksums given, message)
            ("no classification file", None,
             "korvane-databases: download failed: {url}%s: curl: (22) The requested URL returned error: 404 "
             "(rerun to resume)" % CLA),
            ("a truncated tarball", None,
             "korvane-databases: {url}%s: damaged archive: {archive_error}; the file is removed, rerun to download "
             "it again" % TGZ),
            ("as published", "wrong FASTA checksum",
             "korvane-databases: {url}%s: checksum mismatch: sha256 {fasta_sha}, expected %s; the file is removed, "
             "rerun to download it again" % (FASTA, "0" * 64)),
        ]
        for served, sums, message in cases:
            with self.subTest(served=served, sums=sums):
                tmp = scratch(self)
                mirror = Mirror(self)
                args = ["scope-2.08-40", os.path.join(tmp, "lib")]
                if served == "no classification file":
                    os.remove(mirror.path(CLA))
                archive_error = ""
                if served == "a truncated tarball":
                    data = mirror.data(TGZ)
                    with open(mirror.path(TGZ), "wb") as f:
                        f.write(data[:len(data) - 100])
                    try:
                        with tarfile.open(mirror.path(TGZ), "r:gz") as t:
                            for _ in t:
                                pass
                    except (tarfile.TarError, EOFError) as e:
                        archive_error = str(e)
                if sums:
                    listing = os.path.join(tmp, "sums")
                    with open(listing, "w") as f:
                        f.write("%s  %s\n" % ("0" * 64, os.path.basename(FASTA)))
                    args += ["--sha256", listing]
                status, out, err = databases(args, mirror=mirror.url)
                expected = message.format(url=mirror.url, archive_error=archive_error,
                                          fasta_sha=hashlib.sha256(mirror.data(FASTA)).hexdigest())
                self.assertEqual((status, out, err.splitlines()[-1]), (1, "", expected))
                self.assertEqual(sorted(os.listdir(tmp)), ["lib.download"] + (["sums"] if sums else []))
                self.assertFalse([n for n in os.listdir(os.path.join(tmp, "lib.download")) if n.endswith(".part")
                                  and served != "no classification file"])

    def test_a_server_that_never_answers_or_stalls_fails_after_the_retries(self):
        # --timeout 1: curl gives up on an attempt after a second without data, then tries
        # once more (--retries 1), then the run stops naming the URL.
        for mode in ("silent", "stall"):
            with self.subTest(mode=mode):
                tmp = scratch(self)
                mirror = Mirror(self)
                mirror.server.misbehave[TGZ] = mode
                started = time.monotonic()
                status, out, err = databases(["scope-2.08-40", os.path.join(tmp, "lib"), "--download-only",
                                              "--timeout", "1", "--retries", "1"], mirror=mirror.url, timeout=60)
                self.assertEqual((status, out), (1, ""), err)
                self.assertRegex(err.splitlines()[-1], r"^korvane-databases: download failed: %s: curl: \(28\) "
                                 r"Operation too slow\. .* \(rerun to resume\)$" % re.escape(mirror.url + TGZ))
                self.assertEqual(mirror.fetched(TGZ), 2)
                self.assertLess(time.monotonic() - started, 30)

    def test_a_part_already_complete_or_a_server_without_byte_ranges_recovers(self):
        cases = [
            # (what a run left in FILE.part, the server's way, what the rerun says)
            ("the whole file", None, []),
            ("the file and 65536 bytes more", None,
             ["korvane-databases: {url}: the part downloaded before is not the file's start; downloading it again "
              "from the start"]),
            ("half the file", "no ranges",
             ["korvane-databases: {url}: the server does not resume downloads; downloading it again from the start"]),
        ]
        for part, mode, said in cases:
            with self.subTest(part=part, mode=mode):
                tmp = scratch(self)
                mirror = Mirror(self)
                if mode:
                    mirror.server.misbehave[TGZ] = mode
                whole = mirror.data(TGZ)
                cache = os.path.join(tmp, "lib.download")
                os.makedirs(cache)
                with open(os.path.join(cache, os.path.basename(TGZ) + ".part"), "wb") as f:
                    f.write({"the whole file": whole, "the file and 65536 bytes more": whole + b"\0" * 65536,
                             "half the file": whole[:len(whole) // 2]}[part])
                for attempt in (1, 2):      # and the rerun finds it in place
                    status, out, err = databases(["scope-2.08-40", os.path.join(tmp, "lib"), "--download-only"],
                                                 mirror=mirror.url)
                    self.assertEqual(status, 0, err)
                    if attempt == 1:
                        self.assertEqual(err.splitlines()[:1 + len(said)], [
                            "korvane-databases: resuming %s%s" % (mirror.url, TGZ)]
                            + [line.format(url=mirror.url + TGZ) for line in said])
                with open(os.path.join(cache, os.path.basename(TGZ)), "rb") as f:
                    self.assertEqual(f.read(), whole)
                self.assertFalse([n for n in os.listdir(cache) if n.endswith(".part")])

    def test_two_runs_into_one_directory_take_turns(self):
        tmp = scratch(self)
        mirror = Mirror(self)
        mirror.server.misbehave[TGZ] = "slow"
        lib = os.path.join(tmp, "lib")
        env = dict(os.environ)
        env.pop("KORVANE_DATABASES_MIRROR", None)
        runs = [subprocess.Popen([DATABASES, "scope-2.08-40", lib, "--download-only", "--mirror", mirror.url],
                                 env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)
                for _ in range(2)]
        results = [p.communicate(timeout=120) + (p.returncode,) for p in runs]
        self.assertEqual([r[2] for r in results], [0, 0], results)
        errs = sorted((r[1] for r in results), key=len)
        self.assertEqual(errs[0], "korvane-databases: waiting for the other run that downloads into %s.download\n"
                                  "korvane-databases: downloaded into %s.download\n" % (lib, lib))
        self.assertEqual(mirror.fetched(TGZ), 1)
        for rel in (TGZ, FASTA, CLA, DES):
            with open(os.path.join(lib + ".download", os.path.basename(rel)), "rb") as f:
                self.assertEqual(f.read(), mirror.data(rel), rel)

    def test_a_file_that_unpacks_to_far_more_than_a_real_one_is_refused(self):
        zeros = 32 << 20        # 32 MB of zeros: about 32 kB packed
        bomb_tgz = io.BytesIO()
        with tarfile.open(fileobj=bomb_tgz, mode="w:gz") as t:
            info = tarfile.TarInfo("pdbstyle-2.08/yz/d1xyza_.ent")
            info.size = zeros
            t.addfile(info, io.BytesIO(bytes(zeros)))
        bomb_cif = gzip.compress(b"data_2LTX\n" + b" " * zeros)
        cases = [
            # (set, file, its bomb, what the check finds)
            ("scope-2.08-40", TGZ, bomb_tgz.getvalue(), "unpacks to more than {limit} bytes, {ratio} times its size "
                                                         "(a real one to at most 25 times)"),
            ("pdb-40", "download/2LTX.cif.gz", bomb_cif, "unpacks to more than {limit} bytes, {ratio} times its "
                                                         "size (a real one to at most 25 times)"),
        ]
        for name, rel, bomb, problem in cases:
            with self.subTest(file=rel):
                tmp = scratch(self)
                mirror = Mirror(self)
                mirror.write(rel, bomb)
                status, out, err = databases([name, os.path.join(tmp, "lib"), "--download-only", "--first", "1"],
                                             mirror=mirror.url)
                limit = max(25 * len(bomb), 16 << 20)
                found = re.search(r", (\d+) times its size", err)
                self.assertTrue(found, err)
                self.assertGreater(int(found.group(1)), 25)
                self.assertEqual((status, out, err.splitlines()[-1]), (1, "", (
                    "korvane-databases: %s%s: %s; the file is removed, rerun to download it again"
                    % (mirror.url, rel, problem.format(limit=limit, ratio=found.group(1))))))
                self.assertFalse([n for n in tree(tmp) if n.endswith((".tgz", ".cif.gz", ".part"))])

    def test_a_byte_that_is_not_utf8_names_the_file_and_line(self):
        cases = [
            # (set, file, its lines, where the bad byte is)
            ("scope-2.08-40", CLA, None, 3),
            ("pdb-40", CLUSTERS40, PDB_CLUSTERS, 2),
        ]
        for name, rel, lines, bad in cases:
            for where in ("served", "left by an earlier run"):
                with self.subTest(file=rel, where=where):
                    tmp = scratch(self)
                    mirror = Mirror(self)
                    lines = mirror.data(rel).split(b"\n")
                    lines[bad - 1] += b" caf\xe9"
                    cache = os.path.join(tmp, "lib.download")
                    if where == "served":
                        mirror.write(rel, b"\n".join(lines))
                        expected = ("korvane-databases: %s%s: line %d: not UTF-8 text (byte 0xe9); the file is "
                                    "removed, rerun to download it again" % (mirror.url, rel, bad))
                    else:
                        os.makedirs(cache)
                        with open(os.path.join(cache, os.path.basename(rel)), "wb") as f:
                            f.write(b"\n".join(lines))
                        expected = ("korvane-databases: %s: line %d: not UTF-8 text (byte 0xe9); delete it to "
                                    "download it again" % (os.path.join(cache, os.path.basename(rel)), bad))
                    status, out, err = databases([name, os.path.join(tmp, "lib"), "--download-only", "--first", "1"],
                                                 mirror=mirror.url)
                    self.assertEqual((status, out, err.splitlines()[-1]), (1, "", expected))

    def test_every_astral_domain_with_all_sequences(self):
        tmp = scratch(self)
        mirror = Mirror(self)
        status, out, err = databases(["scope-2.08-40", os.path.join(tmp, "lib"), "--download-only",
                                      "--all-sequences"], mirror=mirror.url)
        self.assertEqual(status, 0, err)
        self.assertEqual(sorted(p for p, _ in mirror.server.requests), sorted("/" + r for r in (TGZ, ALL_FASTA, CLA, DES)))

    def test_refusals_and_the_list_of_sets(self):
        status, out, err = databases(["--list"])
        self.assertEqual((status, err), (0, ""))
        self.assertIn("scope-2.08-40\tSCOPe 2.08 domains, ASTRAL subset of < 40% identity (pdbstyle files)\n"
                      "\thttps://scop.berkeley.edu/downloads/pdbstyle/pdbstyle-sel-gs-bib-40-2.08.tgz\n", out)
        self.assertIn("scope-2.08-95\t", out)
        self.assertIn("\tneeds memory about 2 GB (MMseqs2's clustering; the build's own memory does not grow with "
                      "the set); disk about 10 GB: the 1 GB archive, 4.6 GB unpacked, about 3 GB of build cache and "
                      "1 GB of library\nscope-2.08-95\t", out)
        self.assertEqual(out.count("\n\tneeds memory about 2 GB"), len(re.findall(r"(?m)^\S", out)))
        for args, message in [
            (["scope-1.0", "lib"], "unknown set scope-1.0; known: pdb-30, pdb-40, pdb-70, scope-2.08-40, scope-2.08-95"),
            (["scope-2.08-40"], "usage: korvane-databases NAME DIR [options]; korvane-databases --list names the sets"),
            (["scope-2.08-40", "lib", "--frobnicate"], "unknown option --frobnicate (--help lists them)"),
            (["scope-2.08-40", "lib", "--jobs", "0"], "--jobs takes a positive number, not 0"),
            (["scope-2.08-40", "lib", "--timeout", "0"], "--timeout takes a positive number, not 0"),
            (["scope-2.08-40", "lib", "--retries", "x"], "--retries takes 0 or a positive number, not x"),
            (["scope-2.08-40", "lib", "--mirror"], "--mirror needs a value"),
            (["scope-2.08-40", "lib", "--tm-partners", "-1"], "--tm-partners takes 0 or a positive number, not -1"),
        ]:
            with self.subTest(args=args):
                self.assertEqual(databases(args), (1, "", "korvane-databases: %s\n" % message))


def tree(top):
    """{relative path: bytes} of every file under top."""
    files = {}
    for root, _, names in os.walk(top):
        for name in names:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, top)] = f.read()
    return files


class KilledRuns(unittest.TestCase):
    """A whole run killed at any point and rerun ends with the files of an uninterrupted run;
    in between, the library is absent or complete, never half-built."""

    def test_killed_and_rerun_the_library_is_the_uninterrupted_one(self):
        import random
        import signal
        import time
        tmp = scratch(self)
        mirror = Mirror(self)
        lib = os.path.join(tmp, "pdb40")
        args = [DATABASES, "pdb-40", lib, "--first", "3", "--jobs", "2", "--tm-partners", "1",
                "--mirror", mirror.url]
        env = dict(os.environ, BUILD=BUILD)
        env.pop("WORK", None)
        env.pop("KORVANE_DATABASES_MIRROR", None)

        def run(kill_after=None):
            # A sanitized program killed while its leak check runs at exit leaves a report of
            # the check: none in the runs that are killed.
            run_env = env if kill_after is None else \
                dict(env, ASAN_OPTIONS=(env.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":"))
            p = subprocess.Popen(args, env=run_env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                 universal_newlines=True, start_new_session=True)
            try:
                _, err = p.communicate(timeout=kill_after)
                return p.returncode, err
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)      # the tools it runs die with it
                p.communicate()
                return None, ""

        started = time.monotonic()
        status, err = run()
        self.assertEqual(status, 0, err)
        whole_time = time.monotonic() - started
        # The date of the build differs from run to run, and the manifest holds VERSION's sum.
        def comparable(files):
            out = dict(files)
            out["TPLlib/VERSION"] = re.sub(rb"\ndate\t[^\n]*", b"", out["TPLlib/VERSION"])
            out.pop("TPLlib/MANIFEST")
            return out
        uninterrupted = comparable(tree(lib))
        for leftover in (lib, lib + ".build-cache", lib + ".download"):
            shutil.rmtree(leftover)

        rng = random.Random(7)
        kills = []
        for attempt in range(12):
            kill_after = rng.uniform(0.2, whole_time) if attempt < 4 else None
            status, err = run(kill_after)
            if status is None:
                kills.append(round(kill_after, 2))
                if os.path.exists(lib):      # published: then it is whole
                    p = subprocess.run(["sha256sum", "-c", "--quiet", "TPLlib/MANIFEST"], cwd=lib,
                                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                    self.assertEqual(p.returncode, 0, (kills, p.stdout))
                continue
            self.assertEqual(status, 0, (kills, err))
            break
        self.assertEqual(comparable(tree(lib)), uninterrupted, kills)
        self.assertEqual(sorted(n for n in os.listdir(tmp)), ["pdb40", "pdb40.build-cache", "pdb40.download"],
                         kills)
        self.assertFalse([n for n in os.listdir(lib + ".download") if n.endswith(".part")], kills)


def processes_running(text):
    """The ids of the processes whose command line holds text."""
    found = []
    for pid in os.listdir("/proc"):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                if text.encode() in f.read() and int(pid) != os.getpid():
                    found.append(int(pid))
        except (OSError, ValueError):
            pass
    return found


def alive(pids):
    """Those of pids that still run (not zombies)."""
    running = []
    for pid in pids:
        try:
            with open("/proc/%d/stat" % pid, "rb") as f:
                if f.read().rsplit(b")", 1)[1].split()[0] != b"Z":
                    running.append(pid)
        except OSError:
            pass
    return running


def wait_until(condition, seconds):
    deadline = time.monotonic() + seconds
    while not condition() and time.monotonic() < deadline:
        time.sleep(0.02)
    return condition()


def end_processes(pids):
    for pid in alive(pids):
        try:
            os.kill(pid, 9)
        except OSError:
            pass


class KilledTools(unittest.TestCase):
    """korvane-databases stopped by a signal or killed outright, alone: the curl and the build
    it runs end with it, what they leave behind is ended by the next run, and a download or
    unpacking cut short completes when rerun."""

    def start(self, args, env_path=None):
        env = dict(os.environ, BUILD=BUILD)
        env.pop("WORK", None)
        env.pop("KORVANE_DATABASES_MIRROR", None)
        if env_path:
            env["PATH"] = env_path + os.pathsep + env["PATH"]
        p = subprocess.Popen([DATABASES] + args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                             universal_newlines=True, start_new_session=True)
        self.addCleanup(lambda: p.poll() is None and os.killpg(p.pid, 9))
        return p

    def test_a_killed_run_ends_its_download_and_the_rerun_resumes_it(self):
        import signal
        for signum, status in ((signal.SIGTERM, 128 + signal.SIGTERM), (signal.SIGKILL, -signal.SIGKILL)):
            with self.subTest(signal=signum):
                tmp = scratch(self)
                mirror = Mirror(self)
                mirror.server.misbehave[TGZ] = "stall half way"
                lib = os.path.join(tmp, "lib")
                part = os.path.join(lib + ".download", os.path.basename(TGZ) + ".part")
                p = self.start(["scope-2.08-40", lib, "--download-only", "--mirror", mirror.url])
                self.assertTrue(wait_until(lambda: processes_running(part) and os.path.exists(part)
                                           and os.path.getsize(part) > 0, 30))
                curls = processes_running(part)
                self.addCleanup(end_processes, curls)
                os.kill(p.pid, signum)
                p.communicate(timeout=30)
                self.assertEqual(p.returncode, status)
                self.assertTrue(wait_until(lambda: not alive(curls), 5), "curl still runs")
                mirror.server.misbehave.clear()
                status_, out, err = databases(["scope-2.08-40", lib, "--download-only"], mirror=mirror.url)
                self.assertEqual(status_, 0, err)
                self.assertEqual(err.splitlines()[0], "korvane-databases: resuming %s%s" % (mirror.url, TGZ))
                with open(part[:-len(".part")], "rb") as f:
                    self.assertEqual(f.read(), mirror.data(TGZ))

    def test_a_stopped_build_ends_with_its_tools_and_a_killed_one_by_the_next_run(self):
        import signal
        for signum in (signal.SIGTERM, signal.SIGKILL):
            with self.subTest(signal=signum):
                tmp = scratch(self)
                mirror = Mirror(self)
                lib = os.path.join(tmp, "lib")
                # A mkdssp that notes its process and its parent's, then never ends.
                fake = os.path.join(tmp, "fake-bin")
                os.makedirs(fake)
                marker = os.path.join(tmp, "mkdssp-started")
                with open(os.path.join(fake, "mkdssp"), "w") as f:
                    f.write("#!/bin/sh\necho \"$$ $PPID\" > %s.tmp && mv %s.tmp %s\nexec sleep 300\n"
                            % (marker, marker, marker))
                os.chmod(os.path.join(fake, "mkdssp"), 0o755)
                p = self.start(["scope-2.08-40", lib, "--no-tm-pairs", "--mirror", mirror.url], env_path=fake)
                self.assertTrue(wait_until(lambda: os.path.exists(marker), 120), p.stderr.read() if p.poll() else "")
                with open(marker) as f:
                    tool, build = [int(x) for x in f.read().split()]
                self.addCleanup(end_processes, [tool, build])
                os.kill(p.pid, signum)
                p.communicate(timeout=30)
                # The build ends with korvane-databases; the tool it ran too when the signal
                # could be caught, else the next run ends it.
                self.assertEqual(p.returncode, 128 + signum if signum != signal.SIGKILL else -signum)
                self.assertTrue(wait_until(lambda: not alive([build]), 5), "the build still runs")
                self.assertTrue(wait_until(lambda: alive([tool]) == ([tool] if signum == signal.SIGKILL else []), 5))
                status, out, err = databases(["scope-2.08-40", lib, "--download-only"], mirror=mirror.url)
                self.assertEqual((status, err.splitlines()[0]), (0, (
                    "korvane-databases: ended 1 process left running by a run that was killed: sleep"
                    if signum == signal.SIGKILL else "korvane-databases: downloaded into %s.download" % lib)))
                self.assertTrue(wait_until(lambda: not alive([tool]), 5))
                self.assertFalse(os.path.exists(lib))

    def test_unpacking_killed_and_rerun_gives_the_whole_tree(self):
        tmp = scratch(self)
        mirror = Mirror(self)
        # The archive grows by 1,500 files of 20 kB: unpacking takes long enough to be cut.
        import random
        rng = random.Random(3)
        grown = io.BytesIO()
        with tarfile.open(mirror.path(TGZ), "r:gz") as old, tarfile.open(fileobj=grown, mode="w:gz") as new:
            for member in old:
                new.addfile(member, old.extractfile(member))
            for i in range(1500):
                text = rng.randbytes(20000)
                info = tarfile.TarInfo("pdbstyle-2.08/zz/notes-%04d.txt" % i)
                info.size = len(text)
                new.addfile(info, io.BytesIO(text))
        mirror.write(TGZ, grown.getvalue())
        lib = os.path.join(tmp, "lib")
        unpacked = os.path.join(lib + ".download", "pdbstyle-sel-gs-bib-40-2.08")
        p = self.start(["scope-2.08-40", lib, "--no-tm-pairs", "--mirror", mirror.url])
        self.assertTrue(wait_until(lambda: os.path.isdir(unpacked + ".unpacking"), 60))
        os.kill(p.pid, 9)
        p.communicate(timeout=30)
        self.assertFalse(os.path.exists(unpacked))
        status, out, err = databases(["scope-2.08-40", lib, "--stop-after", "cluster"], mirror=mirror.url)
        self.assertEqual(status, 0, err)
        with tarfile.open(mirror.path(TGZ), "r:gz") as t:
            members = {m.name: m.size for m in t if m.isfile()}
        got = {n: len(d) for n, d in tree(unpacked).items()}
        self.assertTrue(got == members, "%d files differ" % len(set(got.items()) ^ set(members.items())))
        self.assertFalse(os.path.exists(unpacked + ".unpacking"))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:], verbosity=2)
