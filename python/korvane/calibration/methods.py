"""The comparisons of --methods and --fold-counts: the candidate fold logits and the forms
against the probability's targets, on the same folds."""

import sys

from korvane.calibration.evaluation import (LIBRARIES, RELIABILITY_TOP, TRANSFER_BIN, evalue_tail, figures,
                                            table_order, worst_bin_named)
from korvane.calibration.fitting import cross_validate, fit_model
from korvane.calibration.forms import (CANDIDATES, CHOSEN, FAMILY_WEIGHT_POWERS, FEATURES, FORMAT2_CHOSEN,
                                       PROBE_COVERAGE, PROBE_Z, TARGET_FORMS)
from korvane.calibration.hits import Hit
from korvane.calibration.labels import family_weight, make_folds
from korvane.calibration.stats import logistic_fit, neg_ln_evalue, sigmoid


def fold_counts(text):
    """The numbers of folds of --fold-counts ("4,5,6"), each at least 2."""
    try:
        counts = [int(k) for k in text.split(",")]
    except ValueError:
        counts = []
    if not counts or min(counts) < 2:
        sys.exit("fit-confidence: --fold-counts: not a list of whole numbers of at least 2: %s" % text)
    return counts


def print_methods(hits, folds, queries, src, n_lib, numbers, confident):
    """The candidate fold logits, and the chosen one fitted with each family's pairs
    weighted less the larger the family, on the same folds."""
    head = "%-46s %-15s %5s %5s %6s %6s %6s %6s %6s %5s %5s" % (
        "features of the fold logit", "library", "raw", "top1", "ROC", "ROCoth", ">wrong", "|bin|", "|pair|",
        "E<.1", "E<.01")
    print(head)
    print("-" * len(head))
    runs = [(", ".join(features), features, None) for features in CANDIDATES]
    runs += [("%s; pairs weighted 1/n^%g" % (", ".join(CHOSEN), power), CHOSEN, family_weight(queries, src, power))
             for power in FAMILY_WEIGHT_POWERS]
    for label, features, weigh in runs:
        cross_validate(hits, folds, features, n_lib, numbers, full=False, weigh=weigh)
        below = [row[1] for row in evalue_tail([hits], n_lib, (0.1, 0.01))]
        for name, keep in LIBRARIES[:2] + LIBRARIES[3:4]:
            f = figures(hits, keep, confident)
            print("%-46s %-15s %5d %5d %6.3f %6.3f %6.3f %6.3f %6.3f %5d %5d" % (
                label, name, f["top1_raw"], f["top1"], f["roc"], f["roc_other"], f["above_wrong"], f["worst_bin"],
                f["worst_pair_bin"], below[0], below[1]))
    print("  n: the queries of the query's family; |bin|: worst reliability bin of the 10 first hits of every query; "
          "|pair|: of every pair\n")


def print_fold_counts(hits, queries, src, settings, n_lib, numbers, unrelated=None):
    """The ROC areas, confident right top hits, worst bin and E-value tail of the chosen
    fold logit and of format 2's under several numbers of folds: how much of a difference
    is the split's."""
    counts = fold_counts(settings.fold_counts)
    print("ROC (other families) / confident right at p >= %.2f, at no wrong / worst bin per library, by the number "
          "of folds; queries whose best E-value over unrelated templates is below 0.1, 0.01:" % settings.confident)
    for label, features in (("format 2", FORMAT2_CHOSEN), ("chosen", CHOSEN)):
        for k in counts:
            cross_validate(hits, make_folds(queries, src, k), features, n_lib, numbers, full=False,
                           unrelated=unrelated)
            cells = []
            for name, keep in LIBRARIES:
                f = figures(hits, keep, settings.confident)
                cells.append("%.3f (%.3f) / %.3f, %.3f / %.3f" % (f["roc"], f["roc_other"], f["confident_right"],
                                                                  f["above_wrong"], f["worst_bin"]))
            tail = evalue_tail([hits], n_lib, (0.1, 0.01), unrelated)
            print("  %-8s k %2d  %s   E %d, %d" % (label, k, "   ".join(cells), tail[0][1], tail[1][1]))
    print("  libraries: %s\n" % ", ".join(name for name, _ in LIBRARIES))


def probe_probability(model, z, n):
    """The probability a model gives a hit of Z-score z covering PROBE_COVERAGE of both
    sequences in a library of n templates."""
    h = Hit()
    h.z, h.qcov, h.tcov, h.nlib = z, PROBE_COVERAGE, PROBE_COVERAGE, n
    h.idq = h.idt = 0.0
    h.S, h.N, h.Lq, h.Lt, h.pairs, h.openings, h.null_spread = 1.0, 1.0, 100, 100, 90, 0, 0.0
    return sigmoid(model.fold_logit(h))


def ambiguous_confident(hits, keep, confident):
    """(top hits that are ambiguous pairs, of them confident) in the table's order."""
    tops = [table_order(kept)[0] for kept in ([h for h in hs if keep(h)] for hs in hits.values()) if kept]
    amb = [h for h in tops if h.ambiguous]
    return len(amb), sum(h.p >= confident for h in amb)


def fitted_evidence_slope(model, pairs, opts):
    """The slope on -ln E that the pairs would give an evidence form if it were fitted with
    the other coefficients (a check of the fixed slope, not used)."""
    mu, beta = model.evidence_null
    stat = FEATURES[model.evidence]
    kept = [h for h in pairs if not (opts.get("leave_ambiguous") and h.ambiguous)]
    xs = [[neg_ln_evalue(stat(h), mu, beta, h.nlib)] + [FEATURES[f](h) for f in model.features] for h in kept]
    return logistic_fit(xs, [int(h.right) for h in kept])[1]


# The libraries of the targets' figures once more with the ambiguous pairs left out of the
# figures too, as fold-recognition benchmarks count.
UNAMBIGUOUS = [("all, unambig.", lambda h: not h.ambiguous),
               ("other, unambig.", lambda h: not h.ambiguous and not h.same_family)]


def print_targets(hits, folds, n_lib, numbers, confident):
    """Each form of TARGET_FORMS against the probability's targets, out of sample
    (family-wise cross-validation on the same folds), and the probability it gives, fitted
    on every pair, at a few Z-scores."""
    pairs = [h for hs in hits.values() for h in hs]
    amb = [h for h in pairs if h.ambiguous]
    same = sum(h.same_family for h in amb)
    print("Ambiguous pairs (not right by the query's TM-score, a superfamily-level domain shared): %d of %d labelled "
          "pairs (two members of a family %d, SHARED_DOMAINS %d; unrelated by TM-align %d), counted wrong by the "
          "shipped fit" % (len(amb), len(pairs), same, len(amb) - same, sum(h.unrelated for h in amb)))
    print("The forms against the targets (out of sample): top-1 by raw score / table order; right top hits "
          "confident at p >= %.2f, wrong confident top hits; worst bin of >= %d hits, of the %d first / of every "
          "pair; ambiguous top hits, confident:" % (confident, TRANSFER_BIN, RELIABILITY_TOP))
    for label, features, opts in TARGET_FORMS:
        cross_validate(hits, folds, features, n_lib, numbers, full=False, **opts)
        print("  %s" % label)
        for name, keep in LIBRARIES[:2] + UNAMBIGUOUS:
            f = figures(hits, keep, confident)
            namb, camb = ambiguous_confident(hits, keep, confident)
            print("    %-15s top-1 %3d / %3d; confident %.3f (%d of %d), wrong %d; worst bin %s / %s; ambiguous %d, %d"
                  % (name, f["top1_raw"], f["top1"], f["confident_right"],
                     int(round(f["confident_right"] * f["n_right"])), f["n_right"], f["confident_wrong"],
                     worst_bin_named(f["bins"], TRANSFER_BIN), worst_bin_named(f["pair_bins"], TRANSFER_BIN),
                     namb, camb))
        model = fit_model(pairs, features, full=False, **opts)
        terms = ", ".join("%s %.4g" % (n, c) for n, c in zip(["constant"] + features, model.fold))
        if model.evidence:
            terms += "; null of %s: mu %.4g beta %.4g; slope if fitted %.3f" % (
                (model.evidence,) + model.evidence_null + (fitted_evidence_slope(model, pairs, opts),))
        print("    fitted on every pair: %s; p at Z %s (coverage %.1f, %d templates): %s" % (
            terms, "/".join("%g" % z for z in PROBE_Z), PROBE_COVERAGE, n_lib,
            " ".join("%.3f" % probe_probability(model, z, n_lib) for z in PROBE_Z)))
    print()
