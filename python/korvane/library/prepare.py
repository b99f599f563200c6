"""The prepare stage: each chain's clean PDB file, checked by mkdssp, whose classic DSSP
file must hold the chain's residues."""

import os

from korvane.library.messages import log, skip
from korvane.library.settings import BACKBONE
from korvane.library.tools import digest, parallel_map, remove_stamp, require_shared_stage, run


def pdb_text(name, residues, elements_from_names=False):
    """A clean single-chain PDB file: residues numbered 1..N, chain A, no hydrogens.

    The element column is copied from the structure file (the file mkdssp reads), or, with
    elements_from_names, taken from the atom name: the columns of some older files hold
    other things there, and an amino acid's heavy atoms are named after their element."""
    out = ["HEADER    KORVANE TEMPLATE                        01-JAN-00   %-4s              "
           % name[:4].upper(),
           "CRYST1    1.000    1.000    1.000  90.00  90.00  90.00 P 1           1          "]
    serial = 1
    for resno, (resname, atoms) in enumerate(residues, start=1):
        ordered = [a for a in atoms if a[0] in BACKBONE]
        ordered.sort(key=lambda a: BACKBONE.index(a[0]))
        ordered += [a for a in atoms if a[0] not in BACKBONE]
        for aname, element, (x, y, z) in ordered:
            if elements_from_names or len(element) > 2 or not (element.isascii() and element.isprintable()):
                element = ""
            element = (element or aname.lstrip("0123456789")[:1]).upper()
            padded = (" " + aname) if len(aname) < 4 and len(element) == 1 else aname
            out.append("ATOM  %5d %-4s %3s A%4d    %8.3f%8.3f%8.3f  1.00  0.00          %2s"
                       % (serial % 100000, padded[:4], resname, resno, x, y, z, element))
            serial += 1
    out.append("TER   %5d      %3s A%4d" % (serial % 100000, residues[-1][0], len(residues)))
    out.append("END")
    return "\n".join(out) + "\n"


def prepared_residues(text):
    """[(residue name, [(atom name, element, xyz)])] of a clean PDB file (pdb_text)."""
    residues, last = [], None
    for line in text.splitlines():
        if line.startswith("ATOM  "):
            if line[22:26] != last:
                last = line[22:26]
                residues.append((line[17:20], []))
            xyz = (float(line[30:38]), float(line[38:46]), float(line[46:54]))
            residues[-1][1].append((line[12:16].strip(), line[76:78].strip(), xyz))
    return residues


def dssp_residues(text):
    """Residue lines of a classic DSSP file: list of (number, amino-acid letter)."""
    res, body = [], False
    for line in text.splitlines():
        if line.startswith("  #  RESIDUE"):
            body = True
            continue
        if body and len(line) > 13 and line[13] != "!":
            res.append((int(line[5:10]), line[13]))
    return res


def prepare(build, chains, work):
    """Writes dssp/<name>.dssp of each chain's prepared/<name>.pdb (written by collect);
    returns the chains DSSP accepted."""
    os.makedirs(os.path.join(work, "dssp"), exist_ok=True)
    good = []
    for ch, problem in zip(chains, parallel_map(build, lambda ch: prepare_chain(build, ch, work), chains)):
        if problem:
            skip(build, ch.name, problem)
        else:
            good.append(ch)
    log("prepare: %d chains accepted by mkdssp" % len(good))
    return good


def prepare_chain(build, ch, work):
    """Runs mkdssp on the chain's clean PDB file; returns why the chain is unusable, or
    None."""
    pdb = os.path.join(work, "prepared", ch.name + ".pdb")
    dssp = os.path.join(work, "dssp", ch.name + ".dssp")
    with open(pdb) as f:
        key = digest(f.read(), "mkdssp --output-format dssp")
    stamp = dssp + ".key"
    if not (os.path.exists(stamp) and open(stamp).read() == key and os.path.exists(dssp)):
        require_shared_stage(build, dssp)
        remove_stamp(stamp)
        code, _, err = run(build, ["mkdssp", "--output-format", "dssp", pdb, dssp])
        if code != 0 or not os.path.exists(dssp):
            return "mkdssp failed (exit %d): %s" % (code, err.strip().splitlines()[-1:])
        with open(stamp, "w") as f:
            f.write(key)
    res = dssp_residues(open(dssp).read())
    if len(res) != len(ch.seq):
        return "mkdssp reported %d of %d residues" % (len(res), len(ch.seq))
    letters = "".join("C" if c.islower() else c for _, c in res)
    if letters != ch.seq:
        return "mkdssp residues differ from the chain's sequence"
    return None
