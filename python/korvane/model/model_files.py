"""The model's files: the PDB file (hybrid-36 serials and chains for large models) and the
mmCIF file (by gemmi), each written atomically."""

import re
import string

from korvane.common import files
from korvane.common.residues import ONE_TO_THREE
from korvane.model.metadata import one_line, remark_lines, wrap_words

PDB_CHAINS = string.ascii_uppercase + string.ascii_lowercase + string.digits
PDB_NUMBERS = 10000             # query residue N: residue N mod 10000 of chain PDB_CHAINS[N div 10000]
PDB_MAX_SERIAL = 43770015       # the largest atom serial of 5 upper-case hybrid-36 characters


def hybrid36(value, width):
    """value in width characters: decimal while it fits, then A000.., the PDB's hybrid-36."""
    if value < 10 ** width:
        return "%*d" % (width, value)
    value += 10 * 36 ** (width - 1) - 10 ** width
    digits = ""
    while value:
        value, d = divmod(value, 36)
        digits = (string.digits + string.ascii_uppercase)[d] + digits
    return digits


def pdb_place(number):
    """(chain, residue number) of query residue number in a PDB file."""
    return PDB_CHAINS[number // PDB_NUMBERS], number % PDB_NUMBERS


def pdb_atom_line(serial, atom, name, number, x, y, z, occupancy, b, element):
    label = atom if len(atom) == 4 or len(element) == 2 else " " + atom
    chain, resseq = pdb_place(number)
    return ("ATOM  %5s %-4s %3s %s%4d    %8.3f%8.3f%8.3f%6.2f%6.2f          %2s"
            % (hybrid36(serial, 5), label, name, chain, resseq, x, y, z, occupancy, b, element))


def template_pdb_text(template):
    lines, serial = [], 1
    for k, (name, atoms, _) in enumerate(template):
        for atom, element, x, y, z in atoms:
            lines.append(pdb_atom_line(serial, atom, name, k + 1, x, y, z, 1.0, 0.0, element))
            serial += 1
    return "\n".join(lines + ["END"]) + "\n"


def cif_text_field(lines):
    """Lines as the value of an mmCIF text field: a line beginning with ';' would end the
    field there, so it gets a blank before it."""
    return "\n".join(" " + line if line.startswith(";") else line for line in lines)


def pdb_text(meta, qseq, residues, breaks_after):
    title = one_line("KORVANE-SEARCH MODEL %s OF %s ON TEMPLATE %s" % (meta.rank, meta.query, meta.template))
    lines = ["HEADER    THEORETICAL MODEL" + " " * 53]
    for k, part in enumerate(wrap_words(title, 69)):     # a continuation line has 11 columns before its text
        lines.append(("TITLE     " if k == 0 else "TITLE   %2d " % (k + 1)) + part)
    lines.append("EXPDTA    THEORETICAL MODEL")
    lines += remark_lines(meta)
    if len(qseq) >= PDB_NUMBERS:
        lines += ["REMARK   1 " + line for line in wrap_words(
            "QUERY RESIDUE N IS RESIDUE N MOD 10000 OF CHAIN A, B, C, ... FOR N DIV 10000 = 0, 1, 2, ... "
            "(CHAINS A-Z, a-z, 0-9; ATOM SERIALS OVER 99999 IN HYBRID-36); NO SEQRES: THE SEQUENCE AND THE "
            "QUERY'S OWN NUMBERS ARE IN THE MMCIF FILE", 68)]
    if len(qseq) < PDB_NUMBERS:      # SEQRES counts residues in 4 columns
        names = [ONE_TO_THREE.get(c, "UNK") for c in qseq]
        for k in range(0, len(names), 13):
            lines.append("SEQRES %3d A %4d  %s" % (k // 13 + 1, len(names), " ".join(names[k:k + 13])))
    serial = 1
    for r in residues:
        for atom, element, x, y, z in r.atoms:
            lines.append(pdb_atom_line(serial, atom, r.name, r.number, x, y, z, 1.0, r.b, element))
            serial += 1
        if r.number in breaks_after or r is residues[-1]:
            chain, resseq = pdb_place(r.number)
            lines.append("TER   %5s      %3s %s%4d" % (hybrid36(serial, 5), r.name, chain, resseq))
            serial += 1
    return "\n".join(lines + ["END"]) + "\n"


def fits_pdb(residues, breaks_after):
    atoms = sum(len(r.atoms) for r in residues) + len(breaks_after) + 1
    return atoms <= PDB_MAX_SERIAL and residues[-1].number < PDB_NUMBERS * len(PDB_CHAINS)


def cif_text(meta, qseq, residues):
    import gemmi
    st = gemmi.Structure()
    st.name = re.sub(r"[^A-Za-z0-9._-]", "_", meta.query) or "model"
    model, chain = gemmi.Model("1"), gemmi.Chain("A")
    for r in residues:
        res = gemmi.Residue()
        res.name, res.seqid = r.name, gemmi.SeqId(r.number, " ")
        res.subchain, res.label_seq = "A", r.number
        res.entity_type = gemmi.EntityType.Polymer
        for atom, element, x, y, z in r.atoms:
            a = gemmi.Atom()
            a.name, a.element, a.pos = atom, gemmi.Element(element), gemmi.Position(x, y, z)
            a.occ, a.b_iso = 1.0, r.b
            res.add_atom(a)
        chain.add_residue(res)
    model.add_chain(chain)
    st.add_model(model)
    entity = gemmi.Entity("1")
    entity.entity_type, entity.polymer_type = gemmi.EntityType.Polymer, gemmi.PolymerType.PeptideL
    entity.subchains = ["A"]
    entity.full_sequence = [ONE_TO_THREE.get(c, "UNK") for c in qseq]
    st.entities.append(entity)
    st.info["_struct.title"] = one_line("KORVANE-SEARCH MODEL %s OF %s ON TEMPLATE %s" % (
        meta.rank, meta.query, meta.template))
    st.info["_struct_keywords.pdbx_keywords"] = "THEORETICAL MODEL"
    st.info["_exptl.method"] = "THEORETICAL MODEL"
    doc = st.make_mmcif_document()
    block = doc.sole_block()
    block.set_pair("_database_PDB_remark.id", "1")
    block.set_pair("_database_PDB_remark.text", gemmi.cif.quote(cif_text_field(remark_lines(meta, ""))))
    return doc.as_string()


def write_atomically(path, text):
    """Writes path through a temporary of this process; a failure names path, not the temporary."""
    files.write_atomically(path, text, errors="replace")   # undecodable bytes of names as '?'


remove_if_there = files.remove_if_there


