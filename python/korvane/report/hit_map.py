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


LABEL_W, PLOT_W, ROW_H, TOP = 150, 560, 14, 34     # pixels: labels, bars, a hit's row, above the query


def hit_map(data):
    length, rows = data["length"], data["map"]
    if not rows:
        return '<p class="small">No hits to draw.</p>'
    if not length:
        return '<p class="small">The query\'s length is unknown: no map.</p>'
    scale = PLOT_W / float(length)
    height = TOP + 16 + len(rows) * ROW_H + 6
    parts = ['<svg id="hit-map" xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d" '
             'role="img" aria-label="hit map">' % (LABEL_W + PLOT_W + 20, height, LABEL_W + PLOT_W + 20, height)]
    step = tick_step(length)
    ticks = [1] + list(range(step, length + 1, step))
    for t in ticks:
        x = LABEL_W + (t - 0.5) * scale
        parts.append('<line x1="%.1f" y1="%d" x2="%.1f" y2="%d" stroke="#e3e3e3"/>' % (x, TOP - 4, x, height - 4))
        parts.append('<text x="%.1f" y="%d" text-anchor="middle">%d</text>' % (x, TOP - 8, t))
    parts += query_bar(data, TOP, scale)
    hits = {h["rank"]: h for h in data["hits"]}
    aligned = {a["k"] for a in data["alignments"] if a["columns"]}
    for k, row in enumerate(rows):
        parts += hit_row(row, hits.get(row["rank"], {}), TOP + 16 + k * ROW_H, scale, aligned)
    parts.append("</svg>")
    return "".join(parts)


def query_bar(data, y, scale):
    """The query's bar at height y with its predicted helices and strands."""
    parts = ['<text x="4" y="%d">query %s</text>' % (y + 10, esc(data["query"][:14])),
             '<rect x="%d" y="%d" width="%.1f" height="8" fill="#5b6b7a"/>' % (LABEL_W, y + 3, PLOT_W)]
    for start, end, letter in ss_runs(data["query_ss"] or ""):
        parts.append('<rect x="%.1f" y="%d" width="%.1f" height="8" fill="%s"><title>%s %d-%d</title></rect>'
                     % (LABEL_W + start * scale, y + 3, (end - start) * scale,
                        "#ff6f61" if letter == "H" else "#6fa8ff", "helix" if letter == "H" else "strand",
                        start + 1, end))
    return parts


def hit_row(row, h, y, scale, aligned):
    """A hit's label and its bar over the query residues it aligns (a link to its alignment
    when the page shows one: aligned holds their ranks)."""
    parts = ['<text x="4" y="%d">%s %s</text>' % (y + 10, esc(row["rank"].rjust(3)), esc(row["template"][:14]))]
    if not row["qrange"]:
        return parts + ['<text x="%d" y="%d" fill="#999">no aligned residues</text>' % (LABEL_W + 4, y + 10)]
    first, last = row["qrange"]
    name, colour = probability_class(row["prob"])
    title = "%s: probability %s%%, E-value %s%s, query %s, template %s (of %s), %s" % (
        row["template"], format_prob(row["prob"]), h.get("evalue", "-"), expected_tm(h), h.get("qrange", "-"),
        h.get("trange", "-"), h.get("tlen", "-"), h.get("description", "-"))
    bar = ('<rect class="hit-bar %s" data-rank="%s" x="%.1f" y="%d" width="%.1f" height="10" rx="2" '
           'fill="%s"><title>%s</title></rect>'
           % (name, esc(row["rank"]), LABEL_W + (first - 1) * scale, y + 2,
              max((last - first + 1) * scale, 1.0), colour, esc(title)))
    k = whole_number(row["rank"])
    return parts + ['<a href="#aln-%d">%s</a>' % (k, bar) if k in aligned else bar]
