"""The hit map: an SVG of each hit's aligned range over the query, coloured by probability,
below the query's predicted helices and strands."""

from korvane.report.reading import PROBABILITY_CLASSES, as_float, esc, format_prob, probability_class, whole_number


def legend():
    items = "".join('<span class="sw %s"></span>%s' % (name, esc(label))
                    for _, name, _, label in PROBABILITY_CLASSES)
    return '<div class="legend">Probability of the same fold:%s</div>' % items


def tick_step(length):
    for step in (10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000, 50000):
        if length / step <= 10:
            return step
    return 10 ** len(str(length))


def ss_runs(ss):
    """[(start, end, letter)] of the helix and strand runs (0-based, end exclusive)."""
    runs, i = [], 0
    while i < len(ss):
        j = i
        while j < len(ss) and ss[j] == ss[i]:
            j += 1
        if ss[i] in "HE":
            runs.append((i, j, ss[i]))
        i = j
    return runs


def expected_tm(hit):
    """', expected TM-score 0.85' for a hit table that has it, else nothing."""
    tm = as_float(hit.get("exptm"))
    return "" if tm is None else ", expected TM-score %.2f" % tm


MAP_KEY = ('<p class="small">Top bar: the query, with its predicted helices (<span style="color:#e0534a">red</span>) '
           'and strands (<span style="color:#4a86e8">blue</span>). Below it, one bar per hit over the query residues '
           'it aligns, best first: point at a bar for the hit\'s figures, click it for its alignment.</p>')


def hit_map(data):
    length, rows = data["length"], data["map"]
    if not rows:
        return '<p class="small">No hits to draw.</p>'
    if not length:
        return '<p class="small">The query\'s length is unknown: no map.</p>'
    label_w, plot_w, row_h, top = 150, 560, 14, 34
    scale = plot_w / float(length)
    height = top + 16 + len(rows) * row_h + 6
    parts = ['<svg id="hit-map" xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d" '
             'role="img" aria-label="hit map">' % (label_w + plot_w + 20, height, label_w + plot_w + 20, height)]
    step = tick_step(length)
    ticks = [1] + list(range(step, length + 1, step))
    for t in ticks:
        x = label_w + (t - 0.5) * scale
        parts.append('<line x1="%.1f" y1="%d" x2="%.1f" y2="%d" stroke="#e3e3e3"/>' % (x, top - 4, x, height - 4))
        parts.append('<text x="%.1f" y="%d" text-anchor="middle">%d</text>' % (x, top - 8, t))
    y = top
    parts.append('<text x="4" y="%d">query %s</text>' % (y + 10, esc(data["query"][:14])))
    parts.append('<rect x="%d" y="%d" width="%.1f" height="8" fill="#5b6b7a"/>' % (label_w, y + 3, plot_w))
    for start, end, letter in ss_runs(data["query_ss"] or ""):
        parts.append('<rect x="%.1f" y="%d" width="%.1f" height="8" fill="%s"><title>%s %d-%d</title></rect>'
                     % (label_w + start * scale, y + 3, (end - start) * scale,
                        "#ff6f61" if letter == "H" else "#6fa8ff", "helix" if letter == "H" else "strand",
                        start + 1, end))
    y += 16
    hits = {h["rank"]: h for h in data["hits"]}
    aligned = {a["k"] for a in data["alignments"] if a["columns"]}
    for row in rows:
        h = hits.get(row["rank"], {})
        parts.append('<text x="4" y="%d">%s %s</text>'
                     % (y + 10, esc(row["rank"].rjust(3)), esc(row["template"][:14])))
        if row["qrange"]:
            first, last = row["qrange"]
            name, colour = probability_class(row["prob"])
            title = "%s: probability %s%%, E-value %s%s, query %s, template %s (of %s), %s" % (
                row["template"], format_prob(row["prob"]), h.get("evalue", "-"), expected_tm(h), h.get("qrange", "-"),
                h.get("trange", "-"), h.get("tlen", "-"), h.get("description", "-"))
            bar = ('<rect class="hit-bar %s" data-rank="%s" x="%.1f" y="%d" width="%.1f" height="10" rx="2" '
                   'fill="%s"><title>%s</title></rect>'
                   % (name, esc(row["rank"]), label_w + (first - 1) * scale, y + 2,
                      max((last - first + 1) * scale, 1.0), colour, esc(title)))
            k = whole_number(row["rank"])
            parts.append('<a href="#aln-%d">%s</a>' % (k, bar) if k in aligned else bar)
        else:
            parts.append('<text x="%d" y="%d" fill="#999">no aligned residues</text>' % (label_w + 4, y + 10))
        y += row_h
    parts.append("</svg>")
    return "".join(parts)
