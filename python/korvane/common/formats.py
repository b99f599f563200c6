"""korvane's own files, read in one place: the hit table (<query>.hits), FASTA records (the
alignment_K.fasta of a hit, a query), a library's TPLlib/sources.tsv, the residues and
secondary structure of a protein's .inp file.

The readers take text and leave the refusals to the program: each names problems its own
way (korvane-search refuses, the report page notes them)."""

import re

from korvane.common.residues import STANDARD

# The blanks that separate the columns of a hit table (not form feeds' kin U+001C-U+001F,
# U+0085, U+00A0, ... that str.split would also take).
BLANKS = " \t\v\f\r"
BLANK_RUN = re.compile("[ \t\v\f\r]+")


def lines_of(text):
    """The lines of text, ended by \\n or \\r\\n only (str.splitlines also ends them at form
    feeds, vertical tabs, U+0085, U+2028, ...)."""
    if text.endswith("\n"):
        text = text[:-1]
    if not text:
        return []
    return [line[:-1] if line.endswith("\r") else line for line in text.split("\n")]


def words_of(text):
    return [w for w in BLANK_RUN.split(text) if w]


# The confident flag of a hit table: the column before the description, "yes" for a hit of
# probability at least the calibration's threshold, else "no". Tables of an older korvane
# have no such column.
CONFIDENT_COLUMN = "conf"
CONFIDENT_WORDS = {"yes": True, "no": False}


def hit_table(lines):
    """(header, rows) of a hit table's lines: the column names of the first line, and each
    further line as (line number, {column: text}), split at runs of blanks into as many
    fields as there are columns, the last (the description) keeping its blanks. A line of
    fewer fields than the columns but one is left out; a row without a description has none.
    The confident flag is no column of the result: it becomes each row's "confident" (True
    or False; None for another word), absent from the rows of a table without the flag."""
    header = words_of(lines[0]) if lines else []
    rows = []
    for number, line in enumerate(lines[1:], start=2):
        w = BLANK_RUN.split(line.lstrip(BLANKS), max(len(header) - 1, 0))
        if w and w[-1] == "":
            w.pop()
        if len(w) < len(header) - 1:
            continue
        row = dict(zip(header, w))
        if CONFIDENT_COLUMN in row:
            row["confident"] = CONFIDENT_WORDS.get(row.pop(CONFIDENT_COLUMN))
        rows.append((number, row))
    return [c for c in header if c != CONFIDENT_COLUMN], rows


def fasta_records(lines):
    """[(header without '>', sequence)] of FASTA lines: sequence lines joined, blanks at
    their ends dropped; lines before the first header are left out."""
    records, name, rows = [], None, []
    for line in lines:
        if line.startswith(">"):
            if name is not None:
                records.append((name, "".join(rows)))
            name, rows = line[1:], []
        elif name is not None:
            rows.append(line.strip())
    if name is not None:
        records.append((name, "".join(rows)))
    return records


def sources_table(lines):
    """The rows of a library's TPLlib/sources.tsv as {column: text}, by the column names of
    its "# name<TAB>..." header line (None when it has none); short rows are left out."""
    if not lines or not lines[0].startswith("# "):
        return None
    header = lines[0][2:].split("\t")
    rows = []
    for line in lines[1:]:
        if not line or line.startswith("#"):
            continue
        fields = line.split("\t")
        if len(fields) >= len(header):
            rows.append(dict(zip(header, fields)))
    return rows


# ---------------------------------------------------------------- .inp files
# Layout v2.0 ("N v2.0" on line 1): line 2 the sequence, 20 profile-score and 20 percentage
# rows, line 43 the predicted classes (C H E), 3 feature and 3 confidence lines, and for a
# template with a structure line 50 the observed (DSSP) classes, '-' where DSSP had none. The
# legacy layout has the same lines as numbers (residue codes 0-19; classes 0 coil, 1 helix,
# 2 strand, -1 none).

def inp_is_v20(lines):
    first = words_of(lines[0]) if lines else []
    return len(first) > 1 and first[1] == "v2.0"


def inp_sequence(lines):
    """The residue letters of a .inp file's lines; ValueError (with the line's start) when
    line 2 of a legacy file is not residue codes."""
    second = lines[1] if len(lines) > 1 else ""
    if inp_is_v20(lines):
        return second
    codes = words_of(second)
    if not all(re.fullmatch(r"-?[0-9]{1,6}", c) for c in codes):
        raise ValueError(second[:60])
    return "".join(STANDARD[int(c)] if 0 <= int(c) < 20 else "X" for c in codes)


def inp_secondary_structure(lines):
    """(letters H/E/C, '.' unknown; "observed" or "predicted") of a .inp file's lines: the
    observed classes when the file has them, else the predicted; None when neither reads."""
    head = lines[0].split() if lines else []
    if not head or not head[0].isdigit():
        return None
    n = int(head[0])
    v20 = inp_is_v20(lines)

    def classes(line):
        if v20:
            if len(line) != n or not set(line) <= set("CHE-"):
                return None
            return line.replace("-", ".")
        w = line.split()
        if len(w) != n or any(x not in ("-1", "0", "1", "2") for x in w):
            return None
        return "".join(".CHE"[int(x) + 1] for x in w)

    for index, kind in ((49, "observed"), (42, "predicted")):
        if len(lines) > index:
            ss = classes(lines[index])
            if ss:
                return ss, kind
    return None


# ---------------------------------------------------------------- what a library says of itself

# What no field shown on one line may hold: control characters (C0, C1) and the Unicode line
# and paragraph separators, which readers may take as line ends.
LINE_BREAKING = re.compile("[\x00-\x1f\x7f-\x9f\u2028\u2029]")


def one_line(text):
    """text with the characters above as blanks."""
    return LINE_BREAKING.sub(" ", text)


# The classification columns of a classified library's sources.tsv (codes such as c.2.1.5,
# c, c.2, c.2.1) and the names of its levels (SCOPe's dir.des); "-" where unknown.
CLASS_CODES = ("sccs", "class", "fold", "superfamily")
CLASS_NAMES = ("fold name", "superfamily name", "family name")


def classification(lines):
    """{template: {sccs, class, fold, superfamily, family, fold name, superfamily name, family
    name}} of a library's sources.tsv lines, each None where unknown (the family is the sccs;
    names only when the table has their columns); None when the table has no sccs column."""
    if not lines or not lines[0].startswith("# ") or "sccs" not in lines[0][2:].split("\t"):
        return None
    out = {}
    for row in sources_table(lines) or []:
        if "name" not in row:
            return None
        known = {c: one_line(row[c]).strip() for c in CLASS_CODES + CLASS_NAMES if c in row}
        entry = {c: known.get(c) if known.get(c) not in ("", "-") else None for c in CLASS_CODES + CLASS_NAMES}
        parts = entry["sccs"].split(".") if entry["sccs"] else []
        for level, depth in (("class", 1), ("fold", 2), ("superfamily", 3)):
            if entry[level] is None and len(parts) >= depth:
                entry[level] = ".".join(parts[:depth])
        entry["family"] = entry["sccs"]
        out[row["name"]] = entry
    return out


def library_release(lines):
    """{set, title, source, release, date} of a library's TPLlib/VERSION lines ("key<TAB>value",
    as korvane-databases writes them), each None when the file does not say."""
    out = dict.fromkeys(("set", "title", "source", "release", "date"))
    for line in lines:
        key, _, value = line.partition("\t")
        if key in out and out[key] is None and one_line(value).strip():
            out[key] = one_line(value).strip()
    return out
