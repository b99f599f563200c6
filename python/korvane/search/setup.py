"""The set-up of a run: the template library and its checks, the programs, the sequence
database, the template pack and the prefilter, gathered in one Search record."""

import dataclasses
import os

from korvane.common.installation import default_library, find_external, find_korvane
from korvane.common.library import check_library, library_classification, library_identity, template_count
from korvane.common.params import read_confident
from korvane.model.full_atom import switched_off
from korvane.search.database import blast_db_argument, sequence_db
from korvane.search.packs import TemplatePack, pack_time, template_pack
from korvane.search.terminal import PROGRAM

# Libraries of more templates than this are searched with the prefilter unless asked otherwise.
PREFILTER_AUTO_TEMPLATES = 1000


@dataclasses.dataclass
class Programs:
    """The programs a run calls, found once."""
    psiblast: str = "psiblast"
    reprof: str = "reprof"
    korvane_omp: str = "korvane_omp"
    korvane_mkinp: str = "korvane_mkinp"
    korvane_mkpack: str = "korvane_mkpack"


@dataclasses.dataclass
class Search:
    """What every query of a run is searched with: the options, the library (its identity
    keys the scans' reuse), the confident threshold (a percentage), the programs, the
    sequence database, the template pack, the library's size and classification and the
    prefilter as korvane_omp is told it. templates None: as many as the hits."""
    library: str
    outdir: str = ""
    top: int = 5
    threads: int = 1
    progress: object = None
    library_id: str = ""
    confident: float = 90.0
    format_output: list = dataclasses.field(default_factory=list)
    header: bool = False
    full_atom: str = "confident"
    programs: Programs = dataclasses.field(default_factory=Programs)
    db: str = ""
    db_id: str = ""
    db_folder: str = ""
    db_name: str = ""
    db_label: str = ""
    pack: TemplatePack = dataclasses.field(default_factory=TemplatePack)
    templates: int = None
    classification: dict = None
    prefilter: str = "off"


def prefilter_setting(choice, templates):
    """What korvane_omp is told: auto is on above PREFILTER_AUTO_TEMPLATES templates."""
    if choice == "auto":
        return "on" if templates > PREFILTER_AUTO_TEMPLATES else "off"
    return choice


def confident_threshold(lib):
    """The probability (percent) from which a hit is confident, from the library's calibration."""
    return 100.0 * read_confident(os.path.join(lib, "data", "confidence.params"))


def find_programs(here):
    return Programs(psiblast=find_external("psiblast"), reprof=find_external("reprof"),
                    **{name: find_korvane(name, PROGRAM, here)
                       for name in ("korvane_omp", "korvane_mkinp", "korvane_mkpack")})


def setup(opts, progress, here):
    """The run's Search record from the options; here is the directory of the running program."""
    lib, manifest = check_library(opts.library or default_library(here))
    search = Search(library=lib, outdir=os.path.abspath(opts.outdir), top=opts.top, threads=opts.threads,
                    progress=progress, library_id=library_identity(lib, manifest),
                    confident=confident_threshold(lib), format_output=opts.format_output, header=opts.header,
                    full_atom="none" if switched_off() else opts.full_atom)
    search.programs = find_programs(here)
    search.db, search.db_id = sequence_db(opts.db, lib, progress)
    search.db_folder, search.db_name = blast_db_argument(search.db)
    search.db_label = opts.db or os.path.join(lib, "TPLlib", "seqdb.fasta")
    search.pack.path = template_pack(search, progress)
    search.pack.made = pack_time(search.pack.path)
    search.templates = template_count(lib)
    search.classification = library_classification(lib)
    search.prefilter = prefilter_setting(opts.prefilter, search.templates)
    if search.prefilter != "off" and opts.prefilter == "auto":
        progress.note("the library has %d templates: each query is aligned with those a quick score ranks "
                      "best (--prefilter off aligns every one)" % search.templates)
    os.makedirs(search.outdir, exist_ok=True)
    return search
