"""The alignments of the top hits: query above template in blocks, identical and similar
residues marked, the secondary structure of both along them."""

import re

from korvane.report.hit_map import expected_tm
from korvane.report.reading import as_float, esc, format_prob

BLOCK = 60                  # alignment columns per line
# Off-diagonal pairs of the 20 standard residues with a positive BLOSUM62 score (NCBI's matrix).
SIMILAR = set("AS DE DN EK EQ FW FY HN HY IL IM IV KQ KR LM LV MV NS QR ST WY".split())
SIMILAR |= {p[::-1] for p in SIMILAR}


def residue_numbers(row):
    """For every column, the number of residues of the row up to and including it."""
    out, n = [], 0
    for c in row:
        n += c != "-"
        out.append(n)
    return out


def ss_row(row, ss):
    """The secondary structure laid along an alignment row: blank at gaps."""
    out, i = [], 0
    for c in row:
        if c == "-":
            out.append(" ")
        else:
            out.append(ss[i] if i < len(ss) else ".")
            i += 1
    return "".join(out)


def styled_ss(text):
    out = []
    for m in re.finditer(r"H+|E+|C+|[^HEC]+", text):
        s = m.group(0)
        out.append('<span class="%s">%s</span>' % (s[0].lower(), s) if s[0] in "HEC" else esc(s))
    return "".join(out)


def match_row(qrow, trow):
    out = []
    for a, b in zip(qrow, trow):
        if a == "-" or b == "-":
            out.append(" ")
        elif a == b and a != "X":
            out.append("|")
        elif a + b in SIMILAR:
            out.append("+")
        else:
            out.append(" ")
    return "".join(out)


def sequence_line(label, row, numbers, match, start, end):
    """'label  first SEQUENCE last': residue numbers of the line's first and last residue (none
    without residues), identical residues marked."""
    last = numbers[end - 1]
    first = numbers[start] if row[start] != "-" else numbers[start] + 1
    seq = "".join('<span class="id">%s</span>' % c if match[i] == "|" else c
                  for i, c in enumerate(row[start:end], start))
    if last < first:
        return "%s %5s %s" % (esc(label), "", seq)
    return "%s %5d %s %d" % (esc(label), first, seq, last)


def ss_line(label, ss):
    return '<span class="lb">%s</span>%s%s' % (esc(label), " " * 7, styled_ss(ss))


def alignment_block(data, aln):
    """The alignment in lines of BLOCK columns: [ss_pred], query, match, template, [ss_dssp]."""
    qrow, trow = aln["query_row"], aln["template_row"]
    qname, tname = data["query"][:16], (aln["template"] or "?")[:16]
    width = max(len(qname), len(tname), 9) + 2
    qnum, tnum = residue_numbers(qrow), residue_numbers(trow)
    qss = ss_row(qrow, data["query_ss"]) if data["query_ss"] else None
    tss = ss_row(trow, aln["template_ss"]) if aln["template_ss"] else None
    tlabel = ("ss_dssp" if aln["template_ss_kind"] == "observed" else "ss_pred").ljust(width)
    match = match_row(qrow, trow)
    lines = []
    for start in range(0, len(qrow), BLOCK):
        end = min(start + BLOCK, len(qrow))
        if qss:
            lines.append(ss_line("ss_pred".ljust(width), qss[start:end]))
        lines.append(sequence_line(qname.ljust(width), qrow, qnum, match, start, end))
        lines.append((" " * (width + 7) + match[start:end]).rstrip())
        lines.append(sequence_line(tname.ljust(width), trow, tnum, match, start, end))
        if tss:
            lines.append(ss_line(tlabel, tss[start:end]))
        lines.append("")
    return '<pre class="aln">%s</pre>' % "\n".join(lines).rstrip("\n")


ALIGNMENT_KEY = ('<p class="small">Query above template, %d columns a line, with the numbers of the first and last '
                 'residue of each line. Between them: <b>|</b> identical, <b>+</b> similar (positive BLOSUM62 score). '
                 'ss_pred above the query: its predicted secondary structure (%%s); below the template: ss_dssp, its '
                 'observed secondary structure (DSSP), or ss_pred where the library has none; '
                 '<span style="color:#c0392b">H</span> helix, <span style="color:#1f5fbf">E</span> strand, C coil. '
                 'Only the hit table\'s query and '
                 'template ranges are aligned; the rest of both sequences stands against gaps.</p>' % BLOCK)


def classification_words(hit):
    """'c.2.1.5 NAD(P)-binding Rossmann-fold domains: ' before a classified hit's description."""
    words = [w for w in (hit.get("sccs"), hit.get("fold_name")) if w and w != "-"]
    return " ".join(words) + ": " if words else ""


def alignment_section(data, aln):
    k = aln["k"]
    h = data["hits"][k - 1] if k <= len(data["hits"]) else {}
    p = as_float(h.get("prob"))
    head = ('<div class="alnhead" id="aln-%d"><b>Hit %d: %s</b> &mdash; %s<br><span class="small">probability %s%%, '
            'E-value %s%s, identity %s%%, query %s, template %s of %s; files alignment_%d.fasta, '
            'alignment_%d.pir%s</span></div>'
            % (k, k, esc(aln["template"] or "?"), esc(classification_words(h) + h.get("description", "-")), format_prob(p),
               esc(h.get("evalue", "-")), esc(expected_tm(h)), esc(h.get("ident", "-")), esc(h.get("qrange", "-")),
               esc(h.get("trange", "-")), esc(h.get("tlen", "-")),
               k, k, ", model_%d.pdb" % k if any(m["k"] == k for m in data.get("models", [])) else ""))
    if not aln["columns"]:
        return head + '<p class="small">Empty alignment.</p>'
    return head + alignment_block(data, aln)
