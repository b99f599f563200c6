"""The model of one hit: ProMod3's full-atom model or the backbone copy, its chain breaks and
header, written as PDB and mmCIF files; what korvane-search asks before (which hits get
ProMod3, whether a model is stale)."""

import hashlib
import os

from korvane.model.breaks import missing_ranges, segments
from korvane.model.full_atom import MAX_MODELLED_TERMINUS, promod3_residues
from korvane.model.metadata import hit_field, identity_of, quality
from korvane.model.model_files import cif_text, fits_pdb, pdb_text, remove_if_there, write_atomically
from korvane.model.residues import (IDENTITY_WINDOW, ModelError, aligned_pairs, backbone_residues, check_template,
                                    local_identity, read_template, set_bfactors)

FULL_ATOM_MODES = ("confident", "all", "none")


def full_atom_wanted(mode, prob, confident):
    """Whether a hit gets a ProMod3 model: mode 'confident' (the default: hits of probability
    confident or more), 'all' or 'none'."""
    return mode == "all" or (mode == "confident" and prob >= confident)


def package_sources():
    """The Python files of this package (the child program among them), in name order."""
    folder = os.path.dirname(os.path.abspath(__file__))
    return [os.path.join(folder, f) for f in sorted(os.listdir(folder)) if f.endswith(".py")]


def model_key(query_name, query_seq, template_path, qrow, trow, hit, rank, full_atom, confident):
    """A digest that changes whenever build_model with these arguments could write other files:
    the inputs, the template file, the code of this package and the ProMod3 setting."""
    h = hashlib.sha256()
    for path in package_sources():
        with open(path, "rb") as f:
            h.update(f.read())
    try:
        with open(template_path, "rb") as f:
            h.update(f.read())
    except OSError:
        h.update(b"no template")
    fields = sorted((str(k), str(v)) for k, v in hit.items())
    for part in (query_name, query_seq, qrow, trow, fields, rank, full_atom, confident,
                 os.environ.get("KORVANE_PROMOD3", ""), os.environ.get("KORVANE_PROMOD3_TIMEOUT", "")):
        h.update(repr(part).encode())
        h.update(b"\0")
    return h.hexdigest()


def build_model(query_name, query_seq, template_path, qrow, trow, hit, out_pdb, out_cif, rank=1,
                full_atom=True, confident=90.0):
    """Writes the model of the query on hit's template to out_pdb and out_cif.

    qrow, trow: the whole alignment (the query's and the template's whole sequences with '-');
    hit: the hit table's row ({"template", "prob" (float), "evalue", "score", "pairs", "ident",
    "qrange", "trange", "description"}; missing ones are written as '-'). full_atom asks for
    ProMod3; the backbone copy stands in when it is off, missing or fails. Returns (method,
    problem): method "full-atom", "backbone" or "none"; problem None or what went wrong (why
    the backbone copy stands in for the full-atom model that was asked for, a file that could
    not be written). Raises ModelError when no model can be made at all.
    """
    if len(qrow) != len(trow) or qrow.replace("-", "") != query_seq:
        raise ModelError("the alignment's query row is not the query's sequence")
    if not aligned_pairs(qrow, trow):
        raise ModelError("the alignment pairs no residues")
    template = read_template(template_path)
    check_template(template, trow)
    identity = local_identity(qrow, trow)
    ident = identity_of(hit, qrow, trow)
    problem, residues = None, None
    method, method_note = "backbone", ("N, CA, C, O AND CB OF THE ALIGNED TEMPLATE RESIDUES, NUMBERED AS THE "
                                       "QUERY'S RESIDUES (NO SIDE CHAINS, GAPS NOT CLOSED)")
    if full_atom:
        try:
            residues, info = promod3_residues(query_seq, template, qrow, trow)
            left = info.get("gaps_left", [])
            method = "full-atom"
            method_note = ("PROMOD3 %s FROM THIS ALIGNMENT AND THE TEMPLATE'S FULL-ATOM FILE: LOOPS CLOSED, SIDE "
                           "CHAINS PLACED, ENERGY MINIMISED, UNALIGNED ENDS OF UP TO %d RESIDUES BUILT; %s"
                           % (info.get("version", "?"), MAX_MODELLED_TERMINUS,
                              "GAPS NOT CLOSED: " + " ".join(left) if left else "ALL GAPS CLOSED"))
            if "X" in query_seq:
                method_note += "; UNKNOWN QUERY RESIDUES (X, UNK) BUILT AS ALANINE"
        except RuntimeError as e:
            problem = str(e)
            method_note += "; FULL-ATOM MODEL NOT MADE: %s" % str(e).upper()
    else:
        method_note += "; FULL-ATOM MODELS ARE MADE FOR CONFIDENT HITS OR ON REQUEST"
    if residues is None:
        residues = backbone_residues(query_seq, template, qrow, trow)
    if not residues:
        raise ModelError("no aligned template residue has coordinates")
    set_bfactors(residues, identity)
    cut = segments(residues)
    breaks_after = [seg[-1]["number"] for seg in cut[:-1]]
    meta = {"query": query_name, "rank": rank, "template": hit_field(hit, "template"),
            "description": hit_field(hit, "description"), "prob": float(hit.get("prob", 0.0)),
            "evalue": hit_field(hit, "evalue"), "score": hit_field(hit, "score"), "pairs": hit_field(hit, "pairs"),
            "ident": hit_field(hit, "ident", "%.1f" % ident), "qrange": hit_field(hit, "qrange"),
            "trange": hit_field(hit, "trange"), "exptm": hit_field(hit, "exptm"), "tmsd": hit_field(hit, "tmsd"),
            "tprob": hit_field(hit, "tprob"), "method": method, "method_note": method_note,
            "not_modelled": ", ".join(missing_ranges([r["number"] for r in residues], len(query_seq))) or "none",
            "breaks": ", ".join(str(b) for b in breaks_after) or "none",
            "bfactor": ("LOCAL SEQUENCE IDENTITY TO THE TEMPLATE (%%) OVER THE %d ALIGNED PAIRS AROUND THE RESIDUE; "
                        "0 FOR RESIDUES WITH NO TEMPLATE RESIDUE (BUILT LOOPS AND ENDS)" % (2 * IDENTITY_WINDOW + 1)),
            "qrow": qrow, "trow": trow}
    meta["quality"], meta["quality_reason"] = quality(meta, confident, ident)
    if fits_pdb(residues, breaks_after):
        write_atomically(out_pdb, pdb_text(meta, query_seq, residues, set(breaks_after)))
    else:
        remove_if_there(out_pdb)
        problem = join_problems(problem, "%s not written: the PDB format cannot number the residues or atoms; the "
                                "model is in %s" % (os.path.basename(out_pdb), os.path.basename(out_cif)))
    if out_cif:
        try:
            text = cif_text(meta, query_seq, residues)
        except ImportError:
            remove_if_there(out_cif)
            problem = join_problems(problem, "no mmCIF model: gemmi is not installed (apt-get install python3-gemmi)")
        else:
            write_atomically(out_cif, text)
    return method, problem


def join_problems(a, b):
    return b if a is None else a + "; " + b


