"""korvane_model's command line: one model from an alignment file and a template file."""

import os
import re
import sys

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


def main(argv):
    usage = "usage: korvane_model.py ALIGNMENT.fasta TEMPLATE.pdb[.gz] OUT [--hits FILE --rank K] " \
            "[--backbone] [--confident P]"
    args, opts, k = [], {"--hits": None, "--rank": "1", "--confident": "90"}, 0
    backbone = False
    while k < len(argv):
        a = argv[k]
        if a in ("-h", "--help"):
            print(HELP.strip())
            return 0
        if a == "--backbone":
            backbone = True
        elif a in opts:
            if k + 1 >= len(argv):
                sys.stderr.write("korvane_model: %s needs a value\n%s\n" % (a, usage))
                return 2
            opts[a] = argv[k + 1]
            k += 1
        elif a.startswith("-"):
            sys.stderr.write("korvane_model: unknown option %s\n%s\n" % (a, usage))
            return 2
        else:
            args.append(a)
        k += 1
    if len(args) != 3:
        sys.stderr.write("%s\n" % usage)
        return 2
    alignment, template, out = args
    try:
        (qhead, qrow), (thead, trow) = read_fasta_pair(alignment)
        hit = hit_from_table(opts["--hits"], opts["--rank"]) if opts["--hits"] else hit_from_header(thead)
        rank = int(opts["--rank"]) if re.fullmatch(r"[0-9]{1,9}", opts["--rank"]) else 1
        method, problem = build_model(qhead.split()[0] if qhead.split() else "query", qrow.replace("-", ""),
                                      template, qrow, trow, hit, out + ".pdb", out + ".cif", rank=rank,
                                      full_atom=not backbone, confident=float(opts["--confident"]))
    except (ModelError, OSError, ValueError) as e:
        sys.stderr.write("korvane_model: %s\n" % e)
        return 1
    except KeyboardInterrupt:
        sys.stderr.write("korvane_model: interrupted; no model written\n")
        return 130
    written = [p for p in (out + ".pdb", out + ".cif") if os.path.exists(p)]
    print("%s: %s model%s" % (" ".join(written) or "no file", method, "; " + problem if problem else ""))
    return 0

