#!/usr/bin/python3
"""Tests of tools/korvane_report.py: the report pages of korvane-search's query directories,
made by its command line from the fixture tests/data/report/ and variants of it, read back.

    report_pages_test.py [TestClass ...]
"""
import gzip
import html
import os
import re
import shutil
import sys
import tempfile
import unittest

from report_support import (CONTROL, FIXTURE, LIBRARY, REPO, blosum62, fasta_rows, hit_bars, json_block,
    long_query, make_library, make_query_dir, pre_blocks, read, remove, reprof_classes, run_report,
    set_hits_line, write)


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


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:], verbosity=2)
