"""The queries of a run: the records of a FASTA file, or the chain of a PDB/mmCIF file,
each with a name that is safe as a directory name and unique in the run."""

import dataclasses
import os
import re

from korvane.common.errors import Refusal
from korvane.common.files import read_input_text
from korvane.common.formats import BLANKS, lines_of, words_of
from korvane.common.residues import STANDARD, THREE_TO_ONE
from korvane.common.structures import StructureError, cif_atoms, is_cif_text, pdb_atoms
from korvane.common.text import shown


@dataclasses.dataclass
class Query:
    """A query: its name (the directory under OUTDIR), title, residues and a note on the
    residues read as X; while it is searched also its label in the status line, its
    directory, its step record (steps.Steps), the stem of its files and the rows of its top
    hits' alignments by rank."""
    name: str
    title: str = ""
    seq: str = ""
    note: str = None
    label: str = ""
    dir: str = ""
    steps: object = None
    path: str = ""
    fasta: str = ""
    rows: dict = dataclasses.field(default_factory=dict)


NON_STANDARD = "BJOUXZ"
STRUCTURE_NAME = re.compile(r"\.(pdb|ent|cif|mmcif)(\.gz)?$", re.IGNORECASE)


def safe_name(text):
    name = re.sub(r"[^A-Za-z0-9._-]+", "_", text).strip("._")
    return name[:60] or "query"


def unique_names(names, reserved=()):
    """The names, each repeated one or reserved with the first free _2, _3, ...: free of the
    names given (an identifier keeps its name wherever it stands) and of those already handed
    out."""
    given, used, out = set(names), set(reserved), []
    for n in names:
        name, k = n, 1
        while name in used or (name != n and name in given):
            k += 1
            name = "%s_%d" % (n, k)
        used.add(name)
        out.append(name)
    return out


NUCLEOTIDES = "ACGTUN"


def looks_like_nucleotides(seq):
    """Nine tenths or more A, C, G, T/U or N, with at least three of the four bases each
    making a twentieth of the sequence: DNA or RNA, not a low-complexity protein (poly-G,
    a GS linker)."""
    if len(seq) < 20 or sum(c in NUCLEOTIDES for c in seq) < 0.9 * len(seq):
        return False
    shares = [seq.count(b) + (seq.count("U") if b == "T" else 0) for b in "ACGT"]
    return sum(n >= 0.05 * len(seq) for n in shares) >= 3


def clean_sequence(label, raw):
    """Upper-case residues; non-standard letters become X (reported); anything else refused.

    Words of digits alone are position numbers (GenBank and EMBL flat files number their
    sequence lines) and are dropped; a digit inside a word of letters is refused.
    """
    seq = re.sub(r"\s+", "", re.sub(r"(?<!\S)[0-9]+(?!\S)", " ", raw)).upper().rstrip("*")
    if not seq:
        raise Refusal("%s holds no sequence" % label)
    if looks_like_nucleotides(seq):
        raise Refusal("%s: this looks like DNA/RNA; korvane searches protein sequences" % label)
    bad = [(i + 1, c) for i, c in enumerate(seq) if c not in STANDARD and c not in NON_STANDARD]
    if bad:
        pos, c = bad[0]
        more = " (and %d more)" % (len(bad) - 1) if len(bad) > 1 else ""
        raise Refusal("%s: '%s' at residue %d is not an amino-acid letter%s" % (label, shown(c), pos, more))
    odd = [(i + 1, c) for i, c in enumerate(seq) if c in NON_STANDARD and c != "X"]
    note = None
    if odd:
        shown_odd = ", ".join("%s%d" % (c, p) for p, c in odd[:5]) + (", ..." if len(odd) > 5 else "")
        note = "%s: %d non-standard residue%s (%s) read as X" % (label, len(odd), "s" * (len(odd) > 1), shown_odd)
    return re.sub("[%s]" % NON_STANDARD, "X", seq), note


def fasta_records(text, path):
    records, header, lines = [], None, []
    for line in lines_of(text):
        if line.startswith(">"):
            if header is not None:
                records.append((header, "\n".join(lines)))
            header, lines = line[1:].strip(BLANKS), []
        elif header is None:
            if line.strip() and not line.startswith(";"):
                raise Refusal("%s: sequence text before the first '>' header line" % shown(path))
        else:
            lines.append(line)
    if header is not None:
        records.append((header, "\n".join(lines)))
    if not records:
        raise Refusal("%s is not a FASTA file (no line beginning with '>')" % shown(path))
    return records


def identifier(header):
    words = words_of(header)
    return words[0] if words else ""


def queries_from_fasta(text, path):
    records = fasta_records(text, path)
    # several queries share OUTDIR with their index page
    names = unique_names([safe_name(identifier(h) or "query") for h, _ in records],
                         reserved=("index.html",) if len(records) > 1 else ())
    queries = []
    for (header, raw), name in zip(records, names):
        seq, note = clean_sequence("sequence '%s'" % shown(identifier(header) or name), raw)
        queries.append(Query(name=name, title=shown(header), seq=seq, note=note))
    return queries


def structure_atoms(text, path):
    """[(chain, residue key, residue name, atom name, record)] of the first model of a PDB or
    mmCIF file (korvane.common.structures)."""
    try:
        atoms = cif_atoms(text) if is_cif_text(text) else pdb_atoms(text)
    except StructureError as e:
        raise Refusal("%s: %s" % (shown(path), shown(str(e))))
    return [(a[0], a[1], a[2], a[3], a[7]) for a in atoms if a is not None]


def protein_chains(atoms):
    """{chain: sequence} of the residues with a CA atom (standard, MSE; other ATOM residues as X)."""
    chains, seen = {}, set()
    for chain, key, resname, atom, record in atoms:
        if atom != "CA" or (chain, key) in seen:
            continue
        letter = THREE_TO_ONE.get(resname)
        if letter is None and record != "ATOM":
            continue
        seen.add((chain, key))
        chains.setdefault(chain, []).append(letter or "X")
    return {c: "".join(s) for c, s in chains.items()}


def is_structure_file(path, text):
    if STRUCTURE_NAME.search(path):
        return True
    first = text.lstrip()[:6]
    return first.startswith("data_") or first in ("HEADER", "ATOM  ", "CRYST1", "REMARK", "MODEL ")


def query_from_structure(text, path, chain):
    chains = protein_chains(structure_atoms(text, path))
    if not chains:
        raise Refusal("%s holds no protein chain (no amino-acid residue with a CA atom)" % shown(path))
    listing = ", ".join("%s: %d residues" % (shown(c.strip() or "blank"), len(s)) for c, s in sorted(chains.items()))
    if chain is None:
        if len(chains) > 1:
            raise Refusal("%s holds %d protein chains (%s): choose one with --chain"
                          % (shown(path), len(chains), listing))
        chain = next(iter(chains))
    elif chain not in chains and not (chain in ("", "-", "blank") and " " in chains):
        raise Refusal("%s has no protein chain '%s'; its chains: %s" % (shown(path), shown(chain), listing))
    chain = chain if chain in chains else " "
    stem = re.sub(STRUCTURE_NAME, "", os.path.basename(path)) or "query"
    name = safe_name(stem + ("_" + chain if chain.strip() else ""))
    seq, note = clean_sequence("chain '%s' of %s" % (shown(chain.strip() or "blank"), shown(path)), chains[chain])
    return Query(name=name, title=shown("%s chain %s" % (os.path.basename(path), chain.strip() or "-")),
                 seq=seq, note=note)


def read_queries(path, chain):
    if not os.path.isfile(path):
        raise Refusal("%s: no such file" % shown(path))
    text = read_input_text(path)
    if is_structure_file(path, text):
        return [query_from_structure(text, path, chain)]
    if chain is not None:
        raise Refusal("--chain applies to a structure file; %s is read as FASTA" % shown(path))
    return queries_from_fasta(text, path)
