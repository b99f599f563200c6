"""Fits and evaluates korvane's confidence of a hit: the probability that a template has
the query's fold, the probability that the query holds the template's fold (a
domain-level match), the expected TM-score of a model built on the template, and the
E-value, from the query's alignments against real and reversed sequences.

    tools/fit-confidence [--build DIR] [--work DIR] [--out FILE] [--folds K] [--top N]
                         [--repo DIR] [--tm FILE] [--methods] [--transfer] [--prefilter on|N|P%]
    tools/fit-confidence --self-test

Reads a library (REPO/TPLlib/INPUT/, REPO/examples/queries/; REPO is the bundled data by
default: share/korvane of this checkout, or the installation's), its structure-based truth
TPLlib/tm-pairs.tsv (tools/build-library; any library's table of the same layout, --tm) and
TPLlib/sources.tsv (families), runs
korvane_omp from DIR (default build; OMP_NUM_THREADS as set) to scan the library with
every template as a query (leave-one-out: the self hit is ignored) and with the example
queries, the same with the null query of each (below), and, for the check of the
E-values, with a shuffled copy of every query and its null. The scans are kept in WORK
(default /tmp/korvane-confidence) and reused while the library and the program are the
same. It prints the evaluation (out-of-sample by family-wise cross-validation) and writes
the parameters fitted on all labelled pairs to FILE (default data/confidence.params).
The null scores, Z-scores and E-values are korvane's own: korvane_confidence of DIR
computes them with the code of korvane's hit ranking (steps 5, 6 and 10 below). Python 3
standard library and the korvane package only.

Truth
-----
A hit (query q, template t) is right when TM-align's TM-score of the pair normalised by
the length of q is >= 0.5 (TPLlib/tm-pairs.tsv; for a pair listed as (t, q) it is the
column tm2). 0.5 is the usual same-fold threshold of the TM-score. The domain-level
truth is the same with the TM-score normalised by the length of t. A pair is unrelated
when both TM-scores are below 0.5. A pair the table does not hold is left out.
A library with a classification (the column sccs of TPLlib/sources.tsv, a SCOP(e) class
such as a.3.1.1) is labelled by it as fold-recognition benchmarks are: two domains of the
same superfamily are right (both ways, and the domain-level truth too), two of different
folds unrelated, whether or not the table holds the pair; the same fold in another
superfamily, and a domain without class, go by the table as above (left out when it does
not hold the pair). The expected TM-score is fitted and judged on the pairs with a
TM-score.

A large library
---------------
With --prefilter, each query is scanned only against the templates korvane's prefilter
keeps (KORVANE_PREFILTER), so the cost grows with queries x kept templates, and the hits
are read from the hit tables korvane writes (their Z-scores measured against korvane's
own null query, among whose templates the query's self hit is). The pairs the prefilter
left out are not labelled pairs; for the E-value's tail (below) they count as unrelated
pairs below it when the classification calls them another fold (or, where it cannot say,
the table unrelated), so that the tail is a share of every unrelated pair of the library,
at most the highest quarter of the unrelated pairs kept. No shuffled queries are scanned, and
--methods and --transfer (which need the exhaustive scan) are refused.

The benchmark
-------------
Every labelled pair (q, t) of the table is used, not only the best hits. The evaluation
reads the hits of every query in several libraries made from the real one, so that the
right answer is not always a near-identical family member:
  all            every other template (leave-one-out);
  other families the templates of other families (TPLlib/sources.tsv; a template without
                 family counts as another family);
  identity < x   the templates whose TM-align identity to the query is below x, for x =
                 0.5, 0.3 and 0.2.
A pair keeps its features in every library (its null score is the one of the whole
library), so only the order and the top hit change.

Runtime algorithm (what korvane computes per query)
---------------------------------------------------
1. Scan as usual: every template t gets its alignment A_t; S_t = -A_t.score (>= 0; the
   result file is unchanged).
2. Pre-ranking: templates ordered by A_t.score ascending (best first); equal scores keep
   the library order. It chooses the hits of step 4.
3. Null query: the query record with every per-residue row reversed, i.e. residue i of
   the null record is residue nres-1-i of the query, for seq, ss_pred, conf_pred[0..2],
   pssm[0..19], prof[0..19] and feat_pred[0..2] alike (nothing else changes; the name may
   stay). Deterministic: no random numbers, so korvane and korvane_omp agree.
4. For each of the first top_n hits of the pre-ranking (all of them when the library is
   smaller), align the null query against the same template with align_global and the
   same weights: N_t = -score of that alignment.
5. For every later hit the null score is estimated from the measured ones: g_t =
   sqrt(nres_q * nres_t); k = the median of N_u / g_u over the top_n hits u (the mean of
   the two middle values when top_n is even); N_t = k * g_t.
6. Z-score of a hit: Z_t = (S_t - N_t) / sqrt(max(N_t, z_floor)).
7. Local path: the columns from the one whose qpos equals qstart to the one whose qpos
   equals qend, empty when qend < qstart. qcov = (qend - qstart + 1) / nres_q (0 when
   empty); tcov = (last - first + 1) / nres_t over the template residues of the path (0
   with none); idq = identical pairs / nres_q; idt = identical pairs / nres_t.
8. Probability of the query's fold:
     L = b0 + b_z * Z + b_zcov * Z * qcov + b_cov * qcov + b_idq * idq
           + b_sqzcov * sqrt(max(0, Z * qcov))
     p = 1 / (1 + exp(-L)), shown as 100 * p with one decimal.
9. Order of the hit table: L (so p at full precision), highest first; then the score,
   best first; then the library order.
10. E-value: the expected number of unrelated templates of the library (n templates)
   whose L is this high, under an extreme-value null of L fitted on the unrelated pairs:
     E = n * (1 - exp(-exp(-(L - null_mu) / null_beta)))
   (computed with expm1 so that tiny values keep their precision). It falls as p rises,
   so it never rises down the table.
11. Probability of the template's fold (domain-level match):
     tp = 1 / (1 + exp(-(dom_b0 + dom_ztcov * Z * tcov + dom_tcov * tcov + dom_idq * idq
                          + dom_idt * idt + dom_sqztcov * sqrt(max(0, Z * tcov)))))
12. Expected TM-score of a model built on the template (the TM-score normalised by the
   query that the query's structure and the template reach, TM-align's), and its spread:
     m  = clamp(tm_b0 + tm_prob * p + tm_cov * qcov + tm_idq * idq, 0, 1)
     sd = max(tmsd_min, tmsd_b0 + tmsd_prob * p + tmsd_cov * qcov + tmsd_idq * idq)
13. A hit is confident when p >= confident (the parameter).
Format 1 files (b0, b_z only) give p from Z alone, the E-value of Z under the fixed null
E = n * (1 - exp(-exp(-(1.2825498 * Z + 0.5772157)))) and no tp, m, sd. Format 2 files
have no b_sqzcov and dom_sqztcov (0).

Fitting
-------
L: ridge-penalised logistic regression (Newton's method, standardised features, penalty
1 on the coefficients) on every labelled pair of the training queries, with the features
Z * qcov, qcov and sqrt(max(0, Z * qcov)) (the other coefficients written as 0; --methods
prints the table that compares the candidates on the same folds, among them the score per
template or per query residue, the gap openings of the local path per pair or per query
residue and the spread of the query's measured null scores (their coefficient of variation
per length scale, step 5), the coverage of the template as well as of the query, the
identity and the shorter length, and the chosen features fitted with each pair weighted
1/n^0.5 or 1/n (n the queries of the query's family), with the number of queries whose
best E-value over unrelated templates is below 0.1 and 0.01 (13.2 and 1.37 expected on
the bundled library); --fold-counts the chosen
features' figures under other numbers of folds). tp: the same with the domain-level truth
and Z * tcov, tcov, idq, idt, sqrt(max(0, Z * tcov)). m: least squares of the TM-score on p, qcov, idq over every
pair; sd: least squares of sqrt(pi/2) * |residual| on the same terms, floored at
tmsd_min = 0.02. null_mu,
null_beta: L of the unrelated pairs; u = the value exceeded by a fraction f = 2% of them;
null_beta = the mean of L - u over the exceeding ones (the maximum-likelihood scale of an
exponential tail) and null_mu = u + null_beta * ln(f), so that the per-pair tail
P(L >= x) = exp(-(x - null_mu) / null_beta) holds above u. (f was 5% for the straight
logit of format 2; the bent one of format 3 has a tail whose slope changes further out,
and out of sample 2% gives as many small E-values among unrelated templates as the
straight logit did, 5% half as many.)

Parameter file (data/confidence.params)
---------------------------------------
Text. Lines beginning with '#' are comments: the first says what the file is, the next
the library it was fitted on. Every other line is "name value" (one blank, the value a
decimal number); every name of the format must occur once, unknown names are an error:
    format 3          this layout (format 1: the first six names only; format 2: all
                      but the last two)
    top_n 10          hits with a measured null alignment
    z_floor 25        floor of the null score under the square root
    b0, b_z           the fold logit L of step 8 ...
    confident         threshold of a confident hit (probability 0..1)
    b_zcov, b_cov, b_idq                        ... and the rest of L
    b_sqzcov, dom_sqztcov                       (the last lines: the square roots of
                                                steps 8 and 11)
    dom_b0, dom_ztcov, dom_tcov, dom_idq, dom_idt   step 11
    tm_b0, tm_prob, tm_cov, tm_idq              step 12, m
    tmsd_b0, tmsd_prob, tmsd_cov, tmsd_idq, tmsd_min    step 12, sd
    null_mu, null_beta                          step 10

Evaluation
----------
Queries: every template of the library (leave-one-out) and every example query. Folds:
queries are grouped by family (TPLlib/sources.tsv; a query without family is its own
group); groups, largest first, go to the fold with the fewest queries so far; for each
fold the models are fitted on the pairs of the queries of the other folds and applied to
the queries of this fold. Figures per library of the benchmark: top-1 fold accuracy by
the raw score and by the table's order, top-5 by the table's order, ROC area of the top
hit's probability (right against wrong top hits; and with only the right top hits of
another family), the fraction of right top hits that are confident at no wrong confident
top hit read two ways: at the parameters' threshold (--confident; the number of wrong
confident top hits beside it) and at the threshold just above the highest wrong top hit
(the ROC curve's point at no false positive: the right top hits above every wrong one),
and the
reliability table of the ten first hits of the table's order (probability bins of 0.1
against the observed fraction of right hits); then the same table over every labelled
pair, the population the probability describes (among the ten first hits, the hits of
queries of large families are pushed down by their relatives, those of queries without
relatives are not: a selection that a probability of one pair cannot know of). Then the
E-values: the fraction of queries whose best E-value over unrelated templates is below x, against its expectation (and
the same for the shuffled queries, all of whose hits are unrelated), and the expected
TM-score: the fraction of right hits among the ten first of every query whose TM-score
is within 0.1 of m, and within sd of it. Each reliability table ends with its largest
difference among the bins of >= 30 hits.

The targets (--methods, first): each form of TARGET_FORMS cross-validated on the same
folds, with top-1 by raw score and by the table's order, the right top hits confident at
the threshold (and how many), the wrong confident top hits, the worst bin of >= 30 hits
of the 10 first hits and of every pair (in the libraries all and other families, and in
both once more with the ambiguous pairs below left out of the figures too), and the
probability the form gives, fitted on every pair, at Z 7, 10, 15 and 22 with both
coverages 0.9. Two kinds of candidate:
  ambiguous pairs left out: a pair that TM-align by the query does not call right but
  whose chains share a superfamily-level domain (two members of one family, such as a
  protease and its half-length fragment; a family and a template of SHARED_DOMAINS, such
  as the lactate/malate dehydrogenases and 6-phosphogluconate dehydrogenase, which share
  the Rossmann NAD(P)-binding domain) is left out of the fit of L and of its null, as
  fold-recognition benchmarks leave such pairs out; the figures still count it as not
  right;
  evidence forms: L = EVIDENCE_SLOPE * -ln E(x) + c0 + the coverage terms, E(x) = n (1 -
  exp(-exp(-(x - mu) / beta))) the expected number of unrelated templates of the
  library (n templates) whose statistic x (Z, Z * qcov, ...) is this high, mu and beta
  fitted on the unrelated pairs as for step 10; the slope 1 is Bayes' rule against a
  null of exponential tail and is not fitted, c0 (the log of the expected number of
  right templates, so that the prior odds of one template fall as 1/n) and the coverage
  coefficients are. The slope the pairs would give it is printed beside, as a check.

Transfer (--transfer): the queries are split by family into two halves (the folds above
with two folds), each a library of its own: its queries scanned against its own
templates only (null scores and Z-scores as korvane would compute them in it). Each of
a few forms of the fold logit is fitted on all pairs of one library and applied to the
other, both ways, and printed beside the same form cross-validated by family inside the
library it is applied to: top-1 by raw score and by the table's order, the right top
hits confident at the threshold with no wrong confident top hit, the ROC area and the
worst bin of >= 30 hits among the ten first hits and over every pair.
"""


import argparse
import os
import sys
from dataclasses import dataclass

from korvane.calibration.evaluation import (LIBRARIES, RELIABILITY_TOP, figures, print_library_figures,
                                            print_quality, print_reliability)
from korvane.calibration.fitting import cross_validate, fit_model, set_evalues
from korvane.calibration.forms import CHOSEN
from korvane.calibration.hits import RankingNumbers, build_hits, build_prefiltered_hits
from korvane.calibration.labels import make_folds, read_names, read_sources, read_tm_table
from korvane.calibration.methods import fold_counts, print_fold_counts, print_methods, print_targets
from korvane.calibration.parameters import Settings, check_options, parameter_lines, write_checked
from korvane.calibration.scans import digest_files, run_prefiltered_scans, run_scans
from korvane.calibration.selftest import self_test
from korvane.calibration.transfer import print_transfer
from korvane.common.installation import bundled_data, version


@dataclass
class Library:
    """The library a fit reads: its templates and example queries, their sources (length,
    family, class), the classification and the TM-align table."""
    repo: str
    templates: list
    examples: list
    src: dict
    lengths: dict
    families: dict
    sccs: dict
    tm_path: str
    tm: dict
    sets: list

    @property
    def queries(self):
        return self.templates + self.examples


def arguments(argv, home):
    """The command line; home: the folder the program lives in (a checkout or share/korvane)."""
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--repo", default=bundled_data(home), help="installation directory (the library)")
    ap.add_argument("--build", default=os.path.join(home, "build"))
    ap.add_argument("--work", default="/tmp/korvane-confidence")
    ap.add_argument("--out", default=None, help="parameter file (default REPO/data/confidence.params)")
    ap.add_argument("--tm", default=None, help="TM-align table (default REPO/TPLlib/tm-pairs.tsv)")
    ap.add_argument("--folds", type=int, default=5)
    ap.add_argument("--top", type=int, default=10, help="hits with a measured null (top_n)")
    ap.add_argument("--z-floor", type=float, default=25.0)
    ap.add_argument("--confident", type=float, default=0.9)
    ap.add_argument("--methods", action="store_true", help="also compare the candidate features")
    ap.add_argument("--fold-counts", default=None, metavar="K,K,...",
                    help="also the chosen features' figures (and those of format 2's) with these numbers of folds")
    ap.add_argument("--transfer", action="store_true",
                    help="also fit each form of the fold logit on one of two libraries of disjoint families made "
                         "from this one and apply it to the other, both ways")
    ap.add_argument("--prefilter", default="off", metavar="on|N|P%",
                    help="scan each query against the templates the prefilter keeps (KORVANE_PREFILTER), so the "
                         "cost grows with queries x kept templates; no shuffled queries then (default off: every "
                         "template, and the shuffled queries)")
    ap.add_argument("--self-test", action="store_true")
    ap.add_argument("--version", action="store_true")
    return ap.parse_args(argv)


def read_library(repo, tm_option):
    templates = read_names(os.path.join(repo, "TPLlib/INPUT/list"))
    qdir = os.path.join(repo, "examples/queries")
    examples = read_names(os.path.join(qdir, "list")) if os.path.exists(os.path.join(qdir, "list")) else []
    src = read_sources(os.path.join(repo, "TPLlib/sources.tsv"))
    tm_path = tm_option or os.path.join(repo, "TPLlib/tm-pairs.tsv")
    if not os.path.exists(tm_path):
        sys.exit("no %s: make it with tools/build-library --only tm-pairs" % tm_path)
    sets = [(os.path.join(repo, "TPLlib/INPUT/all"), templates)] + ([(qdir, examples)] if examples else [])
    return Library(repo=repo, templates=templates, examples=examples, src=src,
                   lengths={n: src[n]["length"] for n in src}, families={n: src[n]["family"] for n in src},
                   sccs={n: src[n]["sccs"] for n in src if len(src[n]["sccs"].split(".")) == 4},
                   tm_path=tm_path, tm=read_tm_table(tm_path), sets=sets)


def print_header(lib, hits, folds, settings, prefilter, aligned):
    n_lib = len(lib.templates)
    if lib.sccs:
        print("Truth: the classification (column sccs of TPLlib/sources.tsv, %d of %d templates): the same "
              "superfamily right, another fold unrelated; TM-align for the other pairs that %s holds; "
              "the rest left out" % (sum(t in lib.sccs for t in lib.templates), n_lib, os.path.basename(lib.tm_path)))
    if prefilter != "off":
        print("Scan: prefiltered (KORVANE_PREFILTER=%s): %d pairs aligned of %d"
              % (prefilter, aligned, len(lib.queries) * n_lib - len(lib.templates)))
    print("Queries: %d (%d templates leave-one-out, %d example queries); folds by family: %s"
          % (len(lib.queries), len(lib.templates), len(lib.examples), " ".join(str(len(f)) for f in folds)))
    print("Labelled pairs: %d, right %d (of another family %d), unrelated %d; top_n %d; confident p >= %.2f\n"
          % (sum(len(hs) for hs in hits.values()), sum(h.right for hs in hits.values() for h in hs),
             sum(h.right and not h.same_family for hs in hits.values() for h in hs),
             sum(h.unrelated for hs in hits.values() for h in hs), settings.top, settings.confident))


def print_chosen(hits, shuffled, folds, n_lib, numbers, confident, unrelated):
    """The chosen fold logit out of sample: every library's figures, the reliability tables,
    the E-values, the expected TM-score and the template's fold."""
    cross_validate(hits, folds, CHOSEN, n_lib, numbers, extra=(shuffled,), unrelated=unrelated)
    print("Chosen: fold logit from %s (out of sample, family-wise cross-validation):" % ", ".join(CHOSEN))
    for name, keep in LIBRARIES:
        print_library_figures(name, figures(hits, keep, confident), confident)
    shown = [(name, figures(hits, keep, confident)) for name, keep in LIBRARIES[:2]]
    for name, f in shown:
        print("  reliability of the %d first hits of every query (%s):" % (RELIABILITY_TOP, name))
        print_reliability(f["bins"])
    for name, f in shown:
        print("  reliability of every labelled pair (%s):" % name)
        print_reliability(f["pair_bins"])
    print_quality(hits, shuffled, confident, n_lib, unrelated)


def fit_in_sample(hits, shuffled, n_lib, numbers, confident, unrelated):
    """The model fitted on every labelled pair, and its in-sample figures."""
    model = fit_model([h for hs in hits.values() for h in hs], CHOSEN, unrelated=unrelated)
    evalues = []
    for hs_of in (hits, shuffled):
        for hs in hs_of.values():
            for h in hs:
                model.apply(h, n_lib, evalues)
    set_evalues(numbers, evalues)
    print("\nIn sample (fitted on all pairs; for comparison only):")
    for name, keep in LIBRARIES[:2]:
        print_library_figures(name, figures(hits, keep, confident), confident)
    print_quality(hits, shuffled, confident, n_lib, unrelated)
    return model


def write_parameters(model, lib, settings, out_path, build):
    repo, templates = lib.repo, lib.templates
    lib_key = digest_files([os.path.join(repo, "TPLlib/INPUT/list")] +
                           [os.path.join(repo, "TPLlib/INPUT/all", n + ".inp") for n in templates], repo)
    lib_line = ("# fitted by calibration/fit-confidence on the library TPLlib/INPUT (%d templates, %d example queries; "
                "inputs %s)" % (len(templates), len(lib.examples), lib_key))
    lines = parameter_lines(model, settings, lib_line)
    write_checked(out_path, lines, build)
    print("\nwrote %s:" % out_path)
    print("".join("  " + l + "\n" for l in lines), end="")


def main(argv, home):
    args = arguments(argv, home)
    if args.version:
        print("fit-confidence " + version())
        return 0
    if args.self_test:
        return self_test()
    settings = Settings(top=args.top, z_floor=args.z_floor, confident=args.confident, folds=args.folds,
                        fold_counts=args.fold_counts)
    check_options(settings)
    if settings.fold_counts:
        fold_counts(settings.fold_counts)
    prefiltered = args.prefilter != "off"
    if prefiltered and (args.methods or args.transfer):
        sys.exit("fit-confidence: --methods and --transfer need the exhaustive scan: not with --prefilter")
    repo, build = os.path.abspath(args.repo), os.path.abspath(args.build)
    out_path = args.out or os.path.join(repo, "data", "confidence.params")
    lib = read_library(repo, args.tm)
    queries, n_lib = lib.queries, len(lib.templates)
    folds = make_folds(queries, lib.src, settings.folds)
    numbers = RankingNumbers(build, settings.z_floor)
    aligned = 0
    if prefiltered:
        tables = run_prefiltered_scans(repo, build, args.work, lib.sets, args.prefilter)
        hits, unrelated, aligned = build_prefiltered_hits(queries, lib.templates, lib.lengths, tables, lib.tm,
                                                          lib.families, lib.sccs)
        shuffled = {}
    else:
        scans = run_scans(repo, build, args.work, lib.sets)
        hits = build_hits(queries, lib.templates, lib.lengths, scans, lib.tm, lib.families, settings.top, numbers,
                          sccs=lib.sccs)
        shuffled = build_hits(queries, lib.templates, lib.lengths, scans, lib.tm, lib.families, settings.top,
                              numbers, "shuffled", lib.sccs)
        unrelated = None
    print_header(lib, hits, folds, settings, args.prefilter, aligned)
    if args.methods:
        print_targets(hits, folds, n_lib, numbers, settings.confident)
        print_methods(hits, folds, queries, lib.src, n_lib, numbers, settings.confident)
    if args.transfer:
        print_transfer(queries, lib.templates, lib.lengths, scans, lib.tm, lib.families, lib.src, settings, numbers,
                       lib.sccs)
    if settings.fold_counts:
        print_fold_counts(hits, queries, lib.src, settings, n_lib, numbers, unrelated)
    print_chosen(hits, shuffled, folds, n_lib, numbers, settings.confident, unrelated)
    model = fit_in_sample(hits, shuffled, n_lib, numbers, settings.confident, unrelated)
    write_parameters(model, lib, settings, out_path, build)
    return 0
