"""korvane's own files, read in one place: the hit table (<query>.hits), FASTA records (the
alignment_K.fasta of a hit, a query), a library's TPLlib/sources.tsv.

The readers take text and leave the refusals to the program: each names problems its own
way (korvane-search refuses, the report page notes them)."""

import re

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


def hit_table(lines):
    """(header, rows) of a hit table's lines: the column names of the first line, and each
    further line as (line number, {column: text}), split at runs of blanks into as many
    fields as there are columns, the last (the description) keeping its blanks. A line of
    fewer fields than the columns but one is left out; a row without a description has none."""
    header = words_of(lines[0]) if lines else []
    rows = []
    for number, line in enumerate(lines[1:], start=2):
        w = BLANK_RUN.split(line.lstrip(BLANKS), max(len(header) - 1, 0))
        if w and w[-1] == "":
            w.pop()
        if len(w) < len(header) - 1:
            continue
        rows.append((number, dict(zip(header, w))))
    return header, rows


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
