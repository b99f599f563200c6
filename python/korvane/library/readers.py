"""The structure files' formats beyond korvane.common.structures (PDB and mmCIF): PQR
(APBS, PDB2PQR) and PDBQT (AutoDock) files, and which reader a file gets."""

import re

from korvane.common.residues import AMINO_ACIDS as THREE_TO_ONE
from korvane.common.structures import cif_atoms, coordinates, pdb_atoms
from korvane.library.settings import COORD_FILE




def is_hydrogen(atom_name, element):
    if element:
        return element.upper() in ("H", "D")
    return atom_name.lstrip("0123456789")[:1] in ("H", "D")


# PQR (APBS, PDB2PQR) and PDBQT (AutoDock) files: atoms of a force field's residues, with
# hydrogens and without element columns; PQR columns are separated by blanks (no fixed
# columns) and often carry no chain id.

# Force-field residue names of the standard amino acids: protonation states, disulfide
# cysteines, and the termini as 4-letter names (NALA, CALA and, in CHARMM files, GLNN, PHEC
# are handled by the rule in standard_residue). Modified residues of such files are read as
# their parent, as selenomethionine is: acetylated aspartate and N-methylhistidine (CHARMM
# actin), phosphoserine and phosphothreonine.
FORCE_FIELD_RESIDUES = {
    "HSD": "HIS", "HSE": "HIS", "HSP": "HIS", "HID": "HIS", "HIE": "HIS", "HIP": "HIS",
    "HISD": "HIS", "HISE": "HIS", "HISH": "HIS", "HISA": "HIS", "HISB": "HIS", "HMS": "HIS",
    "CYX": "CYS", "CYM": "CYS", "CYS2": "CYS", "ASH": "ASP", "ASPH": "ASP", "ASY": "ASP",
    "GLH": "GLU", "GLUH": "GLU", "LYN": "LYS", "LSN": "LYS", "LYSN": "LYS",
    "PSER": "SER", "PTHR": "THR",
}
# Terminal groups written as residues of their own under the number of the residue they
# belong to (CHARMM patches): their atoms join that residue.
TERMINAL_PATCHES = ("NTE", "NTER", "NTR", "CTE", "CTER", "CTR")
# Atom names of those files that differ from the PDB's; None: an atom of a CHARMM blocking
# group (acetyl, N-methylamide) written into its residue, left out (TM-align would take
# CAY and CAT for a second CA).
FORCE_FIELD_ATOMS = {"OT1": "O", "OT2": "OXT", "O1": "O", "O2": "OXT",
                     "CAY": None, "CY": None, "OY": None, "NT": None, "CAT": None}
# AutoDock atom types whose element is not the type itself.
AUTODOCK_TYPES = {"A": "C", "NA": "N", "NS": "N", "OA": "O", "OS": "O", "SA": "S", "HD": "H", "HS": "H"}


def standard_residue(name):
    """The amino acid of a force-field residue name (ALA for ALA, HSD, NALA or ALAC), else
    the name as it stands."""
    name = name.upper()
    if name in FORCE_FIELD_RESIDUES:
        return FORCE_FIELD_RESIDUES[name]
    if len(name) == 4 and name[0] in "NC" and (name[1:] in THREE_TO_ONE or name[1:] in FORCE_FIELD_RESIDUES):
        return standard_residue(name[1:])
    if len(name) == 4 and name[3] in "NC" and name[:3] in THREE_TO_ONE:
        return name[:3]
    return name


def force_field_atoms(records):
    """Atoms from (chain id, residue number, insertion code, residue name, atom name,
    element, xyz, record) of a PQR or PDBQT file; a None record is a TER line.

    Residue names become the standard amino acids', a terminal patch's atoms join the
    residue of its number, hydrogens are dropped, and a chain without an id gets one: the
    atoms without a chain id are split into chains at TER lines, where the residue number
    falls, and after a residue with a terminal carboxyl oxygen; the chains holding an amino
    acid get the letters A, B, C, ... in file order that the file's own chain ids leave free."""
    rows, segment, last, ended = [], 0, None, False
    for rec in records:
        if rec is None:
            segment, last, ended = segment + 1, None, False
            continue
        chain, number, icode, resname, aname, element, xyz, kind = rec
        if not chain.strip():
            if last is not None and (number, icode) != last and (number < last[0] or ended):
                segment, ended = segment + 1, False
            last = (number, icode)
            if aname in ("OXT", "OT2"):
                ended = True
        aname = FORCE_FIELD_ATOMS.get(aname, aname)
        if aname is None:
            continue
        rows.append([chain, segment, (str(number), icode), standard_residue(resname), aname, element, xyz, kind])
    names = {}
    for chain, seg, key, resname, *_ in rows:
        if resname not in TERMINAL_PATCHES:
            names.setdefault((chain, seg, key), resname)
    for row in rows:
        if row[3] in TERMINAL_PATCHES:
            row[3] = names.get((row[0], row[1], row[2]), row[3])
    taken = {r[0] for r in rows if r[0].strip()}
    free = [c for c in "ABCDEFGHIJKLMNOPQRSTUVWXYZ" if c not in taken]
    ids = {}
    for chain, seg, _, resname, *_ in rows:
        if not chain.strip() and resname in THREE_TO_ONE and seg not in ids and free:
            ids[seg] = free.pop(0)
    atoms = []
    for chain, seg, key, resname, aname, element, xyz, kind in rows:
        if resname == "ILE" and aname == "CD":
            aname = "CD1"
        if is_hydrogen(aname, element):
            continue
        chain = chain if chain.strip() else ids.get(seg, " ")
        atoms.append((chain, key, resname, aname, " ", element, xyz, kind))
    return atoms


def residue_number(text):
    """A residue number with an optional insertion code ("52", "52A"): (52, "A")."""
    m = re.match(r"^(-?\d+)([A-Za-z]?)$", text)
    return (int(m.group(1)), m.group(2)) if m else None


def pqr_atoms(text):
    """Atoms of a PQR file: ATOM/HETATM serial name residue [chain] number x y z charge
    radius, separated by blanks."""
    records = []
    for line in text.splitlines():
        words = line.split()
        if not words:
            continue
        if words[0] in ("TER", "END", "ENDMDL"):
            records.append(None)
            if words[0] == "ENDMDL":
                break
            continue
        if words[0] not in ("ATOM", "HETATM") or len(words) not in (10, 11):
            continue
        chain = words[4] if len(words) == 11 else " "
        number = residue_number(words[-6])
        xyz = coordinates(words[-5:-2])
        if xyz is None or number is None or len(chain) != 1:
            continue
        element = "H" if words[2].lstrip("0123456789")[:1] == "H" else ""
        records.append((chain, number[0], number[1], words[3], words[2], element, xyz, words[0]))
    return force_field_atoms(records)


def pdbqt_atoms(text):
    """Atoms of a PDBQT file: the PDB columns up to the coordinates, then a partial charge
    and the AutoDock atom type, which gives the element."""
    records = []
    for line in text.splitlines():
        rec = line[:6]
        if rec.startswith("TER") or rec == "ENDMDL":
            records.append(None)
            if rec == "ENDMDL":
                break
            continue
        if rec not in ("ATOM  ", "HETATM") or len(line) < 54:
            continue
        number = residue_number(line[22:26].strip())
        xyz = coordinates((line[30:38], line[38:46], line[46:54]))
        if xyz is None or number is None:
            continue
        words = line[54:].split()
        adtype = words[-1] if len(words) >= 4 else ""
        element = AUTODOCK_TYPES.get(adtype, adtype).upper()
        records.append((line[21], number[0], line[26:27].strip(), line[17:21].strip(),
                        line[12:16].strip(), element, xyz, rec.strip()))
    return force_field_atoms(records)


def file_format(path, text):
    """"cif", "pdb", "pqr" or "pdbqt": by the file name; a file without a known extension
    by its first data line (data_: mmCIF, else PDB)."""
    m = COORD_FILE.search(path)
    if m:
        return {"ent": "pdb"}.get(m.group(1).lower(), m.group(1).lower())
    return "cif" if text.lstrip().startswith("data_") else "pdb"


READERS = {"cif": cif_atoms, "pdb": pdb_atoms, "pqr": pqr_atoms, "pdbqt": pdbqt_atoms}
