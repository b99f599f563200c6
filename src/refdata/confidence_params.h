// The calibration of the confidence of a hit (data/confidence.params, fitted by
// tools/fit-confidence): how many top hits get a measured null alignment, the floor under
// the null score, and the linear models that turn the features of a hit into the
// probability of the query's fold, the probability of the template's fold (a
// domain-level match), the expected TM-score of a model and its spread, and the null
// distribution behind the E-value.
#pragma once

#include <string>

struct ConfidenceParams {
    int format = 1;           // 1: probability from Z alone, E-value from Z; 2, 3: all fields below
    int top_n = 10;           // hits whose null score is measured, best score first
    double z_floor = 25.0;    // floor of the null score under the square root of the Z-score
    // Probability of the query's fold: 1 / (1 + exp(-fold_logit)),
    // fold_logit = b0 + b_z Z + b_zcov Z qcov + b_cov qcov + b_idq identical / qlen
    //              + b_sqzcov sqrt(max(0, Z qcov)).
    // The square root (format 3 on; 0 before) bends the logit: a hit of moderate Z gains
    // on one of the same logit by a straight line, one of very high Z gains less.
    double b0 = 0.0;
    double b_z = 0.0;
    double b_zcov = 0.0;
    double b_cov = 0.0;
    double b_idq = 0.0;
    double b_sqzcov = 0.0;
    double confident = 0.9;   // a hit is confident from this probability (0..1) on
    // From format 2 on: the template-normalised probability (the template's fold is found
    // in the query), from dom_b0 + dom_ztcov Z tcov + dom_tcov tcov + dom_idq identical /
    // qlen + dom_idt identical / tlen + dom_sqztcov sqrt(max(0, Z tcov)) (the last term
    // from format 3 on, bent as the fold logit is);
    bool has_quality = false;
    double dom_b0 = 0.0, dom_ztcov = 0.0, dom_tcov = 0.0, dom_idq = 0.0, dom_idt = 0.0, dom_sqztcov = 0.0;
    // the expected TM-score of a model from the template (normalised by the query),
    // clamped to 0..1: tm_b0 + tm_prob p + tm_cov qcov + tm_idq identical / qlen, and its
    // spread (one standard deviation, at least tmsd_min) from the same terms;
    double tm_b0 = 0.0, tm_prob = 0.0, tm_cov = 0.0, tm_idq = 0.0;
    double tmsd_b0 = 0.0, tmsd_prob = 0.0, tmsd_cov = 0.0, tmsd_idq = 0.0, tmsd_min = 0.01;
    // the null distribution of the fold logit of unrelated templates (extreme-value,
    // location null_mu, scale null_beta). Format 1 has none: its E-value comes from the
    // Z-score, as the fixed null of mean 0 and spread 1.
    double null_mu = 0.0, null_beta = 1.0;
    // The file they were read from, for messages.
    std::string path;
};

// Reads a parameter file: '#' lines are comments, empty lines are skipped, every other
// line is "name value". Format 1 holds exactly format, top_n, z_floor, b0, b_z and
// confident; format 2 holds those and every other field above but b_sqzcov and
// dom_sqztcov (each exactly once); format 3 holds every field.
// Anything else stops the program with a message naming the file (and the line).
ConfidenceParams read_confidence_params(const std::string& path);
