#!/usr/bin/python3
"""korvane_report: the HTML report of a korvane-search query directory.

usage: korvane_report.py [--library DIR] QUERYDIR...
       korvane_report.py [--library DIR] --index OUTDIR [QUERYDIR...]

Writes QUERYDIR/report.html for every query directory that korvane-search made (OUTDIR/<query>/):
a hit map, the hit table (sortable), the alignments of the top hits with the predicted
secondary structure of the query and the secondary structure of each template, and a 3D view of
the models over their templates. Every page is a single file that needs no network: its
styles, scripts, data and the 3Dmol.js viewer are inside it. The page carries its data as JSON
in <script type="application/json" id="korvane-data">. The path of each page written goes to
standard output; an identical page already there is left untouched.

With --index, OUTDIR/index.html lists the queries (the QUERYDIRs given, else every directory of
OUTDIR holding a hit table) with their best hits and links to their report pages; it writes the
query pages too. The template library (the .inp files for the templates' secondary structure,
TPLlib/PDB/ for their coordinates) is --library DIR, else $KORVANEDIR, else the bundled one.

korvane-search calls write_report() after each query and write_index() after a run of several.
"""

import html
import json
import os
import re
import sys
import urllib.parse

# the korvane package: python/ of the source tree or the build tree, share/korvane/python when installed
sys.path.insert(0, next(os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), f))
                        for f in ("python", "../python", "../share/korvane/python", ".")
                        if os.path.isdir(os.path.join(os.path.dirname(os.path.abspath(__file__)), f, "korvane"))))
from korvane.common import files, formats  # noqa: E402

SCRIPT_DIR = os.path.dirname(os.path.abspath(__file__))

BLOCK = 60                  # alignment columns per line
MAP_LEAST, MAP_MOST = 10, 100   # the hit map shows the hits of 50% or more, at least 10, at most 100
TABLE_MOST = 1000           # rows of the hit table on the page (the .hits file has them all)
HIT_COLUMNS = ("rank", "template", "prob", "evalue", "z", "score", "pairs", "ident", "qrange",
               "trange", "qlen", "tlen", "qcov", "description")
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
# Off-diagonal pairs of the 20 standard residues with a positive BLOSUM62 score (NCBI's matrix).
SIMILAR = set("AS DE DN EK EQ FW FY HN HY IL IM IV KQ KR LM LV MV NS QR ST WY".split())
SIMILAR |= {p[::-1] for p in SIMILAR}
PROBABILITY_CLASSES = ((90.0, "p90", "#d62728", "90% or more"),
                       (50.0, "p50", "#f28e2b", "50 to 90%"),
                       (20.0, "p20", "#edc948", "20 to 50%"),
                       (None, "p0", "#bab0ac", "below 20%"))
CONTROL = re.compile(r"[\x00-\x08\x0b-\x1f\x7f-\x9f]")
SEPARATORS = re.compile("[\u2028\u2029]")


# ---------------------------------------------------------------- reading what is there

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


def library_file(library, folder, template, extension):
    """A template's file in the library; None for a name that is not a plain file name."""
    if not template or not re.fullmatch(r"[A-Za-z0-9_][A-Za-z0-9._-]*", template):
        return None
    return os.path.join(library, "TPLlib", folder, template + extension)


def default_library():
    """As korvane-search: $KORVANEDIR, the installed data, else the source tree."""
    if os.environ.get("KORVANEDIR"):
        return os.environ["KORVANEDIR"]
    installed = os.path.join(SCRIPT_DIR, "..", "share", "korvane")
    return installed if os.path.isdir(installed) else os.path.join(SCRIPT_DIR, "..")


def library_classification(library):
    """{template: classification} of a classified library's TPLlib/sources.tsv, else None."""
    text = read_text(os.path.join(library, "TPLlib", "sources.tsv"))
    return None if text is None else formats.classification(text_lines(text))


def library_release(library):
    """{set, title, source, release, date} of the library's TPLlib/VERSION, None without one."""
    text = read_text(os.path.join(library, "TPLlib", "VERSION"), limit=1 << 20)
    return None if text is None else formats.library_release(text_lines(clean(text)))


def library_fact(library, release):
    """'library PATH', with the set, source and release that TPLlib/VERSION names."""
    if not release or not release["set"]:
        return "library %s" % os.path.abspath(library)
    said = ", ".join(p for p in (release["source"], "release " + release["release"] if release["release"] else None) if p)
    return "library %s%s: %s" % (release["set"], " (%s)" % said if said else "", os.path.abspath(library))


def add_classification(hits, columns, library):
    """The SCOPe class (sccs) of each hit's template and, when the library names them, its
    fold's name, as columns before the description; a library without a classification adds
    nothing."""
    table = library_classification(library)
    if table is None:
        return columns
    names = any(c["fold name"] for c in table.values())
    added = ["sccs"] + (["fold_name"] if names else [])
    for h in hits:
        known = table.get(h["template"], {})
        h["sccs"], h["fold_name"] = known.get("sccs") or "-", known.get("fold name") or "-"
    at = columns.index("description")
    return columns[:at] + added + columns[at:]


def confident_threshold(library):
    text = read_text(os.path.join(library, "data", "confidence.params")) or ""
    for line in text_lines(text):
        w = line.split()
        if len(w) == 2 and w[0] == "confident" and as_float(w[1]) is not None:
            return 100.0 * as_float(w[1])
    return 90.0


def viewer_script():
    """The text of 3Dmol-min.js: beside this file (source tree, build tree) or installed."""
    for path in (os.path.join(SCRIPT_DIR, "vendor", "3Dmol-min.js"),
                 os.path.join(SCRIPT_DIR, "..", "tools", "vendor", "3Dmol-min.js"),
                 os.path.join(SCRIPT_DIR, "..", "share", "korvane", "vendor", "3Dmol-min.js")):
        text = read_text(path)
        if text:
            return text
    return None


# ---------------------------------------------------------------- the query's data

def prefiltered_from(qdir):
    """The library's template count when korvane-search's hits.json says the prefilter chose
    among them; None otherwise."""
    try:
        with open(os.path.join(qdir, "hits.json"), encoding="utf-8") as f:
            data = json.load(f)
        count = data["library"]["templates"]
        if data["parameters"]["prefilter"] == "off" or not isinstance(count, int) or isinstance(count, bool):
            return None
        return count
    except (OSError, ValueError, KeyError, TypeError):
        return None


def query_data(qdir, library):
    """Everything the page shows, as plain data (also its JSON block)."""
    qdir = os.path.abspath(qdir)
    name = os.path.basename(qdir.rstrip("/"))
    hits, columns, problem = read_hits(os.path.join(qdir, name + ".hits"))
    notes = [problem] if problem else []
    seq = read_query_sequence(qdir, name)
    alignments = numbered_files(qdir, r"alignment_([0-9]+)\.fasta")
    length = len(seq) if seq else None
    if length is None:
        for k in sorted(alignments):
            aln = read_alignment(alignments[k])
            if aln:
                seq = aln[0].replace("-", "")
                length = len(seq)
                break
    if length is None and hits and whole_number(hits[0]["qlen"]) > 0:
        length = whole_number(hits[0]["qlen"])
    qss, qss_source = query_ss(qdir, name, length, notes)
    confident = confident_threshold(library)
    for h in hits:
        h["probability"] = probability(h)
    data = {"format": 1, "query": name, "length": length, "sequence": seq,
            "library": os.path.abspath(library), "confident": confident,
            "hit_count": len(hits), "prefiltered_from": prefiltered_from(qdir),
            "confident_count": sum(1 for h in hits if h["probability"] is not None and h["probability"] >= confident),
            "query_ss": qss, "query_ss_source": qss_source, "notes": notes}
    release = library_release(library)
    if release is not None:
        data["library_release"] = release
    data["columns"] = columns = add_classification(hits, columns, library)
    data["hits"] = [{c: h[c] for c in columns} for h in hits[:TABLE_MOST]]
    if len(hits) > TABLE_MOST:
        notes.append("the table shows the first %d of %d hits; %s.hits has them all" % (TABLE_MOST, len(hits), name))
    data["map"] = map_rows(hits, length)
    data["alignments"] = [alignment_data(k, alignments[k], hits, library, notes) for k in sorted(alignments)]
    return data, hits


def query_ss(qdir, name, length, notes):
    ss = read_reprof(os.path.join(qdir, name + ".reprof"))
    if ss and length and len(ss) != length:
        notes.append("%s.reprof has %d residues, the query %d: its prediction is not shown" % (name, len(ss), length))
        return None, None
    if ss:
        return ss, "reprof"
    own = read_inp_ss(os.path.join(qdir, name + ".inp"))
    if own and own[1] == "predicted" and (not length or len(own[0]) == length):
        return own[0], "%s.inp" % name
    return None, None


def map_rows(hits, length):
    """The hits the map shows: those of 50% or more, at least MAP_LEAST, at most MAP_MOST."""
    likely = sum(1 for h in hits if h["probability"] is not None and h["probability"] >= 50.0)
    rows = []
    for h in hits[:min(max(MAP_LEAST, likely), MAP_MOST)]:
        r = parse_range(h["qrange"])
        if r and length and r[1] > length:
            r = None
        rows.append({"rank": h["rank"], "template": h["template"], "prob": h["probability"],
                     "qrange": list(r) if r else None})
    return rows


def alignment_data(k, path, hits, library, notes):
    template = hits[k - 1]["template"] if k <= len(hits) else "?"
    out = {"k": k, "template": template, "columns": 0, "query_row": "", "template_row": "",
           "template_ss": None, "template_ss_kind": None}
    aln = read_alignment(path)
    if aln is None:
        notes.append("alignment_%d.fasta is not an alignment of two rows" % k)
        return out
    qrow, trow, title = aln
    if title.split():           # the file names its template; the hit table's K-th should be the same
        template = out["template"] = title.split()[0]
    out.update(columns=len(qrow), query_row=qrow, template_row=trow)
    path = library_file(library, os.path.join("INPUT", "all"), template, ".inp")
    ss = read_inp_ss(path) if path else None
    if ss and len(ss[0]) == len(trow.replace("-", "")):
        out["template_ss"], out["template_ss_kind"] = ss
    return out


def structures(qdir, data, library):
    """{K: {template, model, template_atoms}} for the models of the page's 3D view."""
    out = {}
    models = numbered_files(qdir, r"model_([0-9]+)\.pdb")
    for k in sorted(models):
        model = pdb_atoms(read_text(models[k], newline=None) or "")
        if model is None:
            data["notes"].append("model_%d.pdb holds no atoms" % k)
            continue
        template = next((a["template"] for a in data["alignments"] if a["k"] == k), None)
        if template is None and k <= len(data["hits"]):
            template = data["hits"][k - 1]["template"]
        path = library_file(library, "PDB", template, ".pdb.gz")
        coords = pdb_atoms(read_text(path, newline=None) or "", backbone=True) if path else None
        out[str(k)] = {"template": template, "model": model, "template_atoms": coords}
    data["models"] = [{"k": int(k), "template": s["template"], "template_coordinates": s["template_atoms"] is not None}
                      for k, s in out.items()]
    return out


# ---------------------------------------------------------------- HTML pieces

STYLE = """
body{font-family:system-ui,-apple-system,"Segoe UI",Roboto,"DejaVu Sans",sans-serif;
  margin:0;color:#222;background:#fff}
header{background:#24323f;color:#fff;padding:14px 24px}
header h1{margin:0;font-size:22px;font-weight:600}
header .facts{margin-top:4px;font-size:13px;color:#cfd8e0}
main{padding:8px 24px 40px}
h2{font-size:17px;margin:22px 0 8px;border-bottom:1px solid #ddd;padding-bottom:3px}
.row{display:flex;flex-wrap:wrap;gap:24px;align-items:flex-start}
.map{flex:1 1 620px;min-width:0}
.view{flex:0 0 440px}
.notes{background:#fff8e1;border:1px solid #f0d98c;padding:6px 10px;font-size:13px;margin:10px 0}
.legend{font-size:12px;color:#444;margin:4px 0 6px}
.legend span.sw{display:inline-block;width:12px;height:12px;vertical-align:-2px;margin:0 4px 0 12px;border-radius:2px}
svg text{font-family:"DejaVu Sans Mono",monospace;font-size:11px;fill:#333}
svg a:hover rect.hit-bar{stroke:#000;stroke-width:1}
.viewerbox{width:440px;height:400px;border:1px solid #ccc;border-radius:4px;overflow:hidden}
#viewer{position:relative;width:440px;height:400px;background:#fff}
#viewer-msg{position:absolute;left:0;right:0;top:45%;text-align:center;color:#666;font-size:14px;padding:0 20px}
#viewer[data-viewer=ready] #viewer-msg{display:none}
.models button{font-size:12px;margin:0 4px 6px 0;padding:3px 8px;border:1px solid #aaa;background:#f4f4f4;
  border-radius:3px;cursor:pointer}
.models button.on{background:#24323f;color:#fff;border-color:#24323f}
.caption{font-size:12px;color:#555;margin-top:4px}
table.hits{border-collapse:collapse;font-size:12.5px}
table.hits th{background:#eef1f4;cursor:pointer;padding:4px 6px;text-align:right;white-space:nowrap;
  user-select:none;position:sticky;top:0}
table.hits th.text,table.hits td.text{text-align:left}
table.hits th.asc::after{content:" \\25B2"}table.hits th.desc::after{content:" \\25BC"}
table.hits td{padding:2px 6px;text-align:right;border-bottom:1px solid #eee;white-space:nowrap}
table.hits td.desc{white-space:normal;max-width:420px}
.tablebox{max-height:480px;overflow:auto;border:1px solid #ddd}
span.dot{display:inline-block;width:9px;height:9px;border-radius:50%;margin-right:5px}
.p90{background:#d62728}.p50{background:#f28e2b}.p20{background:#edc948}.p0{background:#bab0ac}
pre.aln{font-family:"DejaVu Sans Mono",Menlo,Consolas,monospace;font-size:12.5px;line-height:1.3;
  background:#fafafa;border:1px solid #e4e4e4;padding:8px 10px;overflow-x:auto}
pre.aln .h{color:#c0392b}pre.aln .e{color:#1f5fbf}pre.aln .c{color:#aaa}
pre.aln .id{background:#d9ecd0}pre.aln .lb{color:#777}
.alnhead{font-size:14px;margin:16px 0 4px}
.small{font-size:12px;color:#555}
"""

SORT_SCRIPT = """
(function(){
  var table=document.getElementById('hit-table'); if(!table) return;
  var heads=table.tHead.rows[0].cells, body=table.tBodies[0];
  function key(cell,num){var v=cell.getAttribute('data-v'); if(v===null) v=cell.textContent;
    if(!num) return v.toLowerCase(); var x=parseFloat(v); return isNaN(x)?Infinity:x;}
  Array.prototype.forEach.call(heads,function(th,col){
    th.addEventListener('click',function(){
      var num=th.classList.contains('num'), up=!th.classList.contains('asc');
      Array.prototype.forEach.call(heads,function(h){h.classList.remove('asc','desc');});
      th.classList.add(up?'asc':'desc');
      var rows=Array.prototype.slice.call(body.rows);
      rows.sort(function(a,b){var x=key(a.cells[col],num),y=key(b.cells[col],num);
        return (x<y?-1:x>y?1:0)*(up?1:-1) || (+a.cells[0].textContent)-(+b.cells[0].textContent);});
      rows.forEach(function(r){body.appendChild(r);});
    });
  });
})();
"""

VIEWER_SCRIPT = """
(function(){
  var box=document.getElementById('viewer'); if(!box) return;
  var msg=document.getElementById('viewer-msg'), cap=document.getElementById('viewer-caption');
  function state(s,text){box.setAttribute('data-viewer',s); if(text!==undefined) msg.textContent=text;}
  var S=JSON.parse(document.getElementById('korvane-structures').textContent);
  var keys=Object.keys(S).sort(function(a,b){return a-b;});
  if(!keys.length){state('no-model','No backbone model for this query.');return;}
  if(typeof $3Dmol==='undefined'){
    state('no-3dmol','3D view unavailable: the viewer (3Dmol.js) is not part of this page.');return;}
  var gl=null; try{var c=document.createElement('canvas'); gl=c.getContext('webgl2')||c.getContext('webgl');}catch(e){}
  if(!gl){
    state('no-webgl','3D view unavailable: this browser offers no WebGL. '+
      'The models are the files model_K.pdb.');return;}
  var viewer=null;
  try{viewer=$3Dmol.createViewer(box,{backgroundColor:'white',antialias:true});}catch(e){viewer=null;}
  if(!viewer||!box.querySelector('canvas')){
    state('no-webgl','3D view unavailable: the viewer could not start WebGL.');return;}
  function show(k){
    var s=S[k]; viewer.removeAllModels();
    if(s.template_atoms){var t=viewer.addModel(s.template_atoms,'pdb');
      t.setStyle({},{cartoon:{color:'#c8c8c8',opacity:0.55,thickness:0.3}});}
    var m=viewer.addModel(s.model,'pdb'); m.setStyle({},{cartoon:{color:'spectrum'}});
    viewer.zoomTo(); viewer.render();
    cap.textContent='Model '+k+' of the query (rainbow, N- to C-terminus) on template '+s.template+
      (s.template_atoms?' (grey: the whole template).':' (the template\\u2019s coordinates are not in the library).');
    Array.prototype.forEach.call(document.querySelectorAll('.models button'),function(b){
      b.classList.toggle('on',b.getAttribute('data-k')===k);});
  }
  Array.prototype.forEach.call(document.querySelectorAll('.models button'),function(b){
    b.addEventListener('click',function(){show(b.getAttribute('data-k'));});});
  show(keys[0]);
  state('ready');
})();
"""


def json_block(element_id, value):
    text = json.dumps(value, ensure_ascii=True, separators=(",", ":"))
    text = text.replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026")
    return '<script type="application/json" id="%s">%s</script>' % (element_id, text)


def format_prob(p):
    return "-" if p is None else "%.1f" % p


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
             "<title>korvane: %s</title><style>%s</style>" % (esc(name), STYLE),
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
    parts.append("<script>%s</script><script>%s</script>" % (SORT_SCRIPT, VIEWER_SCRIPT))
    parts.append("</body></html>\n")
    return "".join(parts)


# ---------------------------------------------------------------- pages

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


def write_report(qdir, library=None):
    """QUERYDIR/report.html from the files korvane-search left there; returns its path."""
    library = library or default_library()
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
            % (len(entries), STYLE, len(entries), "y" if len(entries) == 1 else "ies", esc(library_fact(library, library_release(library))),
               legend(), head, "\n".join(rows), json_block("korvane-data", data), SORT_SCRIPT))


def write_index(outdir, qdirs=None, library=None):
    """OUTDIR/index.html over the query directories (default: those of OUTDIR with a hit table)."""
    library = library or default_library()
    if qdirs is None:
        qdirs = sorted(os.path.join(outdir, d) for d in os.listdir(outdir)
                       if os.path.isfile(os.path.join(outdir, d, d + ".hits")))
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


def main(argv):
    library, index, qdirs, i = None, None, [], 0
    while i < len(argv):
        arg = argv[i]
        if arg in ("-h", "--help"):
            sys.stdout.write(__doc__.split("\n", 2)[2])
            return 0
        if arg in ("--library", "--index"):
            if i + 1 >= len(argv):
                sys.stderr.write("korvane_report: option %s needs a directory\n" % arg)
                return 1
            if arg == "--library":
                library = argv[i + 1]
            else:
                index = argv[i + 1]
            i += 2
            continue
        qdirs.append(arg)
        i += 1
    if not qdirs and index is None:
        sys.stderr.write("usage: korvane_report.py [--library DIR] [--index OUTDIR] QUERYDIR...\n")
        return 1
    try:
        if index is not None and not qdirs:
            qdirs = sorted(os.path.join(index, d) for d in os.listdir(index)
                           if os.path.isfile(os.path.join(index, d, d + ".hits")))
        for qdir in qdirs:
            if not os.path.isdir(qdir):
                sys.stderr.write("korvane_report: %s is not a directory\n" % qdir)
                return 1
            print(write_report(qdir, library))
        if index is not None:
            print(write_index(index, qdirs, library))
    except OSError as e:
        sys.stderr.write("korvane_report: %s%s\n" % (e.strerror or e, ": " + e.filename if e.filename else ""))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
