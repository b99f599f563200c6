"""The model of one hit: ProMod3's full-atom model or the backbone copy, its chain breaks and
header, written as PDB and mmCIF files; what korvane-search asks before (which hits get
ProMod3, whether a model is stale)."""

import hashlib
import os

from korvane.model.breaks import missing_ranges, segments
from korvane.model.full_atom import MAX_MODELLED_TERMINUS, promod3_residues
from korvane.model.metadata import model_facts
from korvane.model.model_files import cif_text, fits_pdb, pdb_text, remove_if_there, write_atomically
from korvane.model.residues import (ModelError, aligned_pairs, backbone_residues, check_template, local_identity,
                                    read_template, set_bfactors)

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
    residues, method, method_note, problem = modelled_residues(query_seq, template, qrow, trow, full_atom)
    if not residues:
        raise ModelError("no aligned template residue has coordinates")
    set_bfactors(residues, local_identity(qrow, trow))
    breaks_after = [seg[-1].number for seg in segments(residues)[:-1]]
    meta = model_facts(hit, query_name, rank, qrow, trow, confident, method, method_note,
                       not_modelled=", ".join(missing_ranges([r.number for r in residues], len(query_seq))) or "none",
                       breaks=", ".join(str(b) for b in breaks_after) or "none")
    return method, write_model_files(meta, query_seq, residues, breaks_after, out_pdb, out_cif, problem)


def modelled_residues(query_seq, template, qrow, trow, full_atom):
    """(residues, method, method note, problem): ProMod3's when full_atom asks for it and it
    works, else the backbone copy (problem: why it stands in for ProMod3's, or None)."""
    method_note = ("N, CA, C, O AND CB OF THE ALIGNED TEMPLATE RESIDUES, NUMBERED AS THE "
                   "QUERY'S RESIDUES (NO SIDE CHAINS, GAPS NOT CLOSED)")
    if not full_atom:
        method_note += "; FULL-ATOM MODELS ARE MADE FOR CONFIDENT HITS OR ON REQUEST"
        return backbone_residues(query_seq, template, qrow, trow), "backbone", method_note, None
    try:
        residues, info = promod3_residues(query_seq, template, qrow, trow)
    except RuntimeError as e:
        method_note += "; FULL-ATOM MODEL NOT MADE: %s" % str(e).upper()
        return backbone_residues(query_seq, template, qrow, trow), "backbone", method_note, str(e)
    left = info.get("gaps_left", [])
    method_note = ("PROMOD3 %s FROM THIS ALIGNMENT AND THE TEMPLATE'S FULL-ATOM FILE: LOOPS CLOSED, SIDE "
                   "CHAINS PLACED, ENERGY MINIMISED, UNALIGNED ENDS OF UP TO %d RESIDUES BUILT; %s"
                   % (info.get("version", "?"), MAX_MODELLED_TERMINUS,
                      "GAPS NOT CLOSED: " + " ".join(left) if left else "ALL GAPS CLOSED"))
    if "X" in query_seq:
        method_note += "; UNKNOWN QUERY RESIDUES (X, UNK) BUILT AS ALANINE"
    return residues, "full-atom", method_note, None


def write_model_files(meta, query_seq, residues, breaks_after, out_pdb, out_cif, problem):
    """Writes the PDB file (where the format can number the model) and the mmCIF file (where
    gemmi is installed); returns problem with what could not be written added."""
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
    return problem


def join_problems(a, b):
    return b if a is None else a + "; " + b


