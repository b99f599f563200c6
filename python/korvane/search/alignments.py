"""korvane's outputs as korvane-search reads them: the hit table and the alignments of the
top hits (-print 2); the local path of an alignment and the whole rows made of it; the
alignment files of a hit (FASTA, and PIR for modelling)."""

import re

from korvane.common import formats
from korvane.common.errors import Refusal
from korvane.common.files import read_library_text
from korvane.common.formats import lines_of, words_of
from korvane.common.params import finite_value
from korvane.common.text import shown


def parse_alignment_blocks(text, path):
    """{template: (score-line fields, query row, template row)} of a -print 2 output: blocks of
    a score line (template name first; query start and end, 0-based, as fields 6 and 7), a
    '> query template' line and the two aligned rows."""
    lines = lines_of(text)
    blocks = {}
    for k in range(0, len(lines) - 3, 4):
        fields = words_of(lines[k])
        if not lines[k + 1].startswith("> "):
            raise Refusal("unexpected alignment output near: %s" % shown(lines[k + 1]))
        if len(fields) < 7 or not all(re.fullmatch(r"-?[0-9]{1,9}", f) for f in fields[5:7]):
            raise Refusal("unexpected alignment output in %s line %d: %s" % (shown(path), k + 1, shown(lines[k])))
        if len(lines[k + 2]) != len(lines[k + 3]):
            raise Refusal("unexpected alignment output in %s line %d: rows of %d and %d columns"
                          % (shown(path), k + 3, len(lines[k + 2]), len(lines[k + 3])))
        blocks[fields[0]] = (fields, lines[k + 2], lines[k + 3])
    return blocks


HIT_COLUMNS = ("rank", "template", "prob", "evalue", "score", "pairs", "ident", "qrange", "trange", "description")


def read_hits(path):
    """The rows of a hit table as {column: text} (prob as a number), best first."""
    header, rows = formats.hit_table(lines_of(read_library_text(path)))
    missing = [c for c in HIT_COLUMNS if c not in header]
    if missing or header[-1] != "description":
        raise Refusal("%s is not a hit table: its first line lacks the column '%s'"
                      % (shown(path), (missing or ["description"])[0]))
    hits = []
    for number, hit in rows:
        hit.setdefault("description", "-")
        prob = finite_value(hit["prob"].encode(errors="surrogateescape"))
        if prob is None:
            raise Refusal("%s line %d: the probability '%s' is not a number" % (shown(path), number,
                                                                                 shown(hit["prob"])))
        hit["prob"] = prob
        if not re.fullmatch(r"[0-9]{1,9}", hit["rank"]):
            raise Refusal("%s line %d: the rank '%s' is not a whole number" % (shown(path), number, shown(hit["rank"])))
        hits.append(hit)
    return hits


def local_columns(fields, qrow, trow):
    """Columns (query index or -1, template index or -1) of the alignment's local path.

    The path runs from the column of query residue qstart to that of qend (score line fields
    6 and 7, 0-based); korvane's extensions beyond it pair residues without evidence.
    """
    qstart, qend = int(fields[5]), int(fields[6])
    columns, qi, ti = [], 0, 0
    for qc, tc in zip(qrow, trow):
        columns.append((qi if qc != "-" else -1, ti if tc != "-" else -1))
        qi += qc != "-"
        ti += tc != "-"
    if qend < qstart:
        return []
    first = next((k for k, c in enumerate(columns) if c[0] == qstart), None)
    last = next((k for k, c in enumerate(columns) if c[0] == qend), None)
    if first is None or last is None:
        raise Refusal("unexpected alignment of %s: query residues %d-%d are not in its rows"
                      % (shown(fields[0]), qstart + 1, qend + 1))
    return columns[first:last + 1]


def alignment_path(block, qseq, tseq):
    """The local path of an alignment block, checked against both sequences."""
    fields, qrow, trow = block
    if len(qrow) - qrow.count("-") != len(qseq) or len(trow) - trow.count("-") != len(tseq):
        raise Refusal("unexpected alignment of %s: its rows are not the query's and the template's sequences"
                      % shown(fields[0]))
    return local_columns(fields, qrow, trow)


def full_rows(qseq, tseq, path):
    """Both whole sequences, paired only along the local path; the ends stand against gaps."""
    tpos = [t for _, t in path if t >= 0]
    qfirst, qlast = path[0][0], path[-1][0]
    tfirst, tlast = (tpos[0], tpos[-1]) if tpos else (0, -1)
    qrow = "-" * tfirst + qseq[:qfirst]
    trow = tseq[:tfirst] + "-" * qfirst
    for q, t in path:
        qrow += qseq[q] if q >= 0 else "-"
        trow += tseq[t] if t >= 0 else "-"
    qtail, ttail = qseq[qlast + 1:], tseq[tlast + 1:]
    return qrow + qtail + "-" * len(ttail), trow + "-" * len(qtail) + ttail


def wrap(text, width):
    return [text[i:i + width] for i in range(0, len(text), width)] or [""]


def fasta_alignment(qname, tname, hit, qrow, trow):
    lines = [">%s query" % qname] + wrap(qrow, 60)
    lines += [">%s %s probability %.1f%%" % (tname, hit["description"], hit["prob"])] + wrap(trow, 60)
    return "\n".join(lines) + "\n"


def pir_alignment(qname, tname, hit, qrow, trow, tlen, qlen):
    """MODELLER's PIR: the template's file is TPLlib/PDB/<template>.pdb.gz, chain A, 1..length."""
    desc = re.sub(r"[:\n]", " ", hit["description"])
    lines = [">P1;%s" % tname, "structureX:%s:1:A:%d:A:%s:korvane library:-1.00:-1.00" % (tname, tlen, desc)]
    lines += wrap(trow + "*", 75)
    lines += [">P1;%s" % qname, "sequence:%s:1: :%d: :query:korvane-search:-1.00:-1.00" % (qname, qlen)]
    lines += wrap(qrow + "*", 75)
    return "\n".join(lines) + "\n"
