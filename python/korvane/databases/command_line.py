"""korvane-databases's command line: its usage text (--help), its options as a Settings
record, and their checks."""

import dataclasses
import re
import sys
from typing import Optional

from korvane.common.errors import Refusal
from korvane.common.installation import version
from korvane.databases.messages import PROGRAM
from korvane.databases.sources import SETS

USAGE = """korvane-databases: downloads a standard structure set and builds a korvane library of it.

usage: korvane-databases NAME DIR [options]
       korvane-databases --list

NAME is one of the sets that --list names (the SCOPe/ASTRAL domain sets at 40% and 95%
identity, the PDB's protein chains at 30%, 40% and 70% identity). The files of the set are
downloaded with curl into DIR.download/ (beside DIR; one run at a time downloads there,
another waits), a download that fails part way resumes where it stopped when rerun, each
file is checked (gzip and tar integrity, the FASTA and classification formats, UTF-8 text;
the sha256 of a --sha256 list when given; an archive or gzip file that unpacks to more than
25 times its size and 16 MB, or holds a file of more than 4 GB, is refused) and its sha256
recorded in the library's TPLlib/VERSION with the source, release and date. Stopping this
program (a signal, or kill -9) stops the curl and the build it runs (after kill -9, the
build's own tools stop when the next run starts). The library is then built by
tools/build-library into DIR (its cache in DIR.build-cache, so a rerun repeats only what
changed) and put in place whole: DIR holds the old library or the new one, never a
half-built one. Use it with korvane-search --library DIR, or KORVANEDIR=DIR.

For a SCOPe set, the templates are the set's PDB-style domain files, one template per
domain named by its sid as it stands (d1abca_, d1abc__, d1abc1_, d1abca1; a domain of
several chains, d1abc.1, is one template of its chains in the order of its ASTRAL
sequence), their profiles are built against the set's ASTRAL sequences (--all-sequences:
every ASTRAL domain sequence of the release), and
TPLlib/sources.tsv gets each domain's SCOPe classification: its family column holds the
sccs (a.1.1.1), and the columns sccs, class, fold, superfamily, fold name, superfamily
name and family name are added at its end (the names from SCOPe's dir.des file).

For a PDB set, the PDB's sequence clusters at that identity are downloaded and only the
representatives' entries (mmCIF) are fetched, --jobs at a time. A cluster's representative
is its first PDB entity (computed models, AF_... and MA_..., are left out); when the PDB no
longer serves its entry (obsolete or withdrawn), the cluster's next PDB entity, as
TPLlib/VERSION lists. Each template is the representative entity's first chain
(_entity_poly.pdbx_strand_id), named after the entry and the chain (1abcA), and the
profiles are built against the protein chains of the PDB's pdb_seqres.txt.

options:
  --list               the sets this tool knows, with what they download and the memory
                       and disk their build needs
  --mirror URL         fetch every file from URL in place of its host (http://host:port/;
                       the path of the file is kept); also $KORVANE_DATABASES_MIRROR
  --sha256 FILE        checksums the downloads must have (sha256sum format: digest, two
                       blanks, file name); a file that differs stops the run
  --all-sequences      profiles against every ASTRAL domain sequence of the release
  --first N            PDB sets: only the first N clusters of the cluster file that hold
                       a PDB entity, in the file's order (the RCSB does not document
                       that order: a sample for a trial, not surely the N largest);
                       default 0, all
  --db DB              profiles against this sequence database (FASTA or BLAST database)
  --jobs N             tool runs at a time (default 1)
  --timeout S          seconds curl waits for a connection, and for a download that
                       stalls (below 1,000 bytes/s), before it gives up (default 60)
  --retries N          attempts curl makes again after a failed one (default 3)
  --tm-partners K      TM-align table of K partners per template, half of them (rounded
                       up) of its SCOPe family, the rest drawn at random (default 10): it
                       grows linearly with the set; 0: every pair
  --recalibrate        the library's own hit probabilities, fitted by tools/fit-confidence
                       on its classification (SCOPe sets: the same superfamily right, another
                       fold wrong, the same fold in another superfamily by its TM-align
                       table or left out) and its TM-align table (cross-validated figures
                       in TPLlib/build-report.txt); it scans every template against the
                       templates the prefilter keeps, so its cost grows with the set times
                       the kept templates (under 1 CPU hour for SCOPe 2.08 at 40%);
                       without it, the bundled calibration
  --no-tm-pairs        leave out the TM-align table
  --download-only      download and check the files, build nothing
  --stop-after cluster, --shard I/N
                       a build over the tasks of a job array: the first run stops after
                       clustering; then each task, run with --shard I/N, makes the I-th of
                       every N profiles and TM-align pairs; then a run without either
                       makes the library (docs/libraries.md, "A build over a cluster")
  -h, --help           this text;  --version  korvane-databases's version

tools/build-library runs mkdssp, mmseqs (MMseqs2), psiblast, reprof, korvane_mkinp,
korvane_mkpredlib and TMalign: see docs/libraries.md for their cost on a large set.
"""


@dataclasses.dataclass
class Settings:
    """The options; the numbers as given (checked), since they are passed on as they are."""
    mirror: str = ""
    sha256: Optional[str] = None
    all_sequences: bool = False
    db: Optional[str] = None
    jobs: str = "1"
    tm_partners: str = "10"
    first: str = "0"
    recalibrate: bool = False
    no_tm_pairs: bool = False
    download_only: bool = False
    stop_after: Optional[str] = None
    shard: Optional[str] = None
    timeout: str = "60"
    retries: str = "3"
    list_only: bool = False     # --list


VALUE_OPTIONS = ("--mirror", "--sha256", "--db", "--jobs", "--tm-partners", "--first", "--stop-after", "--shard",
                 "--timeout", "--retries")
FLAG_OPTIONS = ("--all-sequences", "--no-tm-pairs", "--download-only", "--recalibrate")


def field_of(option):
    return option[2:].replace("-", "_")


def parse_args(argv, mirror):
    """(settings, set name, DIR); --help and --version print and end here. mirror is
    $KORVANE_DATABASES_MIRROR, which --mirror overrides."""
    opts = Settings(mirror=mirror)
    positional = []
    i = 0
    while i < len(argv):
        a = argv[i]
        if a in ("-h", "--help"):
            print(USAGE.strip())
            sys.exit(0)
        if a == "--version":
            print("%s %s" % (PROGRAM, version()))
            sys.exit(0)
        if a == "--list":
            opts.list_only = True
        elif a in VALUE_OPTIONS:
            if i + 1 >= len(argv):
                raise Refusal("%s needs a value" % a)
            setattr(opts, field_of(a), argv[i + 1])
            i += 1
        elif a in FLAG_OPTIONS:
            setattr(opts, field_of(a), True)
        elif a.startswith("-") and a != "-":
            raise Refusal("unknown option %s (--help lists them)" % a)
        else:
            positional.append(a)
        i += 1
    if opts.list_only:
        return opts, None, None
    check_args(opts, positional)
    return opts, positional[0], positional[1]


def check_args(opts, positional):
    if len(positional) != 2:
        raise Refusal("usage: korvane-databases NAME DIR [options]; korvane-databases --list names the sets")
    if positional[0] not in SETS:
        raise Refusal("unknown set %s; known: %s" % (positional[0], ", ".join(sorted(SETS))))
    for opt in ("jobs", "timeout"):
        if not re.fullmatch(r"[1-9][0-9]{0,5}", getattr(opts, opt)):
            raise Refusal("--%s takes a positive number, not %s" % (opt, getattr(opts, opt)))
    if opts.stop_after not in (None, "cluster"):
        raise Refusal("--stop-after takes cluster (the first run of a build over a job array), not %s" % opts.stop_after)
    if opts.shard is not None:
        m = re.fullmatch(r"([0-9]+)/([0-9]+)", opts.shard)
        if not m or not 1 <= int(m.group(1)) <= int(m.group(2)):
            raise Refusal("--shard takes I/N with 1 <= I <= N, not %s" % opts.shard)
    if opts.stop_after and opts.shard:
        raise Refusal("--stop-after and --shard are the steps of a build over a job array: one at a time")
    for opt in ("tm_partners", "first", "retries"):
        if not re.fullmatch(r"0|[1-9][0-9]*", getattr(opts, opt)):
            raise Refusal("--%s takes 0 or a positive number, not %s" % (opt.replace("_", "-"), getattr(opts, opt)))
