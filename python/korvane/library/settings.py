"""What a library build is asked to do (LibrarySettings, made once from the command line)
and the record of one build as it runs (LibraryBuild: what was skipped or split, the cache
lock its tools inherit, its threads)."""

import concurrent.futures
import dataclasses
import re
from typing import Dict, List, Optional, Tuple

COORD_FILE = re.compile(r"\.(pdb|ent|cif|pqr|pdbqt)(\.gz)?$", re.IGNORECASE)
MIN_LENGTH = 40
MAX_LENGTH = 900           # keeps every alignment row of a TM-align report below 2000 characters
CLUSTER_IDENTITY = 0.95
BACKBONE = ("N", "CA", "C", "O")


@dataclasses.dataclass(frozen=True)
class LibrarySettings:
    """The options of a build, as the command line gives them (cli.parse_settings)."""
    repo: str = "."                      # korvane's bundled data (data/blosum62.qij, data/confidence.params)
    out: str = "."                       # the library directory (the source tree: the bundled library)
    work: Optional[str] = None           # the cache of the tools' outputs (plan_library picks one when None)
    build_dir: Optional[str] = None      # the directory holding korvane_mkinp and korvane_mkpredlib
    structures: Tuple[str, ...] = ()
    structure_lists: Tuple[str, ...] = ()
    domains: bool = False
    db: Optional[str] = None
    identity: float = 100 * CLUSTER_IDENTITY     # percent
    cluster: str = "blastp"
    coverage: float = 80
    jobs: int = 1                        # tool runs at a time
    classification: Optional[str] = None
    version_file: Optional[str] = None
    tm_partners: int = 0
    recalibrate: bool = False
    no_tm_pairs: bool = False
    shard: Optional[Tuple[int, int]] = None   # (i, n): the i-th of every n profiles and TM-align pairs
    stop_after: Optional[str] = None
    only: Optional[str] = None
    write_manifest: bool = False
    program_dir: str = "."               # where the program runs from (fit-confidence beside it)

    @property
    def from_files(self):
        """A library of one's own structure files, not the bundled data."""
        return bool(self.structures or self.structure_lists)

    @property
    def cluster_identity(self):
        """The clustering's identity as a fraction."""
        return self.identity / 100


@dataclasses.dataclass
class LibraryBuild:
    """One build as it runs."""
    settings: LibrarySettings = dataclasses.field(default_factory=LibrarySettings)
    # {absolute path: [the chain ids to take]} of a structure list's "PATH<tab>CHAINS" lines
    chain_filter: Dict[str, List[str]] = dataclasses.field(default_factory=dict)
    skipped: List[Tuple[str, str]] = dataclasses.field(default_factory=list)     # (what, reason)
    # (chain segment, where it starts, what became of it): chain breaks under one chain id
    splits: List[Tuple[str, str, str]] = dataclasses.field(default_factory=list)
    cache_lock: Optional[int] = None     # descriptor holding the build cache's lock, passed on to every tool run
    pool: Optional[concurrent.futures.ThreadPoolExecutor] = None    # the tool runs' threads with jobs > 1
