"""The evaluation: the benchmark's libraries, top-1 and ROC figures, reliability tables,
the E-value tail, the expected TM-score and the template's fold, and their printed
lines."""

import math

from korvane.calibration.stats import roc_area

RELIABILITY_TOP = 10
EVALUE_POINTS = (1.0, 0.1, 0.01)


LIBRARIES = [
    ("all", lambda h: True),
    ("other families", lambda h: not h.same_family),
    ("identity < 0.5", lambda h: h.ident < 0.5),
    ("identity < 0.3", lambda h: h.ident < 0.3),
    ("identity < 0.2", lambda h: h.ident < 0.2),
]


def table_order(hs):
    """The hit table's order (step 9); hs in library order."""
    return sorted(hs, key=lambda h: (-h.L, -h.S))


def add_to_bins(bins, p, right):
    b = min(9, int(p * 10))
    bins[b][0] += 1
    bins[b][1] += p
    bins[b][2] += right


def ranking(queries, probability):
    """The figures of a ranking that the fit and the measurement of a built program share.
    queries: (its hits, the same in the table's order, its best hit by the raw score) of
    every query with hits. Returns the counts (queries, with a right template, right top
    hits by the raw score and by the table's order, right among the first five), the
    probabilities of the right top hits, of the wrong ones and of the right ones of another
    family, and the reliability bins of the RELIABILITY_TOP first hits and of every hit."""
    f = {"queries": 0, "with_relative": 0, "top1_raw": 0, "top1": 0, "top5": 0}
    tops, bins, pair_bins = [], [[0, 0.0, 0] for _ in range(10)], [[0, 0.0, 0] for _ in range(10)]
    for hs, order, raw_best in queries:
        f["queries"] += 1
        f["with_relative"] += any(h.right for h in hs)
        f["top1_raw"] += raw_best.right
        f["top1"] += order[0].right
        f["top5"] += any(h.right for h in order[:5])
        tops.append(order[0])
        for h in order[:RELIABILITY_TOP]:
            add_to_bins(bins, probability(h), h.right)
        for h in hs:
            add_to_bins(pair_bins, probability(h), h.right)
    right = [probability(h) for h in tops if h.right]
    wrong = [probability(h) for h in tops if not h.right]
    other = [probability(h) for h in tops if h.right and not h.same_family]
    return f, right, wrong, other, bins, pair_bins


def worst_bin(bins, least=10):
    """The largest difference of predicted and observed among the bins of >= least hits."""
    return max([abs(b[1] / b[0] - b[2] / b[0]) for b in bins if b[0] >= least] or [0.0])


def figures(hits, keep, confident):
    queries = []
    for q in sorted(hits):
        hs = [h for h in hits[q] if keep(h)]
        if hs:
            queries.append((hs, table_order(hs), max(hs, key=lambda h: h.S)))      # max keeps the first on ties
    f, right, wrong, other, bins, pair_bins = ranking(queries, lambda h: h.p)
    f["roc"] = roc_area(right, wrong)
    f["roc_other"] = roc_area(other, wrong)
    f["n_right"], f["n_wrong"], f["n_other"] = len(right), len(wrong), len(other)
    f["highest_wrong"] = max(wrong, default=None)
    f["above_wrong"] = sum(p > max(wrong, default=-1.0) for p in right) / max(1, len(right))
    f["confident_right"] = sum(p >= confident for p in right) / max(1, len(right))
    f["confident_wrong"] = sum(p >= confident for p in wrong)
    f["bins"], f["pair_bins"] = bins, pair_bins
    f["worst_bin"], f["worst_pair_bin"] = worst_bin(bins), worst_bin(pair_bins)
    return f


def evalue_tail(hit_sets, n_lib, points=EVALUE_POINTS, unrelated=None):
    """[(x, observed queries with a best E-value below x, expected)] over the unrelated
    templates of every query; n templates in the library, n_u of them unrelated (the
    hits' own, or unrelated[query] when a prefilter kept only some)."""
    rows = []
    for x in points:
        seen = expected = 0.0
        for hits in hit_sets:
            for q, hs in hits.items():
                null = [h.E for h in hs if h.unrelated]
                if null:
                    seen += min(null) < x
                    expected += -math.expm1(-x * (unrelated[q] if unrelated else len(null)) / n_lib)
        rows.append((x, int(seen), expected))
    return rows


def tm_figures(hits):
    """Right hits among the first RELIABILITY_TOP of every query: within 0.1 of m, within sd."""
    right = [h for hs in hits.values() for h in table_order(hs)[:RELIABILITY_TOP] if h.right and h.tmq is not None]
    close = sum(abs(h.m - h.tmq) <= 0.1 for h in right)
    spread = sum(abs(h.m - h.tmq) <= h.sd for h in right)
    mae = sum(abs(h.m - h.tmq) for h in right) / max(1, len(right))
    return len(right), close, spread, mae


def domain_figures(hits, confident):
    """Over every pair: the domain-level ones (the template's fold in the query, not the
    query's fold in the template), how many of them tp calls confident, the wrong
    confident calls, the ROC area of tp and its worst reliability bin (>= 10 pairs)."""
    pairs = [h for hs in hits.values() for h in hs]
    domain = [h for h in pairs if h.dom_right and not h.right]
    pos = [h.tp for h in pairs if h.dom_right]
    neg = [h.tp for h in pairs if not h.dom_right]
    bins = [[0, 0.0, 0] for _ in range(10)]
    for h in pairs:
        add_to_bins(bins, h.tp, h.dom_right)
    worst = worst_bin(bins)
    return (len(domain), sum(h.tp >= confident for h in domain), sum(t >= confident for t in neg),
            roc_area(pos, neg), worst)


TRANSFER_BIN = 30      # the reliability bins the transfer's figures judge hold at least this many hits


def worst_bin_named(bins, least):
    """The worst bin of >= least hits as "difference (bin, hits)", or "-" without one."""
    held = [(abs(b[1] - b[2]) / b[0], i, b[0]) for i, b in enumerate(bins) if b[0] >= least]
    if not held:
        return "-"
    diff, i, n = max(held)
    return "%.3f (%.1f-%.1f, %d)" % (diff, i / 10, (i + 1) / 10, n)


def print_library_figures(name, f, confident):
    print("  %-15s queries %3d (with a relative %3d); top-1 raw score %3d, table order %3d; top-5 %3d"
          % (name, f["queries"], f["with_relative"], f["top1_raw"], f["top1"], f["top5"]))
    print("  %-15s ROC %.3f (right %d, wrong %d); other families %.3f (right %d); worst bin %.3f"
          % ("", f["roc"], f["n_right"], f["n_wrong"], f["roc_other"], f["n_other"], f["worst_bin"]))
    print("  %-15s right top hits confident: at p >= %.2f %.3f, wrong %d; at no wrong (p above %s) %.3f"
          % ("", confident, f["confident_right"], f["confident_wrong"], zero_wrong_threshold(f), f["above_wrong"]))


def zero_wrong_threshold(f):
    """The highest wrong top hit's probability, which the threshold at no wrong confident
    top hit lies just above."""
    return "no wrong top hit" if f["highest_wrong"] is None else "%.3f, the highest wrong top hit" % f["highest_wrong"]


def print_reliability(bins):
    print("    %-9s %6s %9s %9s %6s" % ("bin", "hits", "predicted", "observed", "diff"))
    for i, (n, psum, nright) in enumerate(bins):
        if n:
            print("    %.1f-%.1f %7d %9.3f %9.3f %+6.3f%s" % (i / 10, (i + 1) / 10, n, psum / n, nright / n,
                                                         nright / n - psum / n, "" if n >= 10 else "  (<10)"))
    print("    largest difference of predicted and observed in the bins of >= %d hits: %.3f"
          % (TRANSFER_BIN, worst_bin(bins, TRANSFER_BIN)))


def print_quality(hits, shuffled, confident, n_lib, unrelated=None):
    print("  E-value tail (queries whose best E-value over unrelated templates is below x):")
    for label, sets in (("unrelated templates", [hits]), ("shuffled queries", [shuffled])):
        if not shuffled and label == "shuffled queries":
            print("    %-20s not scanned (a prefiltered scan)" % label)
            continue
        for x, seen, expected in evalue_tail(sets, n_lib, unrelated=None if label.startswith("shuffled") else unrelated):
            print("    %-20s x %-5g observed %3d expected %6.2f" % (label, x, seen, expected))
    n, close, spread, mae = tm_figures(hits)
    print("  expected TM-score, right hits among the %d first of every query: %d; within 0.1 %.3f; "
          "within one spread %.3f; mean error %.3f" % (RELIABILITY_TOP, n, close / max(1, n), spread / max(1, n), mae))
    nd, flagged, wrong, roc, worst = domain_figures(hits, confident)
    print("  template's fold (tprob) over all pairs: ROC %.3f; domain-level pairs %d, confident %d; "
          "confident without the template's fold %d; worst bin %.3f" % (roc, nd, flagged, wrong, worst))
