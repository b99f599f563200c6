"""Fits korvane's six scoring weights for the alignment of remote relatives and checks
them out of sample, family by family.

    calibration/fit-weights [--repo DIR] [--build DIR] [--work DIR] [--per-family N]
                      [--max-identity X] [--min-tm X] [--train-seconds S] [--seed N]
                      [--out FILE]

The benchmark comes from a library's own structure table (REPO/TPLlib/tm-pairs.tsv,
sources.tsv, PDB/ and INPUT/all/; REPO is the bundled data, share/korvane of this checkout,
by default): pairs of templates of one family, or of different families, whose TM-score
normalised by either chain is at least --min-tm (0.5, the same fold) and whose TM-align identity is below --max-identity
(0.3): the remote pairs on which the default weights, fitted on close relatives, are
least sure. At most N pairs per family (--per-family, 40) are drawn (a fixed random draw,
--seed). The reference alignment of each pair is TM-align's (TMalign, package tm-align),
written to WORK/TM/ (default /tmp/korvane-fit-weights), so the set reads as a type-3
benchmark: `korvane -tlist WORK/inp WORK/pairs.FAMILY -type -3 WEIGHTS`.

Family-wise cross-validation: for every family in turn the weights are trained
(`korvane -type 3`, whose restarts go on for hours) on the pairs of the other families
for --train-seconds (900) and the best weight line seen, by total score on the training
pairs, is evaluated on the held-out family beside the default weights
(benchmark/default.weights). Then one training on all pairs gives the weights written to
FILE (default WORK/remote.weights). The table printed at the end is the evidence for or
against shipping them.
"""

import argparse
import collections
import gzip
import os
import random
import shutil
import subprocess
import sys
import time

from korvane.common import files, formats
from korvane.common.installation import bundled_data, version


def read_families(repo):
    """{template: family} from the library's TPLlib/sources.tsv ("-" for none)."""
    path = os.path.join(repo, "TPLlib", "sources.tsv")
    with open(path) as f:
        rows = formats.sources_table(formats.lines_of(f.read()))
    if rows is None:
        sys.exit("fit-weights: %s has no header line naming its columns" % path)
    return {r["name"]: r["family"] for r in rows if r["role"] == "template"}


def remote_pairs(repo, families, min_tm, max_identity):
    """(query, template, family of the query) of every labelled remote pair."""
    pairs = []
    with open(os.path.join(repo, "TPLlib", "tm-pairs.tsv")) as f:
        for line in f:
            if line.startswith("#"):
                continue
            a, b, _, _, tm1, tm2, _, _, identity = line.rstrip("\n").split("\t")
            fa, fb = families.get(a, "-"), families.get(b, "-")
            if fa == "-" or fb == "-":
                continue      # a template without a family says nothing about its relatives
            if min(float(tm1), float(tm2)) >= min_tm and float(identity) < max_identity:
                pairs.append((a, b, fa))
    return pairs


def draw(pairs, per_family, seed):
    by_family = collections.defaultdict(list)
    for p in pairs:
        by_family[p[2]].append(p)
    rng = random.Random(seed)
    chosen = {}
    for family in sorted(by_family):
        members = sorted(by_family[family])
        rng.shuffle(members)
        chosen[family] = sorted(members[:per_family])
    return chosen


def tm_report(repo, work, a, b):
    """TM-align's report of a against b in WORK/TM/a_b.tm, made once."""
    out = os.path.join(work, "TM", "%s_%s.tm" % (a, b))
    if os.path.exists(out):
        return os.path.basename(out)
    files = []
    for name in (a, b):
        path = os.path.join(work, "pdb", name + ".pdb")
        if not os.path.exists(path):
            with gzip.open(os.path.join(repo, "TPLlib", "PDB", name + ".pdb.gz"), "rb") as src, \
                    open(path + ".part", "wb") as dst:
                shutil.copyfileobj(src, dst)
            os.replace(path + ".part", path)
        files.append(path)
    report = subprocess.run(["TMalign"] + files, check=True, capture_output=True, text=True).stdout
    with open(out + ".part", "w") as f:
        f.write(report)
    os.replace(out + ".part", out)
    return os.path.basename(out)


def write_pair_list(path, pairs, tm_names):
    with open(path, "w") as f:
        f.write("# query template reference: remote pairs (same fold, low identity)\n")
        for (a, b, _), tm in zip(pairs, tm_names):
            f.write("%s.inp %s.inp %s\n" % (a, b, tm))


def korvane(build, repo, work, pair_list, runtype, extra, timeout=None):
    env = dict(os.environ, KORVANEDIR=repo, OMP_NUM_THREADS=os.environ.get("OMP_NUM_THREADS", "1"))
    cmd = [os.path.join(build, "korvane_omp"), "-quiet", "-tlist", os.path.join(work, "inp"),
           pair_list, "-type", str(runtype)] + extra
    try:
        return subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=timeout).stdout
    except subprocess.TimeoutExpired as stopped:
        out = stopped.stdout or b""
        return out.decode() if isinstance(out, bytes) else out


def summary_lines(text):
    """(total, exact %, mean %, within-4 %, weights) of every evaluation summary in text."""
    rows = []
    for line in text.splitlines():
        fields = line.replace("Min:", "").split()
        if len(fields) != 10:
            continue
        try:
            values = [float(x) for x in fields]
        except ValueError:
            continue
        rows.append((values[0], values[1], values[2], values[3], fields[4:]))
    return rows


def train(build, repo, work, pair_list, seconds, seed):
    text = korvane(build, repo, work, pair_list, 3, ["-seed", str(seed)], timeout=seconds)
    rows = summary_lines(text)
    if not rows:
        sys.exit("fit-weights: the training printed no evaluation in %d s" % seconds)
    return max(rows, key=lambda r: r[0])


def evaluate(build, repo, work, pair_list, weights):
    path = os.path.join(work, "weights.%d" % os.getpid())
    with open(path, "w") as f:
        f.write(" ".join(weights) + "\n")
    rows = summary_lines(korvane(build, repo, work, pair_list, -3, [path]))
    os.remove(path)
    if len(rows) != 1:
        sys.exit("fit-weights: the evaluation of %s gave no summary line" % pair_list)
    return rows[0]


def arguments(argv, repo_default):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--repo", default=bundled_data(repo_default))
    p.add_argument("--build", default=os.path.join(repo_default, "build"))
    p.add_argument("--work", default="/tmp/korvane-fit-weights")
    p.add_argument("--per-family", type=int, default=40)
    p.add_argument("--max-identity", type=float, default=0.3)
    p.add_argument("--min-tm", type=float, default=0.5)
    p.add_argument("--train-seconds", type=int, default=900)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--out")
    p.add_argument("--version", action="store_true", help="the program's name and version")
    return p.parse_args(argv)


def pair_lists(args, work):
    """{family: (its remote pairs drawn, their TM-align reports)}, each family's pair list
    written to WORK/pairs.FAMILY and the pairs' .inp files copied to WORK/inp."""
    families = read_families(args.repo)
    chosen = draw(remote_pairs(args.repo, families, args.min_tm, args.max_identity), args.per_family, args.seed)
    if len(chosen) < 2:
        sys.exit("fit-weights: remote pairs in %d family; the cross-validation needs two" % len(chosen))
    lists = {}
    for family, pairs in chosen.items():
        for a, b, _ in pairs:
            for name in (a, b):
                shutil.copyfile(os.path.join(args.repo, "TPLlib", "INPUT", "all", name + ".inp"),
                                os.path.join(work, "inp", name + ".inp"))
        tms = [tm_report(args.repo, work, a, b) for a, b, _ in pairs]
        lists[family] = (pairs, tms)
        write_pair_list(os.path.join(work, "pairs." + family), pairs, tms)
        print("%s: %d remote pairs" % (family, len(pairs)), flush=True)
    return lists


def print_cross_validation(args, work, lists, default):
    """For every family: the weights trained without it, evaluated on it beside the default."""
    print("\nheld-out family          pairs  default: exact  mean  within4   fitted: exact  mean  within4")
    for family in sorted(lists):
        train_list = os.path.join(work, "train-without." + family)
        rest = [(p, t) for f in sorted(lists) if f != family for p, t in zip(*lists[f])]
        write_pair_list(train_list, [p for p, _ in rest], [t for _, t in rest])
        started = time.time()
        best = train(args.build, args.repo, work, train_list, args.train_seconds, args.seed)
        held = os.path.join(work, "pairs." + family)
        d = evaluate(args.build, args.repo, work, held, default)
        t = evaluate(args.build, args.repo, work, held, best[4])
        print("%-24s %5d  %14.1f %5.1f %8.1f   %13.1f %5.1f %8.1f   (%s; trained %.0f s)"
              % (family, len(lists[family][0]), d[1], d[2], d[3], t[1], t[2], t[3], " ".join(best[4]),
                 time.time() - started), flush=True)


def fit(argv, repo_default):
    args = arguments(argv, repo_default)
    if args.version:
        print("fit-weights " + version())
        return 0
    work = os.path.abspath(args.work)
    for sub in ("TM", "pdb", "inp"):
        os.makedirs(os.path.join(work, sub), exist_ok=True)
    lists = pair_lists(args, work)
    with open(os.path.join(args.repo, "benchmark", "default.weights")) as f:
        default = [l.split() for l in f if l.strip() and not l.startswith("#")][0]
    print_cross_validation(args, work, lists, default)

    all_list = os.path.join(work, "pairs.all")
    every = [(p, t) for f in sorted(lists) for p, t in zip(*lists[f])]
    write_pair_list(all_list, [p for p, _ in every], [t for _, t in every])
    best = train(args.build, args.repo, work, all_list, args.train_seconds, args.seed)
    out = args.out or os.path.join(work, "remote.weights")
    files.write_atomically(out, "# korvane's weights fitted for remote pairs (calibration/fit-weights)\n"
                           + " ".join(best[4]) + "\n")
    print("\nall families: %.1f %.1f %.1f with %s -> %s" % (best[1], best[2], best[3], " ".join(best[4]), out))
    return 0


def main(argv, repo_default):
    try:
        return fit(argv, repo_default)
    except (OSError, subprocess.CalledProcessError) as e:
        sys.exit("fit-weights: %s" % e)
    except KeyboardInterrupt:
        sys.exit(130)
