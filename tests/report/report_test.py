#!/usr/bin/python3
"""Tests of tools/korvane_report.py: the report pages of korvane-search's query directories,
made by its command line from the fixture tests/data/report/ (a trimmed query directory and the
part of a library it needs) and variants of it, read back, and loaded in headless Chromium.

    report_test.py [TestClass ...]
"""
import gzip
import html
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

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


class QueryPages(unittest.TestCase):
    """The page of a query directory, read back from the file the command line writes."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="korvane-report-")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def page_of(self, qdir, library=LIBRARY):
        code, out, err = run_report(["--library", library, qdir])
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(out, os.path.join(qdir, "report.html") + "\n")
        page = read(os.path.join(qdir, "report.html"))
        self.assertIsNone(CONTROL.search(page), "a control character in the page")
        return page, json_block(page, "korvane-data"), json_block(page, "korvane-structures")

    def test_the_example_page_shows_its_hits_alignments_and_model(self):
        qdir = make_query_dir(self.tmp)
        page, data, models = self.page_of(qdir)
        table = [l.split(None, 13) for l in read(os.path.join(FIXTURE, "d1cih.hits")).splitlines()[1:]]
        self.assertEqual([(h["rank"], h["template"], h["prob"], h["evalue"], h["qrange"], h["description"])
                          for h in data["hits"]], [(w[0], w[1], w[2], w[3], w[8], w[13]) for w in table])
        self.assertEqual((data["query"], data["length"], data["hit_count"], data["confident_count"]),
                         ("d1cih", 108, 12, 3))
        self.assertIn("<h1>korvane fold recognition: d1cih</h1>", page)
        self.assertIn("108 residues &middot; 12 templates &middot; 3 confident hits (probability &ge; 90%)", page)
        # The map: the 3 hits of 50% or more, filled up to 10, one bar each at its query range.
        self.assertEqual(hit_bars(page), [str(k) for k in range(1, 11)])
        self.assertEqual([r["qrange"] for r in data["map"][:3]], [[1, 108], [6, 108], [6, 108]])
        self.assertEqual(len(re.findall(r'<rect class="hit-bar p90"', page)), 3)
        self.assertIn("<title>d1yeb: probability 97.6%, E-value 2.40e-23, query 1-108, template 1-108 (of 108), "
                      "cytochrome c</title>", page)
        # The table: every hit, sortable.
        self.assertEqual(page.count("<tr><td"), 12)
        self.assertIn('id="hit-table"', page)
        # Alignments 1-3 with their templates' secondary structure where the library has it.
        self.assertEqual([(a["k"], a["template"], a["columns"], a["template_ss_kind"]) for a in data["alignments"]],
                         [(1, "d1yeb", 108, "observed"), (2, "d1m60aA", 109, "observed"), (3, "d1lfmaA", 108, None)])
        self.assertEqual(data["query_ss_source"], "reprof")
        # The 3D view: model 1 over the template's coordinates, both inlined, and the viewer.
        self.assertEqual(list(models), ["1"])
        self.assertEqual(models["1"]["template"], "d1yeb")
        atoms = [l[:54] for l in read(os.path.join(FIXTURE, "model_1.pdb")).splitlines() if l.startswith("ATOM")]
        self.assertEqual([l for l in models["1"]["model"].splitlines() if l.startswith("ATOM")], atoms)
        with gzip.open(os.path.join(LIBRARY, "TPLlib", "PDB", "d1yeb.pdb.gz"), "rt") as f:
            backbone = [l[:54] for l in f
                        if l.startswith("ATOM") and l[12:16].strip() in ("N", "CA", "C", "O", "CB")]
        self.assertEqual([l for l in models["1"]["template_atoms"].splitlines() if l.startswith("ATOM")], backbone)
        self.assertEqual(data["models"], [{"k": 1, "template": "d1yeb", "template_coordinates": True}])
        self.assertIn('<div id="viewer" data-viewer="pending">', page)
        with open(os.path.join(REPO, "tools", "vendor", "3Dmol-min.js"), encoding="utf-8") as f:
            self.assertIn(f.read()[-2000:], page)

    def test_the_page_asks_for_nothing_outside_itself(self):
        page, _, _ = self.page_of(make_query_dir(self.tmp))
        self.assertEqual(re.findall(r"<(?:link|img|iframe|object|embed)\b", page), [])
        self.assertEqual(re.findall(r'<script[^>]*\bsrc=', page), [])
        self.assertEqual(sorted(set(re.findall(r'\bhref="(?!#)([^"]*)', page))), [])
        self.assertNotIn("@import", page)

    def test_alignment_lines_number_match_and_lay_out_secondary_structure(self):
        qdir = make_query_dir(self.tmp)
        page, data, _ = self.page_of(qdir)
        score = blosum62()
        query_ss = reprof_classes(os.path.join(FIXTURE, "d1cih.reprof"))
        template_ss = {"d1yeb": read(os.path.join(LIBRARY, "TPLlib/INPUT/all/d1yeb.inp")).splitlines()[49],
                       "d1m60aA": read(os.path.join(LIBRARY, "TPLlib/INPUT/all/d1m60aA.inp")).splitlines()[49]}
        row = re.compile(r"^(\S+) +(\d*) (?P<seq>[A-Z-]+)(?: (\d+))?$")
        for k in (1, 2, 3):
            qrow, trow = fasta_rows(os.path.join(FIXTURE, "alignment_%d.fasta" % k))
            template = data["alignments"][k - 1]["template"]
            lines = [l for l in pre_blocks(page, k) if l.strip()]
            per_block = 5 if template in template_ss else 4
            self.assertEqual(len(lines), per_block * ((len(qrow) + 59) // 60))
            done = 0
            for b in range(0, len(lines), per_block):
                ssq, q, match, t = lines[b:b + 4]
                mq, mt = row.match(q), row.match(t)
                self.assertEqual((mq.group(1), mt.group(1)), ("d1cih", template))
                cols = slice(done, done + len(mq.group("seq")))
                self.assertEqual((mq.group("seq"), mt.group("seq")), (qrow[cols], trow[cols]))
                for label, m, full in (("query", mq, qrow), ("template", mt, trow)):
                    before, upto = len(full[:done].replace("-", "")), len(full[:cols.stop].replace("-", ""))
                    want = (str(before + 1), str(upto)) if upto > before else ("", None)
                    self.assertEqual((m.group(2), m.group(4)), want,
                                     "%s numbers, hit %d, column %d" % (label, k, done))
                at = mq.start("seq")
                expected = "".join("|" if a == b and a != "-" else
                                   "+" if "-" not in (a, b) and score[(a, b)] > 0 else " "
                                   for a, b in zip(qrow[cols], trow[cols]))
                self.assertEqual(match[at:].ljust(len(expected)), expected)
                self.assertEqual(ssq[:7], "ss_pred")
                self.assertEqual(ssq[at:], self.laid_out(qrow, cols, query_ss))
                if per_block == 5:
                    self.assertEqual(lines[b + 4][:7], "ss_dssp")
                    self.assertEqual(lines[b + 4][at:],
                                     self.laid_out(trow, cols, template_ss[template]).replace("-", "."))
                done = cols.stop
            self.assertEqual(done, len(qrow))

    @staticmethod
    def laid_out(row, cols, ss):
        index = len(row[:cols.start].replace("-", ""))
        out = []
        for c in row[cols]:
            out.append(" " if c == "-" else ss[index])
            index += c != "-"
        return "".join(out)

    def test_text_from_files_is_escaped_and_control_characters_dropped(self):
        qdir = make_query_dir(self.tmp)
        set_hits_line(qdir, 1, '<script>alert("x")</script> & \x07bell\x1b[31m')
        set_hits_line(qdir, 4, "</title><b>bold</b>")
        path = os.path.join(qdir, "alignment_2.fasta")
        write(path, read(path).replace("-----GDVEKG", "-----<i>EKG"))
        page, data, _ = self.page_of(qdir)
        self.assertNotIn("<script>alert", page)
        self.assertNotIn("<b>bold</b>", page)
        self.assertIn("&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; &amp; bell[31m", page)
        self.assertIn("&lt;/title&gt;&lt;b&gt;bold&lt;/b&gt;", page)
        self.assertEqual(data["hits"][0]["description"], '<script>alert("x")</script> & bell[31m')
        self.assertNotIn("<i>", page)
        self.assertTrue(data["alignments"][1]["template_row"].startswith("-----XIXEKG"))
        self.assertEqual(len(hit_bars(page)), 10)

    def test_line_separators_in_descriptions_forge_no_hits(self):
        # Text shaped like hit lines after a separator that some line splitters take as a line
        # end; the second with a rank of a digit that is not 0-9.
        forged = "   5 forged        99.9  1.00e-99   99.00    -999.0   108 100.0       1-108       1-108   108   108 100.0 x"
        separators = ("\u2028", "\u2029", "\x85", "\x0c", "\x0b", "\x1c", "\r")
        qdir = make_query_dir(self.tmp)
        for rank, separator in enumerate(separators, start=1):
            set_hits_line(qdir, rank, "cytochrome c" + separator + forged.replace("   5", "   \u00b2" if rank == 2 else "   5"))
        for k in (1, 2, 3):
            path = os.path.join(qdir, "alignment_%d.fasta" % k)
            lines = read(path).split("\n")
            lines[3] = lines[3] + separators[k - 1] + "ACDEF"       # the template's title
            write(path, "\n".join(lines))
        page, data, _ = self.page_of(qdir)
        self.assertEqual((data["hit_count"], data["confident_count"]), (12, 3))
        self.assertEqual([h["rank"] for h in data["hits"]], [str(k) for k in range(1, 13)])
        self.assertNotIn("forged<", page.replace("forged  ", ""))
        self.assertEqual(hit_bars(page), [str(k) for k in range(1, 11)])
        self.assertIn("12 templates &middot; 3 confident hits", page)
        shown = [h["description"] for h in data["hits"][:len(separators)]]
        self.assertEqual(shown[0], "cytochrome c " + forged)        # the separators as blanks
        self.assertEqual(shown[2], "cytochrome c" + forged)         # control characters dropped
        self.assertEqual([(a["k"], a["columns"]) for a in data["alignments"]], [(1, 108), (2, 109), (3, 108)])

    def test_a_classified_library_shows_each_templates_sccs_and_fold(self):
        header = "# name\tdescription\tsccs\tclass\tfold\tsuperfamily"
        names = "\tfold name\tsuperfamily name\tfamily name"
        rows = {"d1yeb": "d1yeb\tcytochrome c\ta.3.1.1\ta\ta.3\ta.3.1",
                "d1m60aA": "d1m60aA\tcytochrome c\ta.3.1.2\ta\ta.3\ta.3.1"}
        cases = [  # (sources.tsv, the columns added, the table's first cells, the first alignment's heading)
            ("\n".join([header + names, rows["d1yeb"] + "\tCytochrome c\u2028<b>x</b>\tCytochrome c\tmono-domain",
                        rows["d1m60aA"] + "\t-\t-\t-"]),
             ["sccs", "fold_name"], '<td class="text">a.3.1.1</td><td class="text">Cytochrome c &lt;b&gt;x&lt;/b&gt;</td>',
             "<b>Hit 1: d1yeb</b> &mdash; a.3.1.1 Cytochrome c &lt;b&gt;x&lt;/b&gt;: cytochrome c<br>"),
            ("\n".join([header, rows["d1yeb"], rows["d1m60aA"]]), ["sccs"], '<td class="text">a.3.1.1</td><td class',
             "<b>Hit 1: d1yeb</b> &mdash; a.3.1.1: cytochrome c<br>"),
        ]
        version = "# korvane-databases 1.0: what this library was built from\nset\tscope-40\ntitle\tSCOPe 2.08 domains\n" \
                  "source\tSCOPe https://scop.berkeley.edu\nrelease\t2.08\n"
        for k, (table, added, cells, heading) in enumerate(cases):
            with self.subTest(added=added):
                folder = tempfile.mkdtemp(dir=self.tmp)
                lib = make_library(folder)
                write(os.path.join(lib, "TPLlib", "sources.tsv"), table + "\n")
                write(os.path.join(lib, "TPLlib", "VERSION"), version)
                page, data, _ = self.page_of(make_query_dir(folder), lib)
                self.assertEqual(data["columns"][-1 - len(added):], added + ["description"])
                self.assertEqual([h["sccs"] for h in data["hits"][:4]], ["a.3.1.1", "a.3.1.2", "-", "-"])
                self.assertIn(cells, page)
                self.assertIn(heading, page)
                self.assertIn("library scope-40 (SCOPe https://scop.berkeley.edu, release 2.08): %s</div>" % lib, page)
                self.assertEqual(data["library_release"]["release"], "2.08")
        # A library without a classification or a VERSION file shows nothing of them.
        page, data, _ = self.page_of(make_query_dir(tempfile.mkdtemp(dir=self.tmp)))
        self.assertNotIn("sccs", data["columns"])
        self.assertNotIn("library_release", data)
        self.assertIn(" &middot; library %s</div>" % LIBRARY, page)

    def test_the_confident_threshold_is_the_librarys(self):
        qdir = make_query_dir(self.tmp)
        lib = make_library(self.tmp)
        params = os.path.join(lib, "data", "confidence.params")
        lines = read(params).split("\n")
        at = lines.index("confident 0.9")
        cases = [  # (the confident line, or None for no file; the threshold shown; the confident hits)
            ("confident 0.95", "95", 2),
            ("confident 0x1.8p-1", "75", 3),         # strtod's hexadecimal, as the core reads it
            ("confident  9.5e-1\r", "95", 2),
            ("", "90", 3),                            # no confident line: the page's default
            ("confident 1.5", "90", 3),               # no probability
            (None, "90", 3),
        ]
        for line, shown, count in cases:
            with self.subTest(line=line):
                if line is None:
                    os.remove(params)
                else:
                    write(params, "\n".join(lines[:at] + [line] + lines[at + 1:]))
                page, data, _ = self.page_of(qdir, lib)
                self.assertEqual((data["confident"], data["confident_count"]), (float(shown), count))
                self.assertIn("%d confident hit%s (probability &ge; %s%%)" % (count, "" if count == 1 else "s", shown),
                              page)

    def test_columns_a_hit_table_adds_are_shown(self):
        for quality in (["  95.0  0.85  0.07"] + ["  12.5  0.31  0.12"] * 11, ["     -     -     -"] * 12):
            with self.subTest(quality=quality[0]):
                qdir = make_query_dir(tempfile.mkdtemp(dir=self.tmp))
                path = os.path.join(qdir, "d1cih.hits")
                lines = read(path).splitlines()
                at = lines[0].index(" description")
                lines[0] = lines[0][:at] + " tprob exptm  tmsd" + lines[0][at:]
                at = len(lines[1].split(" cytochrome")[0])
                lines[1:] = [l[:at] + q + l[at:] for l, q in zip(lines[1:], quality)]
                write(path, "\n".join(lines) + "\n")
                page, data, _ = self.page_of(qdir)
                self.assertEqual(data["columns"][-4:], ["tprob", "exptm", "tmsd", "description"])
                self.assertEqual([(h["tprob"], h["exptm"], h["description"]) for h in data["hits"][:2]],
                                 [tuple(quality[0].split()[:2]) + ("cytochrome c",),
                                  tuple(quality[1].split()[:2]) + ("cytochrome c",)])
                self.assertIn('<th class="num" title="expected TM-score of a model on this template">Exp. TM</th>'
                              '<th class="num" title="spread of that TM-score">TM sd</th><th class="text"', page)
                self.assertIn("<td class=\"num\">%s</td><td class=\"num\">%s</td><td class=\"text desc\">cytochrome c"
                              % tuple(quality[0].split()[1:]), page)
                tm = ", expected TM-score 0.85" if quality[0].split()[1] != "-" else ""
                self.assertIn("<title>d1yeb: probability 97.6%%, E-value 2.40e-23%s, query 1-108" % tm, page)

    def test_odd_or_missing_inputs_still_give_a_page(self):
        def no_table(q):
            remove(q, "d1cih.hits")

        def header_only(q):
            write(os.path.join(q, "d1cih.hits"), read(os.path.join(q, "d1cih.hits")).splitlines(True)[0])

        def garbage_table(q):
            with open(os.path.join(q, "d1cih.hits"), "wb") as f:
                f.write(bytes(range(256)) * 4)

        def nothing_but_hits(q):
            remove(q, "d1cih.fasta", "d1cih.reprof", "model_1.pdb", "alignment_1.fasta", "alignment_2.fasta",
                   "alignment_3.fasta")

        def empty_alignment(q):
            write(os.path.join(q, "alignment_1.fasta"), ">d1cih query\n>d1yeb cytochrome c probability 97.6%\n")

        def unpaired_alignment(q):
            write(os.path.join(q, "alignment_2.fasta"), ">d1cih query\nTEFK\n")

        def model_without_atoms(q):
            write(os.path.join(q, "model_1.pdb"), "REMARK   1 NOTHING\nEND\n")

        def short_reprof(q):
            path = os.path.join(q, "d1cih.reprof")
            write(path, "\n".join(read(path).splitlines()[:30]) + "\n")

        def unranged_hit(q):
            path = os.path.join(q, "d1cih.hits")
            write(path, read(path).replace("       1-106       5-109", "           -           -"))

        def template_named_as_a_path(q):
            path = os.path.join(q, "alignment_1.fasta")
            write(path, read(path).replace(">d1yeb ", ">../all/d1yeb "))

        def empty_dir(q):
            for f in os.listdir(q):
                os.remove(os.path.join(q, f))

        cases = [  # name, change, library with coordinates, expectations on the page's data
            ("no hit table", no_table, True,
             dict(hit_count=0, bars=0, alignments=3, models=1, note="no hit table (d1cih.hits)")),
            ("header line only", header_only, True, dict(hit_count=0, bars=0, alignments=3, models=1)),
            ("binary hit table", garbage_table, True,
             dict(hit_count=0, bars=0, note="the hit table d1cih.hits has no header line naming its columns")),
            ("hits only", nothing_but_hits, True, dict(hit_count=12, bars=10, alignments=0, models=0, length=108,
                                                         query_ss_source=None)),
            ("empty alignment", empty_alignment, True, dict(bars=10, columns=[0, 109, 108], text="Empty alignment.")),
            ("one-row alignment", unpaired_alignment, True,
             dict(columns=[108, 0, 108], note="alignment_2.fasta is not an alignment of two rows")),
            ("model without atoms", model_without_atoms, True, dict(models=0, note="model_1.pdb holds no atoms")),
            ("reprof of another length", short_reprof, True,
             dict(query_ss_source=None,
                  note="d1cih.reprof has 12 residues, the query 108: its prediction is not shown")),
            ("hit without a range", unranged_hit, True, dict(bars=9, text="no aligned residues")),
            ("template without coordinates", None, False, dict(models=1, template_coordinates=False, bars=10)),
            ("template named as a path", template_named_as_a_path, True,
             dict(ss_kinds=[None, "observed", None], models=1, template_coordinates=False)),
            ("empty directory", empty_dir, True, dict(hit_count=0, bars=0, alignments=0, models=0, length=None)),
            ("10,000 residues", long_query, True, dict(hit_count=3, bars=3, length=10000, columns=[10100], models=0)),
        ]
        for name, change, coordinates, want in cases:
            with self.subTest(name):
                parent = tempfile.mkdtemp(dir=self.tmp)
                qdir = make_query_dir(parent)
                if change:
                    change(qdir)
                page, data, models = self.page_of(qdir, make_library(parent, coordinates))
                got = {"hit_count": data["hit_count"], "bars": len(hit_bars(page)),
                       "alignments": len(data["alignments"]), "models": len(models), "length": data["length"],
                       "query_ss_source": data["query_ss_source"],
                       "columns": [a["columns"] for a in data["alignments"]],
                       "ss_kinds": [a["template_ss_kind"] for a in data["alignments"]],
                       "template_coordinates": [m["template_coordinates"] for m in data["models"]][:1] == [True]}
                for key, value in want.items():
                    if key == "note":
                        self.assertIn(value, data["notes"])
                        self.assertIn(html.escape(value, quote=True), page)
                    elif key == "text":
                        self.assertIn(value, page)
                    else:
                        self.assertEqual(got[key], value, key)
                if name == "10,000 residues":
                    width = float(re.search(r'<svg id="hit-map"[^>]* width="(\d+)"', page).group(1))
                    for x, w in re.findall(r'class="hit-bar[^>]* x="([0-9.]+)" y="\d+" width="([0-9.]+)"', page):
                        self.assertLessEqual(float(x) + float(w), width)
                    self.assertLess(len(page), 1 << 20)

    def test_reruns_write_the_same_bytes_and_the_index_lists_every_query(self):
        first, second = make_query_dir(self.tmp), make_query_dir(self.tmp, "q2&<b>")
        remove(second, "model_1.pdb")
        code, out, err = run_report(["--library", LIBRARY, "--index", self.tmp])
        self.assertEqual((code, err), (0, ""))
        pages = [os.path.join(first, "report.html"), os.path.join(second, "report.html"),
                 os.path.join(self.tmp, "index.html")]
        self.assertEqual(out.splitlines(), pages)
        before = [read(p) for p in pages]
        self.assertEqual(run_report(["--library", LIBRARY, "--index", self.tmp, second, first])[0], 0)
        self.assertEqual([read(p) for p in pages[:2]], before[:2])
        self.assertNotEqual(read(pages[2]), before[2])          # the order given
        self.assertEqual(run_report(["--library", LIBRARY, "--index", self.tmp])[0], 0)
        self.assertEqual([read(p) for p in pages], before)
        index = before[2]
        data = json_block(index, "korvane-data")
        self.assertEqual(data["queries"], [
            {"query": "d1cih", "report": "d1cih/report.html", "length": 108, "hits": 12, "confident": 3,
             "best": "d1yeb"},
            {"query": "q2&<b>", "report": "q2&<b>/report.html", "length": 108, "hits": 12, "confident": 3,
             "best": "d1yeb"}])
        self.assertIn('<a href="d1cih/report.html">d1cih</a>', index)
        self.assertIn('<a href="q2%26%3Cb%3E/report.html">q2&amp;&lt;b&gt;</a>', index)
        self.assertNotIn("3Dmol", index)
        self.assertNotIn("<b>", index)
        # The page without a model has no viewer script either.
        self.assertNotIn("$3Dmol=", before[1][:before[1].index('id="korvane-structures"')])
        self.assertEqual(json_block(before[1], "korvane-structures"), {})

    def test_command_line_refusals(self):
        blocked = make_query_dir(self.tmp)
        os.mkdir(os.path.join(blocked, "report.html"))
        for args, message in (([], "usage: korvane_report.py [--library DIR] [--index OUTDIR] QUERYDIR...\n"),
                              (["--library"], "korvane_report: option --library needs a directory\n"),
                              ([os.path.join(self.tmp, "none")],
                               "korvane_report: %s is not a directory\n" % os.path.join(self.tmp, "none")),
                              (["--index", os.path.join(self.tmp, "none")],
                               "korvane_report: No such file or directory: %s\n" % os.path.join(self.tmp, "none")),
                              (["--library", LIBRARY, blocked],
                               "korvane_report: Is a directory: %s\n" % os.path.join(blocked, "report.html"))):
            with self.subTest(args=args):
                self.assertEqual(run_report(args), (1, "", message))
        self.assertEqual(sorted(os.listdir(blocked)), sorted(os.listdir(FIXTURE) + ["report.html"]))
        code, out, err = run_report(["--help"])
        self.assertEqual((code, err), (0, ""))
        self.assertTrue(out.startswith("usage: korvane_report.py [--library DIR] QUERYDIR...\n"), out)


# ---------------------------------------------------------------- in a browser

def png_pixels(path):
    """(width, height, [row of (r, g, b)]) of an 8-bit RGB or RGBA PNG without interlace."""
    with open(path, "rb") as f:
        blob = f.read()
    assert blob[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, chunks, idat = 8, {}, b""
    while pos < len(blob):
        length, kind = struct.unpack(">I4s", blob[pos:pos + 8])
        body = blob[pos + 8:pos + 8 + length]
        if kind == b"IDAT":
            idat += body
        else:
            chunks[kind] = body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", chunks[b"IHDR"])
    assert depth == 8 and colour in (2, 6) and interlace == 0, "unexpected PNG layout"
    bpp = 3 if colour == 2 else 4
    raw, stride, rows, prev = zlib.decompress(idat), width * bpp, [], bytearray(width * bpp)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b, c = prev[i], prev[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[x:x + 3]) for x in range(0, stride, bpp)])
        prev = line
    return width, height, rows


def page_requests(netlog):
    """URLs that the page asked for (the browser's own requests, initiated by no origin, aside)."""
    with open(netlog) as f:
        log = json.load(f)
    start = log["constants"]["logEventTypes"]["URL_REQUEST_START_JOB"]
    return [e["params"].get("url") for e in log["events"] if e["type"] == start
            and e.get("params", {}).get("initiator", "not an origin") != "not an origin"]


def chromium(url, *extra):
    """Headless Chromium on a page, every network request failing; returns standard output."""
    profile = tempfile.mkdtemp(prefix="korvane-chromium-")
    try:
        cmd = [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
               "--disable-background-networking", "--disable-component-update", "--disable-sync",
               "--user-data-dir=" + profile, "--proxy-server=127.0.0.1:9", "--host-resolver-rules=MAP * ~NOTFOUND",
               "--enable-unsafe-swiftshader", "--use-angle=swiftshader", "--hide-scrollbars",
               "--virtual-time-budget=5000"] + list(extra) + [url]
        p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, universal_newlines=True,
                           timeout=120)
        return p.returncode, p.stdout
    finally:
        shutil.rmtree(profile, ignore_errors=True)


@unittest.skipUnless(os.access(CHROMIUM, os.X_OK), "chromium is not installed (dev/install-dev-deps)")
class Browser(unittest.TestCase):
    """The fixture's pages loaded from file: URLs with the network unavailable."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="korvane-report-browser-")
        cls.qdir = make_query_dir(cls.tmp)
        code, _, err = run_report(["--library", LIBRARY, "--index", cls.tmp])
        assert code == 0, err
        cls.url = "file://" + os.path.join(cls.qdir, "report.html")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_the_page_draws_its_map_table_and_3d_view(self):
        netlog = os.path.join(self.tmp, "net.json")
        code, dom = chromium(self.url, "--dump-dom", "--log-net-log=" + netlog)
        self.assertEqual(code, 0)
        self.assertEqual(page_requests(netlog), [])
        self.assertEqual(hit_bars(dom), [str(k) for k in range(1, 11)])
        data = json_block(dom, "korvane-data")
        self.assertEqual([h["template"] for h in data["hits"][:3]], ["d1yeb", "d1m60aA", "d1lfmaA"])
        state = re.search(r'<div id="viewer" [^>]*data-viewer="([^"]*)"', dom).group(1)
        self.assertIn(state, ("ready", "no-webgl"))
        if state == "ready":
            self.assertIn("<canvas", dom)
            self.assertIn("Model 1 of the query (rainbow, N- to C-terminus) on template d1yeb", dom)
        else:
            sys.stderr.write("report test: this chromium has no WebGL; the viewer says so: %s\n"
                             % re.search(r'<div id="viewer-msg">([^<]*)', dom).group(1))
        shot = os.path.join(self.tmp, "page.png")
        code, _ = chromium(self.url, "--screenshot=" + shot, "--window-size=1200,900")
        self.assertEqual(code, 0)
        width, height, rows = png_pixels(shot)
        self.assertEqual((width, height), (1200, 900))
        inked = sum(1 for r in rows for px in r if min(px) < 230)
        red = sum(1 for r in rows for (cr, cg, cb) in r if cr > 190 and cg < 80 and cb < 80)
        self.assertGreater(inked, width * height // 20)     # header, map, table: far from blank
        self.assertGreater(red, 2000)                       # the three confident bars of the map

    def test_without_webgl_the_viewer_says_so_and_headers_sort_the_table(self):
        # A copy of the page that clicks the probability header twice and notes the order of the rows.
        page = read(os.path.join(self.qdir, "report.html"))
        clicks = ('<script>var th=document.querySelectorAll("#hit-table th")[2], order=[];'
                  'function note(){order.push(Array.prototype.map.call('
                  'document.querySelectorAll("#hit-table tbody tr"),'
                  'function(r){return r.cells[1].textContent;}).join(" "));}'
                  'th.click();note();th.click();note();document.body.setAttribute("data-order",order.join("|"));'
                  '</script></body>')
        sorted_page = os.path.join(self.qdir, "sorted.html")
        write(sorted_page, page.replace("</body>", clicks))
        code, dom = chromium("file://" + sorted_page, "--dump-dom", "--disable-3d-apis")
        self.assertEqual(code, 0)
        table = [l.split(None, 13) for l in read(os.path.join(FIXTURE, "d1cih.hits")).splitlines()[1:]]
        up = [w[1] for w in sorted(table, key=lambda w: (float(w[2]), int(w[0])))]
        down = [w[1] for w in sorted(table, key=lambda w: (-float(w[2]), int(w[0])))]
        self.assertIn('data-order="%s|%s"' % (" ".join(up), " ".join(down)), dom)
        self.assertIn('<div id="viewer" data-viewer="no-webgl"><div id="viewer-msg">3D view unavailable: this browser '
                      'offers no WebGL. The models are the files model_K.pdb.</div>', dom)
        self.assertEqual(len(hit_bars(dom)), 10)

    def test_the_index_page_lists_and_sorts(self):
        code, dom = chromium("file://" + os.path.join(self.tmp, "index.html"), "--dump-dom")
        self.assertEqual(code, 0)
        self.assertEqual(json_block(dom, "korvane-data")["queries"][0]["best"], "d1yeb")
        self.assertIn('<a href="d1cih/report.html">d1cih</a>', dom)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:], verbosity=2)
