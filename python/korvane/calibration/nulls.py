"""The null queries of the calibration: a query's residues permuted, so that fitting and
evaluating scan the same reversed and shuffled copies. Deterministic (no random numbers),
so that korvane's own null query (the reversal) is reproduced exactly."""

import math

CHAR_LINES = {1, 42, 46, 47, 48}      # 0-based line numbers: sequence, ss_pred, confidences


def reverse_perm(n):
    return list(range(n - 1, -1, -1))


def segment_perm(n, seglen=10):
    """Segments of seglen residues in the order (t * s + k // 2) mod k, s the smallest
    number >= max(2, isqrt(k)) coprime with k (k = number of segments): the shuffled
    query of the check of the E-values."""
    k = (n + seglen - 1) // seglen
    if k < 3:
        return reverse_perm(n)
    s = max(2, math.isqrt(k))
    while math.gcd(s, k) != 1:
        s += 1
    perm = []
    for t in range(k):
        j = (t * s + k // 2) % k
        perm += range(j * seglen, min((j + 1) * seglen, n))
    return perm


def shuffled_reverse_perm(n):
    """The null query (reversal) of the shuffled query."""
    return segment_perm(n)[::-1]


CHAR_LINES = {1, 42, 46, 47, 48}      # 0-based line numbers: sequence, ss_pred, confidences


def permuted_inp(text, perm):
    """The query part (lines 1-49) of a v2.0 .inp file with every per-residue row permuted:
    residue i of the result is residue perm[i] of the input."""
    lines = text.split("\n")
    n = int(lines[0].split()[0])
    if lines[0].split()[1:2] != ["v2.0"] or len(lines) < 49 or sorted(perm) != list(range(n)):
        raise ValueError("not a v2.0 .inp file of %d residues" % n)
    out = [lines[0]]
    for k in range(1, 49):
        if k in CHAR_LINES:
            row = lines[k]
            if len(row) != n:
                raise ValueError("line %d: %d characters, not %d" % (k + 1, len(row), n))
            out.append("".join(row[p] for p in perm))
        else:
            row = lines[k].split()
            if len(row) != n:
                raise ValueError("line %d: %d numbers, not %d" % (k + 1, len(row), n))
            out.append(" ".join(row[p] for p in perm))
    return "\n".join(out) + "\n"
