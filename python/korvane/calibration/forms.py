"""The forms of the fold logit: the candidate features, the chosen ones, the terms of the
parameter file, and the Model that holds every fitted coefficient of the runtime
algorithm."""

import math

from korvane.calibration.stats import neg_ln_evalue, sigmoid

TMSD_MIN = 0.02

# The slope of the fold logit on -ln E of the evidence forms: the log-odds of a right hit
# rise by one for each factor e by which the expected number of unrelated templates this
# high falls (Bayes' rule with a null of exponential tail); fixed, not fitted.
EVIDENCE_SLOPE = 1.0


# Candidate features of the fold logit: name -> function of a hit.
FEATURES = {
    "Z": lambda h: h.z,
    "Z*qcov": lambda h: h.z * h.qcov,
    "qcov": lambda h: h.qcov,
    "idq": lambda h: h.idq,
    "S/sqrt(Lq*Lt)": lambda h: h.S / math.sqrt(h.Lq * h.Lt),
    "ln(S/N)": lambda h: math.log(max(h.S, 1.0) / max(h.N, 1.0)),
    "ln Lq": lambda h: math.log(h.Lq),
    "ln Lt": lambda h: math.log(h.Lt),
    "tcov": lambda h: h.tcov,
    "sqrt(Z*qcov)": lambda h: math.sqrt(max(0.0, h.z * h.qcov)),
    "ln(1+Z*qcov)": lambda h: math.log1p(max(0.0, h.z * h.qcov)),
    "pairs/Lq": lambda h: h.pairs / h.Lq,
    "min(1,Lt/Lq)": lambda h: min(1.0, h.Lt / h.Lq),
    "S/Lt": lambda h: h.S / h.Lt,
    "S/Lq": lambda h: h.S / h.Lq,
    "gap openings/pairs": lambda h: h.openings / max(1, h.pairs),
    "gap openings/Lq": lambda h: h.openings / h.Lq,
    "null spread": lambda h: h.null_spread,
    "min(qcov,tcov)": lambda h: min(h.qcov, h.tcov),
    "Z*min(qcov,tcov)": lambda h: h.z * min(h.qcov, h.tcov),
    "sqrt(Z*min(qcov,tcov))": lambda h: math.sqrt(max(0.0, h.z * min(h.qcov, h.tcov))),
    "sqrt(qcov*tcov)": lambda h: math.sqrt(h.qcov * h.tcov),
    "Z*sqrt(qcov*tcov)": lambda h: h.z * math.sqrt(h.qcov * h.tcov),
    "sqrt(Z*sqrt(qcov*tcov))": lambda h: math.sqrt(max(0.0, h.z * math.sqrt(h.qcov * h.tcov))),
    "ln min(Lq,Lt)": lambda h: math.log(min(h.Lq, h.Lt)),
}
CANDIDATES = [["Z"], ["S/sqrt(Lq*Lt)"], ["ln(S/N)"], ["Z", "qcov"], ["Z", "qcov", "idq"],
              ["Z*qcov", "qcov"], ["Z*qcov", "idq"], ["Z*qcov", "qcov", "idq"],
              ["Z", "qcov", "idq", "ln Lq", "ln Lt"], ["Z", "S/sqrt(Lq*Lt)", "qcov", "tcov", "idq"],
              ["Z*qcov", "qcov", "min(1,Lt/Lq)"], ["Z*qcov", "qcov", "pairs/Lq"],
              ["Z*qcov", "qcov", "sqrt(Z*qcov)"], ["Z*qcov", "qcov", "ln(1+Z*qcov)"],
              ["Z*qcov", "qcov", "sqrt(Z*qcov)", "S/Lt"], ["Z*qcov", "qcov", "sqrt(Z*qcov)", "S/Lq"],
              ["Z*qcov", "qcov", "sqrt(Z*qcov)", "gap openings/pairs"],
              ["Z*qcov", "qcov", "sqrt(Z*qcov)", "gap openings/Lq"], ["Z*qcov", "qcov", "sqrt(Z*qcov)", "null spread"],
              # coverage of both sequences, not only of the query
              ["Z*qcov", "qcov", "sqrt(Z*qcov)", "tcov"], ["Z*qcov", "qcov", "sqrt(Z*qcov)", "min(qcov,tcov)"],
              ["Z*min(qcov,tcov)", "min(qcov,tcov)", "sqrt(Z*min(qcov,tcov))"],
              ["Z*sqrt(qcov*tcov)", "sqrt(qcov*tcov)", "sqrt(Z*sqrt(qcov*tcov))"],
              ["Z*qcov", "qcov", "sqrt(Z*sqrt(qcov*tcov))"], ["Z*qcov", "sqrt(qcov*tcov)", "sqrt(Z*qcov)"],
              ["Z*qcov", "qcov", "sqrt(Z*qcov)", "idq"], ["Z*qcov", "qcov", "sqrt(Z*qcov)", "ln min(Lq,Lt)"]]
CHOSEN = ["Z*qcov", "qcov", "sqrt(Z*qcov)"]
FAMILY_WEIGHT_POWERS = (0.5, 1.0)
FORMAT2_CHOSEN = ["Z*qcov", "qcov"]
# The fold logit's coefficients in the parameter file, and the feature each multiplies.
FOLD_TERMS = [("b_z", "Z"), ("b_zcov", "Z*qcov"), ("b_cov", "qcov"), ("b_idq", "idq")]
FORMAT3_TERM = ("b_sqzcov", "sqrt(Z*qcov)")
DOMAIN_TERMS = [("dom_ztcov", lambda h: h.z * h.tcov), ("dom_tcov", lambda h: h.tcov), ("dom_idq", lambda h: h.idq),
                ("dom_idt", lambda h: h.idt), ("dom_sqztcov", lambda h: math.sqrt(max(0.0, h.z * h.tcov)))]
TM_TERMS = [("prob", lambda h: h.p), ("cov", lambda h: h.qcov), ("idq", lambda h: h.idq)]


class Model:
    """Every fitted coefficient of the runtime algorithm (steps 8-12)."""

    def __init__(self, features):
        self.features = features
        self.fold = self.dom = self.tm = self.tmsd = None
        self.null_mu, self.null_beta = 0.0, 1.0
        self.evidence = None    # an evidence form's statistic and the (mu, beta) of its null
        self.evidence_null = None

    def fold_logit(self, h):
        logit = self.fold[0] + sum(c * FEATURES[f](h) for c, f in zip(self.fold[1:], self.features))
        if self.evidence:
            mu, beta = self.evidence_null
            logit += EVIDENCE_SLOPE * neg_ln_evalue(FEATURES[self.evidence](h), mu, beta, h.nlib)
        return logit

    def apply(self, h, n, evalues):
        """Sets the hit's figures; its E-value is asked of korvane: (h, logit, null, n)
        appended to evalues, for set_evalues."""
        h.L = self.fold_logit(h)
        h.p = sigmoid(h.L)
        evalues.append((h, (h.L, self.null_mu, self.null_beta, n)))
        if self.dom:
            h.tp = sigmoid(self.dom[0] + sum(c * f(h) for c, (_, f) in zip(self.dom[1:], DOMAIN_TERMS)))
            h.m = min(1.0, max(0.0, self.tm[0] + sum(c * f(h) for c, (_, f) in zip(self.tm[1:], TM_TERMS))))
            h.sd = max(TMSD_MIN, self.tmsd[0] + sum(c * f(h) for c, (_, f) in zip(self.tmsd[1:], TM_TERMS)))


# Forms of the fold logit that --methods judges against the targets of the probability and
# --transfer compares across libraries: (label, features, fit_model's options). The
# evidence forms fit only the constant (the prior odds of a right template, one per
# library: the expected number of right templates, which does not grow with the library
# as the unrelated ones that E counts do) and the coverage terms.
EVIDENCE_FEATURES = ["qcov", "tcov"]
TARGET_FORMS = [
    ("shipped: " + ", ".join(CHOSEN), CHOSEN, {}),
    ("shipped, ambiguous pairs left out", CHOSEN, {"leave_ambiguous": True}),
    ("-ln E(Z) slope 1, qcov, tcov", EVIDENCE_FEATURES, {"evidence": "Z"}),
    ("-ln E(Z) slope 1, qcov, tcov, ambiguous left out", EVIDENCE_FEATURES,
     {"evidence": "Z", "leave_ambiguous": True}),
    ("-ln E(Z*qcov) slope 1, tcov, ambiguous left out", ["tcov"], {"evidence": "Z*qcov", "leave_ambiguous": True}),
    ("-ln E(Z*min(qcov,tcov)) slope 1, min(qcov,tcov), ambiguous left out", ["min(qcov,tcov)"],
     {"evidence": "Z*min(qcov,tcov)", "leave_ambiguous": True}),
]
TRANSFER_FORMS = TARGET_FORMS + [
    ("format 2: " + ", ".join(FORMAT2_CHOSEN), FORMAT2_CHOSEN, {}),
    ("both coverages", ["Z*sqrt(qcov*tcov)", "sqrt(qcov*tcov)", "sqrt(Z*sqrt(qcov*tcov))"], {}),
    ("Z alone", ["Z"], {})]
PROBE_Z = (7.0, 10.0, 15.0, 22.0)     # Z-scores at which --methods prints each form's probability
PROBE_COVERAGE = 0.9
