"""The pages: a query's report.html and the index.html of a run, each one file with its
styles, scripts and data inside, written only when it changed."""

import json
import os
import urllib.parse

from korvane.common import files
from korvane.report.alignments import ALIGNMENT_KEY, alignment_section
from korvane.report.hit_map import MAP_KEY, hit_map, legend
from korvane.report.hit_table import hit_table
from korvane.report.library_files import confident_threshold, library_fact, library_release, viewer_script
from korvane.report.query_data import query_data, structures
from korvane.report.reading import (as_float, esc, format_prob, probability, probability_class, read_hits,
                                    read_query_sequence)

FOLDER = os.path.dirname(os.path.abspath(__file__))


def page_file(name):
    """A file of this package that every page holds as it is: report.css, sort.js, viewer.js."""
    with open(os.path.join(FOLDER, name), encoding="utf-8", newline="") as f:
        return f.read()


def json_block(element_id, value):
    text = json.dumps(value, ensure_ascii=True, separators=(",", ":"))
    text = text.replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026")
    return '<script type="application/json" id="%s">%s</script>' % (element_id, text)


def button_title(hit):
    if not hit:
        return ""
    return "%s: probability %s%%, %s" % (hit["template"], format_prob(as_float(hit["prob"])), hit["description"])


def viewer_section(data, models):
    hits = {h["rank"]: h for h in data["hits"]}
    buttons = "".join('<button type="button" data-k="%s" title="%s">%s %s</button>'
                      % (k, esc(button_title(hits.get(k))), k, esc(models[k]["template"] or "?"))
                      for k in sorted(models, key=int))
    return ('<div class="models">%s</div><div class="viewerbox"><div id="viewer" data-viewer="pending">'
            '<div id="viewer-msg">%s</div></div></div>'
            '<div class="caption" id="viewer-caption"></div>'
            % (buttons, "The 3D view needs JavaScript." if models else "No backbone model for this query."))


def templates_fact(data):
    """How many templates the query met: all of the library's, or those the prefilter kept."""
    whole = data.get("prefiltered_from")
    if whole is None or whole <= data["hit_count"]:
        return "%d templates" % data["hit_count"]
    return "%d of %d templates aligned (prefilter)" % (data["hit_count"], whole)


def report_html(data, models, viewer_js):
    name = data["query"]
    count = data["confident_count"]
    facts = ["%s residues" % (data["length"] if data["length"] is not None else "unknown number of"),
             templates_fact(data),
             "%d confident hit%s (probability &ge; %.0f%%)" % (count, "" if count == 1 else "s", data["confident"]),
             esc(library_fact(data["library"], data.get("library_release")))]
    notes = "".join("<div>%s</div>" % esc(n) for n in data["notes"])
    parts = ['<!DOCTYPE html>\n<html lang="en"><head><meta charset="utf-8">',
             '<meta name="viewport" content="width=device-width, initial-scale=1">',
             "<title>korvane: %s</title><style>%s</style>" % (esc(name), page_file("report.css")),
             "</head><body>",
             '<header><h1>korvane fold recognition: %s</h1><div class="facts">%s</div></header><main>'
             % (esc(name), " &middot; ".join(facts))]
    if notes:
        parts.append('<div class="notes">%s</div>' % notes)
    parts.append('<div class="row"><section class="map"><h2>Hit map</h2>%s%s%s</section>'
                 % (legend(), hit_map(data), MAP_KEY))
    parts.append('<section class="view"><h2>3D model</h2>%s</section></div>' % viewer_section(data, models))
    parts.append('<h2>Hits</h2><p class="small">Click a column header to sort. A hit of %.0f%% or more is confident; '
                 'below 50%% a hit is no evidence either way.</p>%s' % (data["confident"], hit_table(data)))
    parts.append("<h2>Alignments</h2>")
    if data["alignments"]:
        parts.append(ALIGNMENT_KEY % ("reprof" if data["query_ss_source"] == "reprof" else "korvane's input file"))
        parts.extend(alignment_section(data, a) for a in data["alignments"])
    else:
        parts.append('<p class="small">No alignments.</p>')
    parts.append("</main>")
    parts.append(json_block("korvane-data", data))
    parts.append(json_block("korvane-structures", models))
    if viewer_js and models:
        parts.append("<script>%s</script>" % viewer_js.replace("</script", "<\\/script"))
    parts.append("<script>%s</script><script>%s</script>" % (page_file("sort.js"), page_file("viewer.js")))
    parts.append("</body></html>\n")
    return "".join(parts)


def write_if_changed(path, text):
    """Writes through a temporary file; an identical page is left as it is."""
    text = text.encode("utf-8", "replace").decode("utf-8")   # no lone surrogates of undecodable bytes
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return path
    except (OSError, UnicodeDecodeError):
        pass
    # through PATH.part.PID, the temporaries korvane-search removes after a killed run; a
    # failure is named by the page, not the temporary
    files.write_atomically(path, text, errors="strict")
    return path


def write_report(qdir, library):
    """QUERYDIR/report.html from the files korvane-search left there; returns its path."""
    data, _ = query_data(qdir, library)
    models = structures(qdir, data, library)
    js = viewer_script() if models else None
    if models and js is None:
        data["notes"].append("3Dmol.js (tools/vendor/3Dmol-min.js) was not found: no 3D view")
    return write_if_changed(os.path.join(qdir, "report.html"), report_html(data, models, js))


def index_html(library, entries):
    rows = []
    for e in entries:
        top = e["top"]
        p = probability(top) if top else None
        rows.append('<tr><td class="text"><a href="%s">%s</a></td><td>%s</td><td>%d</td><td>%d</td>'
                    '<td class="text">%s</td><td data-v="%s"><span class="dot %s"></span>%s</td>'
                    '<td class="text desc">%s</td></tr>'
                    % (esc(urllib.parse.quote(e["link"])), esc(e["query"]),
                       e["length"] if e["length"] is not None else "-", e["hits"], e["confident"],
                       esc(top["template"]) if top else "-", format_prob(p), probability_class(p)[0],
                       format_prob(p), esc(top["description"]) if top else "-"))
    head = "".join('<th class="%s">%s</th>' % (kind, label) for label, kind in
                   (("Query", "text"), ("Length", "num"), ("Templates", "num"), ("Confident", "num"),
                    ("Best hit", "text"), ("Prob. %", "num"), ("Description", "text")))
    data = {"format": 1, "queries": [{"query": e["query"], "report": e["link"], "length": e["length"],
                                      "hits": e["hits"], "confident": e["confident"],
                                      "best": e["top"]["template"] if e["top"] else None} for e in entries]}
    return ('<!DOCTYPE html>\n<html lang="en"><head><meta charset="utf-8"><title>korvane: %d queries</title>'
            '<style>%s</style></head><body><header><h1>korvane fold recognition: %d quer%s</h1>'
            '<div class="facts">%s</div></header><main>%s<p class="small">Each query\'s page shows its hit map, hits, '
            'alignments and 3D models. Click a column header to sort.</p><div class="tablebox"><table class="hits" '
            'id="hit-table"><thead><tr>%s</tr></thead><tbody>%s</tbody></table></div></main>%s<script>%s</script>'
            '</body></html>\n'
            % (len(entries), page_file("report.css"), len(entries), "y" if len(entries) == 1 else "ies", esc(library_fact(library, library_release(library))),
               legend(), head, "\n".join(rows), json_block("korvane-data", data), page_file("sort.js")))


def query_dirs(outdir):
    """The query directories of OUTDIR: those that hold a hit table."""
    return sorted(os.path.join(outdir, d) for d in os.listdir(outdir)
                  if os.path.isfile(os.path.join(outdir, d, d + ".hits")))


def write_index(outdir, qdirs, library):
    """OUTDIR/index.html over the query directories; returns its path."""
    entries = []
    for qdir in qdirs:
        name = os.path.basename(os.path.abspath(qdir))
        hits, _, _ = read_hits(os.path.join(qdir, name + ".hits"))
        seq = read_query_sequence(qdir, name)
        confident = confident_threshold(library)
        entries.append({"query": name, "link": os.path.relpath(os.path.join(qdir, "report.html"), outdir),
                        "length": len(seq) if seq else None, "hits": len(hits), "top": hits[0] if hits else None,
                        "confident": sum(1 for h in hits if (probability(h) or 0.0) >= confident)})
    return write_if_changed(os.path.join(outdir, "index.html"), index_html(library, entries))
