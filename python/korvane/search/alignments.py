"""korvane's outputs as korvane-search reads them: the hit table and the alignments of the
top hits (the scan's alignments file); the local path of an alignment and the whole rows
made of it; the alignment files of a hit (FASTA, and PIR for modelling)."""

import dataclasses
import re

from korvane.common import formats
from korvane.common.errors import Refusal
from korvane.common.files import read_library_text
from korvane.common.formats import lines_of
from korvane.common.params import finite_value
from korvane.common.text import shown


# The columns of the scan's alignments file (korvane --alignments N: <query>.aln).
ALIGNMENT_COLUMNS = ["rank", "template", "qrange", "trange", "query_row", "template_row"]


@dataclasses.dataclass
class TopAlignment:
    """A hit's alignment: the template, the first and last query residue of the local path
    (0-based; qend < qstart when it is empty) and the whole alignment's two rows."""
    template: str
    qstart: int
    qend: int
    qrow: str
    trow: str


def query_range(text):
    """(first, last), 0-based, of a range "a-b" (1-based) or "-" (none); None when malformed."""
    if text == "-":
        return 0, -1
    m = re.fullmatch(r"([1-9][0-9]{0,8})-([1-9][0-9]{0,8})", text)
    return (int(m.group(1)) - 1, int(m.group(2)) - 1) if m else None


def read_alignments(text, path):
    """{rank: TopAlignment} of the scan's alignments file: a header line, then per hit its
    rank, template, qrange, trange and two rows, separated by tabs."""
    lines = lines_of(text)
    if not lines or lines[0].split("\t") != ALIGNMENT_COLUMNS:
        raise Refusal("unexpected alignments file %s: its first line is not the columns %s"
                      % (shown(path), " ".join(ALIGNMENT_COLUMNS)))
    blocks = {}
    for number, line in enumerate(lines[1:], start=2):
        fields = line.split("\t")
        qrange = query_range(fields[2]) if len(fields) == len(ALIGNMENT_COLUMNS) else None
        if qrange is None or not re.fullmatch(r"[0-9]{1,9}", fields[0]):
            raise Refusal("unexpected alignment output in %s line %d: %s" % (shown(path), number, shown(line[:80])))
        if len(fields[4]) != len(fields[5]):
            raise Refusal("unexpected alignment output in %s line %d: rows of %d and %d columns"
                          % (shown(path), number, len(fields[4]), len(fields[5])))
        blocks[int(fields[0])] = TopAlignment(fields[1], qrange[0], qrange[1], fields[4], fields[5])
    return blocks


HIT_COLUMNS = ("rank", "template", "prob", "evalue", "score", "pairs", "ident", "qrange", "trange", "description")


def read_hits(path):
    """The rows of a hit table as {column: text} (prob as a number), best first; "confident"
    holds the table's flag (True or False) where it has a valid one (see hit_is_confident)."""
    header, rows = formats.hit_table(lines_of(read_library_text(path)))
    missing = [c for c in HIT_COLUMNS if c not in header]
    if missing or header[-1] != "description":
        raise Refusal("%s is not a hit table: its first line lacks the column '%s'"
                      % (shown(path), (missing or ["description"])[0]))
    hits = []
    for number, hit in rows:
        if hit.get("confident", False) is None:
            del hit["confident"]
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


def hit_is_confident(hit, confident):
    """Whether a hit is confident: the hit table's flag, or for a table without one (an older
    korvane's) its printed probability against the threshold confident (a percentage)."""
    return hit["confident"] if "confident" in hit else hit["prob"] >= confident


def local_columns(block):
    """Columns (query index or -1, template index or -1) of the alignment's local path.

    The path runs from the column of query residue qstart to that of qend (the hit table's
    qrange); korvane's extensions beyond it pair residues without evidence.
    """
    qstart, qend = block.qstart, block.qend
    columns, qi, ti = [], 0, 0
    for qc, tc in zip(block.qrow, block.trow):
        columns.append((qi if qc != "-" else -1, ti if tc != "-" else -1))
        qi += qc != "-"
        ti += tc != "-"
    if qend < qstart:
        return []
    first = next((k for k, c in enumerate(columns) if c[0] == qstart), None)
    last = next((k for k, c in enumerate(columns) if c[0] == qend), None)
    if first is None or last is None:
        raise Refusal("unexpected alignment of %s: query residues %d-%d are not in its rows"
                      % (shown(block.template), qstart + 1, qend + 1))
    return columns[first:last + 1]


def alignment_path(block, qseq, tseq):
    """The local path of a hit's alignment, checked against both sequences."""
    qrow, trow = block.qrow, block.trow
    if len(qrow) - qrow.count("-") != len(qseq) or len(trow) - trow.count("-") != len(tseq):
        raise Refusal("unexpected alignment of %s: its rows are not the query's and the template's sequences"
                      % shown(block.template))
    return local_columns(block)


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
