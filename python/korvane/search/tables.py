"""The hits for people and programs: hits.tsv (the columns of --format-output), hits.json,
and the ranked summary on standard output; the library's classification of each hit."""

import json
import os
import re

from korvane.common.files import write_or_refuse
from korvane.common.installation import version
from korvane.common.library import library_release, library_version
from korvane.common.text import shown
from korvane.search.alignments import hit_is_confident


def template_total(search, hits):
    """The templates of the library, as many as the hits when the run does not say."""
    return len(hits) if search.templates is None else search.templates


def hit_range(hit, key, end):
    """First (end 0) or last (end 1) residue of a hit's range "a-b", 1-based; "-" for none."""
    parts = hit.get(key, "-").split("-")
    return parts[end] if len(parts) == 2 else "-"


# Columns of hits.tsv (--format-output), named as BLAST's and MMseqs2's where they exist.
TSV_COLUMNS = {
    "query": lambda h, q: q.name,
    "target": lambda h, q: h["template"],
    "rank": lambda h, q: h["rank"],
    "prob": lambda h, q: "%.1f" % h["prob"],
    "evalue": lambda h, q: h["evalue"],
    "z": lambda h, q: h.get("z", "-"),
    "score": lambda h, q: h["score"],
    "pident": lambda h, q: h["ident"],
    "alnlen": lambda h, q: h["pairs"],
    "qstart": lambda h, q: hit_range(h, "qrange", 0),
    "qend": lambda h, q: hit_range(h, "qrange", 1),
    "tstart": lambda h, q: hit_range(h, "trange", 0),
    "tend": lambda h, q: hit_range(h, "trange", 1),
    "qlen": lambda h, q: h.get("qlen", "-"),
    "tlen": lambda h, q: h.get("tlen", "-"),
    "qcov": lambda h, q: h.get("qcov", "-"),
    "tprob": lambda h, q: h.get("tprob", "-"),
    "exptm": lambda h, q: h.get("exptm", "-"),
    "tmsd": lambda h, q: h.get("tmsd", "-"),
    "description": lambda h, q: h["description"],
    # the template's SCOP(e) classification, in a classified library (else "-")
    "sccs": lambda h, q: classified(h, "sccs"),
    "fold": lambda h, q: classified(h, "fold"),
    "superfamily": lambda h, q: classified(h, "superfamily"),
    "family": lambda h, q: classified(h, "family"),
    "fold_name": lambda h, q: classified(h, "fold name"),
    "superfamily_name": lambda h, q: classified(h, "superfamily name"),
    "family_name": lambda h, q: classified(h, "family name"),
}


CLASSIFICATION_KEYS = ("sccs", "class", "fold", "superfamily", "family", "fold name", "superfamily name", "family name")


def classified(hit, level):
    """A level of the hit's template in the library's classification, "-" when unknown."""
    return (hit.get("classification") or {}).get(level) or "-"


def classify(hits, search):
    """Gives each hit its template's classification (a library without one: nothing)."""
    if search.classification is None:
        return
    for h in hits:
        h["classification"] = search.classification.get(h["template"], dict.fromkeys(CLASSIFICATION_KEYS))


def tsv_text(q, hits, columns, header):
    """One line per hit, fields separated by tabs, no padding; tabs and line breaks of a field
    (a description may hold any) shown escaped."""
    lines = ["#" + "\t".join(columns)] if header else []
    for h in hits:
        lines.append("\t".join(shown(str(TSV_COLUMNS[c](h, q))).replace("\t", "\\t") for c in columns))
    return "".join(line + "\n" for line in lines)


DECIMAL = re.compile(r"[-+]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][-+]?[0-9]+)?")


NOT_FINITE = re.compile(r"[-+]?(?:nan|inf|infinity)(?:\([0-9A-Za-z_]*\))?", re.IGNORECASE)


def number_or_text(text, problems=None, what=""):
    """A hit table field as a JSON number where it is one, else as text (null for "-"). A
    figure that is not finite (nan, inf, or beyond a double) is null, and problems is told."""
    if text == "-":
        return None
    if NOT_FINITE.fullmatch(text) or DECIMAL.fullmatch(text) and abs(float(text)) == float("inf"):
        if problems is not None:
            problems.append("%s is '%s', not a finite number: null in hits.json" % (what, shown(text)))
        return None
    if not DECIMAL.fullmatch(text):
        return shown(text)
    return int(text) if re.fullmatch(r"-?[0-9]+", text) else float(text)


def hits_json(q, search, hits, problems=None):
    """The query's results for programs: query, library, parameters, hits best first with the
    top hits' alignments and model files. Figures that are not finite are null (JSON has no
    NaN or Infinity), each told in problems."""
    entries = []
    for h in hits:
        entry = {c: number_or_text(h[c], problems, "the %s of hit %s (%s)" % (c, shown(h["rank"]), shown(h["template"])))
                 if c not in ("template", "description") else shown(h[c]) for c in h if c not in ("prob", "classification", "confident")}
        if "classification" in h:
            entry.update({k.replace(" ", "_"): None if v is None else shown(v) for k, v in h["classification"].items()})
        entry["prob"] = h["prob"]
        entry.update({"qstart": number_or_text(hit_range(h, "qrange", 0)),
                      "qend": number_or_text(hit_range(h, "qrange", 1)),
                      "tstart": number_or_text(hit_range(h, "trange", 0)),
                      "tend": number_or_text(hit_range(h, "trange", 1))})
        rank = int(h["rank"])
        if rank in q.rows:
            qrow, trow = q.rows[rank]
            entry["alignment"] = {"query": qrow, "template": trow, "file": "alignment_%d.fasta" % rank}
            entry["models"] = [m for m in ("model_%d.pdb" % rank, "model_%d.cif" % rank)
                               if os.path.exists(os.path.join(q.dir, m))]
        entries.append(entry)
    library = {"path": search.library, "templates": template_total(search, hits), "aligned": len(hits),
               "version": library_version(search.library)}
    release = library_release(search.library)
    if release is not None:
        library.update({k: release[k] for k in ("set", "title", "source", "release")})
    data = {"format": 1, "program": "korvane-search " + version(),
            "query": {"name": q.name, "title": q.title, "length": len(q.seq), "sequence": q.seq},
            "library": library,
            "parameters": {"top": search.top, "full_atom": search.full_atom, "database": shown(search.db_label),
                           "confident": search.confident, "prefilter": search.prefilter},
            "hits": entries}
    return json.dumps(data, indent=1, ensure_ascii=True, allow_nan=False) + "\n"


def write_tables(q, search, hits):
    """Writes hits.tsv and hits.json; returns the notes on what hits.json could not hold."""
    problems = []
    write_or_refuse(os.path.join(q.dir, "hits.tsv"), tsv_text(q, hits, search.format_output, search.header))
    write_or_refuse(os.path.join(q.dir, "hits.json"), hits_json(q, search, hits, problems))
    if len(problems) > 3:
        problems[3:] = ["%d more figures that are not finite" % (len(problems) - 3)]
    return problems


def summary(q, hits, had_profile, search):
    confident = sum(1 for h in hits if hit_is_confident(h, search.confident))
    whole = template_total(search, hits)
    templates = "%d templates" % len(hits) if search.prefilter == "off" or len(hits) >= whole else \
        "%d of %d templates aligned" % (len(hits), whole)
    lines = ["%s: %d residues, %s; %s, %d confident hit%s (probability >= %.0f%%); files in %s/"
             % (q.name, len(q.seq), "psiblast profile" if had_profile else "no homologue: BLOSUM62 profile",
                templates, confident, "" if confident == 1 else "s", search.confident, shown(q.dir))]
    sccs = search.classification is not None       # a classified library: the sccs column
    lines.append("rank template   prob    evalue   query-range  templ-range ident exptm %sdescription"
                 % ("sccs       " if sccs else ""))
    shown_hits = hits[:max(search.top, 3)]
    for h in shown_hits:
        lines.append(shown("%4s %-9s %6.1f %9s %12s %12s %5s %5s %s%s"
                           % (h["rank"], h["template"], h["prob"], h["evalue"], h["qrange"], h["trange"],
                              h["ident"], h.get("exptm", "-"), "%-10s " % classified(h, "sccs") if sccs else "",
                              h["description"])))
    domains = [h for h in hits[len(shown_hits):] if domain_level(h, search.confident)][:3]
    if domains:
        lines.append("domain-level hits (the template's fold found in part of the query; tprob >= %.0f%%):"
                     % search.confident)
        for h in domains:
            lines.append(shown("%4s %-9s tprob %5s%% query %s %s"
                               % (h["rank"], h["template"], h["tprob"], h["qrange"], h["description"])))
    return "\n".join(lines)


def domain_level(hit, confident):
    """A hit whose template fold lies in part of the query: tprob confident, prob not."""
    try:
        return float(hit.get("tprob", "-")) >= confident > hit["prob"]
    except ValueError:
        return False
