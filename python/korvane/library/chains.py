"""Atoms into chains: the amino-acid residues of each chain id with a full backbone, a
chain id split into segments where its residues come back or its numbering falls back
without a peptide bond; Chain, the record of a chain that the stages fill in."""

import dataclasses
from typing import List, Optional

from korvane.common.structures import PARENT_ATOMS, parent_residue
from korvane.library.readers import is_hydrogen, residue_number
from korvane.library.settings import BACKBONE


@dataclasses.dataclass
class Chain:
    """A protein chain of the build (or a domain): its sequence and names, never its atoms
    (those are in its clean PDB file, work/prepared/<name>.pdb)."""
    name: str = ""               # the template's name
    source: str = ""             # its structure file
    chain: str = ""              # its chain id (a domain's: the ids joined by commas)
    package: str = "-"           # the Debian package of the file, "-" for one's own
    family: str = ""             # a curated family or an sccs, "" when unknown
    seq: str = ""                # one letter per residue
    dropped: int = 0             # residues left out for a missing backbone atom
    description: str = ""        # its molecule name; for a representative what sources.tsv says
    pdb_id: str = ""             # the PDB entry the file names, if any
    classification: str = ""     # the file's HEADER classification or mmCIF keywords
    members: List[str] = dataclasses.field(default_factory=list)    # a representative's cluster, itself first
    pssm: Optional[str] = None   # psiblast's PSSM (profile): None without one
    reprof: Optional[str] = None
    fasta: Optional[str] = None
    dssp: Optional[str] = None
    sccs: str = ""               # with --classification
    scop_names: Optional[List[str]] = None    # its fold, superfamily and family names, with --classification


def chains_of(atoms):
    """Groups the amino-acid atoms into chains of residues with a full backbone.

    A chain id may hold more than one chain: where its residues come back after another
    chain's, or its residue numbering falls back, and no peptide bond joins the residues on
    either side, a new segment starts, a chain of its own.
    Returns {(chain id, segment): [(residue name, [(atom name, element, xyz)]), ...]}
    (segments numbered from 1), the number of amino-acid residues dropped for a missing
    backbone atom per (chain id, segment), and the breaks: {(chain id, segment >= 2): why}.
    """
    residues = {}      # (chain, run, key) -> [resname, first altloc, {atom name: (element, xyz)}]
    order = []
    runs = {}          # chain -> [its current run of residues, key of its last residue]
    run_starts = {}    # (chain, run >= 2) -> why the run may start a new segment
    last_chain = None  # chain of the last amino-acid atom read
    ended = False      # a TER record since then
    for atom in atoms:
        if atom is None:
            ended = True
            continue
        chain, key, name, aname, alt, element, xyz, _ = atom
        resname = parent_residue(name)
        if resname is None or is_hydrogen(aname, element) or not (aname.isascii() and aname.isprintable()):
            continue                     # (the clean PDB file's columns hold only printable ASCII)
        if resname == "MET" and aname == "SE":
            aname, element = "SD", "S"
        if resname != name and aname not in PARENT_ATOMS[resname]:
            continue                     # the modification of a modified residue
        state = runs.setdefault(chain, [1, key])
        if key != state[1]:
            why = chain_break(state[1], key, last_chain if last_chain != chain else None, ended)
            if why and alt == " ":
                state[0] += 1
                run_starts[(chain, state[0])] = why
            state[1] = key
        last_chain, ended = chain, False
        rk = (chain, state[0], key)
        if rk not in residues:
            residues[rk] = [resname, None, {}]
            order.append(rk)
        res = residues[rk]
        if resname != res[0]:
            continue                     # point mutation modelled as an alternative residue
        if alt != " ":
            if res[1] is None:
                res[1] = alt
            if alt != res[1]:
                continue
        res[2].setdefault(aname, (element, xyz))
    segment_of, breaks = segments(order, residues, run_starts)
    chains, dropped = {}, {}
    for rk in order:
        resname, _, atom_map = residues[rk]
        seg = segment_of[rk[:2]]
        if not all(a in atom_map for a in BACKBONE):
            dropped[seg] = dropped.get(seg, 0) + 1
            continue
        chains.setdefault(seg, []).append((resname, [(a, e, x) for a, (e, x) in atom_map.items()]))
    return chains, dropped, breaks


def chain_break(last, key, other_chain, ended):
    """Why the residue key may start a new segment of its chain after the residue last of
    the same chain id (other_chain: the chain read in between, if any; ended: a TER record
    in between), or None."""
    if other_chain is not None:
        return "its residues come back after chain '%s'" % other_chain
    numbers = [residue_number(k[0]) for k in (last, key)]
    if None not in numbers and numbers[1][0] < numbers[0][0]:
        return "the residue numbering falls back from %s to %s" % (last[0], key[0])
    if ended:
        return "its residues go on after a TER record"
    return None


PEPTIDE_BOND_MAX = 2.5   # angstroms between C and the next residue's N: one chain goes on


def segments(order, residues, run_starts):
    """{(chain, run): (chain, segment)} and {(chain, segment): why it starts}: a run of
    residues continues the segment before it when a peptide bond joins them (a fusion
    protein numbered in two series), else it starts a new one."""
    first, last = {}, {}     # (chain, run) -> its first and last residue; runs in file order
    for rk in order:
        first.setdefault(rk[:2], rk)
        last[rk[:2]] = rk
    segment_of, breaks, current = {}, {}, {}
    for chain, run in first:
        seg = current.get(chain, 0)
        if seg == 0 or not peptide_bond(residues[last[(chain, run - 1)]], residues[first[(chain, run)]]):
            seg += 1
            if seg > 1:
                breaks[(chain, seg)] = run_starts[(chain, run)]
        current[chain] = seg
        segment_of[(chain, run)] = (chain, seg)
    return segment_of, breaks


def peptide_bond(res_a, res_b):
    """Whether residue a's C and residue b's N are within a peptide bond's length."""
    c, n = res_a[2].get("C"), res_b[2].get("N")
    if c is None or n is None:
        return False
    return sum((p - q) ** 2 for p, q in zip(c[1], n[1])) <= PEPTIDE_BOND_MAX ** 2
