"""The models of the top hits: the template's coordinates read and checked against its .inp
sequence, then model_K.pdb and model_K.cif made by korvane.model (ProMod3 full-atom
for the hits it is wanted for, else the template's backbone)."""

import os
import re

from korvane.common import formats
from korvane.common.errors import Refusal
from korvane.common.files import read_library_text
from korvane.common.formats import lines_of
from korvane.common.residues import THREE_TO_ONE
from korvane.common.text import shown
from korvane.model.build import build_model, full_atom_wanted, model_key
from korvane.model.residues import ModelError


COORDINATE = re.compile(r" *[+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)")


def template_coordinates(lib, template):
    """[(residue name, {atom: (x, y, z)})] in file order, or None without a coordinate file."""
    path = os.path.join(lib, "TPLlib", "PDB", template + ".pdb.gz")
    if not os.path.exists(path):
        return None
    residues, index = [], {}
    for number, line in enumerate(lines_of(read_library_text(path)), start=1):
        if line.startswith("ENDMDL"):
            break
        if not line.startswith("ATOM") or len(line) < 54:
            continue
        xyz = (line[30:38], line[38:46], line[46:54])
        if not all(COORDINATE.fullmatch(c) and len("%8.3f" % float(c)) == 8 for c in xyz):
            raise Refusal("%s line %d: '%s' are not coordinates of a PDB file (-999.999 to 9999.999)"
                          % (shown(path), number, shown(line[30:54])))
        key = (line[21], line[22:27])
        if key not in index:
            index[key] = len(residues)
            residues.append((line[17:20].strip(), {}))
        residues[index[key]][1].setdefault(line[12:16].strip(), tuple(float(c) for c in xyz))
    return residues


def coordinate_mismatch(inp_seq, residues):
    """Why the template's coordinates do not fit its .inp sequence, or None."""
    if len(residues) != len(inp_seq):
        return "%d residues in the coordinates, %d in the .inp file" % (len(residues), len(inp_seq))
    for i, (name, _) in enumerate(residues):
        letter = THREE_TO_ONE.get(name, "X")
        if inp_seq[i] != letter and "X" not in (inp_seq[i], letter):
            return "residue %d is %s in the coordinates, %s in the .inp file" % (i + 1, shown(name), inp_seq[i])
    return None


def inp_sequence(path):
    """The residue letters of a korvane .inp file."""
    try:
        return formats.inp_sequence(lines_of(read_library_text(path)))
    except ValueError as e:
        raise Refusal("%s line 2: expected residue codes, got '%s'" % (shown(path), shown(str(e))))


def write_model(q, search, rank, hit, tseq, qrow, trow):
    """model_K.pdb and model_K.cif (korvane.model), unless made from the same inputs
    before; returns a note or None. A backbone model standing in for a full-atom one is
    made again on the next run."""
    tname = hit["template"]
    hit = {k: v for k, v in hit.items() if k != "confident"}   # the model's files and key hold the table's columns
    outputs = [os.path.join(q.dir, "model_%d.%s" % (rank, ext)) for ext in ("pdb", "cif")]
    template = os.path.join(search.library, "TPLlib", "PDB", tname + ".pdb.gz")
    residues = template_coordinates(search.library, tname)
    problem = ("no coordinates (TPLlib/PDB/%s.pdb.gz)" % shown(tname) if residues is None
               else coordinate_mismatch(tseq, residues))
    step = "model_%d" % rank
    if problem:
        q.steps.forget(step, outputs)
        return "hit %d (%s): no model: %s" % (rank, shown(tname), problem)
    full_atom = full_atom_wanted(search.full_atom, hit["prob"], search.confident)
    key = model_key(q.name, q.seq, template, qrow, trow, hit, rank, full_atom, search.confident)
    if q.steps.done(step, key, outputs):
        return None
    q.steps.forget(step, [])
    search.progress.show("%s: %s model of hit %d" % (q.label, "full-atom" if full_atom else "backbone", rank))
    try:
        method, note = build_model(q.name, q.seq, template, qrow, trow, hit, *outputs,
                                   rank=rank, full_atom=full_atom, confident=search.confident)
    except ModelError as e:
        q.steps.forget(step, outputs)
        return "hit %d (%s): no model: %s" % (rank, shown(tname), e)
    except OSError as e:
        if e.filename not in outputs:
            raise
        raise Refusal("cannot write %s: %s" % (shown(e.filename), e.strerror or e))
    if note:
        return "hit %d (%s): %s model: %s" % (rank, shown(tname), method, note)
    q.steps.finish(step, key)
    return None
