"""The sortable hit table of a query's page."""

from korvane.report.reading import as_float, esc, parse_range, probability_class, whole_number

# Headings of the hit table's columns; others that a hit table has are shown under their own name,
# the query length (the same in every line) is left out.
COLUMN_HEADINGS = {"rank": "Rank", "template": "Template", "prob": "Prob. %", "evalue": "E-value", "z": "Z",
                   "score": "Score", "pairs": "Pairs", "ident": "Ident. %", "qrange": "Query range",
                   "trange": "Template range", "tlen": "Template length", "qcov": "Query cov. %",
                   "tprob": "Templ. prob. %", "exptm": "Exp. TM", "tmsd": "TM sd", "description": "Description",
                   "sccs": "SCOPe", "fold_name": "Fold"}
COLUMN_TIPS = {"prob": "probability that the template has the query's fold",
               "tprob": "probability that the query holds the template's fold",
               "exptm": "expected TM-score of a model on this template", "tmsd": "spread of that TM-score",
               "z": "Z-score against the reversed query", "qcov": "query residues aligned, in %",
               "sccs": "the template's SCOPe classification: class.fold.superfamily.family",
               "fold_name": "the template's SCOPe fold"}


def table_columns(data):
    """[(column, heading, 'num' or 'text')] of the hit table on the page: the file's columns
    without qlen, the description last."""
    out = []
    for c in data["columns"]:
        if c == "qlen":
            continue
        numeric = c not in ("template", "description") and all(
            as_float(h[c]) is not None or parse_range(h[c]) or h[c] == "-" for h in data["hits"])
        out.append((c, COLUMN_HEADINGS.get(c, c), "num" if numeric else "text"))
    return sorted(out, key=lambda col: col[0] == "description")


def hit_table(data):
    if not data["hits"]:
        return '<p class="small">No hits.</p>'
    aligned = {a["k"] for a in data["alignments"] if a["columns"]}
    columns = table_columns(data)
    head = "".join('<th class="%s" title="%s">%s</th>' % (kind, esc(COLUMN_TIPS.get(key, "click to sort")), esc(label))
                   for key, label, kind in columns)
    rows = []
    for h in data["hits"]:
        cells = []
        for key, _, kind in columns:
            value = h[key]
            if key == "prob":
                p = as_float(value)
                cells.append('<td data-v="%s"><span class="dot %s"></span>%s</td>'
                             % (esc(value), probability_class(p)[0], esc(value)))
            elif key == "template" and whole_number(h["rank"]) in aligned:
                cells.append('<td class="text"><a href="#aln-%s">%s</a></td>' % (h["rank"], esc(value)))
            elif key in ("qrange", "trange"):
                r = parse_range(value)
                cells.append('<td data-v="%s">%s</td>' % (r[0] if r else "", esc(value)))
            else:
                cells.append('<td class="%s">%s</td>' % ("text desc" if key == "description" else kind, esc(value)))
        rows.append("<tr>%s</tr>" % "".join(cells))
    return ('<div class="tablebox"><table class="hits" id="hit-table"><thead><tr>%s</tr></thead><tbody>%s'
            '</tbody></table></div>' % (head, "\n".join(rows)))
