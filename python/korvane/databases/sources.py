"""The structure sets korvane-databases knows and every file it downloads for them."""

import dataclasses
from typing import Optional

# Every file this tool downloads. A file that moves is one line to change here.
URLS = {
    "scope-2.08-pdbstyle-40": "https://scop.berkeley.edu/downloads/pdbstyle/pdbstyle-sel-gs-bib-40-2.08.tgz",
    "scope-2.08-pdbstyle-95": "https://scop.berkeley.edu/downloads/pdbstyle/pdbstyle-sel-gs-bib-95-2.08.tgz",
    "scope-2.08-astral-40":
        "https://scop.berkeley.edu/downloads/scopeseq-2.08/astral-scopedom-seqres-gd-sel-gs-bib-40-2.08.fa",
    "scope-2.08-astral-95":
        "https://scop.berkeley.edu/downloads/scopeseq-2.08/astral-scopedom-seqres-gd-sel-gs-bib-95-2.08.fa",
    "scope-2.08-astral-all":
        "https://scop.berkeley.edu/downloads/scopeseq-2.08/astral-scopedom-seqres-gd-all-2.08-stable.fa",
    "scope-2.08-classification": "https://scop.berkeley.edu/downloads/parse/dir.cla.scope.2.08-stable.txt",
    "scope-2.08-descriptions": "https://scop.berkeley.edu/downloads/parse/dir.des.scope.2.08-stable.txt",
    "pdb-clusters-30": "https://cdn.rcsb.org/resources/sequence/clusters/clusters-by-entity-30.txt",
    "pdb-clusters-40": "https://cdn.rcsb.org/resources/sequence/clusters/clusters-by-entity-40.txt",
    "pdb-clusters-70": "https://cdn.rcsb.org/resources/sequence/clusters/clusters-by-entity-70.txt",
    "pdb-seqres": "https://files.wwpdb.org/pub/pdb/derived_data/pdb_seqres.txt.gz",
    "pdb-entry": "https://files.rcsb.org/download/{id}.cif.gz",
}


@dataclasses.dataclass(frozen=True)
class StructureSet:
    """A set: what it downloads (keys of URLS; None where it has no such file) and how its
    library is built. A SCOPe set has structures, classification and descriptions; a PDB
    set has clusters and entry."""
    title: str
    source: str
    release: str
    identity: int
    sequences: str
    needs: str          # what a build needs besides the tools' time (docs/libraries.md, "Memory and disk")
    structures: Optional[str] = None
    all_sequences: Optional[str] = None
    classification: Optional[str] = None
    descriptions: Optional[str] = None
    clusters: Optional[str] = None
    entry: Optional[str] = None

    @property
    def is_pdb(self):
        return self.clusters is not None


def scope_set(identity, needs):
    return StructureSet(
        title="SCOPe 2.08 domains, ASTRAL subset of < %d%% identity (pdbstyle files)" % identity,
        source="SCOPe https://scop.berkeley.edu", release="2.08", identity=identity,
        structures="scope-2.08-pdbstyle-%d" % identity, sequences="scope-2.08-astral-%d" % identity,
        all_sequences="scope-2.08-astral-all", classification="scope-2.08-classification",
        descriptions="scope-2.08-descriptions", needs=needs)


def pdb_set(identity):
    return StructureSet(
        title="PDB protein chains, one per sequence cluster of the PDB at %d%% identity (mmCIF files)" % identity,
        source="RCSB PDB https://www.rcsb.org", release="current", identity=identity,
        clusters="pdb-clusters-%d" % identity, sequences="pdb-seqres", entry="pdb-entry",
        needs="memory about 2 GB; disk: each representative's mmCIF entry, and about 200 KB of build cache "
              "and 55 KB of library per template")


SETS = {
    "scope-2.08-40": scope_set(40, "memory about 2 GB (MMseqs2's clustering; the build's own memory does not "
                                   "grow with the set); disk about 10 GB: the 1 GB archive, 4.6 GB unpacked, "
                                   "about 3 GB of build cache and 1 GB of library"),
    "scope-2.08-95": scope_set(95, "memory about 2 GB; disk: as scope-2.08-40 in proportion to the number of "
                                   "domains"),
}
SETS.update(("pdb-%d" % identity, pdb_set(identity)) for identity in (30, 40, 70))


def list_sets():
    """--list: each set's name and title, the files it downloads and what its build needs."""
    for name in sorted(SETS):
        s = SETS[name]
        print("%s\t%s" % (name, s.title))
        for key in (s.structures, s.clusters, s.sequences, s.classification, s.descriptions, s.entry):
            if key is not None:
                print("\t%s" % URLS[key])
        print("\tneeds %s" % s.needs)


def sequences_key(s, all_sequences):
    """The key of URLS of the sequences the profiles are built against (--all-sequences: a
    SCOPe release's every ASTRAL domain sequence)."""
    return s.all_sequences if all_sequences and not s.is_pdb else s.sequences


def download_keys(s, all_sequences):
    """The keys of URLS a run downloads first: a PDB set's entries come after, as its
    clusters choose them."""
    if s.is_pdb:
        return [s.clusters, s.sequences]
    return [s.structures, sequences_key(s, all_sequences), s.classification, s.descriptions]
