"""The truth of the calibration: which pairs of a library are right, which unrelated, and
the families that group the queries into folds of the cross-validation."""

import sys

from korvane.common import formats

SAME_FOLD_TM = 0.5


def read_names(path):
    with open(path) as f:
        return [l.split()[0] for l in f if l.strip() and not l.startswith("#")]


def read_sources(path):
    with open(path) as f:
        rows = formats.sources_table(formats.lines_of(f.read()))
    if rows is None:
        sys.exit("fit-confidence: %s has no header line naming its columns" % path)
    return {r["name"]: {"role": r["role"], "length": int(r["residues"]), "family": r["family"],
                        "sccs": r.get("sccs", "-")} for r in rows}


def classified_truth(a, b):
    """The truth of a pair from the SCOP(e) classes of its domains (sccs such as a.3.1.1),
    as fold-recognition benchmarks label it: "right" for the same superfamily, "unrelated"
    for another fold, None when the classification cannot say (the same fold in another
    superfamily, or a domain without class)."""
    pa, pb = a.split("."), b.split(".")
    if len(pa) != 4 or len(pb) != 4:
        return None
    if pa[:3] == pb[:3]:
        return "right"
    if pa[:2] != pb[:2]:
        return "unrelated"
    return None


def pair_truth(q, t, sccs, tm):
    """(right, unrelated, the template's fold in the query, TM-scores by q and by t or
    None) of a pair, or None when nothing labels it. The classification decides where it
    can; TM-align decides the other pairs that the table has."""
    label = classified_truth(sccs.get(q, "-"), sccs.get(t, "-"))
    scores = tm.get((q, t))
    tmq, tmt = (scores[0], scores[1]) if scores else (None, None)
    if label == "right":
        return True, False, True, tmq, tmt
    if label == "unrelated":
        return False, True, False, tmq, tmt
    if scores is None:
        return None
    return tmq >= SAME_FOLD_TM, tmq < SAME_FOLD_TM and tmt < SAME_FOLD_TM, tmt >= SAME_FOLD_TM, tmq, tmt


def read_tm_table(path):
    """{(a, b): (TM-score normalised by a, by b, identity)} for both orders of every pair."""
    tm = {}
    with open(path) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            w = line.rstrip("\n").split("\t")
            tm[(w[0], w[1])] = (float(w[4]), float(w[5]), float(w[8]))
            tm[(w[1], w[0])] = (float(w[5]), float(w[4]), float(w[8]))
    return tm


# Templates without a family that share a superfamily-level domain with every member of a
# family although TM-align by the query stays below 0.5: (family, template).
# 6-phosphogluconate dehydrogenase holds the NAD(P)-binding Rossmann domain (SCOP c.2.1)
# of the lactate/malate dehydrogenases, in a chain of 473 residues.
SHARED_DOMAINS = [("lactate_malate_dehydrogenase", "1pgprec1")]


def ambiguous_pair(q, t, families, sccs, right):
    """A pair that TM-align by the query does not call right but whose two chains share a
    superfamily-level domain: two members of one family (a fragment, or a chain holding a
    further domain) or a pair of SHARED_DOMAINS. Fold-recognition benchmarks leave such
    pairs out instead of counting them wrong. A pair the classification labels is never
    ambiguous."""
    if right or classified_truth(sccs.get(q, "-"), sccs.get(t, "-")) is not None:
        return False
    fq, ft = families.get(q, "-"), families.get(t, "-")
    if fq != "-" and fq == ft:
        return True
    return any((fq == f and t == n) or (ft == f and q == n) for f, n in SHARED_DOMAINS)


def family_groups(queries, src):
    """The queries by family; a query without family is a group of its own."""
    groups = {}
    for q in queries:
        fam = src[q]["family"]
        groups.setdefault(fam if fam != "-" else "#" + q, []).append(q)
    return groups


def family_weight(queries, src, power):
    """The weight of a pair in a fit where each family's pairs count less the larger it
    is: 1 / (queries of the query's family) ** power."""
    size = {q: len(g) for g in family_groups(queries, src).values() for q in g}
    return lambda h: size[h.q] ** -power


def make_folds(queries, src, k):
    groups = family_groups(queries, src)
    folds = [[] for _ in range(k)]
    for g in sorted(groups, key=lambda g: (-len(groups[g]), g)):
        min(folds, key=len).extend(groups[g])
    return folds
