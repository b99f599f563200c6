"""The shared part of the tests of tools/korvane_report.py: paths of the fixture
tests/data/report/ (a trimmed query directory and the part of a library it needs), the
command line's run, readers of its pages and makers of the fixture's variants. Imported by
the report_*_test.py scripts beside it.
"""
import html
import json
import os
import re
import shutil
import subprocess

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
REPORT = os.path.join(REPO, "tools", "korvane_report.py")
DATA = os.path.join(REPO, "tests", "data", "report")
FIXTURE = os.path.join(DATA, "d1cih")
LIBRARY = os.path.join(DATA, "library")
BLOSUM62 = "/usr/share/ncbi/data/BLOSUM62"      # ncbi-blast+, installed for korvane-search
CHROMIUM = "/usr/bin/chromium"
CONTROL = re.compile(r"[\x00-\x08\x0b-\x1f\x7f-\x9f]")


def run_report(args):
    p = subprocess.run(["/usr/bin/python3", REPORT] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       universal_newlines=True)
    return p.returncode, p.stdout, p.stderr


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def write(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def json_block(page, element_id):
    m = re.search(r'<script type="application/json" id="%s">(.*?)</script>' % element_id, page, re.S)
    assert m, "no JSON block %s" % element_id
    return json.loads(m.group(1))


def hit_bars(page):
    return re.findall(r'<rect class="hit-bar [^"]*" data-rank="([^"]*)"', page)


def fasta_rows(path):
    rows, current = [], None
    for line in read(path).splitlines():
        if line.startswith(">"):
            current = []
            rows.append(current)
        else:
            current.append(line.strip())
    return ["".join(r) for r in rows]


def blosum62():
    lines = [l.split() for l in read(BLOSUM62).splitlines() if l.strip() and not l.startswith("#")]
    return {(a, b): int(v) for row in lines[1:] for b, v in zip(lines[0], row[1:]) for a in row[:1]}


def reprof_classes(path):
    lines = [l.split("\t") for l in read(path).splitlines() if l and not l.startswith("#")]
    col = lines[0].index("PHEL")
    return "".join({"H": "H", "E": "E", "L": "C"}[w[col]] for w in lines[1:])


def pre_blocks(page, k):
    """The text lines of the alignment with hit K, as the page shows them."""
    m = re.search(r'id="aln-%d".*?<pre class="aln">(.*?)</pre>' % k, page, re.S)
    assert m, "no alignment %d" % k
    return html.unescape(re.sub(r"<[^>]+>", "", m.group(1))).split("\n")


def make_query_dir(parent, name="d1cih"):
    qdir = os.path.join(parent, name)
    shutil.copytree(FIXTURE, qdir)
    if name != "d1cih":
        for f in os.listdir(qdir):
            if f.startswith("d1cih."):
                os.rename(os.path.join(qdir, f), os.path.join(qdir, name + f[5:]))
    return qdir


def make_library(parent, with_coordinates=True):
    lib = os.path.join(parent, "library")
    shutil.copytree(LIBRARY, lib)
    if not with_coordinates:
        shutil.rmtree(os.path.join(lib, "TPLlib", "PDB"))
    return lib


def long_query(qdir):
    """A 10,000-residue query with three hits, one alignment of 10,100 columns and no model."""
    for f in os.listdir(qdir):
        os.remove(os.path.join(qdir, f))
    seq = ("ACDEFGHIKLMNPQRSTVWY" * 500)
    template = "GAVLIK" * 50
    lines = [seq[i:i + 60] for i in range(0, 10000, 60)]
    write(os.path.join(qdir, "d1cih.fasta"), ">d1cih long\n" + "\n".join(lines) + "\n")
    header = "rank template prob evalue z score pairs ident qrange trange qlen tlen qcov description"
    table = [header, "1 d1yeb 91.0 1.00e-10 30.00 -900.0 300 10.0 5001-5200 1-300 10000 300 2.0 first",
             "2 d1m60aA 40.0 1.00e+00 3.00 -100.0 20 5.0 1-20 5-24 10000 104 0.2 second",
             "3 other 1.0 1.00e+02 -1.00 -10.0 10 0.0 9990-10000 1-10 10000 10 0.1 third"]
    write(os.path.join(qdir, "d1cih.hits"), "\n".join(table) + "\n")
    qrow = seq + "-" * 100
    trow = "-" * 5000 + template[:200] + "-" * 4800 + template[200:]
    write(os.path.join(qdir, "alignment_1.fasta"),
          ">d1cih query\n%s\n>d1yeb first probability 91.0%%\n%s\n" % (qrow, trow))


def set_hits_line(qdir, rank, description):
    path = os.path.join(qdir, "d1cih.hits")
    lines = read(path).split("\n")         # descriptions may hold what splitlines() takes as line ends
    w = lines[rank].split(" ")
    start = len(" ".join(w[:[k for k, x in enumerate(w) if x][13]]))
    lines[rank] = lines[rank][:start] + " " + description
    write(path, "\n".join(lines))


def remove(qdir, *names):
    for n in names:
        os.remove(os.path.join(qdir, n))
