"""The statistics of the fit: ridge-penalised logistic regression, least squares, the ROC
area and the exponential tail of the E-value's null."""

import bisect
import math
import sys

RIDGE = 1.0            # L2 penalty on the standardised coefficients (fit only)
TAIL_FRACTION = 0.02   # share of the unrelated pairs that sets the tail of the E-value's null


def standardised(xs):
    m = len(xs[0])
    mu = [sum(x[j] for x in xs) / len(xs) for j in range(m)]
    sd = [math.sqrt(sum((x[j] - mu[j]) ** 2 for x in xs) / len(xs)) or 1.0 for j in range(m)]
    return mu, sd, [[1.0] + [(x[j] - mu[j]) / sd[j] for j in range(m)] for x in xs]


def raw_scale(w, mu, sd):
    b = [w[j + 1] / sd[j] for j in range(len(mu))]
    return [w[0] - sum(b[j] * mu[j] for j in range(len(mu)))] + b


def logistic_fit(xs, ys, weights=None, offsets=None):
    """Ridge-penalised logistic regression by Newton's method; features standardised
    inside, coefficients returned on the raw scale: [b0, b1, ...]. weights: one per
    pair (mean 1 keeps the penalty's strength); None weighs every pair 1, exactly.
    offsets: a fixed term of each pair's logit (None: 0)."""
    mu, sd, zs = standardised(xs)
    m = len(mu) + 1
    w = [0.0] * m
    for _ in range(100):
        g = [0.0] * m
        h = [[0.0] * m for _ in range(m)]
        for i, (z, y) in enumerate(zip(zs, ys)):
            p = sigmoid(sum(a * b for a, b in zip(w, z)) + (offsets[i] if offsets else 0.0))
            r, v = y - p, p * (1 - p)
            if weights is not None:
                r, v = weights[i] * r, weights[i] * v
            if v < 1e-12 and abs(r) < 1e-12:
                continue
            for a in range(m):
                g[a] += r * z[a]
                va = v * z[a]
                row = h[a]
                for b in range(a + 1):
                    row[b] += va * z[b]
        for a in range(m):
            for b in range(a):
                h[b][a] = h[a][b]
        for a in range(1, m):
            g[a] -= RIDGE * w[a]
            h[a][a] += RIDGE
        if offsets:
            # the offsets alone may separate the pairs, leaving no curvature for the constant
            h[0][0] += 1e-9
        step = solve(h, g)
        w = [a + b for a, b in zip(w, step)]
        if max(abs(s) for s in step) < 1e-9:
            break
    return raw_scale(w, mu, sd)


def least_squares(xs, ys):
    """Ordinary least squares with an intercept: [b0, b1, ...] on the raw scale."""
    mu, sd, zs = standardised(xs)
    m = len(mu) + 1
    a = [[sum(z[i] * z[j] for z in zs) + (1e-9 if i == j else 0.0) for j in range(m)] for i in range(m)]
    b = [sum(z[i] * y for z, y in zip(zs, ys)) for i in range(m)]
    return raw_scale(solve(a, b), mu, sd)


def solve(a, b):
    n = len(b)
    m = [row[:] + [b[i]] for i, row in enumerate(a)]
    for c in range(n):
        p = max(range(c, n), key=lambda r: abs(m[r][c]))
        m[c], m[p] = m[p], m[c]
        for r in range(n):
            if r != c and m[c][c] != 0:
                f = m[r][c] / m[c][c]
                m[r] = [x - f * y for x, y in zip(m[r], m[c])]
    return [m[i][n] / m[i][i] for i in range(n)]


def sigmoid(x):
    if x < -700:
        return 0.0
    return 1.0 / (1.0 + math.exp(-x))


def roc_area(pos, neg):
    """Probability that a random right top hit scores above a random wrong one (ties 1/2)."""
    if not pos or not neg:
        return float("nan")
    neg = sorted(neg)
    wins = 0.0
    for p in pos:
        lo = bisect.bisect_left(neg, p)
        hi = bisect.bisect_right(neg, p)
        wins += lo + 0.5 * (hi - lo)
    return wins / (len(pos) * len(neg))


def shown_tenths(p):
    return int(round(float("%.1f" % (100.0 * p)) * 10))


def tail_fit(values, fraction=TAIL_FRACTION, total=None):
    """(mu, beta) of the exponential tail P(x >= v) = exp(-(v - mu) / beta) above the value
    that a share `fraction` of the values exceeds. total: the number of values the share
    is of, when values holds only the highest of them (the pairs a prefilter kept); the
    tail is then at most the highest quarter of values, so that it lies among them (in a
    large library 2% of every unrelated pair is more than a prefilter keeps)."""
    v = sorted(values, reverse=True)
    n = max(total or 0, len(v))
    k = max(2, int(round(fraction * n)))
    if total:
        k = max(2, min(k, len(v) // 4))
    if len(v) <= k:
        sys.exit("fit-confidence: too few unrelated pairs to fit the E-value tail: %d (at least %d); "
                 "a larger library is needed" % (len(v), k + 1))
    u = v[k]
    beta = sum(x - u for x in v[:k]) / k
    return u + beta * math.log(k / n), beta


def neg_ln_evalue(z, mu, beta, n):
    """-ln E of a statistic z (a Z-score, or Z times a coverage): E = n (1 - exp(-exp(-(z -
    mu) / beta))), the expected number of unrelated templates of a library of n whose
    statistic is this high under the extreme-value null of mu and beta fitted on the
    unrelated pairs' values of it."""
    x = max(-30.0, (z - mu) / beta)
    if x > 30.0:            # 1 - exp(-e^-x) is e^-x to double precision
        return x - math.log(n)
    return -math.log(n * -math.expm1(-math.exp(-x)))
