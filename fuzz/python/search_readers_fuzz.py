#!/usr/bin/python3
"""Fuzzes the readers of korvane-search (the package korvane.search) with inputs mutated
from real seed files.

    PYTHONPATH=python fuzz/python/search_readers_fuzz.py [--seed S] [--inputs N] [--seconds T] [--keep DIR] [--replay] [HARNESS ...]

Harnesses (default: all):
  fasta        the query input as FASTA (read_queries), plain or gzipped
  pdb, cif     the query input as a PDB or mmCIF file, plain or gzipped, with and without --chain
  confidence   data/confidence.params (read_confident)
  hits         a hit table (read_hits) and the summary lines made of it
  alignment    the scan's alignments file (read_alignments, the local path, the whole rows)
  inp          a template's .inp file (inp_sequence)
  coordinates  a template's TPLlib/PDB/<name>.pdb.gz (template_coordinates) and the model made on it
  report       a query directory's hit table and alignment files, made into report.html and
               index.html (korvane.report): JSON blocks that parse, no control characters, no
               more hits than the table has lines, no markup of the files
  hitsjson     a hit table made into hits.json and hits.tsv: JSON as the standard has it (no
               NaN, Infinity), one hits.tsv line of all its columns per hit
  model        a hit table's names and descriptions in the model files (korvane.model): an
               mmCIF file that gemmi reads with the remark of the PDB file, lines of 80 columns
  library      a library's TPLlib/sources.tsv (its classification) or TPLlib/VERSION, read by
               korvane-search and shown by the report (checked as for report)

Seeds: tests/data/search (and its seeds/); of the bundled data (share/korvane/):
examples/queries, a few TPLlib files, data/. An input passes when it is read or refused
with the package's Refusal (one clear message); any other exception is a finding, written
to --keep (default build-fuzz/findings/search/<harness>/) with its traceback, and the exit
status is then 1. --replay runs the kept
findings of tests/data/search/fuzz/<harness>/ instead of fuzzing. Each harness ends with the
line "search <harness>: N inputs, T s, F findings". PYTHONPATH names the package fuzzed (python/
of the source tree, or another copy of it).
"""

import argparse
import gzip
import hashlib
import json
import os
import random
import re
import shutil
import sys
import tempfile
import time
import traceback

from korvane.model import build as KM
from korvane.model import metadata as KMeta
from korvane.report import pages as KR
from korvane.report import reading as KRead
from korvane.common import errors, files, library, params
from korvane.common.residues import STANDARD, THREE_TO_ONE
from korvane.common.text import UNSHOWABLE
from korvane.search import alignments, models, queries, tables
from korvane.search.queries import Query
from korvane.search.setup import Search

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUNDLED = "share/korvane/"   # the bundled installation data, below REPO
DATA = os.path.join(REPO, "tests", "data", "search")
FINDINGS = os.path.join(DATA, "fuzz")


def contents(*paths):
    out = []
    for rel in paths:
        path = os.path.join(REPO, rel)
        if not os.path.isfile(path):        # a seed of another part of the tree that went away
            continue
        with open(path, "rb") as f:
            data = f.read()
        out.append(gzip.decompress(data) if path.endswith(".gz") else data)
    return out


def listed(folder, suffix, count=None):
    names = sorted(n for n in os.listdir(os.path.join(REPO, folder)) if n.endswith(suffix))
    if count:
        names = names[::max(1, len(names) // count)][:count]
    return [os.path.join(folder, n) for n in names]


def seeds_of(harness):
    smallest_pdb = sorted(listed(BUNDLED + "TPLlib/PDB", ".pdb.gz"),
                         key=lambda p: os.path.getsize(os.path.join(REPO, p)))[:3]
    smallest_inp = sorted(listed(BUNDLED + "TPLlib/INPUT/all", ".inp"),
                         key=lambda p: os.path.getsize(os.path.join(REPO, p)))[:3]
    table = {
        "fasta": listed("tests/data/search", ".fasta") + ["tests/data/report/d1cih/alignment_1.fasta"],
        "pdb": ["tests/data/search/two_chains.pdb"] + smallest_pdb + listed(BUNDLED + "examples/queries/PDB", ".gz")[:1],
        "cif": ["tests/data/search/two_chains.cif"],
        "confidence": [BUNDLED + "data/confidence.params"],
        "hits": ["tests/data/search/seeds/d1cih.hits"],
        "alignment": ["tests/data/search/seeds/top.aln"],
        "inp": smallest_inp + [BUNDLED + "examples/queries/d1cih.inp"],
        "coordinates": smallest_pdb,
        "report": ["tests/data/report/d1cih/d1cih.hits", "tests/data/report/d1cih/alignment_1.fasta",
                   "tests/data/report/d1cih/alignment_3.fasta"],
        "hitsjson": ["tests/data/search/seeds/d1cih.hits"] + listed("tests/data/search/fuzz/hits", ".hits"),
        "model": ["tests/data/search/seeds/d1cih.hits"],
        "library": ["tests/data/search/seeds/sources.tsv", "tests/data/search/seeds/VERSION"],
    }
    return [s for s in contents(*table[harness]) if s is not None]


# ---------------------------------------------------------------- mutations

TOKENS = [b"\n", b"\r\n", b"\r", b"\f", b"\v", b"\x00", b"\t", b" ", b"\xc2\x85", b"\xe2\x80\xa8", b"\x1b[31m",
          b"\xff", b"\x9b", b"'", b'"', b"#", b">", b"> ", b";", b"*", b"-", b"_", b".", b"?", b"\\", b"0", b"9",
          b"-1", b"nan", b"inf", b"1e400", b"0x1p-3", b"99999999999999999999", b"1_0", b"\xd9\xa3",
          b"loop_\n", b"_atom_site.", b"_atom_site.label_seq_id\n", b"data_x\n", b"ATOM  ", b"HETATM", b"ENDMDL",
          b"MODEL ", b" CA ", b"MSE", b"v2.0", b"format 1\n", b"confident ", b"description", b"prob", b"rank",
          b"template", b"0" * 64 + b"  ", b"\\" + b"0" * 64 + b"  a\\nb",
          # line separators of every kind, quotes and markup, for descriptions and titles
          b"\xe2\x80\xa9", b"\x1c", b"\x1d", b"\x1e", b"\x0b\x0c", b"\xc2\xb2", b"\xd9\xa3\xd9\xa4",
          b"\xe2\x80\xa8   5 forged 99.9 1e-99 50.0 -999.0 108 100.0 1-108 1-108 108 108 100.0 x",
          b"<script>alert(1)</script>", b"</script>", b"<!--", b"]]>", b"&amp;", b"&#x2028;", b"\\u2028",
          b"'\"", b"\";", b"\n;", b"\n;x ;", b";", b"nan", b"-nan", b"inf", b"Infinity", b"1e999"]


def mutate_once(data, rng, seeds):
    n = len(data)
    kind = rng.randrange(11)
    at = rng.randrange(n + 1)
    if kind == 0 and n:                                       # flip a bit
        i = rng.randrange(n)
        return data[:i] + bytes([data[i] ^ (1 << rng.randrange(8))]) + data[i + 1:]
    if kind == 1:                                             # insert a token
        return data[:at] + rng.choice(TOKENS) + data[at:]
    if kind == 2 and n:                                       # replace a byte by a token
        return data[:at] + rng.choice(TOKENS) + data[at + 1:]
    if kind == 3 and n:                                       # delete a range
        return data[:at] + data[at + rng.randrange(1, 40):]
    if kind == 4 and n:                                       # duplicate a range
        end = min(n, at + rng.randrange(1, 200))
        return data[:end] + data[at:end] * rng.randrange(1, 4) + data[end:]
    lines = data.split(b"\n")
    if kind == 5 and len(lines) > 1:                          # swap two lines
        i, j = rng.randrange(len(lines)), rng.randrange(len(lines))
        lines[i], lines[j] = lines[j], lines[i]
        return b"\n".join(lines)
    if kind == 6:                                             # delete or repeat a line
        i = rng.randrange(len(lines))
        lines[i:i + 1] = [] if rng.random() < 0.5 else [lines[i]] * rng.randrange(2, 5)
        return b"\n".join(lines)
    if kind == 7:                                             # cut the file short
        return data[:at]
    if kind == 8:                                             # splice in lines of another seed
        other = rng.choice(seeds).split(b"\n")
        i = rng.randrange(len(other))
        lines[rng.randrange(len(lines)):0] = other[i:i + rng.randrange(1, 6)]
        return b"\n".join(lines)
    if kind == 9:                                             # a number at its bounds
        digits = [k for k, c in enumerate(data) if 48 <= c <= 57]
        if digits:
            i = rng.choice(digits)
            return data[:i] + rng.choice([b"-", b"0", b"99999", b"-0.0", b"1e9", b""]) + data[i + 1:]
    if kind == 10 and n:                                      # change a column's width
        return data[:at] + b" " * rng.randrange(1, 9) + data[at:]
    return data + rng.choice(TOKENS)


SEPARATORS = [b"\xe2\x80\xa8", b"\xe2\x80\xa9", b"\xc2\x85", b"\x0c", b"\x0b", b"\x1c", b"\x1d", b"\x1e", b"\r",
              b"\x00", b"\t"]
PAYLOADS = [b"   5 forged        99.9  1.00e-99   99.00    -999.0   108 100.0       1-108       1-108   108   108 "
            b"100.0 forged", b"\xc2\xb2 forged 99.9 1e-99 9 -9 9 9 1-9 1-9 9 9 9 x", b"\xd9\xa3 x 50.0 1 1 1 1 1 1-1 1-1",
            b"<script>alert(1)</script>", b"</script><b>bold</b>", b"<!-- x -->", b"\"quoted\" 'single'", b"&amp; &lt;",
            b";semicolon", b"; ;", b"\\u2028", b"]]>", b"</title>"]
WORDS = [b"\xc2\xb2", b"\xd9\xa3", b"nan", b"-nan", b"inf", b"-inf", b"1e999", b"Infinity", b"1_0", b"0x10", b"-"]


def describe(data, rng):
    """A hit table's line given what a description or a name may hold: line separators of
    every kind followed by text shaped like a hit line, markup or quotes; or a field replaced
    by an odd number or a long name that begins with ';'."""
    lines = data.split(b"\n")
    i = rng.randrange(1, len(lines)) if len(lines) > 1 else 0
    if rng.random() < 0.6:
        lines[i] += b" " + rng.choice(SEPARATORS) + rng.choice(PAYLOADS)
    else:
        words = lines[i].split(b" ")
        k = rng.randrange(len(words))
        words[k] = rng.choice(WORDS) if rng.random() < 0.5 else b";" + b"x" * rng.randrange(1, 60)
        lines[i] = b" ".join(words)
    return b"\n".join(lines)


# Harnesses whose inputs are hit tables or description tables: half their mutations are of
# descriptions and names.
DESCRIBED = ("hits", "hitsjson", "model", "library")


def mutate(data, rng, seeds, harness=None):
    for _ in range(rng.choice((1, 1, 2, 3, 5))):
        if harness in DESCRIBED or harness == "report" and data.startswith(b"rank"):
            if rng.random() < 0.5:
                data = describe(data, rng)
                continue
        data = mutate_once(data, rng, seeds)
    return data[:200000]


def maybe_gzip(data, rng):
    """(bytes, gzipped?): a third of the inputs gzipped, some of those damaged."""
    if rng.random() >= 0.33:
        return data, False
    packed = gzip.compress(data, mtime=0)
    if rng.random() < 0.3:
        i = rng.randrange(len(packed))
        packed = packed[:i] + bytes([packed[i] ^ (1 << rng.randrange(8))]) + packed[i + 1:]
    elif rng.random() < 0.2:
        packed = packed[:rng.randrange(len(packed))]
    return packed, True


# ---------------------------------------------------------------- targets

def put(folder, name, data):
    path = os.path.join(folder, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    return path


def query_target(extension):
    def target(data, folder, rng):
        packed, zipped = maybe_gzip(data, rng)
        path = put(folder, "input" + extension + (".gz" if zipped else ""), packed)
        for chain in ((None, "A", "B", " ") if extension != ".fasta" else (None,)):
            try:
                found = queries.read_queries(path, chain)
            except errors.Refusal:
                continue
            for q in found:
                assert q.seq and set(q.seq) <= set(STANDARD + "X"), q
                assert queries.safe_name(q.name) == q.name or q.name.rstrip("0123456789").endswith("_")
                assert not UNSHOWABLE.search(q.title), q.title
            assert len({q.name for q in found}) == len(found)
    return target


def confidence_target(data, folder, rng):
    assert 0.0 <= params.read_confident(put(folder, "confidence.params", data)) <= 1.0


def hits_target(data, folder, rng):
    hits = alignments.read_hits(put(folder, "q.hits", data))
    search = Search(library=folder, confident=90.0, top=5)
    q = Query(name="q", seq="A" * 10, dir=folder)
    for line in tables.summary(q, hits, True, search).split("\n"):
        assert not UNSHOWABLE.search(line), line
    for k, hit in enumerate(hits[:3], start=1):
        KMeta.remark_lines(KMeta.model_facts(hit, "q", k, "AC", "AC", 90.0, "backbone", "-", "none", "none"))
        alignments.fasta_alignment("q", hit["template"], hit, "AC", "AC")
        alignments.pir_alignment("q", hit["template"], hit, "AC", "AC", 2, 2)


def alignment_target(data, folder, rng):
    path = put(folder, "q.aln", data)
    blocks = alignments.read_alignments(files.read_library_text(path), path)
    for block in blocks.values():
        qseq = "A" * (len(block.qrow) - block.qrow.count("-"))
        tseq = "C" * (len(block.trow) - block.trow.count("-"))
        columns = alignments.alignment_path(block, qseq, tseq)
        if columns:
            q_full, t_full = alignments.full_rows(qseq, tseq, columns)
            assert q_full.replace("-", "") == qseq and t_full.replace("-", "") == tseq
            model_of_alignment(folder, qseq, q_full, t_full)


def model_of_alignment(folder, qseq, q_full, t_full):
    """The backbone model of the alignment on a template of as many cysteines: every line of
    the PDB file within 80 columns, or the model module's own refusal."""
    tlen = len(t_full) - t_full.count("-")
    atoms = ["ATOM  %5d  %-3s CYS A%4d    %8.3f%8.3f%8.3f  1.00  0.00           %s"
             % (2 * i + k + 1, name, i + 1, 3.8 * i, 0.5 * k, 0.0, name[0])
             for i in range(tlen) for k, name in enumerate(("N", "CA"))]
    template = put(folder, "t.pdb.gz", gzip.compress(("\n".join(atoms) + "\nEND\n").encode(), mtime=0))
    out = os.path.join(folder, "model.pdb")
    try:
        KM.build_model("q", qseq, template, q_full, t_full, {"template": "t", "prob": 50.0}, out, None,
                       full_atom=False)
    except KM.ModelError:
        return
    with open(out) as f:
        for line in f:
            assert len(line.rstrip("\n")) <= 80, line


def inp_target(data, folder, rng):
    seq = models.inp_sequence(put(folder, "t.inp", data))
    assert isinstance(seq, str)


def coordinates_target(data, folder, rng):
    lib = os.path.join(folder, "lib")
    put(lib, "TPLlib/PDB/t.pdb.gz", gzip.compress(data, mtime=0))
    residues = models.template_coordinates(lib, "t")
    if residues:
        models.coordinate_mismatch("A" * len(residues), residues)
        tseq = "".join(THREE_TO_ONE.get(name, "X") for name, _ in residues)
        try:
            KM.build_model("q", "A" * len(tseq), os.path.join(lib, "TPLlib/PDB/t.pdb.gz"), "A" * len(tseq), tseq,
                           {"template": "t", "prob": 50.0}, os.path.join(folder, "model.pdb"), None,
                           full_atom=False)
        except KM.ModelError:
            return
        with open(os.path.join(folder, "model.pdb")) as f:
            for line in f:
                assert len(line.rstrip("\n")) <= 80, line


# ---------------------------------------------------------------- the report, hits.json, models

REPORT_FIXTURE = os.path.join(REPO, "tests", "data", "report")
PAGE_CONTROL = KRead.CONTROL


def newline_lines(data):
    """The number of lines of a file as korvane ends them: at \\n only."""
    return data.rstrip(b"\n").count(b"\n") + 1 if data.strip() else 0


def report_target(data, folder, rng, library=None):
    """The mutated file is the hit table, or one of the alignment files, of a copy of the
    report fixture's query directory (data None: none is)."""
    qdir = os.path.join(folder, "q")
    shutil.copytree(os.path.join(REPORT_FIXTURE, "d1cih"), qdir)
    for name in os.listdir(qdir):
        if name.startswith("d1cih."):
            os.rename(os.path.join(qdir, name), os.path.join(qdir, "q" + name[5:]))
    if data is not None:
        as_table = data.startswith(b"rank") or rng.random() < 0.5
        put(qdir, "q.hits" if as_table else "alignment_%d.fasta" % rng.randrange(1, 4), data)
    with open(os.path.join(qdir, "q.hits"), "rb") as f:
        table_lines = newline_lines(f.read())
    library = library or os.path.join(REPORT_FIXTURE, "library")
    for page in (KR.write_report(qdir, library), KR.write_index(folder, [qdir], library)):
        with open(page, encoding="utf-8") as f:
            text = f.read()
        assert not PAGE_CONTROL.search(text), "a control character in %s" % page
        assert "\u2028" not in text and "\u2029" not in text, "a line separator in %s" % page
        blocks = re.findall(r'<script type="application/json" id="([^"]+)">(.*?)</script>', text, re.S)
        for _, block in blocks:
            strict_json(block)
        # only the page's own elements: the files' text is escaped
        kind = os.path.basename(page)
        assert (text.count("<script"), text.count("</script>"), len(blocks)) == page_scripts(kind), kind
        rows = table_lines if kind == "report.html" else 1      # the index: one row for the one query
        assert text.count("<tr>") <= rows + 1, "more rows than the hit table has lines"
    data_block = strict_json(re.search(r'id="korvane-data">(.*?)</script>', open(page.replace("index.html", "q/report.html"),
                                                                                 encoding="utf-8").read(), re.S).group(1))
    assert data_block["hit_count"] <= max(table_lines - 1, 0), (data_block["hit_count"], table_lines)


SCRIPTS = {}


def page_scripts(kind):
    """(<script, </script>, JSON blocks) of the fixture's own report.html or index.html."""
    if not SCRIPTS:
        folder = tempfile.mkdtemp(prefix="korvane-report-fuzz-")
        try:
            qdir = os.path.join(folder, "d1cih")
            shutil.copytree(os.path.join(REPORT_FIXTURE, "d1cih"), qdir)
            library = os.path.join(REPORT_FIXTURE, "library")
            for page in (KR.write_report(qdir, library), KR.write_index(folder, [qdir], library)):
                with open(page, encoding="utf-8") as f:
                    text = f.read()
                SCRIPTS[os.path.basename(page)] = (text.count("<script"), text.count("</script>"),
                                                   text.count('<script type="application/json"'))
        finally:
            shutil.rmtree(folder, ignore_errors=True)
    return SCRIPTS[kind]


def library_target(data, folder, rng):
    lib = os.path.join(folder, "library")
    shutil.copytree(os.path.join(REPORT_FIXTURE, "library"), lib)
    as_sources = data.startswith(b"# name") or rng.random() < 0.5
    put(lib, "TPLlib/sources.tsv" if as_sources else "TPLlib/VERSION", data)
    table = library.library_classification(lib)
    for entry in (table or {}).values():
        # one line each (bytes that are no UTF-8 stay, and are shown escaped)
        assert all(v is None or v.strip() and not KRead.CONTROL.search(v) and not KRead.SEPARATORS.search(v)
                   for v in entry.values()), entry
    search = Search(library=lib, classification=table, confident=90.0, top=3)
    hits = alignments.read_hits(os.path.join(REPORT_FIXTURE, "d1cih", "d1cih.hits"))
    tables.classify(hits, search)
    for line in tables.summary(Query(name="q", seq="A" * 10, dir=folder), hits, True, search).split("\n"):
        assert not UNSHOWABLE.search(line), line
    q = Query(name="q", title="q", seq="ACDEF", dir=folder)
    search.templates, search.full_atom, search.db_label, search.prefilter = len(hits), "none", "db", "off"
    strict_json(tables.hits_json(q, search, hits, []))
    report_target(None, folder, rng, lib)


def strict_json(text):
    def refuse(constant):
        raise AssertionError("not JSON: %s" % constant)
    return json.loads(text, parse_constant=refuse)


def hitsjson_target(data, folder, rng):
    hits = alignments.read_hits(put(folder, "q.hits", data))
    assert len(hits) <= newline_lines(data)
    q = Query(name="q", title="q \u2028 title", seq="ACDEF", dir=folder)
    search = Search(library=folder, templates=len(hits), top=3, full_atom="none", db_label="db", confident=90.0,
                    prefilter="off")
    problems = []
    document = strict_json(tables.hits_json(q, search, hits, problems))
    assert len(document["hits"]) == len(hits)
    for entry in document["hits"]:
        for key, value in entry.items():
            assert value is None or isinstance(value, (int, float, str, dict, list)), (key, value)
            if isinstance(value, str):
                assert not UNSHOWABLE.search(value), (key, value)
    columns = list(tables.TSV_COLUMNS)
    lines = tables.tsv_text(q, hits, columns, True).split("\n")
    assert lines[-1] == "" and len(lines) == len(hits) + 2, lines
    for line in lines[:-1]:
        assert len(line.split("\t")) == len(columns), line
        assert not UNSHOWABLE.search(line), line


def model_target(data, folder, rng):
    """The first hits of the table as the hits of a backbone model: names, descriptions and
    figures of any kind in its remarks and titles."""
    import gemmi
    hits = alignments.read_hits(put(folder, "q.hits", data))
    tseq = "C" * 6
    atoms = ["ATOM  %5d  %-3s CYS A%4d    %8.3f%8.3f%8.3f  1.00  0.00           %s"
             % (2 * i + k + 1, name, i + 1, 3.8 * i, 0.5 * k, 0.0, name[0])
             for i in range(len(tseq)) for k, name in enumerate(("N", "CA"))]
    template = put(folder, "t.pdb.gz", gzip.compress(("\n".join(atoms) + "\nEND\n").encode(), mtime=0))
    for k, hit in enumerate(hits[:2], start=1):
        out = os.path.join(folder, "model_%d" % k)
        try:
            KM.build_model(hit["template"], "A" * 6, template, "A" * 6, tseq, hit, out + ".pdb", out + ".cif",
                           rank=k, full_atom=False)
        except KM.ModelError:
            continue
        with open(out + ".pdb", encoding="utf-8", newline="") as f:
            pdb = f.read().split("\n")
        assert all(len(line) <= 80 and line.isprintable() for line in pdb), pdb
        remarks = [line[11:] for line in pdb if line.startswith("REMARK   1 ")]
        block = gemmi.cif.read(out + ".cif").sole_block()
        text = gemmi.cif.as_string(block.find_value("_database_PDB_remark.text"))
        assert text.split("\n") == [" " + r if r.startswith(";") else r for r in remarks], (text, remarks)
        assert len(gemmi.read_structure(out + ".cif")[0]["A"]) == 6


HARNESSES = {
    "fasta": query_target(".fasta"), "pdb": query_target(".pdb"), "cif": query_target(".cif"),
    "confidence": confidence_target, "hits": hits_target, "alignment": alignment_target,
    "inp": inp_target, "coordinates": coordinates_target,
    "report": report_target, "hitsjson": hitsjson_target, "model": model_target, "library": library_target,
}


# ---------------------------------------------------------------- the loop

def attempt(harness, data, rng):
    """None when the input passes, else the finding's traceback."""
    folder = tempfile.mkdtemp(prefix="korvane-search-fuzz-")
    try:
        HARNESSES[harness](data, folder, rng)
        return None
    except errors.Refusal:
        return None
    except Exception:
        return traceback.format_exc()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def signature(trace):
    """The exception and the script's innermost line: one finding however often it recurs."""
    lines = trace.strip().splitlines()
    where = [line.strip() for line in lines if "korvane/search/" in line or "korvane/common/" in line
             or "search_readers_fuzz" in line]
    return (lines[-1].split(":")[0], where[-1] if where else "")


def keep(keep_dir, harness, data, trace):
    folder = os.path.join(keep_dir, harness)
    os.makedirs(folder, exist_ok=True)
    name = hashlib.sha1(data).hexdigest()[:16]
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)
    with open(os.path.join(folder, name + ".trace"), "w") as f:
        f.write(trace)


def fuzz(harness, args):
    seeds = seeds_of(harness)
    rng = random.Random("%s:%d" % (harness, args.seed))
    began, count, found = time.monotonic(), 0, {}
    while True:
        if args.inputs is not None and count >= args.inputs:
            break
        if args.seconds is not None and time.monotonic() - began >= args.seconds:
            break
        data = seeds[count % len(seeds)] if count < len(seeds) else mutate(rng.choice(seeds), rng, seeds, harness)
        input_rng = random.Random(rng.random())
        trace = attempt(harness, data, input_rng)
        count += 1
        if trace is not None:
            sig = signature(trace)
            if sig not in found:
                found[sig] = data
                keep(args.keep, harness, data, trace)
                print("finding: %s: %s at %s" % (harness, sig[0], sig[1]), flush=True)
    print("search %s: %d inputs, %.1f s, %d findings" % (harness, count, time.monotonic() - began, len(found)),
          flush=True)
    return len(found)


def replay(harness):
    """The kept findings of a harness; each must now be read or refused."""
    folder = os.path.join(FINDINGS, harness)
    names = sorted(n for n in os.listdir(folder)) if os.path.isdir(folder) else []
    failed = 0
    for name in names:
        with open(os.path.join(folder, name), "rb") as f:
            data = f.read()
        for seed in range(4):       # the gzip choices of the input's random numbers
            trace = attempt(harness, data, random.Random(seed))
            if trace is not None:
                print("finding %s/%s fails again:\n%s" % (harness, name, trace), flush=True)
                failed += 1
                break
    print("search %s: %d findings replayed, %d fail" % (harness, len(names), failed), flush=True)
    return failed


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--inputs", type=int)
    parser.add_argument("--seconds", type=float)
    parser.add_argument("--keep", default=os.path.join(REPO, "build-fuzz", "findings", "search"))
    parser.add_argument("--replay", action="store_true")
    parser.add_argument("harness", nargs="*", choices=sorted(HARNESSES) + [[]], default=[])
    args = parser.parse_args()
    if args.inputs is None and args.seconds is None:
        args.seconds = 60.0
    total = 0
    for harness in args.harness or sorted(HARNESSES):
        total += replay(harness) if args.replay else fuzz(harness, args)
    return 1 if total else 0


if __name__ == "__main__":
    sys.exit(main())
