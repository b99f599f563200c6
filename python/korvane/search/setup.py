"""The set-up of a run: the template library and its checks, the programs, the sequence
database, the template pack and the prefilter, gathered in one Search record."""

import dataclasses
import os

from korvane.common.errors import Refusal
from korvane.common.files import read_data
from korvane.common.formats import lines_of
from korvane.common.installation import default_library, find_external, find_korvane
from korvane.common.library import library_classification, library_identity
from korvane.common.processes import run
from korvane.common.text import shown
from korvane.model.full_atom import switched_off
from korvane.search.cli import refuse_prefilter
from korvane.search.database import blast_db_argument, sequence_db
from korvane.search.packs import TemplatePack, pack_time, template_pack
from korvane.search.terminal import PROGRAM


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
    sequence database, the template pack, the library's size and classification, the
    prefilter as asked (passed to korvane_omp, which decides auto) and as korvane_omp uses
    it for this library. templates None: as many as the hits."""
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
    prefilter_asked: str = "auto"


def library_facts(korvane_omp, lib, prefilter):
    """What korvane says of the library (korvane_omp --check-library, which checks it as its
    scan takes it): {key: value} of its lines (templates, prefilter, confident, ...). Its
    refusal is korvane-search's, a --prefilter value it does not take a usage error."""
    code, out, err = run([korvane_omp, "--check-library", lib, "--prefilter", prefilter])
    if code != 0:
        message = err.rstrip("\n")
        if message.startswith("--prefilter="):
            refuse_prefilter(prefilter)
        if not message:
            raise Refusal("%s --check-library failed on %s (exit %d)" % (shown(korvane_omp), shown(lib), code))
        raise Refusal(shown(message))
    return dict(line.split("\t", 1) for line in lines_of(out) if "\t" in line)


def manifest_content(lib):
    """The library's TPLlib/MANIFEST (part of its identity), None without one."""
    path = os.path.join(lib, "TPLlib", "MANIFEST")
    return read_data(path) if os.path.lexists(path) else None


def find_programs(here):
    return Programs(psiblast=find_external("psiblast"), reprof=find_external("reprof"),
                    **{name: find_korvane(name, PROGRAM, here)
                       for name in ("korvane_omp", "korvane_mkinp", "korvane_mkpack")})


def setup(opts, progress, here):
    """The run's Search record from the options; here is the directory of the running program."""
    lib = os.path.abspath(opts.library or default_library(here))
    facts = library_facts(find_korvane("korvane_omp", PROGRAM, here), lib, opts.prefilter)
    search = Search(library=lib, outdir=os.path.abspath(opts.outdir), top=opts.top, threads=opts.threads,
                    progress=progress, library_id=library_identity(lib, manifest_content(lib)),
                    confident=100.0 * float(facts["confident"]), format_output=opts.format_output,
                    header=opts.header, full_atom="none" if switched_off() else opts.full_atom)
    search.programs = find_programs(here)
    search.db, search.db_id = sequence_db(opts.db, lib, progress)
    search.db_folder, search.db_name = blast_db_argument(search.db)
    search.db_label = opts.db or os.path.join(lib, "TPLlib", "seqdb.fasta")
    search.pack.path = template_pack(search, progress)
    search.pack.made = pack_time(search.pack.path)
    search.templates = int(facts["templates"])
    search.classification = library_classification(lib)
    search.prefilter, search.prefilter_asked = facts["prefilter"], opts.prefilter
    if search.prefilter != "off" and opts.prefilter == "auto":
        progress.note("the library has %d templates: each query is aligned with those a quick score ranks "
                      "best (--prefilter off aligns every one)" % search.templates)
    os.makedirs(search.outdir, exist_ok=True)
    return search
