"""Protein structure files: the atoms of the first model and what the file says its
molecules are. PDB files are read by their record columns; mmCIF files are parsed by gemmi
(Debian's python3-gemmi), the categories read by name.

An atom is (chain, residue key, residue name, atom name, altloc, element, xyz, record):
residue key (number, insertion code), altloc " " for none, element "" when the file has
none, xyz three floats, record "ATOM" or "HETATM". The atoms of a PDB file keep their
order, with None where a TER record stands between them: a chain may go on after it.
gemmi's structure model is not used for the atoms: it files the residues of a chain
numbered from 1 again under the first ones and leaves out where TER records stood, and the
library build tells those apart.
"""

import math
import re

import gemmi

from korvane.common.residues import AMINO_ACIDS, ONE_TO_THREE

PDB_ID = re.compile(r"^[1-9][A-Za-z0-9]{3}$")
COMPND_TOKEN = re.compile(r"\b(MOL_ID|MOLECULE|CHAIN|FRAGMENT|SYNONYM|EC|ENGINEERED|MUTATION|OTHER_DETAILS)\s*:")
COORDINATE_COLUMNS = ("Cartn_x", "Cartn_y", "Cartn_z")
DATA_LINE = re.compile(r"^data_", re.MULTILINE)


class StructureError(Exception):
    """A file that cannot be parsed as the format it claims (an mmCIF syntax error)."""


# ---------------------------------------------------------------- atoms

def coordinates(fields):
    """(x, y, z) of three numbers, or None: unless each is a finite number that fits the
    8 columns of a PDB coordinate (-999.999 to 9999.999), which the clean files mkdssp and
    TM-align read need, the atom is unreadable."""
    if len(fields) != 3:
        return None
    try:
        xyz = tuple(float(f) for f in fields)
    except ValueError:
        return None
    if all(math.isfinite(v) and len("%.3f" % v) <= 8 for v in xyz):
        return xyz
    return None


def pdb_atoms(text):
    """Atoms of the first model of a PDB file; None for a TER record between them."""
    atoms = []
    seen_model = False
    for line in text.splitlines():
        rec = line[:6]
        if rec == "MODEL ":
            if seen_model:
                break
            seen_model = True
        elif rec == "ENDMDL":
            break
        elif rec.startswith("TER") and atoms:
            atoms.append(None)
        elif rec in ("ATOM  ", "HETATM") and len(line) >= 54:
            xyz = coordinates((line[30:38], line[38:46], line[46:54]))
            if xyz is None:
                continue
            element = line[76:78].strip() if len(line) >= 78 else ""
            atoms.append((line[21], (line[22:26].strip(), line[26:27].strip()),
                          line[17:20].strip(), line[12:16].strip(), line[16],
                          element, xyz, rec.strip()))
    return atoms


def cif_block(text):
    """The first data block of an mmCIF text, parsed by gemmi; StructureError when the text
    is not CIF. A text without a data_ line (the categories alone) is read as one block."""
    if not DATA_LINE.search(text):
        text = "data_structure\n" + text
    try:
        doc = gemmi.cif.read_string(text)
    except (ValueError, RuntimeError) as e:
        raise StructureError("not mmCIF: %s" % str(e).replace("string:", "line ", 1)) from None
    if len(doc) == 0:
        raise StructureError("not mmCIF: no data block")
    return doc[0]


def cif_rows(block, category):
    """Rows (dicts of text) of one category, in the loop or the key-value form; "" for the
    unknown and inapplicable values (? and .); a multi-line value keeps its line breaks."""
    try:
        table = block.find_mmcif_category("_" + category + ".")
        names = [tag[len(category) + 2:] for tag in table.tags]
        return [{name: row.str(k) for k, name in enumerate(names)} for row in table]
    except (RuntimeError, ValueError) as e:      # a loop of tags of two categories, ...
        raise StructureError("not mmCIF: %s" % e) from None


def cif_atoms(text):
    """Atoms of the first model of an mmCIF file (the _atom_site category)."""
    atoms, first_model = [], None
    for row in cif_rows(cif_block(text), "atom_site"):
        def get(*names):
            return next((row[n] for n in names if row.get(n)), "")

        model = get("pdbx_PDB_model_num")
        if first_model is None:
            first_model = model
        if model != first_model:
            break
        xyz = coordinates([row[c] for c in COORDINATE_COLUMNS if c in row])
        if xyz is None:
            continue
        atoms.append((get("auth_asym_id", "label_asym_id") or " ",
                      (get("auth_seq_id", "label_seq_id"), get("pdbx_PDB_ins_code")),
                      get("auth_comp_id", "label_comp_id"), get("auth_atom_id", "label_atom_id"),
                      get("label_alt_id") or " ", get("type_symbol"), xyz, get("group_PDB")))
    return atoms


# Modified amino acids that chains keep inside them (as HETATM records in PDB files), read
# as their parent amino acid; gemmi's table of the PDB's chemical components names the
# parents of the rarer ones.
MODIFIED_RESIDUES = {
    "MSE": "MET", "FME": "MET", "CXM": "MET", "MHO": "MET", "SME": "MET",
    "MLY": "LYS", "M3L": "LYS", "MLZ": "LYS", "ALY": "LYS", "KCX": "LYS", "LLP": "LYS",
    "SEP": "SER", "SAC": "SER", "TPO": "THR", "PTR": "TYR", "TYS": "TYR",
    "HYP": "PRO", "CSO": "CYS", "CSD": "CYS", "CME": "CYS", "OCS": "CYS", "CSS": "CYS",
    "CAS": "CYS", "SMC": "CYS", "CSX": "CYS", "PCA": "GLU", "CGU": "GLU", "NEP": "HIS",
    "HIC": "HIS", "MEN": "ASN", "ABA": "ALA", "NLE": "LEU",
}

# The heavy atoms of each amino acid's side chain: what a modified residue keeps of its
# atoms besides the backbone (its modification left out).
SIDE_CHAINS = {
    "ALA": "CB", "ARG": "CB CG CD NE CZ NH1 NH2", "ASN": "CB CG OD1 ND2", "ASP": "CB CG OD1 OD2",
    "CYS": "CB SG", "GLN": "CB CG CD OE1 NE2", "GLU": "CB CG CD OE1 OE2", "GLY": "",
    "HIS": "CB CG ND1 CD2 CE1 NE2", "ILE": "CB CG1 CG2 CD1", "LEU": "CB CG CD1 CD2",
    "LYS": "CB CG CD CE NZ", "MET": "CB CG SD CE", "PHE": "CB CG CD1 CD2 CE1 CE2 CZ",
    "PRO": "CB CG CD", "SER": "CB OG", "THR": "CB OG1 CG2",
    "TRP": "CB CG CD1 CD2 NE1 CE2 CE3 CZ2 CZ3 CH2", "TYR": "CB CG CD1 CD2 CE1 CE2 CZ OH",
    "VAL": "CB CG1 CG2",
}
PARENT_ATOMS = {aa: {"N", "CA", "C", "O", "OXT"} | set(side.split()) for aa, side in SIDE_CHAINS.items()}


def parent_residue(name):
    """The standard amino acid a residue name stands for: itself, the parent of a modified
    amino acid (the table above, else gemmi's), or None."""
    if name in AMINO_ACIDS:
        return name
    if name in MODIFIED_RESIDUES:
        return MODIFIED_RESIDUES[name]
    if not (name.isascii() and name.isalnum()):
        return None
    info = gemmi.find_tabulated_residue(name)
    code = info.one_letter_code if info is not None and info.is_amino_acid() else " "
    return ONE_TO_THREE.get(code.upper()) if code.islower() else None


def is_cif_text(text):
    return text.lstrip().startswith("data_")


# ---------------------------------------------------------------- names

def clean_name(text):
    """One line of printable text without tabs; "" for an empty or placeholder value."""
    text = " ".join(text.replace("\t", " ").split()).strip(" ;")
    return "" if text in ("", "?", ".") else text


def pdb_id(text):
    """A PDB id in lower case, "" unless text is one (1abc)."""
    text = text.strip()
    return text.lower() if PDB_ID.match(text) else ""


def pdb_compound(text):
    """The COMPND records of a PDB file as one line: continuation lines joined by a blank,
    without one after a line that ends in a hyphen (a word goes on: UBIQUITIN-SPECIFIC);
    an old file's id code and serial (columns 73-80) left out."""
    joined = ""
    for line in text.splitlines():
        if line.startswith("COMPND"):
            body = line[10:80]
            if re.search(r"^.{62}\s*[0-9A-Z]{4}\s+\d+\s*$", body):   # old files: id code and serial
                body = body[:62]
            body = body.strip()
            if body:
                joined += body if not joined or joined.endswith("-") else " " + body
        elif line[:6] in ("ATOM  ", "HETATM", "MODEL "):
            break
    return joined


def pdb_molecule_names(text):
    """{chain id: molecule name} from the COMPND records of a PDB file.

    The token form names each chain by the MOLECULE: of the MOL_ID whose CHAIN: lists it
    (a file of one molecule without CHAIN: names every chain of the file, key "*"); the
    free text of older files, without tokens, names every chain of the file.
    """
    joined = pdb_compound(text)
    if not joined:
        return {}
    if not COMPND_TOKEN.search(joined):
        return {"*": clean_name(joined)}
    molecules = []      # [molecule name, [chain ids]] of each MOL_ID
    for field in joined.split(";"):
        key, _, value = field.partition(":")
        key = key.strip().upper()
        if key == "MOL_ID" or not molecules:
            molecules.append(["", []])
        if key == "MOLECULE":
            molecules[-1][0] = clean_name(value)
        elif key == "CHAIN":
            molecules[-1][1] += [cid.strip() for cid in value.split(",") if cid.strip()]
    names = {}
    for molecule, chains in molecules:
        for cid in chains:
            if molecule:
                names.setdefault(cid, molecule)
    named = [m for m in molecules if m[0]]
    if len(named) == 1 and not any(chains for _, chains in molecules):
        names["*"] = named[0][0]
    return names


def pdb_header(text):
    """(PDB id, classification) of a PDB file's HEADER record ("" for what it lacks). An
    ASTRAL domain file's HEADER names the domain, not a classification; its id is that of
    its source entry (REMARK  99 ASTRAL Source-PDB)."""
    ident, classification, astral = "", "", False
    for line in text.splitlines():
        if line.startswith("HEADER"):
            classification, ident = clean_name(line[10:50]), pdb_id(line[62:66])
        elif line.startswith("REMARK  99 ASTRAL"):
            astral = True
            if line.startswith("REMARK  99 ASTRAL Source-PDB:") and not ident:
                ident = pdb_id(line.split(":", 1)[1])
        elif line[:6] in ("ATOM  ", "HETATM", "MODEL "):
            break
    return ident, "" if astral else classification


def cif_molecule_names(block):
    """{chain id: molecule name} from _entity.pdbx_description, chains of each entity from
    _entity_poly.pdbx_strand_id (author chain ids, as the atoms have them); without them
    _struct.pdbx_descriptor names every chain (key "*")."""
    described = {r.get("id"): clean_name(r.get("pdbx_description", "")) for r in cif_rows(block, "entity")}
    names = {}
    for r in cif_rows(block, "entity_poly"):
        name = described.get(r.get("entity_id"), "")
        if name:
            for cid in r.get("pdbx_strand_id", "").split(","):
                if cid.strip():
                    names[cid.strip()] = name
    if not names:
        title = [clean_name(r.get("pdbx_descriptor", "")) for r in cif_rows(block, "struct")]
        if title and title[0]:
            names["*"] = title[0]
    return names


def cif_header(block):
    """(PDB id, classification) of an mmCIF file: _entry.id (else the data block's name)
    and _struct_keywords.pdbx_keywords; "" for what it lacks."""
    ident = "".join(pdb_id(r.get("id", "")) for r in cif_rows(block, "entry")[:1]) or pdb_id(block.name)
    keywords = [clean_name(r.get("pdbx_keywords", "")) for r in cif_rows(block, "struct_keywords")]
    return ident, (keywords[0] if keywords else "")


def molecule_names(text, fmt):
    """(PDB id, {chain id or "*": molecule name}, classification) of a structure file of
    format fmt ("cif", "pdb"; PQR and PDBQT files are read as PDB)."""
    if fmt == "cif":
        block = cif_block(text)
        ident, classification = cif_header(block)
        return ident, cif_molecule_names(block), classification
    ident, classification = pdb_header(text)
    return ident, pdb_molecule_names(text), classification
