"""korvane_model's command line: one model from an alignment file and a template file."""

import os
import re
import sys
from dataclasses import dataclass, field

from korvane.common import formats
from korvane.model.build import build_model
from korvane.model.residues import ModelError

# --help: the whole text, stripped
HELP = """korvane_model: the 3D model of a query on one template, full-atom by ProMod3 or the
template's backbone copied along the alignment.

    korvane_model.py ALIGNMENT.fasta TEMPLATE.pdb[.gz] OUT [--hits QUERY.hits --rank K]
                     [--backbone] [--confident P]

ALIGNMENT.fasta is korvane-search's alignment_K.fasta (the query's whole sequence above the
template's, gaps '-'); TEMPLATE is the template's coordinate file (TPLlib/PDB/<t>.pdb.gz),
its ATOM residues in the order of the template's sequence. Writes OUT.pdb and OUT.cif and
prints one line: the files, the method and, when the backbone copy stands in for a full-atom
model, why. --hits and --rank take the hit's probability, E-value and the rest from the hit
table (else the probability comes from the alignment's header line); --backbone asks for the
backbone copy; --confident P is the probability from which a hit counts as confident
(default 90).

As a module (korvane-search):  build_model(name, seq, template, qrow, trow, hit, pdb, cif,
rank=K, full_atom=True) -> (method, problem).

ProMod3 runs in a child process of Debian's /usr/bin/python3 with a time limit.
Environment: KORVANE_PROMOD3=off makes every model a backbone copy; any other value names the
Python interpreter that imports promod3. KORVANE_PROMOD3_TIMEOUT (seconds, default 600) is
the time limit of one ProMod3 run.
"""


def read_fasta_pair(path):
    with open(path, encoding="utf-8", errors="replace", newline="") as f:     # lines end at \n only
        records = [list(r) for r in formats.fasta_records(formats.lines_of(f.read()))]
    if len(records) != 2 or len(records[0][1]) != len(records[1][1]):
        raise ModelError("%s: expected two aligned sequences of equal length" % path)
    return records


def hit_from_table(path, rank):
    with open(path, encoding="utf-8", errors="replace", newline="") as f:
        _, rows = formats.hit_table(formats.lines_of(f.read()))
    for _, hit in rows:
        if hit.get("rank") == str(rank):
            hit["prob"] = float(hit["prob"])
            return hit
    raise ModelError("%s has no hit of rank %s" % (path, rank))


def hit_from_header(header):
    words = header.split()
    m = re.search(r"probability ([0-9.]+)%$", header)
    description = header[len(words[0]):m.start() if m else len(header)].strip() if words else ""
    return {"template": words[0] if words else "-", "prob": float(m.group(1)) if m else 0.0,
            "description": description or "-"}


@dataclass
class Options:
    """The command line: the three paths and the options, values as given."""
    paths: list = field(default_factory=list)
    hits: str = None
    rank: str = "1"
    confident: str = "90"
    backbone: bool = False


VALUE_OPTIONS = {"--hits": "hits", "--rank": "rank", "--confident": "confident"}
USAGE = ("usage: korvane_model.py ALIGNMENT.fasta TEMPLATE.pdb[.gz] OUT [--hits FILE --rank K] "
         "[--backbone] [--confident P]")


def parse_arguments(argv):
    """Options, or the exit status after --help or a usage error."""
    options, k = Options(), 0
    while k < len(argv):
        a = argv[k]
        if a in ("-h", "--help"):
            print(HELP.strip())
            return 0
        if a == "--backbone":
            options.backbone = True
        elif a in VALUE_OPTIONS:
            if k + 1 >= len(argv):
                sys.stderr.write("korvane_model: %s needs a value\n%s\n" % (a, USAGE))
                return 2
            setattr(options, VALUE_OPTIONS[a], argv[k + 1])
            k += 1
        elif a.startswith("-"):
            sys.stderr.write("korvane_model: unknown option %s\n%s\n" % (a, USAGE))
            return 2
        else:
            options.paths.append(a)
        k += 1
    if len(options.paths) != 3:
        sys.stderr.write("%s\n" % USAGE)
        return 2
    return options


def main(argv):
    options = parse_arguments(argv)
    if isinstance(options, int):
        return options
    alignment, template, out = options.paths
    try:
        (qhead, qrow), (thead, trow) = read_fasta_pair(alignment)
        hit = hit_from_table(options.hits, options.rank) if options.hits else hit_from_header(thead)
        rank = int(options.rank) if re.fullmatch(r"[0-9]{1,9}", options.rank) else 1
        method, problem = build_model(qhead.split()[0] if qhead.split() else "query", qrow.replace("-", ""),
                                      template, qrow, trow, hit, out + ".pdb", out + ".cif", rank=rank,
                                      full_atom=not options.backbone, confident=float(options.confident))
    except (ModelError, OSError, ValueError) as e:
        sys.stderr.write("korvane_model: %s\n" % e)
        return 1
    except KeyboardInterrupt:
        sys.stderr.write("korvane_model: interrupted; no model written\n")
        return 130
    written = [p for p in (out + ".pdb", out + ".cif") if os.path.exists(p)]
    print("%s: %s model%s" % (" ".join(written) or "no file", method, "; " + problem if problem else ""))
    return 0
