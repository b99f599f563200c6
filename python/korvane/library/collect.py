"""The collect stage: the structure files of a build, their chains of MIN_LENGTH to
MAX_LENGTH residues (each written at once as a clean PDB file in the work directory), the
names of the templates, and the classification a build may be given."""

import os
import re
import zlib

from korvane.common.files import read_text
from korvane.common.residues import AMINO_ACIDS as THREE_TO_ONE
from korvane.common.structures import StructureError, molecule_names
from korvane.library.families import family_of
from korvane.library.chains import Chain, chains_of
from korvane.library.messages import fail, log, printable, skip
from korvane.library.prepare import pdb_text
from korvane.library.readers import READERS, file_format
from korvane.library.settings import COORD_FILE, MAX_LENGTH, MIN_LENGTH
from korvane.library.tools import require_shared_stage


def file_sources(build, paths, list_files):
    """(absolute path, "-") of the structure files named: files as they are, directories
    searched recursively for PDB/mmCIF files, list files holding one path per line (#
    lines are comments; a path followed by a tab and comma-separated chain ids takes only
    those chains of the file, kept in the build's chain_filter). Sorted, duplicates removed."""
    named = list(paths)
    for lst in list_files:
        with open(lst, errors="surrogateescape") as f:
            for l in f:
                if not l.strip() or l.lstrip().startswith("#"):
                    continue
                path, tab, chains = l.rstrip("\n").partition("\t")
                named.append(path.strip())
                if tab:
                    wanted = build.chain_filter.setdefault(os.path.abspath(path.strip()), [])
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


def collect(build, sources, work, domains=False):
    """All chains of the coordinate files (path, package): Chain records, in source order.

    One file at a time is read, and each chain's clean PDB file is written to
    work/prepared/ at once: a chain's record keeps its sequence and names, never its atoms,
    so the memory of the build does not grow with the number of structures. domains: each
    file is one domain (a SCOP/ASTRAL domain file), all its chains one template named after
    the file."""
    found, taken = [], set()
    for path, pkg in sources:
        found += file_chains(build, path, pkg, taken, work, domains)
    log("collect: %d coordinate files, %d %s of >= %d residues"
        % (len(sources), len(found), "domains" if domains else "chains", MIN_LENGTH))
    return found


def file_chains(build, path, pkg, taken, work, domains=False):
    """The chains of MIN_LENGTH to MAX_LENGTH residues of one coordinate file, each written
    as work/prepared/<name>.pdb; the rest is listed as skipped (an unreadable file too)."""
    try:
        text = read_text(path)
    except zlib.error as e:
        skip(build, path, "unreadable: damaged gzip data: %s" % e)
        return []
    except (OSError, EOFError) as e:
        skip(build, path, "unreadable: %s" % e)
        return []
    fmt = file_format(path, text)
    try:
        atoms = READERS[fmt](text)
        ident, molecules, classification = molecule_names(text, fmt)
    except StructureError as e:
        skip(build, path, "unreadable: %s" % e)
        return []
    del text
    if not any(atoms):
        skip(build, path, "no atom records")
        return []
    chains, dropped, breaks = chains_of(atoms)
    del atoms
    if not chains:
        skip(build, path, "no amino-acid residue with a full backbone")
    for cid in sorted(set(build.chain_filter.get(path, ())) - {cid for cid, _ in chains}):
        skip(build, "%s chain '%s'" % (path, cid), "no such protein chain in the file")
    wanted = build.chain_filter.get(path)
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
            skip(build, label if not domains else path,
                 "%d residues with a full backbone (< %d)" % (len(residues), MIN_LENGTH))
        elif len(residues) > MAX_LENGTH:
            skip(build, label if not domains else path, "%d residues (> %d)" % (len(residues), MAX_LENGTH))
        else:
            name = domain_name(path, taken) if domains else chain_name(path, cid, taken)
            chain = Chain(name=name, source=path, chain=cid, package=pkg, family=family_of(path),
                          seq="".join(THREE_TO_ONE[r[0]] for r in residues), dropped=lost,
                          description=molecules.get(cid, molecules.get("*", "")) if not domains else
                          next((molecules[c] for c in cid.split(",") + ["*"] if molecules.get(c)), ""),
                          pdb_id=ident, classification=classification)
            write_prepared(build, chain, residues, work)
            found.append(chain)
        if segs[0] in breaks and not domains:
            build.splits.append((printable(label), printable(breaks[segs[0]]),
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


def domain_name(path, taken):
    """A domain file's template name: its file name without directory and extensions (a
    SCOPe sid such as d1abca_, d1abc.1), its characters other than letters, digits, '.',
    '_' and '-' as '_', at most 40 characters; a name taken twice gets a number."""
    return unique_name(re.sub(r"[^A-Za-z0-9._-]", "_", structure_key(path))[:40].lstrip(".-") or "domain", taken)


def write_prepared(build, chain, residues, work):
    """work/prepared/<name>.pdb, the chain's clean PDB file (pdb_text), unless it holds that
    already."""
    pdb = os.path.join(work, "prepared", chain.name + ".pdb")
    text = pdb_text(chain.name, residues)
    try:
        with open(pdb) as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    require_shared_stage(build, pdb)
    os.makedirs(os.path.dirname(pdb), exist_ok=True)
    with open(pdb, "w") as f:
        f.write(text)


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
    """Sets each chain's sccs and scop_names from its structure file's key, its
    family (when unknown) to the sccs and its description (when the file names no
    molecule) to the classification's."""
    for c in chains:
        sccs, description, names = classification.get(structure_key(c.source), ("", "", ["-"] * 3))
        c.sccs = sccs
        c.scop_names = names
        if sccs and not c.family:
            c.family = sccs
        if description and not c.description:
            c.description = description
