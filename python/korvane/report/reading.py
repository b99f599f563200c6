"""Reading what korvane-search left in a query directory: the hit table, the alignments, the
query's sequence and secondary structure, model coordinates; text cleaned for the page, and a
hit's probability as the page shows it."""

import html
import os
import re

from korvane.common import files, formats

HIT_COLUMNS = ("rank", "template", "prob", "evalue", "z", "score", "pairs", "ident", "qrange",
               "trange", "qlen", "tlen", "qcov", "description")
PROBABILITY_CLASSES = ((90.0, "p90", "#d62728", "90% or more"),
                       (50.0, "p50", "#f28e2b", "50 to 90%"),
                       (20.0, "p20", "#edc948", "20 to 50%"),
                       (None, "p0", "#bab0ac", "below 20%"))
CONTROL = re.compile(r"[\x00-\x08\x0b-\x1f\x7f-\x9f]")
SEPARATORS = re.compile("[\u2028\u2029]")


def clean(text):
    """Text from a file as the page may show it: no control characters but newline and tab,
    the Unicode line and paragraph separators as blanks."""
    return SEPARATORS.sub(" ", CONTROL.sub("", text))


def text_lines(text):
    """The lines of a file's text: korvane's files end their lines with \n (or \r\n) only,
    so a form feed, U+0085 or U+2028 in a description stays inside its line."""
    return formats.lines_of(text)


def whole_number(text):
    """A rank or length as a number, 0 when it is not one (digits such as "²" are not)."""
    return int(text) if re.fullmatch(r"[0-9]{1,9}", text or "") else 0


def esc(text):
    return html.escape(clean(str(text)), quote=True)


def read_text(path, limit=64 << 20, newline=""):
    """The file's text (gzip read as such), or None when it is missing or unreadable. korvane's
    own files end their lines at \\n only: a \\r inside a description is no line end."""
    try:
        return files.read_text(path, limit=limit, newline=newline)
    except files.READ_ERRORS:
        return None


def as_float(text):
    try:
        value = float(text)
    except (TypeError, ValueError):
        return None
    return value if value == value and abs(value) != float("inf") else None


def parse_range(text):
    """'12-310' as (12, 310); None for '-' or anything else."""
    m = re.fullmatch(r"([0-9]+)-([0-9]+)", text or "")
    if not m or int(m.group(1)) > int(m.group(2)) or int(m.group(1)) < 1:
        return None
    return int(m.group(1)), int(m.group(2))


def read_hits(path):
    """(hits, columns, problem): the hit table's rows as dicts of text, best first, and its columns."""
    text = read_text(path)
    if text is None:
        return [], list(HIT_COLUMNS), "no hit table (%s)" % os.path.basename(path)
    header, rows = formats.hit_table(text_lines(clean(text)))
    if "template" not in header or header[-1] != "description" or len(set(header)) != len(header):
        return [], list(HIT_COLUMNS), "the hit table %s has no header line naming its columns" % os.path.basename(path)
    hits = []
    for _, row in rows:
        hit = {c: "-" for c in HIT_COLUMNS}
        hit.update(row)
        hits.append(hit)
    return hits, header + [c for c in HIT_COLUMNS if c not in header], None


def probability(hit):
    p = as_float(hit.get("prob"))
    return None if p is None else min(max(p, 0.0), 100.0)


def probability_class(p):
    for least, name, colour, _ in PROBABILITY_CLASSES:
        if least is None or (p is not None and p >= least):
            return name, colour
    return PROBABILITY_CLASSES[-1][1:3]


def format_prob(p):
    return "-" if p is None else "%.1f" % p


def read_fasta_records(text):
    return [(name.strip(), seq) for name, seq in formats.fasta_records(text_lines(text))]


def read_alignment(path):
    """(query row, template row, template title), or None when not two rows of one length."""
    text = read_text(path)
    if text is None:
        return None
    records = read_fasta_records(clean(text))
    if len(records) != 2 or len(records[0][1]) != len(records[1][1]):
        return None
    qrow, trow = (re.sub(r"[^A-Z-]", "X", row.upper()) for _, row in records)
    return qrow, trow, records[1][0]


def read_query_sequence(qdir, name):
    text = read_text(os.path.join(qdir, name + ".fasta"))
    records = read_fasta_records(clean(text)) if text else []
    return re.sub(r"[^A-Za-z]", "", records[0][1]).upper() if records else None


def read_reprof(path):
    """reprof's predicted class per residue (H, E, C), or None.

    The file has '#' comment lines, a tab-separated header line (No AA PHEL RI_S ...), and one
    line per residue; PHEL is H (helix), E (strand) or L (loop, shown as C).
    """
    text = read_text(path)
    if text is None:
        return None
    column, ss = None, []
    for line in text_lines(clean(text)):
        if not line.strip() or line.startswith("#"):
            continue
        w = line.split()
        if column is None:
            if "PHEL" not in w:
                return None
            column = w.index("PHEL")
            continue
        if len(w) <= column:
            return None
        ss.append({"H": "H", "E": "E"}.get(w[column], "C"))
    return "".join(ss) or None


def read_inp_ss(path):
    """(secondary structure letters H/E/C, '.' unknown, 'observed' or 'predicted') of a .inp
    file, None when it has none that reads."""
    text = read_text(path)
    return None if text is None else formats.inp_secondary_structure(text_lines(text))


def pdb_atoms(text, backbone=False):
    """ATOM/HETATM/TER lines of the first model (N, CA, C, O, CB only with backbone), up to their
    coordinates: the viewer takes the element from the atom name."""
    out = []
    for line in text_lines(clean(text)):
        if line.startswith("ENDMDL"):
            break
        if line.startswith(("ATOM  ", "HETATM", "TER")):
            if backbone and (line.startswith("HETATM") or
                             (line.startswith("ATOM") and line[12:16].strip() not in ("N", "CA", "C", "O", "CB"))):
                continue
            out.append(line[:54].rstrip())
    return "\n".join(out) + "\n" if any(l.startswith(("ATOM", "HETATM")) for l in out) else None


def numbered_files(qdir, pattern):
    """{K: path} of the files FILE_K.EXT in qdir."""
    out = {}
    try:
        names = os.listdir(qdir)
    except OSError:
        return out
    for f in names:
        m = re.fullmatch(pattern, f)
        if m and int(m.group(1)) > 0:
            out[int(m.group(1))] = os.path.join(qdir, f)
    return out
