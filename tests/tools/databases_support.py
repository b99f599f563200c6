"""The shared part of the end-to-end tests of tools/korvane-databases: a small SCOPe-like
mirror served on the loopback interface, the SCOPe release's directory layout and file
formats (pdbstyle tarball of <sid>.ent files in two-letter directories, ASTRAL FASTA,
dir.cla), made from real chains of the bundled library renamed as SCOPe domains, a PDB-like
mirror of the same chains, and the helpers that run korvane-databases against them. No test
reaches the internet. Imported by the databases_*_test.py scripts beside it.
"""
import gzip
import http.server
import io
import os
import re
import shutil
import subprocess
import tarfile
import tempfile
import threading
import time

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


def tree(top):
    """{relative path: bytes} of every file under top."""
    files = {}
    for root, _, names in os.walk(top):
        for name in names:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, top)] = f.read()
    return files
