"""The query's residues on the template: the template file read and checked against the
alignment, the aligned pairs, the local identity and the backbone copy."""

import re
from dataclasses import dataclass

from korvane.common import files, formats
from korvane.common.errors import Refusal
from korvane.common.residues import ONE_TO_THREE, THREE_TO_ONE

IDENTITY_WINDOW = 7             # aligned pairs on each side for the local identity
BACKBONE_ATOMS = ("N", "CA", "C", "O", "CB")


class ModelError(Refusal):
    """Inputs that allow no model at all (the template does not fit the alignment, ...)."""


@dataclass
class Residue:
    """One model residue: query number (1 = first), residue name, [(atom, element, x, y, z)],
    the B-factor column."""
    number: int
    name: str
    atoms: list
    b: float = 0.0


def element_of(atom_name, line=""):
    text = line[76:78].strip() if len(line) >= 78 else ""
    return text or re.sub(r"[^A-Z]", "", atom_name)[:1] or "X"


def read_pdb_residues(text):
    """[(residue name, [(atom, element, x, y, z)], residue number)] of the ATOM records of the
    first model, in file order; the first of alternative positions is kept."""
    residues, index = [], {}
    for line in formats.lines_of(text):
        if line.startswith("ENDMDL"):
            break
        if not line.startswith("ATOM  ") or len(line) < 54:
            continue
        key = (line[21], line[22:27])
        if key not in index:
            index[key] = len(residues)
            residues.append((line[17:20].strip(), [], line[22:26].strip()))
        atoms = residues[index[key]][1]
        name = line[12:16].strip()
        if all(a[0] != name for a in atoms):
            atoms.append((name, element_of(name, line), float(line[30:38]), float(line[38:46]),
                          float(line[46:54])))
    return residues


def read_template(path):
    try:
        return read_pdb_residues(files.read_text(path))
    except files.READ_ERRORS as e:
        raise ModelError("cannot read the template %s: %s" % (path, e))


def check_template(template, trow):
    tseq = trow.replace("-", "")
    if len(template) != len(tseq):
        raise ModelError("the template file has %d residues, the alignment's template %d"
                         % (len(template), len(tseq)))
    for k, (name, _, _) in enumerate(template):
        letter = THREE_TO_ONE.get(name, "X")
        if letter != tseq[k] and "X" not in (letter, tseq[k]):
            raise ModelError("template residue %d is %s in the file, %s in the alignment"
                             % (k + 1, name, tseq[k]))


def aligned_pairs(qrow, trow):
    """[(query index, template index)] of the columns that pair two residues (0-based)."""
    pairs, qi, ti = [], 0, 0
    for qc, tc in zip(qrow, trow):
        if qc != "-" and tc != "-":
            pairs.append((qi, ti))
        qi += qc != "-"
        ti += tc != "-"
    return pairs


def local_identity(qrow, trow):
    """{query index: % identical pairs among the aligned pairs within IDENTITY_WINDOW of it}."""
    qseq, tseq = qrow.replace("-", ""), trow.replace("-", "")
    pairs = aligned_pairs(qrow, trow)
    same = [qseq[q] == tseq[t] and qseq[q] != "X" for q, t in pairs]
    out = {}
    for k, (q, _) in enumerate(pairs):
        window = same[max(0, k - IDENTITY_WINDOW):k + IDENTITY_WINDOW + 1]
        out[q] = 100.0 * sum(window) / len(window)
    return out


def backbone_residues(qseq, template, qrow, trow):
    """The template's N, CA, C, O (CB unless the query residue is a glycine) of every aligned
    pair, renamed and renumbered to the query residue."""
    out = []
    for q, t in aligned_pairs(qrow, trow):
        letter = qseq[q]
        atoms = [a for name in BACKBONE_ATOMS for a in template[t][1]
                 if a[0] == name and not (name == "CB" and letter == "G")]
        if atoms:
            out.append(Residue(q + 1, ONE_TO_THREE.get(letter, "UNK"), atoms))
    return out


def set_bfactors(residues, identity):
    for r in residues:
        r.b = identity.get(r.number - 1, 0.0)

