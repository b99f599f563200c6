"""fit-confidence --self-test: the pieces of the fit checked on small cases."""

import math

from korvane.calibration.evaluation import worst_bin, worst_bin_named
from korvane.calibration.hits import Hit
from korvane.calibration.labels import ambiguous_pair, family_weight, make_folds, pair_truth
from korvane.calibration.methods import fold_counts
from korvane.calibration.nulls import permuted_inp, reverse_perm, segment_perm, shuffled_reverse_perm
from korvane.calibration.scans import path_stats
from korvane.calibration.stats import least_squares, logistic_fit, neg_ln_evalue, roc_area, shown_tenths, tail_fit


def self_test():
    cases = [(1, [0]), (5, [4, 3, 2, 1, 0])]
    for n, want in cases:
        assert reverse_perm(n) == want, (n, reverse_perm(n))
    for n in (9, 25, 40, 101, 312):
        p = segment_perm(n)
        assert sorted(p) == list(range(n)) and p != list(range(n)), n
        assert shuffled_reverse_perm(n) == p[::-1]
    text = "3 v2.0\nACD\n" + "1 2 3\n" * 40 + "CHE\n" + "1 2 3\n" * 3 + "012\n" * 3
    out = permuted_inp(text, [2, 1, 0]).split("\n")
    assert out[1] == "DCA" and out[2] == "3 2 1" and out[42] == "EHC" and out[46] == "210", out
    try:
        permuted_inp("3 v2.0\nACDE\n", [0, 1, 2])
        raise AssertionError("short file accepted")
    except ValueError:
        pass
    assert path_stats("-ACDE", "WA-DE", 0, 3) == (3, 3, 1, 3, 1)
    assert path_stats("ACDE", "ACWE", 1, 2) == (2, 1, 1, 2, 0)
    assert path_stats("ACDE", "ACWE", 2, 1) == (0, 0, -1, -1, 0)
    assert path_stats("AC--DEF", "A-GHD-F", 0, 4) == (3, 3, 0, 4, 2)
    assert abs(roc_area([2, 3], [1, 2]) - 0.875) < 1e-12
    xs = [[v / 10.0] for v in range(-20, 21)]
    ys = [1 if x[0] + (0.3 if i % 3 == 0 else 0) > 0.5 else 0 for i, x in enumerate(xs)]
    b = logistic_fit(xs, ys)
    assert b[1] > 0 and abs(-b[0] / b[1] - 0.45) < 0.3, b
    # weights of 1 are no weights; a weight of 2 is the pair given twice
    assert logistic_fit(xs, ys, [1.0] * len(xs)) == b
    twice = logistic_fit(xs + xs, ys + ys)
    weighted = logistic_fit(xs, ys, [2.0] * len(xs))
    assert all(abs(u - v) < 1e-9 for u, v in zip(twice, weighted)), (twice, weighted)
    # a fixed term of the logit: 0 changes nothing; a constant one moves only the intercept
    assert logistic_fit(xs, ys, offsets=[0.0] * len(xs)) == b
    shifted = logistic_fit(xs, ys, offsets=[1.5] * len(xs))
    assert abs(shifted[0] - (b[0] - 1.5)) < 1e-9 and abs(shifted[1] - b[1]) < 1e-9, (shifted, b)
    # offsets that alone separate the pairs leave the fit defined (the constant stays put)
    separated = logistic_fit(xs, ys, offsets=[60.0 if y else -60.0 for y in ys])
    assert all(math.isfinite(c) for c in separated), separated
    # -ln E of a statistic under the extreme-value null: the far tail in closed form, the
    # near one by expm1, continuous where they meet, E at most the library
    for x, n in [(40.0, 173), (31.0, 10), (5.0, 173), (0.0, 50), (-100.0, 173)]:
        xx = max(-30.0, x)
        want = xx - math.log(n) if xx > 30 else -math.log(n * (1.0 - math.exp(-math.exp(-xx))))
        assert abs(neg_ln_evalue(2.0 + 0.5 * x, 2.0, 0.5, n) - want) < 1e-9, (x, n)
    assert abs(neg_ln_evalue(30.0 - 1e-9, 0.0, 1.0, 7) - neg_ln_evalue(30.0 + 1e-9, 0.0, 1.0, 7)) < 1e-6
    assert abs(neg_ln_evalue(-1e6, 0.0, 1.0, 173) + math.log(173)) < 1e-9
    # pairs left out as ambiguous: (q, t, right by the query, classes) -> ambiguous
    fams = {"ldh1": "lactate_malate_dehydrogenase", "tr1": "trypsin_like_protease", "tr2": "trypsin_like_protease",
            "1pgprec1": "-", "x": "-", "y": "-"}
    for q, t, right, classes, want in [
            ("tr1", "tr2", False, {}, True),              # two members of a family below TM 0.5
            ("tr1", "tr2", True, {}, False),              # ... not when right
            ("ldh1", "1pgprec1", False, {}, True),        # a shared domain, both ways
            ("1pgprec1", "ldh1", False, {}, True),
            ("ldh1", "x", False, {}, False),
            ("x", "y", False, {}, False),                 # no family: not a family pair
            ("tr1", "tr2", False, {"tr1": "b.47.1.2", "tr2": "c.2.1.5"}, False)]:   # the classes decide
        assert ambiguous_pair(q, t, fams, classes, right) == want, (q, t, right, classes)
    b = least_squares([[1.0, 0.0], [2.0, 1.0], [3.0, 5.0], [4.0, 2.0]], [2.0, 4.0, 3.0, 9.0])
    assert all(abs(u - v) < 1e-6 for u, v in zip(b, [-1.0, 3.0, -1.0])), b
    # 2% of the values in an exponential tail of scale 2 above 10:
    # P(x >= v) = 0.02 exp(-(v - 10) / 2) = exp(-(v - mu) / 2), mu = 10 + 2 ln 0.02.
    values = [10.0 + 2.0 * -math.log((i + 0.5) / 2000.0) for i in range(2000)] + [0.0] * 98000
    mu, beta = tail_fit(values, 0.01)
    assert abs(beta - 2.0) < 0.1 and abs(mu - (10.0 + 2.0 * math.log(0.02))) < 0.1, (mu, beta)
    # the same share of a larger whole: the top 2,000 of 200,000 values (1%) are the tail above
    mu2, beta2 = tail_fit(values[:2000] + [0.0] * 500, 0.005, total=200000)
    assert abs(beta2 - 2.0) < 0.1 and abs(mu2 - (10.0 + 2.0 * math.log(0.01))) < 0.1, (mu2, beta2)
    # ... and when the share is more than the values held, the tail is their highest quarter
    mu3, beta3 = tail_fit(values[:2000], 0.02, total=1000000)
    assert abs(beta3 - 2.0) < 0.15 and abs(mu3 - (10.0 + 2.0 * math.log(0.002))) < 0.15, (mu3, beta3)
    # pairs labelled by the classification, TM-align where it cannot say (q, t, tm table)
    tm = {("q", "t"): (0.62, 0.41, 0.2), ("t", "q"): (0.41, 0.62, 0.2)}
    for a, b, pair, want in [
            ("a.3.1.1", "a.3.1.2", ("q", "t"), (True, False, True, 0.62, 0.41)),    # same superfamily
            ("a.3.1.1", "a.3.1.1", ("x", "y"), (True, False, True, None, None)),    # same family, no TM-score
            ("a.3.1.1", "b.1.2.1", ("q", "t"), (False, True, False, 0.62, 0.41)),   # another fold, even at TM 0.62
            ("a.3.1.1", "a.4.1.1", ("x", "y"), (False, True, False, None, None)),   # another fold in the class
            ("a.3.1.1", "a.3.2.1", ("q", "t"), (True, False, False, 0.62, 0.41)),   # same fold: TM-align decides
            ("a.3.1.1", "a.3.2.1", ("t", "q"), (False, False, True, 0.41, 0.62)),
            ("a.3.1.1", "a.3.2.1", ("x", "y"), None),                               # ... or it is left out
            ("-", "b.1.2.1", ("q", "t"), (True, False, False, 0.62, 0.41)),         # unclassified: TM-align
            ("-", "-", ("x", "y"), None)]:
        got = pair_truth(pair[0], pair[1], {pair[0]: a, pair[1]: b}, tm)
        assert got == want, (a, b, pair, got)
    # the worst bin of enough hits, named: 40 hits predicted 0.25 on average, half of them right
    bins = [[0, 0.0, 0], [40, 10.0, 20], [12, 3.0, 12]]
    assert worst_bin_named(bins, 30) == "0.250 (0.1-0.2, 40)" and worst_bin_named(bins, 50) == "-"
    assert worst_bin(bins, 30) == 0.25 and worst_bin(bins) == 0.75
    assert shown_tenths(0.99949) == 999 and shown_tenths(0.99951) == 1000 and shown_tenths(0.0) == 0
    assert fold_counts("4,5") == [4, 5]
    for bad in ("x", "1,4", ""):
        try:
            fold_counts(bad)
            raise AssertionError("--fold-counts %r accepted" % bad)
        except SystemExit:
            pass
    folds = make_folds(["a", "b", "c", "d"], {"a": {"family": "f"}, "b": {"family": "f"},
                                              "c": {"family": "-"}, "d": {"family": "-"}}, 2)
    assert sorted(map(sorted, folds)) == [["a", "b"], ["c", "d"]], folds
    weigh = family_weight(["a", "b", "c"], {"a": {"family": "f"}, "b": {"family": "f"}, "c": {"family": "-"}}, 1.0)
    pair = Hit()
    pair.q = "a"
    assert weigh(pair) == 0.5
    pair.q = "c"
    assert weigh(pair) == 1.0
    print("self-test passed")
