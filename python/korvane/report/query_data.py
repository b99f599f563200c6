"""Everything a query's page shows, gathered from its directory and the library as plain
data, which the page also carries as JSON."""

import json
import os

from korvane.report.library_files import add_classification, confident_threshold, library_file, library_release
from korvane.report.reading import (numbered_files, parse_range, pdb_atoms, probability, read_alignment, read_hits,
                                    read_inp_ss, read_query_sequence, read_reprof, read_text, whole_number)

MAP_LEAST, MAP_MOST = 10, 100   # the hit map shows the hits of 50% or more, at least 10, at most 100
TABLE_MOST = 1000           # rows of the hit table on the page (the .hits file has them all)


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
    alignments = numbered_files(qdir, r"alignment_([0-9]+)\.fasta")
    seq, length = query_sequence(qdir, name, alignments, hits)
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


def query_sequence(qdir, name, alignments, hits):
    """(sequence or None, length or None) of the query: its FASTA file, else the query row of
    its first readable alignment, else (the length alone) the hit table's query length."""
    seq = read_query_sequence(qdir, name)
    if seq:
        return seq, len(seq)
    for k in sorted(alignments):
        aln = read_alignment(alignments[k])
        if aln:
            seq = aln[0].replace("-", "")
            return seq, len(seq)
    if hits and whole_number(hits[0]["qlen"]) > 0:
        return seq, whole_number(hits[0]["qlen"])
    return seq, None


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
