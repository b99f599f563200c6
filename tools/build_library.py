#!/usr/bin/python3
"""Builds a korvane library: korvane's bundled data from real structures shipped by Debian
packages, or a library of one's own from any PDB/mmCIF files (--structures, --structure-list).

Stages (each caches its raw tool output in the work directory, keyed by its inputs):
  collect   protein chains of >= MIN_LENGTH residues, first model, from every
            coordinate file (PDB, mmCIF, PQR or PDBQT, gzipped or not) of the structure
            packages or of the structure files named
  prepare   one clean PDB file per chain, checked by mkdssp
  cluster   BLAST database of all chain sequences, all-against-all blastp (or MMseqs2,
            --cluster mmseqs|linclust, at --coverage), one representative per cluster at
            >= 95% identity (--identity)
  profile   psiblast (ASCII PSSM; against the chain sequences, or --db) and reprof for
            every representative
  inputs    korvane_mkinp: templates (and, for the bundled data, example queries)
  library   TPLlib/INPUT/, data/dphipsiss_pred (korvane_mkpredlib), data/blosum62.qij and
            data/confidence.params (copies of the bundled ones); TPLlib/PDB/<template>.pdb.gz,
            the clean chains mkdssp read (checked against the .inp residues);
            TPLlib/seqdb.fasta, the sequences of every chain (the psiblast database of the
            build); TPLlib/sources.tsv, TPLlib/build-report.txt; for the bundled data also
            examples/ (with examples/queries/PDB/) and benchmark/
  benchmark bundled data: pairs of one family, identity < 40%, TM-score >= 0.5, with
            TM-align reports
  tm-pairs  TM-align of every pair of templates (or of a sample, --tm-partners K: K
            partners per template, half of them of its family) and of every example query
            against every template: TPLlib/tm-pairs.tsv, the structure-based truth of the
            library (same fold: TM-score normalised by the query >= 0.5); --no-tm-pairs
            leaves it out
  publish   the library is written into a staging directory, TPLlib/MANIFEST (the sha256 of
            every file) last, and put in place whole (see "staging and publishing" below)

Every representative of one's own structures becomes a template (no example queries, no
benchmark set).

"--only tm-pairs" runs collect, prepare, cluster and tm-pairs and writes only
TPLlib/tm-pairs.tsv and TPLlib/sources.tsv (no profiles, nothing else rewritten).

The Python standard library and gemmi (python3-gemmi: mmCIF files, korvane/common/structures.py)
are used. Everything is processed in sorted order, so the same inputs and tools give the
same output, whatever the number of --jobs.
"""

import argparse
import concurrent.futures
import ctypes
import errno
import fcntl
import gzip
import hashlib
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import time
import traceback
import zlib

# the korvane package: python/ of the source tree or the build tree, share/korvane/python when installed
sys.path.insert(0, next(os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), f))
                        for f in ("python", "../python", "../share/korvane/python", ".")
                        if os.path.isdir(os.path.join(os.path.dirname(os.path.abspath(__file__)), f, "korvane"))))
from korvane.common import files as korvane_files, structures as korvane_structures  # noqa: E402,F401 (korvane-databases too)
from korvane.common.fieldtools import PSIBLAST_OPTIONS  # noqa: E402
from korvane.common.residues import AMINO_ACIDS as THREE_TO_ONE  # noqa: E402
from korvane.common.structures import (PARENT_ATOMS, StructureError, cif_atoms, coordinates,  # noqa: E402
                                   molecule_names, parent_residue, pdb_atoms)

PACKAGES = ["apbs-data", "autodock-test", "biosyntax-example", "concavity", "edtsurf", "emboss-test",
            "gap-hap", "libcifpp-dev", "pymol-data", "python-biopython-doc", "python3-pdbfixer",
            "raster3d-doc", "rdkit-data", "theseus-examples", "tm-align"]
COORD_FILE = re.compile(r"\.(pdb|ent|cif|pqr|pdbqt)(\.gz)?$", re.IGNORECASE)
MIN_LENGTH = 40
MAX_LENGTH = 900           # keeps every alignment row of a TM-align report below 2000 characters
CLUSTER_IDENTITY = 0.95
BENCH_MAX_IDENTITY = 0.40
BENCH_MIN_TMSCORE = 0.5
BENCH_PAIRS_PER_FAMILY = 40
QUERIES_PER_FAMILY = 1
EXTRA_QUERIES = ["2hhbB"]   # haemoglobin beta; the library keeps haemoglobin alpha

# Families: the curated example sets of the theseus-examples package.
FAMILY_DIRS = {
    "/usr/share/doc/theseus/examples/cytochromes/": "cytochrome_c",
    "/usr/share/doc/theseus/examples/ldh/": "lactate_malate_dehydrogenase",
    "/usr/share/doc/theseus/examples/trypsins/": "trypsin_like_protease",
}

BACKBONE = ("N", "CA", "C", "O")

# Molecule names of the curated example sets, whose files carry none.
FAMILY_DESCRIPTIONS = {
    "cytochrome_c": "cytochrome c",
    "lactate_malate_dehydrogenase": "L-lactate/malate dehydrogenase",
    "trypsin_like_protease": "trypsin-like serine protease",
}

skipped = []   # (what, reason)
CHAIN_FILTER = {}   # {absolute path: [the chain ids to take]} of a structure list's "PATH<tab>CHAINS" lines
splits = []    # (chain segment, where it starts, what became of it): chain breaks under one chain id
JOBS = 1       # tool runs at a time (--jobs)
cache_lock = None   # descriptor holding the build cache's lock, passed on to every tool run
SHARD = None        # (i, n) of a --shard run: it does the i-th of every n profiles and TM-align pairs
pool = None    # their threads when JOBS > 1


def timed(stage, fn, *args):
    """fn(*args), logging the stage's wall time."""
    start = time.time()
    result = fn(*args)
    log("time: %s %.1f s" % (stage, time.time() - start))
    return result


def log(msg):
    print(msg, file=sys.stderr, flush=True)


def skip(what, reason):
    skipped.append((printable(what), printable(reason)))


def printable(text):
    """text on one line without tabs: control characters (tab, CR, LF, ...), line
    separators and undecodable bytes of a file name become escapes (\\t, \\n, \\r, \\xHH)."""
    if text.isprintable():
        return text
    out = []
    for ch in text:
        code = ord(ch)
        if ch in "\t\n\r":
            out.append({"\t": "\\t", "\n": "\\n", "\r": "\\r"}[ch])
        elif code < 0x20 or 0x7f <= code < 0xa0:
            out.append("\\x%02x" % code)
        elif 0xdc80 <= code <= 0xdcff:          # a byte that is no UTF-8 (surrogateescape)
            out.append("\\x%02x" % (code - 0xdc00))
        elif ch in "\u2028\u2029":
            out.append("\\u%04x" % code)
        else:
            out.append(ch)
    return "".join(out)


def run(cmd, cwd=None, stdout=None):
    """Runs a tool; returns (exit status, stdout text, stderr text)."""
    p = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                       pass_fds=() if cache_lock is None else (cache_lock,))
    if stdout is not None:
        with open(stdout, "w") as f:
            f.write(p.stdout)
    return p.returncode, p.stdout, p.stderr


def parallel_map(fn, items):
    """fn over items, JOBS at a time (the work is in the tools run); results in item order."""
    global pool
    if JOBS <= 1:
        return map(fn, items)
    if pool is None:
        pool = concurrent.futures.ThreadPoolExecutor(max_workers=JOBS)
    return pool.map(fn, items)


def digest(*parts):
    h = hashlib.sha256()
    for p in parts:
        h.update(p.encode() if isinstance(p, str) else p)
        h.update(b"\0")
    return h.hexdigest()[:16]


def read_text(path):
    return korvane_files.read_text(path)


def fasta_text(records):
    return "".join(">%s\n" % name + "".join(seq[i:i + 60] + "\n" for i in range(0, len(seq), 60))
                   for name, seq in records)


def write_fasta(path, records):
    with open(path, "w") as f:
        f.write(fasta_text(records))


# ---------------------------------------------------------------- coordinate readers
# PDB and mmCIF files: korvane.common.structures (pdb_atoms, cif_atoms, molecule_names).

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


def chain_name(path, chain, taken):
    stem = os.path.basename(path)
    stem = re.sub(r"\.gz$", "", stem, flags=re.IGNORECASE)
    stem = re.sub(r"\.(pdb|ent|cif|pqr|pdbqt)$", "", stem, flags=re.IGNORECASE)
    stem = re.sub(r"^pdb(?=[0-9][A-Za-z0-9]{3}$)", "", stem, flags=re.IGNORECASE)   # PDB mirror: pdb1abc.ent.gz
    parts = [p for p in re.split(r"[^A-Za-z0-9]+", stem) if p]
    if len(parts) > 1 and parts[-1] == chain:
        parts = parts[:-1]
    stem = "".join(parts).lower()[:10] or "structure"     # a file name of no letter or digit
    return unique_name(stem + (chain if chain.isascii() and chain.isalnum() else ""), taken)


def unique_name(base, taken):
    """base, or base with the first number from 2 on that makes it new; added to taken."""
    name, k = base, 2
    while name in taken:
        name = "%s%d" % (base, k)
        k += 1
    taken.add(name)
    return name


def package_files(pkg):
    code, out, err = run(["dpkg", "-L", pkg])
    if code != 0:
        sys.exit("package %s is not installed: %s" % (pkg, err.strip()))
    return sorted(f for f in out.splitlines() if COORD_FILE.search(f) and os.path.isfile(f))


def family_of(path):
    for prefix, fam in FAMILY_DIRS.items():
        if path.startswith(prefix):
            return fam
    return ""


def package_sources():
    """(path, package) of every coordinate file of the structure packages."""
    return [(path, pkg) for pkg in PACKAGES for path in package_files(pkg)]


def file_sources(paths, list_files):
    """(absolute path, "-") of the structure files named: files as they are, directories
    searched recursively for PDB/mmCIF files, list files holding one path per line (#
    lines are comments; a path followed by a tab and comma-separated chain ids takes only
    those chains of the file, kept in CHAIN_FILTER). Sorted, duplicates removed."""
    named = list(paths)
    for lst in list_files:
        with open(lst, errors="surrogateescape") as f:
            for l in f:
                if not l.strip() or l.lstrip().startswith("#"):
                    continue
                path, tab, chains = l.rstrip("\n").partition("\t")
                named.append(path.strip())
                if tab:
                    wanted = CHAIN_FILTER.setdefault(os.path.abspath(path.strip()), [])
                    wanted += [c.strip() for c in chains.split(",") if c.strip() and c.strip() not in wanted]
    found = set()
    for p in named:
        if os.path.isdir(p):
            for root, _, files in os.walk(p):
                found.update(os.path.join(root, f) for f in files if COORD_FILE.search(f))
        elif os.path.isfile(p):
            found.add(p)
        else:
            fail("no such structure file or directory: " + p)
    if not found:
        fail("no structure files (*.pdb, *.ent, *.cif, *.pqr, *.pdbqt, gzipped or not) in: " + " ".join(named))
    return [(os.path.abspath(p), "-") for p in sorted(found)]


def file_format(path, text):
    """"cif", "pdb", "pqr" or "pdbqt": by the file name; a file without a known extension
    by its first data line (data_: mmCIF, else PDB)."""
    m = COORD_FILE.search(path)
    if m:
        return {"ent": "pdb"}.get(m.group(1).lower(), m.group(1).lower())
    return "cif" if text.lstrip().startswith("data_") else "pdb"


READERS = {"cif": cif_atoms, "pdb": pdb_atoms, "pqr": pqr_atoms, "pdbqt": pdbqt_atoms}


def collect(sources, work, domains=False):
    """All chains of the coordinate files (path, package): list of dicts, in source order.

    One file at a time is read, and each chain's clean PDB file is written to
    work/prepared/ at once: a chain's record keeps its sequence and names, never its atoms,
    so the memory of the build does not grow with the number of structures. domains: each
    file is one domain (a SCOP/ASTRAL domain file), all its chains one template named after
    the file."""
    found, taken = [], set()
    for path, pkg in sources:
        found += file_chains(path, pkg, taken, work, domains)
    log("collect: %d coordinate files, %d %s of >= %d residues"
        % (len(sources), len(found), "domains" if domains else "chains", MIN_LENGTH))
    return found


def file_chains(path, pkg, taken, work, domains=False):
    """The chains of MIN_LENGTH to MAX_LENGTH residues of one coordinate file, each written
    as work/prepared/<name>.pdb; the rest is listed as skipped (an unreadable file too)."""
    try:
        text = read_text(path)
    except zlib.error as e:
        skip(path, "unreadable: damaged gzip data: %s" % e)
        return []
    except (OSError, EOFError) as e:
        skip(path, "unreadable: %s" % e)
        return []
    fmt = file_format(path, text)
    try:
        atoms = READERS[fmt](text)
        ident, molecules, classification = molecule_names(text, fmt)
    except StructureError as e:
        skip(path, "unreadable: %s" % e)
        return []
    del text
    if not any(atoms):
        skip(path, "no atom records")
        return []
    chains, dropped, breaks = chains_of(atoms)
    del atoms
    if not chains:
        skip(path, "no amino-acid residue with a full backbone")
    for cid in sorted(set(CHAIN_FILTER.get(path, ())) - {cid for cid, _ in chains}):
        skip("%s chain '%s'" % (path, cid), "no such protein chain in the file")
    wanted = CHAIN_FILTER.get(path)
    if domains:
        pieces = joined_domain(chains, dropped, wanted)
    else:
        pieces = [(cid, [seg], chains[seg], dropped.get(seg, 0)) for seg in sorted(chains)
                  for cid in [seg[0]] if wanted is None or cid in wanted]
    found = []
    for cid, segs, residues, lost in pieces:
        seg = segs[0][1]
        label = "%s chain '%s'" % (path, cid) + (" segment %d" % seg if seg > 1 and not domains else "")
        name = None
        if len(residues) < MIN_LENGTH:
            skip(label if not domains else path,
                 "%d residues with a full backbone (< %d)" % (len(residues), MIN_LENGTH))
        elif len(residues) > MAX_LENGTH:
            skip(label if not domains else path, "%d residues (> %d)" % (len(residues), MAX_LENGTH))
        else:
            name = domain_name(path, taken) if domains else chain_name(path, cid, taken)
            chain = {"name": name, "source": path, "chain": cid,
                     "package": pkg, "family": family_of(path),
                     "seq": "".join(THREE_TO_ONE[r[0]] for r in residues), "dropped": lost,
                     "description": molecules.get(cid, molecules.get("*", "")) if not domains else
                     next((molecules[c] for c in cid.split(",") + ["*"] if molecules.get(c)), ""),
                     "pdb_id": ident, "classification": classification}
            write_prepared(chain, residues, work)
            found.append(chain)
        if segs[0] in breaks and not domains:
            splits.append((printable(label), printable(breaks[segs[0]]),
                           "a chain of its own, " + name if name else "left out"))
    return found


def joined_domain(chains, dropped, wanted):
    """The chains of a domain file as one piece (see file_chains): every segment of its
    chains in file order, or of the chains wanted in their order; its chain ids joined by
    commas. Where two chains or segments meet, the clean file's numbering goes on, and
    mkdssp finds the break as any other by the distance of the residues."""
    ids = list(dict.fromkeys(cid for cid, _ in chains))      # (in file order)
    if wanted is not None:
        ids = [c for c in wanted if c in ids]
    segs = [seg for cid in ids for seg in chains if seg[0] == cid]
    if not segs:
        return []
    residues = [r for seg in segs for r in chains[seg]]
    return [(",".join(ids), segs, residues, sum(dropped.get(seg, 0) for seg in segs))]


def domain_name(path, taken):
    """A domain file's template name: its file name without directory and extensions (a
    SCOPe sid such as d1abca_, d1abc.1), its characters other than letters, digits, '.',
    '_' and '-' as '_', at most 40 characters; a name taken twice gets a number."""
    return unique_name(re.sub(r"[^A-Za-z0-9._-]", "_", structure_key(path))[:40].lstrip(".-") or "domain", taken)


def write_prepared(chain, residues, work):
    """work/prepared/<name>.pdb, the chain's clean PDB file (pdb_text), unless it holds that
    already."""
    pdb = os.path.join(work, "prepared", chain["name"] + ".pdb")
    text = pdb_text(chain["name"], residues)
    try:
        with open(pdb) as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    require_shared_stage(pdb)
    os.makedirs(os.path.dirname(pdb), exist_ok=True)
    with open(pdb, "w") as f:
        f.write(text)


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


# ---------------------------------------------------------------- prepare + DSSP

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


def prepare(chains, work):
    """Writes dssp/<name>.dssp of each chain's prepared/<name>.pdb (written by collect);
    returns the chains DSSP accepted."""
    os.makedirs(os.path.join(work, "dssp"), exist_ok=True)
    good = []
    for ch, problem in zip(chains, parallel_map(lambda ch: prepare_chain(ch, work), chains)):
        if problem:
            skip(ch["name"], problem)
        else:
            good.append(ch)
    log("prepare: %d chains accepted by mkdssp" % len(good))
    return good


def prepare_chain(ch, work):
    """Runs mkdssp on the chain's clean PDB file; returns why the chain is unusable, or
    None."""
    pdb = os.path.join(work, "prepared", ch["name"] + ".pdb")
    dssp = os.path.join(work, "dssp", ch["name"] + ".dssp")
    with open(pdb) as f:
        key = digest(f.read(), "mkdssp --output-format dssp")
    stamp = dssp + ".key"
    if not (os.path.exists(stamp) and open(stamp).read() == key and os.path.exists(dssp)):
        require_shared_stage(dssp)
        remove_stamp(stamp)
        code, _, err = run(["mkdssp", "--output-format", "dssp", pdb, dssp])
        if code != 0 or not os.path.exists(dssp):
            return "mkdssp failed (exit %d): %s" % (code, err.strip().splitlines()[-1:])
        with open(stamp, "w") as f:
            f.write(key)
    res = dssp_residues(open(dssp).read())
    if len(res) != len(ch["seq"]):
        return "mkdssp reported %d of %d residues" % (len(res), len(ch["seq"]))
    letters = "".join("C" if c.islower() else c for _, c in res)
    if letters != ch["seq"]:
        return "mkdssp residues differ from the chain's sequence"
    return None


# ---------------------------------------------------------------- cluster

def blast_db(chains, work):
    """BLAST database of all chain sequences; returns its path."""
    fasta = os.path.join(work, "blast", "all.fa")
    os.makedirs(os.path.dirname(fasta), exist_ok=True)
    records = [(c["name"], c["seq"]) for c in chains]
    text = fasta_text(records)
    if not (os.path.exists(fasta) and open(fasta).read() == text):
        require_shared_stage(fasta)
        write_fasta(fasta, records)
    db = os.path.join(work, "blast", "all")
    # makeblastdb writes several DB.p* files; its stamp stands beside a name of their own
    code, err = cached_run(["makeblastdb", "-in", fasta, "-dbtype", "prot", "-out", db],
                           digest(text, "makeblastdb"), [db + ".stamp"], shared=True)
    if code != 0:
        sys.exit("makeblastdb failed: " + err)
    return db


def profile_db(option, own_db, work):
    """The BLAST database of the profiles: --db as given (a BLAST database, or a FASTA file
    made into one in the work directory once), else the chain sequences' own."""
    if not option:
        return own_db
    if not (os.path.isfile(option) and open(option, errors="replace").read(1) == ">"):
        return option
    st = os.stat(option)
    db = os.path.join(work, "blast", "profile-db")
    cmd = ["makeblastdb", "-in", option, "-dbtype", "prot", "-out", db]
    code, err = cached_run(cmd, digest(os.path.abspath(option), str(st.st_size), str(st.st_mtime)), [db],
                           shared=True)
    if code != 0:
        sys.exit("makeblastdb failed on %s: %s" % (option, err))
    return db


def require_shared_stage(what):
    """Stops a --shard run that would have to write what the shards share: the stages up
    to clustering are made once, by a build with --stop-after cluster, before the shards."""
    if SHARD:
        fail("tools/build-library: --shard %d/%d: %s is not in the cache yet; run the same build with "
             "--stop-after cluster first (once), then the shards" % (SHARD[0], SHARD[1], what))


def remove_stamp(stamp):
    """Removes a cached output's stamp before the output is rewritten: a build killed
    while writing leaves an output without a stamp, never a stamped half output."""
    if os.path.exists(stamp):
        os.remove(stamp)


def cached_run(cmd, key, outputs, cwd=None, shared=False):
    """Runs cmd unless a stamp beside outputs[0] holds key from an earlier run. shared:
    the output belongs to a stage every shard reads (see require_shared_stage).

    The outputs are removed before the run (a tool may legitimately write none of them).
    Returns (exit status, stderr); a cached run reports status 0.
    """
    stamp = outputs[0] + ".key"
    if os.path.exists(stamp) and open(stamp).read() == key:
        return 0, ""
    if shared:
        require_shared_stage(outputs[0])
    for o in outputs + [stamp]:
        if os.path.exists(o):
            os.remove(o)
    code, _, err = run(cmd, cwd=cwd)
    if code == 0:
        with open(stamp, "w") as f:
            f.write(key)
    return code, err


def identities(chains, db, work):
    """{(a, b): identical residues over the shorter chain} from all-against-all blastp."""
    out = os.path.join(work, "blast", "all_vs_all.tsv")
    fasta = db + ".fa"
    cmd = ["blastp", "-query", fasta, "-db", db, "-evalue", "1e-3", "-max_target_seqs", "10000",
           "-num_threads", "1", "-outfmt", "6 qseqid sseqid nident qlen slen", "-out", out]
    code, err = cached_run(cmd, digest(open(fasta).read(), " ".join(cmd)), [out], shared=True)
    if code != 0:
        sys.exit("blastp failed: " + err)
    ident = {}
    for line in open(out):
        q, s, n, ql, sl = line.split()
        v = int(n) / min(int(ql), int(sl))
        key = (min(q, s), max(q, s))
        ident[key] = max(ident.get(key, 0.0), v)
    return ident


def mmseqs_clusters(chains, db, work, mode, coverage):
    """{representative: [members]} by MMseqs2 (easy-cluster, or easy-linclust for mode
    "linclust") at CLUSTER_IDENTITY over the shorter chain and the coverage of both,
    greedy by length as the blastp clustering (--cluster-mode 2)."""
    fasta = db + ".fa"
    prefix = os.path.join(work, "mmseqs", "clusters")
    os.makedirs(os.path.dirname(prefix), exist_ok=True)
    tmp = os.path.join(work, "mmseqs", "tmp")
    out = prefix + "_cluster.tsv"
    cmd = ["mmseqs", "easy-" + ("linclust" if mode == "linclust" else "cluster"), fasta, prefix, tmp,
           "--min-seq-id", "%g" % CLUSTER_IDENTITY, "--seq-id-mode", "1", "-c", "%g" % coverage,
           "--cov-mode", "0", "--cluster-mode", "2", "--threads", str(JOBS), "-v", "1"]
    key = digest(open(fasta).read(), " ".join(cmd[:2] + cmd[5:]).replace(work, "WORK"))
    code, err = cached_run(cmd, key, [out], shared=True)
    if code != 0:
        sys.exit("mmseqs failed: " + err.strip())
    shutil.rmtree(tmp, ignore_errors=True)
    members = {}
    for line in open(out):
        rep_name, member = line.split()
        members.setdefault(rep_name, []).append(member)
    return members


def cluster_mmseqs(chains, members):
    """The representatives of MMseqs2's clusters: each cluster's longest chain (ties by
    name, as in the blastp clustering) with a "members" list (by length and name, itself
    first) and the family of a member when its own is unknown."""
    by_name = {c["name"]: c for c in chains}
    reps = []
    for names in members.values():
        ordered = sorted(names, key=lambda n: (-len(by_name[n]["seq"]), n))
        r = by_name[ordered[0]]
        r["members"] = ordered
        if not r["family"]:
            r["family"] = next((by_name[n]["family"] for n in ordered if by_name[n]["family"]), "")
        reps.append(r)
    reps.sort(key=lambda c: c["name"])
    log("cluster: %d chains in %d clusters at >= %d%% identity (mmseqs)"
        % (len(chains), len(reps), round(100 * CLUSTER_IDENTITY)))
    return reps


def identity(ident, a, b):
    return ident.get((min(a, b), max(a, b)), 0.0)


def cluster(chains, ident):
    """Greedy clustering, longest chain first (ties by name): returns the representatives,
    each with a "members" list."""
    reps = []
    for c in sorted(chains, key=lambda c: (-len(c["seq"]), c["name"])):
        for r in reps:
            if identity(ident, r["name"], c["name"]) >= CLUSTER_IDENTITY:
                r["members"].append(c["name"])
                if c["family"] and not r["family"]:
                    r["family"] = c["family"]
                break
        else:
            c["members"] = [c["name"]]
            reps.append(c)
    reps.sort(key=lambda c: c["name"])
    log("cluster: %d chains in %d clusters at >= %d%% identity"
        % (len(chains), len(reps), round(100 * CLUSTER_IDENTITY)))
    return reps


def describe(reps, chains):
    """Sets each representative's "description": its own molecule name, else that of the
    first cluster member that has one, else the name of its curated family, else its
    structure file's classification (HEADER, mmCIF keywords); led by the PDB id and chain
    when the file names its entry: "1abc A  HEMOGLOBIN ALPHA CHAIN". "-" when nothing is
    known."""
    by_name = {c["name"]: c for c in chains}
    for r in reps:
        names = [by_name[m]["description"] for m in r["members"] if by_name[m]["description"]]
        name = (r["description"] or (names[0] if names else "")
                or FAMILY_DESCRIPTIONS.get(r["family"], "") or r.get("classification", ""))
        entry = " ".join(p for p in (r.get("pdb_id", ""), r["chain"].strip()) if p) if r.get("pdb_id") else ""
        r["description"] = "  ".join(p for p in (entry, name) if p) or "-"


# ---------------------------------------------------------------- profiles

def profile(reps, db, work):
    """psiblast and reprof for each representative; sets "pssm" (or None) and "reprof"."""
    for sub in ("seq", "psiblast", "reprof"):
        os.makedirs(os.path.join(work, sub), exist_ok=True)
    dbkey = db_key(db)
    if SHARD:
        reps = reps[SHARD[0] - 1::SHARD[1]]
    for i, c in enumerate(parallel_map(lambda c: profile_chain(c, db, dbkey, work), reps)):
        if c["pssm"] is None:
            skip(c["name"], "psiblast wrote no PSSM: profile from the sequence alone")
        if (i + 1) % 20 == 0:
            log("profile: %d of %d" % (i + 1, len(reps)))
    log("profile: %d chains" % len(reps))


def db_key(db):
    """Identifies a BLAST database by its content: the FASTA file the build made it from,
    else (a database of the user's) its files' names, sizes and times."""
    if os.path.exists(db + ".fa"):
        return digest(open(db + ".fa").read())
    folder, base = os.path.split(os.path.abspath(db))
    files = sorted(f for f in os.listdir(folder or ".") if f.startswith(base + "."))
    if not files:
        sys.exit("no BLAST database %s (makeblastdb -dbtype prot makes one)" % db)
    stats = [(f, os.stat(os.path.join(folder, f))) for f in files]
    return digest(*["%s %d %d" % (f, st.st_size, st.st_mtime) for f, st in stats])


def profile_chain(c, db, dbkey, work):
    """psiblast and reprof for one chain; sets "pssm" (None without one), "reprof",
    "fasta" and "dssp", and returns the chain."""
    fasta = os.path.join(work, "seq", c["name"] + ".fasta")
    write_fasta(fasta, [(c["name"], c["seq"])])
    pssm = os.path.join(work, "psiblast", c["name"] + ".pssm")
    cmd = (["psiblast", "-query", fasta, "-db", db] + PSIBLAST_OPTIONS
           + ["-num_threads", "1", "-out_ascii_pssm", pssm, "-out", os.devnull])
    code, err = cached_run(cmd, digest(dbkey, c["seq"], " ".join(cmd[4:])), [pssm])
    if code != 0:
        sys.exit("psiblast failed on %s: %s" % (c["name"], err))
    c["pssm"] = pssm if os.path.exists(pssm) else None
    prof_in = c["pssm"] or fasta
    out = os.path.join(work, "reprof", c["name"] + ".reprof")
    cmd = ["reprof", "-i", prof_in, "-o", out]
    code, err = cached_run(cmd, digest(open(prof_in).read(), "reprof"), [out])
    if code != 0 or not os.path.exists(out):
        sys.exit("reprof failed on %s: %s" % (c["name"], err))
    c["reprof"] = out
    c["fasta"] = fasta
    c["dssp"] = os.path.join(work, "dssp", c["name"] + ".dssp")
    return c


# ---------------------------------------------------------------- split

def split(reps, all_templates=False):
    """Example queries (held out of the library) and templates; a library of the user's
    structures holds every representative."""
    if all_templates:
        return list(reps), []
    queries = []
    for fam in sorted(set(FAMILY_DIRS.values())):
        members = [r for r in reps if r["family"] == fam]
        queries += members[:QUERIES_PER_FAMILY]
    for name in EXTRA_QUERIES:
        found = [r for r in reps if r["name"] == name]
        if found:
            queries += found
        else:
            skip(name, "example query not found among the representatives")
    qnames = {q["name"] for q in queries}
    templates = [r for r in reps if r["name"] not in qnames]
    queries.sort(key=lambda c: c["name"])
    log("split: %d templates, %d example queries" % (len(templates), len(queries)))
    return templates, queries


# ---------------------------------------------------------------- benchmark

TM_SCORE = re.compile(r"^TM-score= *([0-9.]+) \(if normalized by length of Chain_([12])")
TM_LENGTH = re.compile(r"^Length of Chain_([12]): *([0-9]+) residues")
TM_ALIGNED = re.compile(r"^Aligned length= *([0-9]+), RMSD= *([0-9.]+), "
                        r"Seq_ID=n_identical/n_aligned= *([0-9.]+)")


def parse_tmalign(text, where):
    """The numbers of a TM-align report: dict with length1, length2, tm1 (normalised by
    Chain_1), tm2, aligned, rmsd, seqid."""
    r = {}
    for line in text.splitlines():
        m = TM_SCORE.match(line)
        if m:
            r["tm" + m.group(2)] = float(m.group(1))
        m = TM_LENGTH.match(line)
        if m:
            r["length" + m.group(1)] = int(m.group(2))
        m = TM_ALIGNED.match(line)
        if m:
            r["aligned"], r["rmsd"], r["seqid"] = int(m.group(1)), float(m.group(2)), float(m.group(3))
    if len(r) != 7:
        sys.exit("unexpected TM-align report: " + where)
    return r


def tmalign(a, b, work):
    """TM-align report of a (Chain_1) against b (Chain_2), run on the prepared files.
    Returns (report text, its numbers as parse_tmalign gives them)."""
    os.makedirs(os.path.join(work, "tmalign"), exist_ok=True)
    out = os.path.join(work, "tmalign", "%s_%s.tm" % (a["name"], b["name"]))
    cmd = ["TMalign", a["name"] + ".pdb", b["name"] + ".pdb"]
    pdbs = [os.path.join(work, "prepared", c["name"] + ".pdb") for c in (a, b)]
    key = digest(open(pdbs[0]).read(), open(pdbs[1]).read(), " ".join(cmd))
    stamp = out + ".key"
    if not (os.path.exists(stamp) and open(stamp).read() == key and os.path.exists(out)):
        remove_stamp(stamp)
        code, text, err = run(cmd, cwd=os.path.join(work, "prepared"))
        if code != 0:
            sys.exit("TMalign failed on %s %s: %s" % (a["name"], b["name"], err))
        with open(out, "w") as f:
            f.write(text)
        with open(stamp, "w") as f:
            f.write(key)
    text = open(out).read()
    return text, parse_tmalign(text, out)


def benchmark_pairs(templates, ident, work):
    """Pairs of different templates of one family with identity < 40% (blastp over the
    shorter chain and TM-align's structural alignment) and TM-score >= 0.5 normalised by
    the length of each of the two chains. At most BENCH_PAIRS_PER_FAMILY per family, in a fixed pseudo-random order."""
    chosen = []
    for fam in sorted(set(FAMILY_DIRS.values())):
        members = [t for t in templates if t["family"] == fam]
        good = []
        for i, a in enumerate(members):
            for b in members[i + 1:]:
                if identity(ident, a["name"], b["name"]) >= BENCH_MAX_IDENTITY:
                    continue
                text, r = tmalign(a, b, work)
                tm = min(r["tm1"], r["tm2"])
                if r["seqid"] < BENCH_MAX_IDENTITY and tm >= BENCH_MIN_TMSCORE:
                    good.append((digest(a["name"], b["name"]), a, b, text, tm))
        good.sort(key=lambda g: g[0])
        picked = sorted(good[:BENCH_PAIRS_PER_FAMILY], key=lambda g: (g[1]["name"], g[2]["name"]))
        log("benchmark: %s: %d templates, %d qualifying pairs, %d kept"
            % (fam, len(members), len(good), len(picked)))
        chosen += [(fam, a, b, text, tm) for _, a, b, text, tm in picked]
    return chosen


# ---------------------------------------------------------------- tm-pairs

TM_PAIRS_HEADER = ("# name1\tname2\tlength1\tlength2\ttm1\ttm2\taligned\trmsd\tidentity"
                   "  (TM-align of name1 as Chain_1 against name2; tm1, tm2: TM-score normalised"
                   " by the length of name1, name2; aligned residue pairs, their RMSD in"
                   " angstroms, identical pairs / aligned pairs)")


def tm_sample(names, families, k):
    """The pairs of templates (a, b), a < b, of a table that grows linearly: each template
    gets k partners, half of them (rounded up) templates of its own family when it has a
    known one, the rest any others, drawn pseudo-randomly with a seed of its name (so the
    sample depends only on the set, not on its order or the number of jobs). A template
    may be in more than k pairs, being drawn by others; k >= len(names) - 1 gives every
    pair. families: {name: family or ""}."""
    names = sorted(names)
    if k >= len(names) - 1:
        return [(a, b) for i, a in enumerate(names) for b in names[i + 1:]]
    by_family = {}
    for n in names:
        if families.get(n):
            by_family.setdefault(families[n], []).append(n)
    pairs = set()
    for n in names:
        draw = random.Random(digest("tm-partners", n))
        kin = [m for m in by_family.get(families.get(n) or None, []) if m != n]
        chosen = set(draw.sample(kin, min(len(kin), (k + 1) // 2)))
        while len(chosen) < k:
            m = names[draw.randrange(len(names))]
            if m != n:
                chosen.add(m)
        pairs |= {(min(n, m), max(n, m)) for m in chosen}
    return sorted(pairs)


def tm_pairs(templates, queries, work, partners=0):
    """TM-align of pairs of templates (the first name sorts first): every pair, or with
    partners > 0 the sample of tm_sample; and of every example query (name1) against
    every template. Returns the rows of tm-pairs.tsv."""
    by_name = {t["name"]: t for t in templates}
    if partners > 0:
        jobs = [(by_name[a], by_name[b]) for a, b in
                tm_sample(list(by_name), {t["name"]: t["family"] for t in templates}, partners)]
    else:
        jobs = [(a, b) for i, a in enumerate(templates) for b in templates[i + 1:]]
    jobs += [(q, t) for q in queries for t in templates]
    if SHARD:
        jobs = jobs[SHARD[0] - 1::SHARD[1]]
    rows = []
    for k, ((a, b), (_, r)) in enumerate(zip(jobs, parallel_map(lambda ab: tmalign(ab[0], ab[1], work), jobs))):
        if (r["length1"], r["length2"]) != (len(a["seq"]), len(b["seq"])):
            sys.exit("TM-align read %d and %d residues of %s and %s, not %d and %d"
                     % (r["length1"], r["length2"], a["name"], b["name"], len(a["seq"]), len(b["seq"])))
        rows.append("%s\t%s\t%d\t%d\t%.5f\t%.5f\t%d\t%.2f\t%.3f"
                    % (a["name"], b["name"], r["length1"], r["length2"], r["tm1"], r["tm2"],
                       r["aligned"], r["rmsd"], r["seqid"]))
        if (k + 1) % 500 == 0:
            log("tm-pairs: %d of %d" % (k + 1, len(jobs)))
    log("tm-pairs: %d pairs" % len(rows))
    return rows


def write_tm_pairs(repo, rows):
    write_lines(os.path.join(repo, "TPLlib", "tm-pairs.tsv"), [TM_PAIRS_HEADER] + rows)


# ---------------------------------------------------------------- outputs

def mkinp(build, c, out, template):
    cmd = [os.path.join(build, "korvane_mkinp")]
    cmd += ["-pssm", c["pssm"], "-fasta", c["fasta"]] if c["pssm"] else ["-fasta", c["fasta"]]
    cmd += ["-reprof", c["reprof"]]
    if template:
        cmd += ["-dssp", c["dssp"]]
    cmd += ["-o", out]
    code, _, err = run(cmd)
    if code != 0:
        sys.exit("korvane_mkinp failed on %s: %s" % (c["name"], err.strip()))


def fresh_dir(path, pattern):
    """Creates path and removes its files matching pattern (outputs of an earlier build)."""
    os.makedirs(path, exist_ok=True)
    for f in os.listdir(path):
        if re.search(pattern, f):
            os.remove(os.path.join(path, f))


def write_lines(path, lines):
    with open(path, "w") as f:
        f.write("".join(l + "\n" for l in lines))


def write_templates(out, build, templates):
    """TPLlib/INPUT/all/*.inp, TPLlib/INPUT/list and data/dphipsiss_pred; returns
    korvane_mkpredlib's statistics line."""
    tpl_dir = os.path.join(out, "TPLlib", "INPUT", "all")
    fresh_dir(tpl_dir, r"\.inp$")
    for c in templates:
        mkinp(build, c, os.path.join(tpl_dir, c["name"] + ".inp"), True)
    write_lines(os.path.join(out, "TPLlib", "INPUT", "list"), [c["name"] for c in templates])

    os.makedirs(os.path.join(out, "data"), exist_ok=True)
    paths = os.path.join(out, "TPLlib", "INPUT", "paths.tmp")
    write_lines(paths, [os.path.join(tpl_dir, c["name"] + ".inp") for c in templates])
    cmd = [os.path.join(build, "korvane_mkpredlib"), "-o", os.path.join(out, "data", "dphipsiss_pred"),
           "-list", paths]
    code, _, err = run(cmd)
    os.remove(paths)
    if code != 0:
        sys.exit("korvane_mkpredlib failed: " + err)
    return err.strip()


def write_queries(out, build, queries):
    q_dir = os.path.join(out, "examples", "queries")
    fresh_dir(q_dir, r"\.inp$")
    for c in queries:
        mkinp(build, c, os.path.join(q_dir, c["name"] + ".inp"), False)
    write_lines(os.path.join(q_dir, "list"), [c["name"] for c in queries])


def write_benchmark(out, pairs):
    tpl_dir = os.path.join(out, "TPLlib", "INPUT", "all")
    bench = os.path.join(out, "benchmark")
    fresh_dir(os.path.join(bench, "inp"), r"\.inp$")
    fresh_dir(os.path.join(bench, "TM"), r"\.tm$")
    lines = ["# query template reference: pairs of one family, sequence identity < %d%%, TM-score >= %.1f"
             % (round(100 * BENCH_MAX_IDENTITY), BENCH_MIN_TMSCORE)]
    used = {}
    for fam, a, b, text, tm in pairs:
        ref = "%s_%s.tm" % (a["name"], b["name"])
        words = [a["name"] + ".inp", b["name"] + ".inp", ref]
        if max(len(w) for w in words) > 19:
            skip(ref, "a file name of the pair is longer than 19 characters")
            continue
        with open(os.path.join(bench, "TM", ref), "w") as f:
            f.write(text)
        lines.append(" ".join(words))
        used[a["name"]] = a
        used[b["name"]] = b
    for name in sorted(used):
        shutil.copyfile(os.path.join(tpl_dir, name + ".inp"), os.path.join(bench, "inp", name + ".inp"))
    write_lines(os.path.join(bench, "pairs"), lines)
    write_lines(os.path.join(bench, "default.weights"),
                ["# korvane's default weights", "14.7692 0.690558 -1.52489 1.04064 0.230063 3.20777"])


def copy_reference_files(repo, out):
    """The BLOSUM62 file and the confidence calibration of the bundled library."""
    for name in ("blosum62.qij", "confidence.params"):
        src, dst = os.path.join(repo, "data", name), os.path.join(out, "data", name)
        if os.path.abspath(src) != os.path.abspath(dst):
            shutil.copyfile(src, dst)


# ---------------------------------------------------------------- coordinates and sequences

def write_coordinates(out_dir, chains, inp_dir, work):
    """Each chain's clean PDB file (the coordinates mkdssp read, work/prepared/<name>.pdb)
    as out_dir/<name>.pdb.gz, its elements taken from the atom names, checked residue by
    residue against the chain's .inp file in inp_dir. The gzip header holds no time and no
    file name, so a rebuild writes the same bytes."""
    fresh_dir(out_dir, r"\.pdb\.gz$")
    for c in chains:
        path = os.path.join(out_dir, c["name"] + ".pdb.gz")
        residues = prepared_residues(read_text(os.path.join(work, "prepared", c["name"] + ".pdb")))
        with open(path, "wb") as f:
            f.write(gzip.compress(pdb_text(c["name"], residues, elements_from_names=True).encode(), mtime=0))
        check_coordinates(path, os.path.join(inp_dir, c["name"] + ".inp"))


def pdb_sequence(text):
    """One letter per residue of the ATOM records (X for an unknown residue name)."""
    letters, last = [], None
    for line in text.splitlines():
        if line.startswith("ATOM  ") and line[21:27] != last:
            last = line[21:27]
            letters.append(THREE_TO_ONE.get(line[17:20].strip(), "X"))
    return "".join(letters)


def check_coordinates(pdb_gz, inp):
    """Stops the build unless the coordinate file holds the .inp file's residues in order."""
    lines = open(inp).read().splitlines()
    nres, inp_seq = int(lines[0].split()[0]), lines[1].strip()
    coord_seq = pdb_sequence(read_text(pdb_gz))
    if nres != len(inp_seq) or coord_seq != inp_seq:
        first = next((i for i, (a, b) in enumerate(zip(coord_seq, inp_seq)) if a != b),
                     min(len(coord_seq), len(inp_seq)))
        sys.exit("%s and %s differ: %d and %d residues, first difference at residue %d"
                 % (pdb_gz, inp, len(coord_seq), nres, first + 1))


def write_sequence_db(repo, chains):
    """The sequences of every chain the library was built from: the psiblast database."""
    write_fasta(os.path.join(repo, "TPLlib", "seqdb.fasta"), [(c["name"], c["seq"]) for c in chains])


SCOP_LEVELS = ["sccs", "class", "fold", "superfamily"]
SCOP_NAMES = ["fold name", "superfamily name", "family name"]


def write_sources(repo, templates, queries, classified=False):
    """TPLlib/sources.tsv; with a classification (--classification) seven more columns at
    the end: the chain's sccs, its class, fold and superfamily, and the names of its fold,
    superfamily and family ("-" when unknown)."""
    header = "# name\trole\tresidues\tfamily\tpackage\tfile\tchain\tcluster members\tdescription"
    rows = [header + ("\t" + "\t".join(SCOP_LEVELS + SCOP_NAMES) if classified else "")]
    for role, group in (("template", templates), ("query", queries)):
        for c in group:
            fields = [c["name"], role, str(len(c["seq"])), c["family"] or "-", c["package"], c["source"],
                      c["chain"].strip() or "-", ",".join(c["members"]), c["description"]]
            if classified:
                fields += scop_levels(c.get("sccs", "")) + list(c.get("scop_names") or ["-"] * len(SCOP_NAMES))
            rows.append("\t".join(printable(field) for field in fields))
    write_lines(os.path.join(repo, "TPLlib", "sources.tsv"), rows)


def scop_levels(sccs):
    """[sccs, class, fold, superfamily] of a SCOP(e) concise classification string such
    as a.3.1.1; "-" for each when unknown."""
    parts = sccs.split(".")
    if len(parts) != 4:
        return ["-"] * 4
    return [sccs] + [".".join(parts[:n]) for n in (1, 2, 3)]


def structure_key(path):
    """A structure file's name without directory and extensions: the key of the
    classification file (a SCOPe sid for d1abca_.ent)."""
    stem = re.sub(r"\.gz$", "", os.path.basename(path), flags=re.IGNORECASE)
    return re.sub(r"\.(pdb|ent|cif|pqr|pdbqt)$", "", stem, flags=re.IGNORECASE)


def read_classification(path):
    """{structure file key: (sccs, description, [fold name, superfamily name, family
    name])} from a tab-separated file (key, sccs, and optionally a description and the
    three names, an empty or "-" name unknown; # lines are comments)."""
    found = {}
    with open(path, "rb") as f:
        for n, raw in enumerate(f, 1):
            try:
                line = raw.decode("utf-8")
            except UnicodeDecodeError:
                fail("tools/build-library: %s line %d: not UTF-8 text" % (path, n))
            if not line.strip() or line.startswith("#"):
                continue
            fields = line.rstrip("\r\n").split("\t")
            if len(fields) < 2 or len(fields[1].split(".")) != 4:
                fail("tools/build-library: %s line %d: not a structure name and an sccs such as a.1.1.1 "
                     "separated by a tab" % (path, n))
            names = [" ".join(name.split()) or "-" for name in (fields[3:6] + ["", "", ""])[:3]]
            found[fields[0]] = (fields[1], fields[2].strip() if len(fields) > 2 else "", names)
    return found


def classify(chains, classification):
    """Sets each chain's "sccs" and "scop_names" from its structure file's key, its
    "family" (when unknown) to the sccs and its "description" (when the file names no
    molecule) to the classification's."""
    for c in chains:
        sccs, description, names = classification.get(structure_key(c["source"]), ("", "", ["-"] * 3))
        c["sccs"] = sccs
        c["scop_names"] = names
        if sccs and not c["family"]:
            c["family"] = sccs
        if description and not c["description"]:
            c["description"] = description


def method_lines(args, rows):
    """How a library of one's own was clustered and how large its TM-align table is."""
    tool = {"blastp": "all-against-all blastp", "mmseqs": "MMseqs2 easy-cluster",
            "linclust": "MMseqs2 easy-linclust"}[args.cluster]
    lines = ["Clustering: %s%s." % (tool, "" if args.cluster == "blastp" else ", coverage %g%%" % args.coverage)]
    if rows is not None:
        lines.append("TM-align table: %d pairs (%s)." % (len(rows), "every pair" if not args.tm_partners else
                                                         "a sample of %d partners per template" % args.tm_partners))
    return lines


CALIBRATION_MINIMUM = (20, 10, 10)   # queries, right pairs, unrelated pairs of a library's own calibration
# Pairs a library's own calibration aligns at most: its fit holds every pair in memory (about
# 2 kB each), so a large library keeps fewer templates per query than a search would.
CALIBRATION_PAIRS = 2000000


def calibration_prefilter(n):
    """KORVANE_PREFILTER of the scans of a library's own calibration, n templates: the
    search's own ("on": the best 200 or 3%) while n x kept pairs stay within
    CALIBRATION_PAIRS, else the best CALIBRATION_PAIRS / n (at least 50)."""
    kept = min(n, max(200, -(-3 * n // 100)))
    return "on" if n * kept <= CALIBRATION_PAIRS else str(max(50, CALIBRATION_PAIRS // n))


def recalibrate(args, out):
    """Fits data/confidence.params of the library in out (the staging directory) with
    calibration/fit-confidence on its classification (sccs of TPLlib/sources.tsv, when it
    has one) and its TM-align table, scanning each template against the templates the
    prefilter keeps (so the cost grows with templates x kept templates, not with the
    square); returns the lines for the build report: the cross-validated figures, or why
    the bundled calibration was kept."""
    here = os.path.dirname(os.path.abspath(__file__))
    # beside this script (the build directory, an installation), else calibration/ of the source tree
    fit = next((p for p in (os.path.join(here, "fit-confidence"), os.path.join(here, "..", "calibration",
                                                                                "fit-confidence"))
                if os.path.isfile(p)), os.path.join(here, "fit-confidence"))
    if not os.path.isfile(fit):
        return ["Calibration: the bundled one (no %s)." % fit]
    params = os.path.join(out, "data", "confidence.params")
    with open(os.path.join(out, "TPLlib", "INPUT", "list")) as f:
        n_templates = sum(1 for line in f if line.strip())
    cmd = ["/usr/bin/python3", fit, "--repo", out, "--build", os.path.abspath(args.build),
           "--work", os.path.join(args.work, "confidence"), "--out", params + ".fitted",
           "--prefilter", calibration_prefilter(n_templates)]
    code, text, err = run(cmd)
    fitted = code == 0 and os.path.exists(params + ".fitted")
    lines = text.splitlines()
    # The counts come before the fit: a library too small for one is told so even when the
    # fit failed on it.
    counts = re.search(r"^Queries: ([0-9]+) .*\nLabelled pairs: [0-9]+, right ([0-9]+) .*, unrelated ([0-9]+);",
                       text, re.MULTILINE)
    sizes = tuple(int(v) for v in counts.groups()) if counts else (0, 0, 0)
    too_small = not all(v >= m for v, m in zip(sizes, CALIBRATION_MINIMUM))
    if not fitted and not (counts and too_small):
        why = (err.strip().splitlines() or ["exit %d" % code])[-1]
        log("recalibrate: calibration/fit-confidence failed, the bundled calibration is kept: " + why)
        return ["Calibration: the bundled one; calibration/fit-confidence failed on this library: %s" % why]
    if too_small:
        if fitted:
            os.remove(params + ".fitted")
        why = ("too small a library for a calibration of its own: %d queries, %d right and %d unrelated pairs "
               "(at least %d, %d and %d)" % (sizes + CALIBRATION_MINIMUM))
        log("recalibrate: the bundled calibration is kept: " + why)
        return ["Calibration: the bundled one; " + why + "."] + ["  " + l for l in lines if l.startswith("Truth:")]
    os.replace(params + ".fitted", params)
    start = next((i for i, l in enumerate(lines) if l.startswith("Chosen:")), 0)
    end = next((i for i, l in enumerate(lines) if l.startswith("In sample")), len(lines))
    truth = "classification and TM-align table" if any(l.startswith("Truth:") for l in lines) else "TM-align table"
    log("recalibrate: data/confidence.params fitted on this library's " + truth)
    counts = ([l for l in lines if l.startswith(("Queries:", "Labelled pairs:"))] +
              [l for l in lines if l.startswith(("Truth:", "Scan:"))])
    return (["Calibration: data/confidence.params fitted by calibration/fit-confidence on this library's %s."
             % truth] + ["  " + l for l in counts] + ["  " + l for l in lines[start:end] if l.strip()])


def write_report(out, origin, templates, queries, pairs, stats, nchains, calibration=()):
    summary = [
        "Built by tools/build-library from " + origin + ".",
        "Chains of >= %d residues (first model, full backbone) accepted by mkdssp: %d." % (MIN_LENGTH, nchains),
        "Clusters at >= %d%% identity (one representative each): %d."
        % (round(100 * CLUSTER_IDENTITY), len(templates) + len(queries)),
    ]
    line = "Templates: %d (%d residues)." % (len(templates), sum(len(c["seq"]) for c in templates))
    if queries:
        line += " Example queries: %d (%s)." % (len(queries), " ".join(c["name"] for c in queries))
    summary.append(line)
    if pairs:
        fams = sorted({f for f, *_ in pairs})
        summary.append("Benchmark pairs: %d (%s)." % (len(pairs), ", ".join(
            "%s %d" % (f, sum(1 for p in pairs if p[0] == f)) for f in fams)))
    if stats:
        summary.append("korvane_mkpredlib: " + " ".join(stats.split()))
    summary += list(calibration)
    if splits:
        summary.append("Split at chain breaks %d:" % len(splits))
        summary += ["  %s: %s: %s" % s for s in splits]
    summary.append("Skipped %d:" % len(skipped))
    summary += ["  %s: %s" % s for s in skipped]
    write_lines(os.path.join(out, "TPLlib", "build-report.txt"), summary)
    return summary


# ---------------------------------------------------------------- staging and publishing
# The library is written into a staging directory and published whole: one library
# directory of one's own is swapped with its staging directory in one step (renameat2
# RENAME_EXCHANGE), so a reader sees the old library or the new one, never a mixture. The
# bundled data live in the source tree, which cannot be swapped: its directories (TPLlib,
# data, examples, benchmark) are swapped one by one, with a journal from which the next
# build finishes a publication that a kill interrupted. The build cache never lives in
# the library.

LIBRARY_FILES = re.compile(r"(TPLlib/(INPUT/all/[^/]+\.inp|INPUT/list|INPUT/paths\.tmp|PDB/[^/]+\.pdb\.gz"
                           r"|sources\.tsv|seqdb\.fasta|tm-pairs\.tsv|build-report\.txt|VERSION|MANIFEST)"
                           r"|data/(dphipsiss_pred|blosum62\.qij|confidence\.params))")
BUNDLED_FILES = re.compile(r"(examples/queries/([^/]+\.inp|list|PDB/[^/]+\.pdb\.gz)"
                           r"|benchmark/(inp/[^/]+\.inp|TM/[^/]+\.tm|pairs|default\.weights))")
MANIFEST = "TPLlib/MANIFEST"
JOURNAL = "PUBLISHING"
AT_FDCWD, RENAME_EXCHANGE = -100, 2


def library_file(rel, bundled):
    """Whether rel (a path relative to the library directory) is a file the build writes."""
    return bool(LIBRARY_FILES.fullmatch(rel) or (bundled and BUNDLED_FILES.fullmatch(rel)))


def plan_library(args):
    """Where the build writes and what it publishes: a dict with "target" (the library
    directory), "staging", "units" (the directories published one by one; None: the
    target whole), "bundled", "only" and "work" (the build cache).

    The target is replaced whole when it holds nothing but a library; the source tree, a
    mount point, and a directory holding files of the user's beside the library (or the
    cache) keep their other entries in place and get their library directories swapped one
    by one."""
    target = os.path.realpath(args.out)
    if os.path.lexists(target) and not os.path.isdir(target):
        fail("tools/build-library: --out %s: not a directory" % args.out)
    in_repo = os.path.realpath(args.repo) == target
    bundled = not args.from_files
    tops = ["TPLlib", "data"] + (["examples", "benchmark"] if bundled else [])
    work = args.work
    if work is None and not args.from_files:
        work = "/tmp/korvane-library"
    elif work is None and in_repo:
        work = os.path.join(target, ".build-cache")
    elif work is None:
        work = target + ".build-cache"
        old = os.path.join(target, ".build-cache")      # where earlier builds kept it
        if os.path.isdir(old) and not os.path.lexists(work):
            try:
                os.rename(old, work)
            except OSError:
                pass
    work = os.path.realpath(work)
    units = ["TPLlib"] if args.only else tops
    for unit in units:
        path = os.path.join(target, unit)
        if work == path or work.startswith(path + os.sep):
            fail("tools/build-library: the build cache %s is inside %s, which a build replaces whole: give "
                 "WORK outside it" % (work, path))
    whole = not (in_repo or os.path.ismount(target) or work.startswith(target + os.sep)
                 or foreign_entries(target, tops))
    return {"target": target, "bundled": bundled, "only": bool(args.only), "work": work,
            "units": None if whole else units,
            "staging": (target + ".staging-%d" % os.getpid() if whole
                        else os.path.join(target, ".build-staging-%d" % os.getpid()))}


def foreign_entries(target, tops):
    """The entries of the directory target that are no library's (its directories, an
    earlier build's cache)."""
    if not os.path.isdir(target):
        return []
    return [n for n in os.listdir(target) if n not in tops and n != ".build-cache"]


def lock_cache(work):
    """Holds the cache for this build, and its tools for as long as they run: a build
    killed without its tools leaves them holding it, and the next build waits for them to
    end before it touches the cache or removes the killed build's staging directory.
    Stops if another build holds it."""
    global cache_lock
    os.makedirs(work, exist_ok=True)
    fd = os.open(os.path.join(work, ".lock"), os.O_RDWR | os.O_CREAT, 0o644)
    if SHARD:
        # The shards of one build share the cache, each writing only its own share.
        try:
            fcntl.flock(fd, fcntl.LOCK_SH | fcntl.LOCK_NB)
        except OSError:
            log("tools/build-library: --shard %d/%d: waiting for the build using the cache %s to end"
                % (SHARD[0], SHARD[1], work))
            fcntl.flock(fd, fcntl.LOCK_SH)
        cache_lock = fd
        return fd
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        holder = os.read(fd, 32).decode(errors="replace").strip()
        if not holder.isdigit() or process_alive(int(holder)):
            fail("tools/build-library: another build (process %s) is using the cache %s: wait for it to end, "
                 "or give this one another WORK" % (holder or "?", work))
        log("tools/build-library: waiting for the tools of a killed build (process %s) to end" % holder)
        fcntl.flock(fd, fcntl.LOCK_EX)
    os.ftruncate(fd, 0)
    os.pwrite(fd, b"%d\n" % os.getpid(), 0)
    cache_lock = fd
    return fd


def process_alive(pid):
    """Whether process pid runs. A killed build waiting to be reaped (a zombie, which an
    init that does not reap orphans keeps for ever) is not running: it holds no lock and
    writes nothing more."""
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    try:
        with open("/proc/%d/stat" % pid) as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return True      # no /proc: as kill says
    return state not in ("Z", "X")


def remove_stale_staging(plan):
    """Removes the staging directories of builds that were killed (beside the library
    directory or in it), after finishing a publication one of them had begun."""
    target = plan["target"]
    if os.path.isdir(target):
        for name in sorted(os.listdir(target)):
            m = re.fullmatch(r"\.build-staging-(\d+)", name)
            if m and not process_alive(int(m.group(1))):
                finish_publishing(os.path.join(target, name), target)
                shutil.rmtree(os.path.join(target, name), ignore_errors=True)
    parent, base = os.path.split(target)
    if not os.path.isdir(parent):
        return
    for name in sorted(os.listdir(parent)):
        m = re.fullmatch(re.escape(base) + r"\.staging-(\d+)(-old)?", name)
        if not m or process_alive(int(m.group(1))):
            continue
        path = os.path.join(parent, name)
        if m.group(2) and not os.path.lexists(target):
            os.rename(path, target)      # killed between the two renames of publish_tree: the old library back
        else:
            shutil.rmtree(path, ignore_errors=True)


def stage_and_publish(plan, write):
    """write(staging directory), then the manifest, then the swap; returns what write
    returned. On any failure the staging directory is removed and the library is left
    as it was."""
    staging = plan["staging"]
    if os.path.lexists(staging):
        shutil.rmtree(staging)
    os.makedirs(staging)
    try:
        result = write(staging)
        carry_over(plan)
        write_manifest(staging, manifest_lines(library_view(plan), plan["bundled"]))
        sync_tree(staging)
    except OSError as e:
        shutil.rmtree(staging, ignore_errors=True)
        fail("tools/build-library: writing the library failed: %s; %s is as it was"
             % (system_error(e), plan["target"]))
    except BaseException:
        shutil.rmtree(staging, ignore_errors=True)
        raise
    try:
        publish(plan)
    except BaseException:
        if plan["units"] is None:     # (a journal stays for the next build to finish from)
            shutil.rmtree(staging, ignore_errors=True)
        raise
    return result


def library_view(plan):
    """{top-level directory: where its new files are}: the staging directory's, and for
    directories of the source tree that this build does not publish, the tree's own."""
    tops = ["TPLlib", "data"] + (["examples", "benchmark"] if plan["bundled"] else [])
    units = plan["units"]
    return {t: os.path.join(plan["staging"] if units is None or t in units else plan["target"], t) for t in tops}


def carry_over(plan):
    """Hard links into the staging directory the files of the published library that this
    build does not write: files of the user's beside the library, and for --only
    tm-pairs every file but the two it writes."""
    if plan["only"]:
        rewritten = {"TPLlib/tm-pairs.tsv", "TPLlib/sources.tsv", MANIFEST}
        keep = lambda rel: rel not in rewritten
    else:
        keep = lambda rel: not library_file(rel, plan["bundled"])
    if plan["units"] is None:
        roots = [(plan["target"], plan["staging"], "")]
    else:
        roots = [(os.path.join(plan["target"], u), os.path.join(plan["staging"], u), u + "/") for u in plan["units"]]
    for src_root, dst_root, prefix in roots:
        if not os.path.isdir(src_root):
            continue
        for root, dirs, files in os.walk(src_root):
            rel_root = os.path.relpath(root, src_root)
            rel_root = "" if rel_root == "." else rel_root + "/"
            if not prefix and not rel_root:
                dirs[:] = [d for d in dirs if d != ".build-cache"]    # an earlier build's cache
            mounted = [d for d in dirs if os.path.ismount(os.path.join(root, d))]
            if mounted:
                fail("tools/build-library: %s is a mount point in the library, which a build replaces: "
                     "move it out" % os.path.join(root, mounted[0]))
            dst_dir = os.path.join(dst_root, rel_root)
            os.makedirs(dst_dir, exist_ok=True)
            for name in [d for d in dirs if os.path.islink(os.path.join(root, d))] + files:
                if name in dirs:
                    dirs.remove(name)
                rel = prefix + rel_root + name
                if keep(rel) and not os.path.lexists(os.path.join(dst_dir, name)):
                    link_entry(os.path.join(root, name), os.path.join(dst_dir, name))


def link_entry(src, dst):
    """dst as a second name of src (a copy where the file system has no hard links)."""
    if os.path.islink(src):
        os.symlink(os.readlink(src), dst)
        return
    try:
        os.link(src, dst)
    except OSError:
        shutil.copy2(src, dst)


def file_sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def manifest_lines(view, bundled):
    """"<sha256>  <path>" of every file of the library (paths relative to the library
    directory, sorted), the manifest itself left out. view: {top-level directory: where
    its files are}."""
    found = []
    for top, where in view.items():
        for root, dirs, files in os.walk(where):
            for name in files:
                path = os.path.join(root, name)
                rel = top + "/" + os.path.relpath(path, where).replace(os.sep, "/")
                if rel != MANIFEST and library_file(rel, bundled) and os.path.isfile(path):
                    found.append((rel, path))
    return ["%s  %s" % (file_sha256(path), rel) for rel, path in sorted(found)]


def write_manifest(root, lines):
    """root/TPLlib/MANIFEST, whole or not at all."""
    path = os.path.join(root, MANIFEST)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = path + ".tmp-%d" % os.getpid()
    write_lines(tmp, lines)
    os.replace(tmp, path)


def write_manifest_of(args):
    """--write-manifest: TPLlib/MANIFEST of the library in --out from its files."""
    target = os.path.realpath(args.out)
    if not os.path.isdir(os.path.join(target, "TPLlib")):
        fail("tools/build-library: %s: no library (no TPLlib directory)" % args.out)
    bundled = target == os.path.realpath(args.repo)
    tops = ["TPLlib", "data"] + (["examples", "benchmark"] if bundled else [])
    write_manifest(target, manifest_lines({t: os.path.join(target, t) for t in tops}, bundled))


def sync_tree(root):
    """Every file and directory under root on disk (the swap then publishes data that a
    power cut cannot take back)."""
    for dirpath, dirs, files in os.walk(root):
        for name in files:
            path = os.path.join(dirpath, name)
            if not os.path.islink(path):
                fd = os.open(path, os.O_RDONLY)
                os.fsync(fd)
                os.close(fd)
        fd = os.open(dirpath, os.O_RDONLY)
        os.fsync(fd)
        os.close(fd)


def exchange(a, b):
    """Swaps the two paths in one step; False where the system or file system cannot."""
    renameat2 = getattr(ctypes.CDLL(None, use_errno=True), "renameat2", None)
    if renameat2 is None:
        return False
    renameat2.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p, ctypes.c_uint]
    if renameat2(AT_FDCWD, os.fsencode(a), AT_FDCWD, os.fsencode(b), RENAME_EXCHANGE) == 0:
        return True
    code = ctypes.get_errno()
    if code in (errno.EINVAL, errno.ENOSYS, errno.EOPNOTSUPP):
        return False
    raise OSError(code, os.strerror(code), b)


def publish_tree(new, target):
    """new in the place of target; the old tree, if any, is then at new (to be removed)."""
    parent = os.path.dirname(target)
    os.makedirs(parent, exist_ok=True)
    if not os.path.lexists(target):
        os.rename(new, target)
    elif not exchange(new, target):
        old = new + "-old"
        os.rename(target, old)
        os.rename(new, target)
        os.rename(old, new)
    fd = os.open(parent, os.O_RDONLY)
    os.fsync(fd)
    os.close(fd)


def publish(plan):
    staging, target = plan["staging"], plan["target"]
    if plan["units"] is None:
        publish_tree(staging, target)
    else:
        with open(os.path.join(staging, JOURNAL), "w") as f:
            f.write("".join(line + "\n" for line in
                            ["units " + " ".join(plan["units"]), "bundled %d" % plan["bundled"]]
                            + manifest_lines({u: os.path.join(staging, u) for u in plan["units"]},
                                             plan["bundled"])))
            f.flush()
            os.fsync(f.fileno())
        for unit in plan["units"]:
            publish_tree(os.path.join(staging, unit), os.path.join(target, unit))
    shutil.rmtree(staging, ignore_errors=True)


def finish_publishing(staging, target):
    """Completes the publication of a killed build of the bundled data from its journal:
    each directory whose files are not yet the new ones is swapped with its staged one."""
    journal = os.path.join(staging, JOURNAL)
    if not os.path.isfile(journal):
        return
    lines = open(journal).read().splitlines()
    if len(lines) < 2 or not lines[0].startswith("units ") or not lines[1].startswith("bundled "):
        return
    bundled = lines[1] == "bundled 1"
    for unit in lines[0].split()[1:]:
        wanted = [l for l in lines[2:] if l[66:].startswith(unit + "/")]
        if manifest_lines({unit: os.path.join(target, unit)}, bundled) == wanted:
            continue
        staged = os.path.join(staging, unit)
        if os.path.isdir(staged) and manifest_lines({unit: staged}, bundled) == wanted:
            publish_tree(staged, os.path.join(target, unit))
            log("tools/build-library: finished the publication of %s of a killed build" % unit)


def parse_args():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--repo", required=True, help="korvane's bundled data, an installation directory (data/blosum62.qij, "
                    "data/confidence.params; share/korvane of the source tree)")
    ap.add_argument("--out", help="directory to write the library into (default: --repo, the bundled library)")
    ap.add_argument("--work", help="cache of the tools' outputs (default: DIR.build-cache beside --out DIR "
                                   "for one's own structures, /tmp/korvane-library for the bundled data)")
    ap.add_argument("--build", help="directory holding korvane_mkinp and korvane_mkpredlib")
    ap.add_argument("--structures", nargs="+", default=[], metavar="PATH",
                    help="structure files or directories (searched recursively for .pdb, .ent, .cif, .pqr, .pdbqt, "
                         "gzipped or not) in place of the Debian packages")
    ap.add_argument("--structure-list", action="append", default=[], metavar="FILE",
                    help="a file naming structure files or directories, one per line")
    ap.add_argument("--domains", action="store_true",
                    help="each structure file is one domain (SCOP/ASTRAL pdbstyle files): all its chains, in file "
                         "order or in the order of a structure list line's chains, make one template named after "
                         "the file without its extensions (d1abca_, d1abc.1)")
    ap.add_argument("--db", help="BLAST protein database or FASTA file for the profiles (default: the "
                                 "sequences of every chain of the build, written as TPLlib/seqdb.fasta)")
    ap.add_argument("--identity", type=float, default=100 * CLUSTER_IDENTITY,
                    help="cluster at this %% sequence identity (default %(default)g)")
    ap.add_argument("--cluster", choices=["blastp", "mmseqs", "linclust"], default="blastp",
                    help="clustering: all-against-all blastp (default; its cost grows with the square of the "
                         "number of chains), MMseqs2 easy-cluster, or MMseqs2 easy-linclust (linear time)")
    ap.add_argument("--coverage", type=float, default=80,
                    help="with MMseqs2: the %% of both chains the alignment must cover (default %(default)g)")
    ap.add_argument("--jobs", type=int, default=1, help="tool runs at a time (default 1)")
    ap.add_argument("--classification", metavar="FILE",
                    help="tab-separated structure file name (without directory and extensions, a SCOPe sid), "
                         "its sccs (a.1.1.1), optionally a description and the names of its fold, superfamily and "
                         "family: adds the columns sccs, class, fold, superfamily, fold name, superfamily name and "
                         "family name to TPLlib/sources.tsv and fills its family column")
    ap.add_argument("--version-file", metavar="FILE", help="copied into the library as TPLlib/VERSION")
    ap.add_argument("--tm-partners", type=int, default=0, metavar="K",
                    help="TM-align table of a sample: K partners per template, half of them (rounded up) of its "
                         "own family when known (sources.tsv family, the SCOPe family with --classification), "
                         "so the table grows linearly (default 0: every pair)")
    ap.add_argument("--recalibrate", action="store_true",
                    help="fit the library's own data/confidence.params with calibration/fit-confidence on its "
                         "classification (with --classification: the same superfamily right, another fold wrong) "
                         "and its TM-align table, scanning every template against the templates the prefilter keeps "
                         "(the cost grows with templates x kept templates), its cross-validated figures in "
                         "TPLlib/build-report.txt; without it, or when the fit fails, the bundled calibration")
    ap.add_argument("--no-tm-pairs", action="store_true",
                    help="leave out TPLlib/tm-pairs.tsv (TM-align of every pair of templates)")
    ap.add_argument("--shard", metavar="I/N",
                    help="do only the I-th of every N profiles and TM-align pairs (I from 1 to N) into the cache "
                         "and stop: the tasks of a job array, after one run of the same build with --stop-after "
                         "cluster; then the same build without --shard publishes the library (one's own "
                         "structures only)")
    ap.add_argument("--stop-after", choices=["collect", "prepare", "cluster", "profile", "benchmark"], default=None)
    ap.add_argument("--only", choices=["tm-pairs"], default=None,
                    help="run only this stage (and what it needs) and write only its files")
    ap.add_argument("--write-manifest", action="store_true",
                    help="only write TPLlib/MANIFEST (sha256sum -c format) of the library in --out (default "
                         "--repo, the bundled library) from its files as they are")
    args = ap.parse_args()
    args.out = args.out or args.repo
    args.from_files = bool(args.structures or args.structure_list)
    if not args.write_manifest and not args.build:
        ap.error("the following arguments are required: --build")
    if args.recalibrate and not (args.structures or args.structure_list):
        ap.error("--recalibrate: the bundled calibration is fitted with calibration/fit-confidence")
    if args.tm_partners and not (args.structures or args.structure_list):
        ap.error("--tm-partners: the bundled library's TM-align table is complete")
    if args.tm_partners < 0:
        ap.error("--tm-partners takes 0 (every pair) or more")
    if args.cluster != "blastp" and not (args.structures or args.structure_list):
        ap.error("--cluster %s: the bundled data are clustered with blastp" % args.cluster)
    if args.shard is not None:
        m = re.fullmatch(r"([0-9]+)/([0-9]+)", args.shard)
        if not m or not 1 <= int(m.group(1)) <= int(m.group(2)):
            ap.error("--shard takes I/N with 1 <= I <= N, not %s" % args.shard)
        if not args.from_files:
            ap.error("--shard: for a library of one's own structures (the bundled data are built whole)")
        if args.stop_after or args.only or args.recalibrate:
            ap.error("--shard: not with --stop-after, --only or --recalibrate")
        args.shard = (int(m.group(1)), int(m.group(2)))
    return args


TOOL_PACKAGES = [("mkdssp", "dssp"), ("makeblastdb", "ncbi-blast+"), ("blastp", "ncbi-blast+"),
                 ("psiblast", "ncbi-blast+"), ("reprof", "reprof"), ("TMalign", "tm-align")]


def require_tools(args):
    """Stops unless every program the build runs is found, naming the Debian package."""
    needed = [(t, p) for t, p in TOOL_PACKAGES if not (t == "TMalign" and args.no_tm_pairs)
              and not (t == "blastp" and args.cluster != "blastp")]
    if args.cluster != "blastp":
        needed.append(("mmseqs", "mmseqs2"))
    missing = ["%s (Debian package %s)" % (t, p) for t, p in needed if not shutil.which(t)]
    for prog in ("korvane_mkinp", "korvane_mkpredlib"):
        if not os.access(os.path.join(args.build, prog), os.X_OK):
            missing.append("%s in %s (build korvane first)" % (prog, args.build))
    if missing:
        sys.exit("missing programs: " + ", ".join(missing)
                 + "; dev/install-field-tools installs the Debian packages")


def main():
    global JOBS, CLUSTER_IDENTITY, SHARD
    args = parse_args()
    if args.write_manifest:
        return write_manifest_of(args)
    JOBS, CLUSTER_IDENTITY, SHARD = max(1, args.jobs), args.identity / 100, args.shard
    require_tools(args)
    plan = plan_library(args)
    args.work = plan["work"]
    lock_cache(args.work)
    if not SHARD:
        remove_stale_staging(plan)
    signal.signal(signal.SIGTERM, lambda signum, frame: sys.exit(128 + signum))
    sources = file_sources(args.structures, args.structure_list) if args.from_files else package_sources()
    chains = timed("collect", collect, sources, args.work, args.domains)
    if args.classification:
        classify(chains, read_classification(args.classification))
    if args.stop_after == "collect":
        return report()
    chains = timed("prepare", prepare, chains, args.work)
    if args.stop_after == "prepare":
        return report()
    if not chains:
        sys.exit("no protein chain of %d to %d residues with a full backbone in the structure files"
                 % (MIN_LENGTH, MAX_LENGTH))
    db = blast_db(chains, args.work)
    if args.cluster == "blastp":
        ident = timed("cluster", identities, chains, db, args.work)
        reps = cluster(chains, ident)
    else:
        ident = {}      # the benchmark set of the bundled data is made with blastp only
        reps = cluster_mmseqs(chains, timed("cluster", mmseqs_clusters, chains, db, args.work, args.cluster,
                                            args.coverage / 100))
    describe(reps, chains)
    # made here, once, for the shards to share
    sequences = profile_db(args.db, db, args.work) if args.only != "tm-pairs" else None
    if args.stop_after == "cluster":
        return report()
    if args.only == "tm-pairs":
        templates, queries = split(reps, args.from_files)
        rows = tm_pairs(templates, queries, args.work, args.tm_partners)
        def write(out):
            os.makedirs(os.path.join(out, "TPLlib"), exist_ok=True)
            write_tm_pairs(out, rows)
            write_sources(out, templates, queries, bool(args.classification))

        stage_and_publish(plan, write)
        return
    timed("profile", profile, reps, sequences, args.work)
    if args.stop_after == "profile":
        return report()
    templates, queries = split(reps, args.from_files)
    if SHARD:
        if not args.no_tm_pairs:
            timed("tm-pairs", tm_pairs, templates, queries, args.work, args.tm_partners)
        log("tools/build-library: shard %d of %d done; when every shard is, the same build without --shard "
            "makes the library from the cache" % SHARD)
        return
    pairs = [] if args.from_files else timed("benchmark", benchmark_pairs, templates, ident, args.work)
    if args.stop_after == "benchmark":
        return report()
    rows = None if args.no_tm_pairs else timed("tm-pairs", tm_pairs, templates, queries, args.work, args.tm_partners)
    origin = ("%d structure files" % len(sources) if args.from_files
              else "the packages: " + ", ".join(PACKAGES))

    def write(out):
        stats = timed("write", write_library, args, out, chains, templates, queries, pairs, rows)
        calibration = timed("recalibrate", recalibrate, args, out) if args.recalibrate and rows else []
        if args.from_files:
            calibration[:0] = method_lines(args, rows)
        return write_report(out, origin, templates, queries, pairs, stats, len(chains), calibration)

    for line in stage_and_publish(plan, write):
        log(line)


def write_library(args, out, chains, templates, queries, pairs, tm_rows):
    """Every file of the library, written into out (the staging directory); returns
    korvane_mkpredlib's statistics line."""
    stats = write_templates(out, args.build, templates)
    if not args.from_files:
        write_queries(out, args.build, queries)
        write_benchmark(out, pairs)
    copy_reference_files(args.repo, out)
    write_coordinates(os.path.join(out, "TPLlib", "PDB"), templates,
                      os.path.join(out, "TPLlib", "INPUT", "all"), args.work)
    if queries:
        write_coordinates(os.path.join(out, "examples", "queries", "PDB"), queries,
                          os.path.join(out, "examples", "queries"), args.work)
    write_sequence_db(out, chains)
    if tm_rows is not None:
        write_tm_pairs(out, tm_rows)      # (an earlier build's table is not carried over)
    write_sources(out, templates, queries, bool(args.classification))
    if args.version_file:
        shutil.copyfile(args.version_file, os.path.join(out, "TPLlib", "VERSION"))
    return stats


def fail(message):
    """Stops the build with a message and status 1 (no traceback)."""
    sys.exit(printable(message))


def report():
    for what, why, became in splits:
        log("  split %s: %s: %s" % (what, why, became))
    log("skipped %d:" % len(skipped))
    for what, why in skipped:
        log("  skipped %s: %s" % (what, why))


def system_error(e):
    """An OSError as "what: file"."""
    return "%s%s" % (e.strerror or e, ": " + os.fsdecode(e.filename) if e.filename else "")


def run_main():
    """main(), with every failure of the system (a full disk, a permission, a vanished file)
    told in one line instead of a traceback."""
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(130)
    except OSError as e:
        fail("tools/build-library: " + system_error(e))
    except Exception as e:      # a fault of this program: one line, and where to look
        fail("tools/build-library: unexpected %s: %s (at %s)"
             % (type(e).__name__, e, " < ".join("%s:%d" % (f.name, f.lineno)
                                                 for f in reversed(traceback.extract_tb(e.__traceback__)[-3:]))))


if __name__ == "__main__":
    run_main()
