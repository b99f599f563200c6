"""korvane-search's command line: its help text, options and their checks."""

import dataclasses
import os
import re
import sys

from korvane.common.errors import Refusal
from korvane.common.installation import version
from korvane.common.text import shown
from korvane.model.build import FULL_ATOM_MODES
from korvane.search.tables import TSV_COLUMNS
from korvane.search.terminal import write_stdout

HELP = """korvane-search: from a protein sequence or structure to ranked templates, alignments,
3D models and a report page in one command.

usage: korvane-search [options] INPUT -o OUTDIR

INPUT is a FASTA file (one or more sequences) or a PDB/mmCIF file (optionally gzipped) with
one protein chain, or several and --chain naming one. For every query it runs psiblast
against a sequence database (profile), reprof on the profile (predicted secondary structure
and accessibility), korvane_mkinp (the query's .inp file), the scan of a template library
with korvane_omp (result file and hit table), the alignments of the top hits, and writes
into OUTDIR/<query>/:

  <query>.inp  <query>.out  <query>.hits   input, score lines, hit table
  alignment_K.fasta  alignment_K.pir       alignment with hit K (FASTA; PIR for modelling)
  model_K.pdb  model_K.cif                 model of the query on hit K's template: full-atom
                                           (ProMod3) for confident hits, else its backbone
  report.html                              the report: hit map, hit table, alignments, 3D view
  hits.tsv  hits.json                      the hits for programs: tab-separated columns, JSON
  <query>.fasta  <query>.pssm  <query>.reprof   the intermediate files

and for several queries OUTDIR/index.html, linking their reports.

A short ranked summary goes to standard output. Reruns reuse the finished steps; a run
killed or stopped at any point leaves only whole files, and its rerun goes on. Runs sharing
OUTDIR take turns on a query (the second says what it waits for).

options:
  -o, --output OUTDIR  output directory (created when missing)
  --chain C            the chain of a structure file to search with
  --top N              alignments and models for the N best hits (default 5)
  --full-atom WHICH    hits whose models ProMod3 builds full-atom: confident (default),
                       all or none; the others get the template's backbone
  --format-output COLS the columns of hits.tsv, comma-separated (default
                       query,target,prob,evalue,score,pident,alnlen,qstart,qend,tstart,tend,
                       qlen,tlen,exptm; also rank, z, qcov, tprob, tmsd, description and,
                       for a classified library, sccs, fold, superfamily, family,
                       fold_name, superfamily_name, family_name)
  --header             a first line naming the columns of hits.tsv ('#query<TAB>target...')
  --threads N          threads of psiblast and korvane_omp, 1 to 1024 (default: all
                       cores, at most 1024)
  --prefilter WHEN     align the query only with the templates a quick score ranks best:
                       auto (default: on for libraries of more than 1,000 templates), on
                       (the best 200, or 3% of the library when that is more), off, a
                       count such as 500 or a share such as 5%
  --db DB              sequence database of the profiles: a FASTA file or a BLAST protein
                       database (default: TPLlib/seqdb.fasta of the library)
  --library DIR        template library, laid out as an installation directory
                       (DIR/TPLlib/INPUT/, DIR/TPLlib/PDB/, DIR/data/); default: the
                       bundled library ($KORVANEDIR when set)
  -h, --help           this text;  --version  korvane-search's version

psiblast, makeblastdb (ncbi-blast+) and reprof are found on PATH; korvane_omp and
korvane_mkinp beside this script, on PATH, or in the source tree's build/. The BLAST
database of a FASTA file is made once into ${XDG_CACHE_HOME:-~/.cache}/korvane/.
"""


@dataclasses.dataclass
class Options:
    """The command line, checked: the values as given, --top and --threads as numbers,
    --format-output as a list of columns."""
    input: str = None
    outdir: str = None
    chain: str = None
    top: int = 5
    threads: int = None
    db: str = None
    library: str = None
    full_atom: str = "confident"
    format_output: list = None
    header: bool = False
    prefilter: str = "auto"


MAX_THREADS = 1024


def usage_error(message):
    raise Refusal("%s\nusage: korvane-search [options] INPUT -o OUTDIR (korvane-search --help)" % message)


def whole_number(option, text, least, most=None):
    digits = (text.lstrip("0") or "0") if re.fullmatch(r"[0-9]+", text) else None
    value = None if digits is None else int(digits) if len(digits) <= 18 else 10 ** 18   # more than enough
    if value is None or value < least or (most is not None and value > most):
        if most is None:
            usage_error("option %s: expected a whole number of at least %d, got '%s'" % (option, least, shown(text)))
        usage_error("option %s: expected a whole number from %d to %d, got '%s'" % (option, least, most, shown(text)))
    return value


def refuse_prefilter(text):
    """The usage error of a --prefilter value that korvane does not take (korvane judges the
    values: setup asks korvane_omp --check-library)."""
    usage_error("option --prefilter: expected auto, on, off, a count or a percentage such as 5%%, got '%s'"
                % shown(text))


DEFAULT_TSV_COLUMNS = "query,target,prob,evalue,score,pident,alnlen,qstart,qend,tstart,tend,qlen,tlen,exptm"


def tsv_columns(text):
    names = text.split(",")
    unknown = [n for n in names if n not in TSV_COLUMNS]
    if unknown:
        usage_error("option --format-output: unknown column '%s' (columns: %s)"
                    % (shown(unknown[0]), ",".join(TSV_COLUMNS)))
    return names


def parse_args(argv):
    opts = Options(format_output=DEFAULT_TSV_COLUMNS)
    valued = {"-o": "outdir", "--output": "outdir", "--chain": "chain", "--top": "top",
              "--threads": "threads", "--db": "db", "--library": "library", "--full-atom": "full_atom",
              "--format-output": "format_output", "--prefilter": "prefilter"}
    i = 0
    while i < len(argv):
        arg = argv[i]
        if arg in ("-h", "--help"):
            write_stdout(HELP.strip() + "\n")
            sys.exit(0)
        if arg == "--version":
            write_stdout("korvane-search " + version() + "\n")
            sys.exit(0)
        if arg == "--header":
            opts.header = True
            i += 1
            continue
        name, eq, value = arg.partition("=")
        if name in valued:
            if not eq:
                if i + 1 >= len(argv):
                    usage_error("option %s needs a value" % shown(arg))
                i += 1
                value = argv[i]
            setattr(opts, valued[name], value)
        elif arg.startswith("-") and arg != "-":
            usage_error("unknown option %s" % shown(arg))
        elif opts.input is None:
            opts.input = arg
        else:
            usage_error("one INPUT file only, got '%s' and '%s'" % (shown(opts.input), shown(arg)))
        i += 1
    if opts.input is None:
        usage_error("no INPUT file given")
    if opts.outdir is None:
        usage_error("no output directory given (-o OUTDIR)")
    opts.top = whole_number("--top", str(opts.top), 0)
    opts.format_output = tsv_columns(opts.format_output)
    if opts.full_atom not in FULL_ATOM_MODES:
        usage_error("option --full-atom: expected confident, all or none, got '%s'" % shown(opts.full_atom))
    if opts.threads is None:
        opts.threads = min(len(os.sched_getaffinity(0)), MAX_THREADS)
    else:
        opts.threads = whole_number("--threads", opts.threads, 1, MAX_THREADS)
    return opts
