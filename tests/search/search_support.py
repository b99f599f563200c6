"""What the end-to-end tests of korvane-search share: the source-tree script run with the built
programs first on PATH, on the bundled library (or $KORVANEDIR) and its sequence database, one
BLAST database cache for a whole script, and readers of what a search writes."""
import gzip
import json
import os
import pty
import re
import shutil
import subprocess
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


def promod3_installed():
    return subprocess.run(["/usr/bin/python3", "-c", "import promod3"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0
