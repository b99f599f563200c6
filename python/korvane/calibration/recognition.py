"""Measures how well korvane recognises folds on a library, from the hit tables the
program itself writes.

    calibration/evaluate-recognition [--build DIR] [--work DIR] [--threads N] [--repo DIR]

Runs korvane_omp from DIR (default build) on the data of REPO (default share/korvane of this checkout):
the all-against-all of the library (-type 5; each template is a query against all the
others: its self hit is left out of every figure), the example queries (-type 8), and a
shuffled copy of every one of those queries (segments of 10 residues in another order,
tools/fit-confidence). A hit is right when TM-align's TM-score of the pair normalised by
the query is 0.5 or more (TPLlib/tm-pairs.tsv); a template is unrelated to a query when
the TM-score normalised by either of them is below 0.5. Families come from
TPLlib/sources.tsv.

The figures are given for the library as it is and for harder libraries made from it by
leaving templates out of every hit table (the order of the rest is kept): the templates
of other families only, and the templates whose TM-align identity to the query is below
0.5, 0.3 and 0.2. For each: top-1 fold accuracy by the table's order and by the raw
score, top-5 by the table's order, the ROC area of the top hit's probability (right top
hits against wrong ones; and with only the right top hits of another family), the
fraction of right top hits that are confident at no wrong confident top hit, read two
ways: at the threshold of data/confidence.params (with the number of wrong confident top
hits) and at the threshold just above the highest wrong top hit (the ROC curve's point at
no false positive: the right top hits above every wrong one). Then: reliability tables over the ten first
hits of every query (probability bins against the observed fraction of right hits) and
over every hit (the population one hit's probability describes), the
E-value tail (the number of queries whose best E-value over unrelated templates is below
x, against the number expected; also for the shuffled queries, over the templates
unrelated to the query they were made from), the error of the expected TM-score on the
right hits among the ten first, and the template-normalised probability (tprob) on the
domain-level pairs. The calibration was fitted on this same library, so these figures
are in-sample; tools/fit-confidence gives the out-of-sample ones (family-wise
cross-validation). Python 3 standard library only.
"""
import argparse
import math
import os
import sys
import tempfile

from korvane.common import formats
from korvane.common.errors import Refusal
from korvane.common.installation import bundled_data
from korvane.common.params import read_confident
from korvane.common.processes import run
from korvane.calibration.usage import answered_help_or_version
from korvane.calibration.evaluation import LIBRARIES, ranking
from korvane.calibration.labels import read_names, read_tm_table
from korvane.calibration.nulls import permuted_inp, segment_perm
from korvane.calibration.stats import roc_area

SAME_FOLD = 0.5
TOP_FOR_RELIABILITY = 10
EVALUE_POINTS = (1.0, 0.1, 0.01)


def read_families(repo):
    families = {}
    with open(os.path.join(repo, "TPLlib", "sources.tsv")) as f:
        for line in f:
            if not line.startswith("#") and line.strip():
                w = line.rstrip("\n").split("\t")
                families[w[0]] = w[3]
    return families


def confident_threshold(repo):
    """The library's confident threshold as a percentage, read as korvane reads it."""
    try:
        return 100.0 * read_confident(os.path.join(repo, "data", "confidence.params"))
    except Refusal as e:
        sys.exit("evaluate-recognition: %s" % e)


def shuffled_inp(text):
    """The query part (lines 1-49) of a v2.0 .inp file with its residues shuffled (the
    shuffle of fit-confidence)."""
    return permuted_inp(text, segment_perm(int(text.split()[0])))


def run_scans(repo, build, work, threads):
    """Hit table directories: the library, the example queries, the shuffled queries."""
    env = dict(os.environ, KORVANEDIR=repo, OMP_NUM_THREADS=str(threads))
    program = os.path.join(build, "korvane_omp")
    queries = os.path.join(repo, "examples", "queries")
    library = os.path.join(repo, "TPLlib", "INPUT", "all")
    shuffled = os.path.join(work, "shuffled-inputs")
    os.makedirs(shuffled, exist_ok=True)
    names = []
    for qdir, qlist in ((library, os.path.join(repo, "TPLlib", "INPUT", "list")),
                        (queries, os.path.join(queries, "list"))):
        if not os.path.exists(qlist):
            continue
        for n in read_names(qlist):
            with open(os.path.join(qdir, n + ".inp")) as f:
                text = f.read()
            with open(os.path.join(shuffled, n + ".inp"), "w") as f:
                f.write(shuffled_inp(text))
            names.append(n)
    with open(os.path.join(shuffled, "list"), "w") as f:
        f.write("".join(n + "\n" for n in names))
    runs = [
        (os.path.join(work, "library"), ["-type", "5"]),
        (os.path.join(work, "examples"), ["-qlist", queries, os.path.join(queries, "list"), "-type", "8"]),
        (os.path.join(work, "shuffled"), ["-qlist", shuffled, os.path.join(shuffled, "list"), "-type", "8"]),
    ]
    if not os.path.exists(os.path.join(queries, "list")):
        del runs[1]
    for outdir, args in runs:
        os.makedirs(outdir, exist_ok=True)
        status, _, err = run([program, "-quiet", "-odir", outdir] + args, env=env)
        if status != 0:
            sys.exit("%s failed:\n%s" % (program, err))
    return [d for d, _ in runs[:-1]], runs[-1][0]


class Hit:
    __slots__ = ("t", "prob", "evalue", "score", "tprob", "exptm", "tmsd", "tmq", "tmt", "ident", "same_family")

    @property
    def right(self):
        return self.tmq >= SAME_FOLD

    @property
    def unrelated(self):
        return self.tmq < SAME_FOLD and self.tmt < SAME_FOLD


def number_or_none(word):
    return None if word == "-" else float(word)


def read_hits(path, query, tm, families):
    """The hits of a table in its order, the self hit left out; and the number of rows.
    Columns are found by the header (a table of an older korvane has no tprob, exptm and
    tmsd: they are None)."""
    hits = []
    with open(path) as f:
        _, rows = formats.hit_table(formats.lines_of(f.read()))
    for _, row in rows:
        if row["template"] == query:
            continue
        h = Hit()
        h.t, h.prob, h.evalue = row["template"], float(row["prob"]) / 100.0, float(row["evalue"])
        h.score = float(row["score"])
        quality = [number_or_none(row[c]) if c in row else None for c in ("tprob", "exptm", "tmsd")]
        h.tprob = None if quality[0] is None else quality[0] / 100.0
        h.exptm, h.tmsd = quality[1], quality[2]
        h.tmq, h.tmt, h.ident = tm.get((query, h.t), (0.0, 0.0, 0.0))
        fq, ft = families.get(query, "-"), families.get(h.t, "-")
        h.same_family = fq != "-" and fq == ft
        hits.append(h)
    return hits, len(rows)


def read_tables(dirs, tm, families):
    """{query: (hits in table order, rows of the table)}."""
    tables = {}
    for d in dirs:
        for name in sorted(os.listdir(d)):
            if name.endswith(".hits"):
                query = name[:-5]
                tables[query] = read_hits(os.path.join(d, name), query, tm, families)
    return tables


def library_figures(tables, keep, threshold):
    queries = []
    for query in sorted(tables):
        hits = [h for h in tables[query][0] if keep(h)]
        if hits:
            queries.append((hits, hits, min(hits, key=lambda h: h.score)))
    f, right, wrong, other, bins, pair_bins = ranking(queries, lambda h: h.prob)
    f.update(right=len(right), wrong=len(wrong), other=len(other), roc=roc_area(right, wrong),
             roc_other=roc_area(other, wrong), bins=bins, pair_bins=pair_bins,
             highest_wrong=max(wrong, default=None),
             above_wrong=sum(p > max(wrong, default=-1.0) for p in right),
             confident_right=sum(100.0 * p >= threshold for p in right),
             confident_wrong=sum(100.0 * p >= threshold for p in wrong))
    return f


def report_library(name, f, threshold):
    rel = max(1, f["with_relative"])
    print("%s: %d queries, %d with a same-fold template" % (name, f["queries"], f["with_relative"]))
    print("  top-1 fold accuracy: %d/%d = %.3f by the table's order, %d/%d = %.3f by the raw score"
          % (f["top1"], f["with_relative"], f["top1"] / rel, f["top1_raw"], f["with_relative"], f["top1_raw"] / rel))
    print("  top-5 fold accuracy: %d/%d = %.3f" % (f["top5"], f["with_relative"], f["top5"] / rel))
    print("  ROC area of the top hit's probability: %.3f (right %d against wrong %d); right top hits of another "
          "family only: %.3f (%d)" % (f["roc"], f["right"], f["wrong"], f["roc_other"], f["other"]))
    print("  right top hits confident (probability >= %.0f): right %d/%d = %.3f, wrong %d"
          % (threshold, f["confident_right"], f["right"], f["confident_right"] / max(1, f["right"]),
             f["confident_wrong"]))
    above = ("above %.1f, the highest wrong top hit" % (100.0 * f["highest_wrong"])
             if f["highest_wrong"] is not None else "no wrong top hit")
    print("  right top hits confident at no wrong one (probability %s): right %d/%d = %.3f"
          % (above, f["above_wrong"], f["right"], f["above_wrong"] / max(1, f["right"])))


def report_reliability(title, bins):
    print("reliability of %s:" % title)
    print("  bin        hits  predicted  observed")
    for k, (n, predicted, right) in enumerate(bins):
        if n:
            print("  %3d-%-3d %7d  %9.3f  %8.3f%s" % (10 * k, 10 * k + 10, n, predicted / n, right / n,
                                                   "" if n >= 10 else "  (fewer than 10)"))
    print("  largest difference of predicted and observed in the bins of >= 30 hits: %.3f"
          % max([abs(p - r) / n for n, p, r in bins if n >= 30] or [0.0]))


def evalue_tail(tables):
    """[(x, queries whose best E-value over unrelated templates is below x, expected)]."""
    rows = []
    for x in EVALUE_POINTS:
        seen = expected = 0.0
        for hits, n in tables.values():
            null = [h.evalue for h in hits if h.unrelated]
            if null:
                seen += min(null) < x
                expected += -math.expm1(-x * len(null) / n)
        rows.append((x, int(seen), expected))
    return rows


def report_quality(tables, shuffled, threshold):
    print("E-value tail: queries whose best E-value over unrelated templates is below x")
    for label, t in (("library queries", tables), ("shuffled queries", shuffled)):
        for x, seen, expected in evalue_tail(t):
            print("  %-17s x %-5g observed %3d, expected %6.2f" % (label, x, seen, expected))
    first = [h for hits, _ in tables.values() for h in hits[:TOP_FOR_RELIABILITY]]
    if any(h.exptm is None for h in first):
        print("expected TM-score and tprob: not in these tables (a format 1 calibration)")
        return
    right = [h for h in first if h.right]
    close = sum(abs(h.exptm - h.tmq) <= 0.1 for h in right)
    spread = sum(abs(h.exptm - h.tmq) <= h.tmsd for h in right)
    mean = sum(abs(h.exptm - h.tmq) for h in right) / max(1, len(right))
    print("expected TM-score of the right hits among the %d first of every query (%d): within 0.1 %.3f, "
          "within one tmsd %.3f, mean error %.3f" % (TOP_FOR_RELIABILITY, len(right), close / max(1, len(right)),
                                                     spread / max(1, len(right)), mean))
    pairs = [h for hits, _ in tables.values() for h in hits]
    domain = [h for h in pairs if h.tmt >= SAME_FOLD and not h.right]
    wrong = [h for h in pairs if h.tmt < SAME_FOLD and 100.0 * h.tprob >= threshold]
    print("tprob over all pairs: ROC area %.3f; domain-level pairs (template's fold only) %d, confident %d; "
          "confident pairs without the template's fold %d"
          % (roc_area([h.tprob for h in pairs if h.tmt >= SAME_FOLD], [h.tprob for h in pairs if h.tmt < SAME_FOLD]),
             len(domain), sum(100.0 * h.tprob >= threshold for h in domain), len(wrong)))


def main(argv, repo_default):
    if answered_help_or_version(argv, __doc__, "evaluate-recognition"):
        return 0
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--build", default=os.path.join(repo_default, "build"))
    parser.add_argument("--work", default=None)
    parser.add_argument("--threads", type=int, default=2)
    parser.add_argument("--repo", default=bundled_data(repo_default))
    args = parser.parse_args(argv)
    repo = os.path.abspath(args.repo)
    work = args.work or tempfile.mkdtemp(prefix="korvane-evaluation-")
    threshold = confident_threshold(repo)
    tm, families = read_tm_table(os.path.join(repo, "TPLlib", "tm-pairs.tsv")), read_families(repo)
    dirs, shuffled_dir = run_scans(repo, os.path.abspath(args.build), work, args.threads)
    tables = read_tables(dirs, tm, families)
    shuffled = read_tables([shuffled_dir], tm, families)
    for name, keep in LIBRARIES:
        report_library(name, library_figures(tables, keep, threshold), threshold)
    shown = [(name, library_figures(tables, keep, threshold)) for name, keep in LIBRARIES[:2]]
    for name, f in shown:
        report_reliability("the %d first hits of every query (%s)" % (TOP_FOR_RELIABILITY, name), f["bins"])
    for name, f in shown:
        report_reliability("every hit of every query (%s)" % name, f["pair_bins"])
    report_quality(tables, shuffled, threshold)
    return 0
