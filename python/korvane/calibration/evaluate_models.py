"""Measures korvane's models of the bundled example queries: full-atom (ProMod3) against the
backbone copy.

    calibration/evaluate-models RESULTS [--top N]

RESULTS is the output directory of a korvane-search of the example queries' sequences (for
example OUT/out after calibration/evaluate-search --work OUT): RESULTS/<query>/ with <query>.hits and
alignment_K.fasta. For each of the top N hits (default 5) it builds the backbone model and, for
confident hits (probability of 90 or more), the full-atom model with tools/korvane_model.py
into a temporary directory, and prints per model: the TM-score against the query's real
structure (examples/queries/PDB/<query>.pdb.gz; TM-align, normalised by the real structure,
both files rewritten as CA atoms without TER records), the CA-CA gaps over 4.2 Å with and
without a TER record between them, whether mkdssp accepts the file, and the CPU time of the
ProMod3 run. Last, the median TM-score of the top hits' models per method.
"""
import argparse
import os
import resource
import shutil
import subprocess
import tempfile

from korvane.common import files
from korvane.common.installation import bundled_data, version
from korvane.model.breaks import BOND_CA_CA, distance
from korvane.model.build import build_model
from korvane.model.command_line import hit_from_table, read_fasta_pair
from korvane.calibration.labels import read_names
from korvane.calibration.structures import ca_atom, tm_score

CONFIDENT = 90.0


def ca_only(source, target):
    """The CA atoms of the first chain without TER records: TM-align 20190822 stops at a TER."""
    lines = [line for line in files.read_text(source).splitlines(True)
             if line.startswith("ATOM") and line[12:16] == " CA "]
    with open(target, "w") as f:
        f.write("".join(ca_atom(l) + "\n" for l in lines) + "END\n")


def ca_gaps(pdb):
    """(CA-CA gaps over 4.2 Å with no TER between, those with a TER)."""
    previous, ter, unmarked, marked = None, False, 0, 0
    with open(pdb) as f:
        for line in f:
            if line.startswith("TER"):
                ter = True
            elif line.startswith("ATOM") and line[12:16] == " CA ":
                xyz = (float(line[30:38]), float(line[38:46]), float(line[46:54]))
                if previous and distance(previous, xyz) > BOND_CA_CA:
                    marked, unmarked = marked + ter, unmarked + (not ter)
                previous, ter = xyz, False
    return unmarked, marked


def alignment_rows(path):
    (_, qrow), (_, trow) = read_fasta_pair(path)
    return qrow, trow


def children_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def one_model(library, name, rank, hit, results, work, full_atom):
    qrow, trow = alignment_rows(os.path.join(results, name, "alignment_%d.fasta" % rank))
    template = os.path.join(library, "TPLlib", "PDB", hit["template"] + ".pdb.gz")
    base = os.path.join(work, "%s_%d_%s" % (name, rank, "full" if full_atom else "backbone"))
    before = children_cpu()
    method, problem = build_model(name, qrow.replace("-", ""), template, qrow, trow, hit,
                                  base + ".pdb", base + ".cif", rank=rank, full_atom=full_atom)
    cpu = children_cpu() - before
    ca_only(base + ".pdb", base + ".ca.pdb")
    dssp = subprocess.run(["mkdssp", "--output-format", "dssp", base + ".pdb", base + ".dssp"],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0
    real = os.path.join(work, name + ".real.pdb")
    return {"method": method, "problem": problem, "tm": tm_score(base + ".ca.pdb", real),
            "gaps": ca_gaps(base + ".pdb"), "dssp": dssp, "cpu": cpu}


def main(argv, repo):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("results")
    ap.add_argument("--top", type=int, default=5)
    ap.add_argument("--version", action="version", version="evaluate-models " + version())
    args = ap.parse_args(argv)
    work = tempfile.mkdtemp(prefix="korvane-evaluate-models-")
    top_hits = {"backbone": [], "full-atom": []}
    data = bundled_data(repo)
    print("query  rank template   prob ident  method     TM-score  gaps>4.2 unmarked/TER  mkdssp  CPU s")
    try:
        for name in read_names(os.path.join(data, "examples", "queries", "list")):
            ca_only(os.path.join(data, "examples", "queries", "PDB", name + ".pdb.gz"),
                    os.path.join(work, name + ".real.pdb"))
            for rank in range(1, args.top + 1):
                if not os.path.exists(os.path.join(args.results, name, "alignment_%d.fasta" % rank)):
                    break
                hit = hit_from_table(os.path.join(args.results, name, name + ".hits"), rank)
                for full_atom in (False, True):
                    if full_atom and hit["prob"] < CONFIDENT:
                        continue
                    m = one_model(data, name, rank, hit, args.results, work, full_atom)
                    if rank == 1:
                        top_hits[m["method"]].append(m["tm"])
                    print("%-6s %4d %-9s %6.1f %5s  %-9s  %.3f    %d/%d                   %-6s  %5.1f%s"
                          % (name, rank, hit["template"], hit["prob"], hit["ident"], m["method"], m["tm"],
                             m["gaps"][0], m["gaps"][1], "yes" if m["dssp"] else "NO", m["cpu"],
                             "  (" + m["problem"] + ")" if m["problem"] else ""), flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for method, scores in top_hits.items():
        if scores:
            s = sorted(scores)
            median = (s[(len(s) - 1) // 2] + s[len(s) // 2]) / 2
            print("median TM-score of the top hits' %s models: %.3f (%d queries)" % (method, median, len(s)))
    return 0
