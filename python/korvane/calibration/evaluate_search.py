"""Measures korvane-search on the bundled example queries, started from their sequences only.

    calibration/evaluate-search [--build DIR] [--work DIR] [--threads N]

Runs korvane-search (the source tree's, with the programs of DIR, default build) once on a
FASTA file of the example queries' sequences (line 2 of each examples/queries/<name>.inp)
against the bundled library, and prints per query: the top hit, its family and the query's
(TPLlib/sources.tsv), its probability, whether it has the query's fold (TPLlib/tm-pairs.tsv:
TM-score normalised by the query of 0.5 or more), and the TM-score of model_1.pdb against the
query's real structure (TM-align, normalised by the real structure). The real structure is
examples/queries/PDB/<query>.pdb.gz when the library build wrote it, else the chain named in
TPLlib/sources.tsv, read from the PDB file of the Debian package that ships it
(dev/install-field-tools installs them). Last, the wall time of the whole search.
KORVANEDIR, when set, names the library searched, as for korvane-search.
Python 3 standard library only.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

from korvane.common import files, formats
from korvane.common.installation import bundled_data, version
from korvane.calibration.labels import read_names, read_tm_table
from korvane.calibration.structures import ca_atom, tm_score

SAME_FOLD = 0.5


def read_sources(repo):
    with open(os.path.join(repo, "TPLlib", "sources.tsv")) as f:
        rows = formats.sources_table(formats.lines_of(f.read()))
    return {r["name"]: r for r in rows or []}


def example_queries(repo):
    names = read_names(os.path.join(repo, "examples", "queries", "list"))
    out = []
    for name in names:
        with open(os.path.join(repo, "examples", "queries", name + ".inp")) as f:
            f.readline()
            out.append((name, f.readline().strip()))
    return out


def real_chain(path, chain, out):
    """Writes the CA atoms of one chain (first model) of a PDB file to out."""
    chain = " " if chain == "-" else chain
    lines = []
    for line in files.read_text(path).splitlines():
        if line.startswith("ENDMDL"):
            break
        if line.startswith(("ATOM", "HETATM")) and line[21] == chain and line[12:16].strip() == "CA":
            lines.append(ca_atom(line))
    if not lines:
        sys.exit("no CA atoms of chain '%s' in %s" % (chain, path))
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\nEND\n")


def top_hit(hits_path):
    with open(hits_path) as f:
        _, rows = formats.hit_table(formats.lines_of(f.read()))
    return rows[0][1]


def main(argv, repo):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--version", action="version", version="evaluate-search " + version())
    ap.add_argument("--build", default=os.path.join(repo, "build"))
    ap.add_argument("--work", default=None, help="keeps the search's output (default: a temporary directory)")
    ap.add_argument("--threads", default="2")
    args = ap.parse_args(argv)
    work = args.work or tempfile.mkdtemp(prefix="korvane-evaluate-search-")
    data = bundled_data(repo)
    queries = example_queries(data)
    fasta = os.path.join(work, "examples.fasta")
    os.makedirs(work, exist_ok=True)
    with open(fasta, "w") as f:
        f.write("".join(">%s\n%s\n" % q for q in queries))
    env = dict(os.environ, PATH=os.path.abspath(args.build) + os.pathsep + os.environ["PATH"])
    start = time.monotonic()
    p = subprocess.run([os.path.join(repo, "tools", "korvane-search"), fasta, "-o", os.path.join(work, "out"),
                        "--threads", args.threads], env=env, stdout=subprocess.DEVNULL)
    elapsed = time.monotonic() - start
    if p.returncode != 0:
        sys.exit("korvane-search failed")
    sources, tm = read_sources(data), read_tm_table(os.path.join(data, "TPLlib", "tm-pairs.tsv"))
    print("query  family                        top hit  its family                     prob  same fold  model TM-score")
    for name, _ in queries:
        qdir = os.path.join(work, "out", name)
        hit = top_hit(os.path.join(qdir, name + ".hits"))
        real = os.path.join(work, name + ".real.pdb")
        built = os.path.join(data, "examples", "queries", "PDB", name + ".pdb.gz")
        if os.path.exists(built):
            real_chain(built, "A", real)       # TM-align reads no gzipped files
        else:
            real_chain(sources[name]["file"], sources[name]["chain"], real)
        fold = tm.get((name, hit["template"]), (0.0,))[0] >= SAME_FOLD
        print("%-6s %-29s %-8s %-29s %6s  %-9s  %.3f" % (name, sources[name]["family"], hit["template"],
                                                      sources[hit["template"]]["family"], hit["prob"],
                                                      "yes" if fold else "no",
                                                      tm_score(os.path.join(qdir, "model_1.pdb"), real)))
    print("korvane-search of the %d queries: %.1f s wall with %s threads" % (len(queries), elapsed, args.threads))
    return 0
