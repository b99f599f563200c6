"""The labelled pairs (hits) of the calibration with their features as korvane computes
them: null scores and Z-scores by korvane's own code (korvane_confidence)."""

import math
import os
import sys

from korvane.common.processes import run
from korvane.calibration.labels import ambiguous_pair, classified_truth, pair_truth
from korvane.calibration.scans import read_hit_table


class RankingNumbers:
    """korvane's own null scores, Z-scores and E-values of hits (korvane_confidence of the
    build directory, the code of korvane's hit ranking), many at a time."""

    def __init__(self, build, z_floor):
        self.program = os.path.join(build, "korvane_confidence")
        self.z_floor = z_floor
        if not os.access(self.program, os.X_OK):
            sys.exit("no %s: build it first (cmake --build %s --target korvane_confidence)" % (self.program, build))

    def run(self, lines):
        status, out, err = run([self.program, "-zfloor", repr(self.z_floor)], data="".join(lines).encode())
        if status != 0:
            sys.exit("fit-confidence: korvane_confidence failed: " + err.strip())
        return [[float(w) for w in line.split()] for line in out.splitlines()]

    def null_and_z(self, queries):
        """[(N, Z)] of every hit of queries [(query length, [(template length, S, measured
        null or None)] in rank order)], in that order; S and N negated alignment scores."""
        lines = []
        for qlen, hits in queries:
            lines.append("query %d\n" % qlen)
            lines += ["hit %d %r %s\n" % (tlen, -s, "-" if n is None else repr(-n)) for tlen, s, n in hits]
        return [tuple(row) for row in self.run(lines)]

    def evalues(self, rows):
        """The E-values of rows [(fold logit, null_mu, null_beta, library size)]."""
        return [row[0] for row in self.run(["evalue %r %r %r %d\n" % r for r in rows])] if rows else []


class Hit:
    """A labelled pair: right (the template has the query's fold), unrelated (neither
    has the other's), dom_right (the query holds the template's fold); tmq and tmt, the
    TM-scores by the query and by the template, are None for a pair labelled by the
    classification alone."""
    __slots__ = ("q", "t", "S", "N", "Lq", "Lt", "qcov", "tcov", "idq", "idt", "pairs", "openings", "null_spread",
                 "z", "tmq", "tmt", "ident", "same_family", "L", "p", "tp", "m", "sd", "E", "raw_rank",
                 "right", "unrelated", "dom_right", "nlib", "ambiguous")


def build_hits(queries, templates, lengths, scans, tm, families, top_n, numbers, kind="real", sccs=None):
    """Hits of every query in library order (the self hit and unlabelled pairs left out),
    with their features as korvane computes them (steps 2-7; N and Z by korvane's own
    code, numbers); sccs: the classification of the templates, if any."""
    null_kind = {"real": "reverse", "shuffled": "shuffled-reverse"}[kind]
    hits, orders = {}, []
    for q in queries:
        real, null = scans[(kind, q)], scans[(null_kind, q)]
        lib = [t for t in templates if t != q]
        order = sorted(lib, key=lambda t: -real[t][0])      # stable: library order on ties
        orders.append((q, order, (lengths[q], [(lengths[t], real[t][0], null[t][0] if r < top_n else None)
                                               for r, t in enumerate(order)])))
    computed = iter(numbers.null_and_z([block for _, _, block in orders]))
    for q, order, block in orders:
        real = scans[(kind, q)]
        # the spread of the measured null scores per length scale (coefficient of variation)
        ratios = [n / math.sqrt(block[0] * tlen) for tlen, _, n in block[1] if n is not None]
        mean = sum(ratios) / len(ratios)
        spread = math.sqrt(sum((r - mean) ** 2 for r in ratios) / max(1, len(ratios) - 1)) / mean if mean > 0 else 0.0
        rank = {t: r for r, t in enumerate(order)}
        null_z = {t: next(computed) for t in order}
        hs = []
        for t in [t for t in templates if t != q]:
            truth = pair_truth(q, t, sccs or {}, tm)     # the shuffled query: those of q
            if truth is None:
                continue
            S, qs, qe, (npair, nid, tf, tl, openings) = real[t]
            h = Hit()
            h.q, h.t, h.S, h.raw_rank = q, t, S, rank[t]
            h.Lq, h.Lt = lengths[q], lengths[t]
            h.N, h.z = null_z[t]
            h.qcov = (qe - qs + 1) / h.Lq if qe >= qs else 0.0
            h.tcov = (tl - tf + 1) / h.Lt if tf >= 0 else 0.0
            h.idq, h.idt = nid / h.Lq, nid / h.Lt
            h.pairs, h.openings, h.null_spread = npair, openings, spread
            h.right, h.unrelated, h.dom_right, h.tmq, h.tmt = truth
            h.nlib = len(templates)
            h.ambiguous = ambiguous_pair(q, t, families, sccs or {}, h.right)
            # TM-align's identity where the table has the pair, else that of korvane's alignment
            h.ident = tm[(q, t)][2] if (q, t) in tm else nid / max(1, npair)
            fq, ft = families.get(q, "-"), families.get(t, "-")
            h.same_family = fq != "-" and fq == ft
            hs.append(h)
        hits[q] = hs
    return hits


def build_prefiltered_hits(queries, templates, lengths, tables, tm, families, sccs):
    """Hits of every query from its hit table (tables: their paths; the self hit and
    unlabelled pairs left out), {query: the unrelated templates of the whole library} (the
    ones the table holds plus those the prefilter left out that the classification calls
    another fold or, where it cannot say, TM-align unrelated) and the number of pairs
    aligned (self hits left out)."""
    folds = {}
    for t in templates:
        if len(sccs.get(t, "-").split(".")) == 4:
            fold = ".".join(sccs[t].split(".")[:2])
            folds[fold] = folds.get(fold, 0) + 1
    classified = sum(folds.values())
    partners = {}
    for a, b in tm:
        partners.setdefault(a, []).append(b)
    in_library = set(templates)
    hits, unrelated, aligned = {}, {}, 0
    for q in queries:
        hs, seen_other_fold = [], 0
        qparts = sccs.get(q, "-").split(".")
        for t, S, z, npair, nid, qs, qe, ts, te in read_hit_table(tables[q]):
            if t == q:
                continue
            aligned += 1
            tparts = sccs.get(t, "-").split(".")
            if len(qparts) == 4 and len(tparts) == 4 and qparts[:2] != tparts[:2]:
                seen_other_fold += 1
            truth = pair_truth(q, t, sccs, tm)
            if truth is None:
                continue
            h = Hit()
            h.q, h.t, h.S, h.z, h.N = q, t, S, z, float("nan")
            h.raw_rank = None
            h.Lq, h.Lt = lengths[q], lengths[t]
            h.qcov = (qe - qs + 1) / h.Lq if qe >= qs else 0.0
            h.tcov = (te - ts + 1) / h.Lt if te >= ts else 0.0
            h.idq, h.idt = nid / h.Lq, nid / h.Lt
            h.pairs, h.openings, h.null_spread = npair, 0, 0.0
            h.right, h.unrelated, h.dom_right, h.tmq, h.tmt = truth
            h.nlib = len(templates)
            h.ambiguous = ambiguous_pair(q, t, families, sccs, h.right)
            h.ident = tm[(q, t)][2] if (q, t) in tm else nid / max(1, npair)
            fq, ft = families.get(q, "-"), families.get(t, "-")
            h.same_family = fq != "-" and fq == ft
            hs.append(h)
        hits[q] = hs
        other_fold = classified - folds.get(".".join(qparts[:2]), 0) if len(qparts) == 4 else 0
        kept = {h.t for h in hs}
        by_tm = sum(1 for t in partners.get(q, ()) if t in in_library and t != q and t not in kept
                    and classified_truth(sccs.get(q, "-"), sccs.get(t, "-")) is None and pair_truth(q, t, sccs, tm)[1])
        unrelated[q] = sum(h.unrelated for h in hs) + max(0, other_fold - seen_other_fold) + by_tm
    return hits, unrelated, aligned
