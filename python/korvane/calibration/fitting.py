"""Fitting the models on labelled pairs, and the out-of-sample figures of family-wise
cross-validation."""

import math
import sys

from korvane.calibration.forms import DOMAIN_TERMS, EVIDENCE_SLOPE, FEATURES, TM_TERMS, Model
from korvane.calibration.stats import logistic_fit, least_squares, neg_ln_evalue, sigmoid, tail_fit

MIN_TM_PAIRS = 10      # labelled pairs with a TM-score that the fit of the expected TM-score needs


def fit_model(train, features, full=True, weigh=None, unrelated=None, evidence=None, leave_ambiguous=False):
    """weigh: None, or the weight of a pair of the fold logit's fit (normalised here to
    a mean of 1); unrelated: None, or {query: its unrelated templates in the whole library}
    when train holds only the pairs a prefilter kept. evidence: None, or a statistic of
    FEATURES (such as "Z"): the fold logit is then EVIDENCE_SLOPE * -ln E of that statistic
    (E under its null fitted on the unrelated pairs, step 10's form) plus the features,
    whose coefficients alone are fitted. leave_ambiguous: the ambiguous
    pairs (ambiguous_pair) are left out of the fold logit's fit and its null."""
    model = Model(features)
    fold_train = [h for h in train if not h.ambiguous] if leave_ambiguous else train
    weights = None
    if weigh is not None:
        weights = [weigh(h) for h in fold_train]
        weights = [w * len(weights) / sum(weights) for w in weights]
    total = sum(unrelated[q] for q in {h.q for h in train}) if unrelated else None
    offsets = None
    if evidence:
        stat = FEATURES[evidence]
        model.evidence = evidence
        model.evidence_null = mu, beta = tail_fit([stat(h) for h in fold_train if h.unrelated], total=total)
        offsets = [EVIDENCE_SLOPE * neg_ln_evalue(stat(h), mu, beta, h.nlib) for h in fold_train]
    model.fold = logistic_fit([[FEATURES[f](h) for f in features] for h in fold_train],
                              [int(h.right) for h in fold_train], weights, offsets)
    model.null_mu, model.null_beta = tail_fit([model.fold_logit(h) for h in fold_train if h.unrelated], total=total)
    if full:
        model.dom = logistic_fit([[f(h) for _, f in DOMAIN_TERMS] for h in train], [int(h.dom_right) for h in train])
        # The terms of m with this model's p (the hits keep the p they were given).
        # m and sd: the pairs with a TM-score (a classified library's table may be a sample)
        scored = [h for h in train if h.tmq is not None]
        if len(scored) < MIN_TM_PAIRS:
            sys.exit("fit-confidence: too few labelled pairs with a TM-score to fit the expected TM-score: %d "
                     "(at least %d)" % (len(scored), MIN_TM_PAIRS))
        terms = []
        for h in scored:
            p = sigmoid(model.fold_logit(h))
            terms.append([p if name == "prob" else f(h) for name, f in TM_TERMS])
        model.tm = least_squares(terms, [h.tmq for h in scored])
        residual = [math.sqrt(math.pi / 2) * abs(h.tmq - (model.tm[0] + sum(c * x for c, x in zip(model.tm[1:], t))))
                    for h, t in zip(scored, terms)]
        model.tmsd = least_squares(terms, residual)
    return model


def set_evalues(numbers, evalues):
    """Each hit's E-value of the (hit, row) pairs Model.apply gathered, by korvane's code."""
    for (h, _), e in zip(evalues, numbers.evalues([row for _, row in evalues])):
        h.E = e


def cross_validate(hits, folds, features, n_lib, numbers, full=True, extra=(), weigh=None, unrelated=None,
                   **form):
    """Out-of-sample figures: every hit of the queries of a fold gets the model fitted on
    the pairs of the other folds (also the hits of the extra query sets, by their query);
    n_lib templates in the library; form: fit_model's evidence and leave_ambiguous."""
    evalues = []
    for f in folds:
        test = set(f)
        train = [h for q, hs in hits.items() if q not in test for h in hs]
        model = fit_model(train, features, full, weigh, unrelated, **form)
        for hs_of in (hits,) + tuple(extra):
            for q in f:
                for h in hs_of.get(q, []):
                    model.apply(h, n_lib, evalues)
    set_evalues(numbers, evalues)
