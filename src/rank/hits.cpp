/*
 * Turns alignments of a query against templates into ranked hits with calibrated figures. Hits are
 * sorted by raw score, lowest first. The first top_n are realigned against the reversed query to
 * measure a null score, and the rest get a null scaled from the median of those. Each hit then
 * gets a Z-score, a fold logit and probability, an E-value and, when the calibration has them,
 * template-normalised quality figures. A non-finite figure stops the program, and the list is
 * finally reordered by fold logit; probe_hits runs the same calculations on extreme hits so
 * unusable parameters are caught beforehand.
 */
#include "rank/hits.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/diagnostics.h"

namespace {

// Euler's constant and pi / sqrt(6): the mean and spread of a standard Gumbel variable.
const double euler_gamma = 0.5772156649015329;
const double gumbel_scale = 1.2825498301618641;

void reverse_rows(ResidueRow* rows, int count) {
    for (int k = 0; k < count; k++) std::reverse(rows[k].begin(), rows[k].end());
}

// Sorts its own copy; an even count averages the two middle values ({1, 2, 3, 4} gives 2.5). It
// needs at least one value, which assign_confidence checks first.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// Geometric mean of the two lengths, the unit in which null scores are compared: lengths 100 and
// 400 give 200.
double length_scale(int query_length, int tpl_length) {
    return std::sqrt(static_cast<double>(query_length) * static_cast<double>(tpl_length));
}

// The expected number of unrelated templates of a library of n whose statistic x is this
// high, under an extreme-value null of location mu and scale beta (expm1 keeps tiny values).
double extreme_value_evalue(double x, double mu, double beta, size_t n) {
    // n times the Gumbel upper tail 1 - exp(-exp(-(x - mu) / beta)). At x = mu the tail is 1 -
    // 1/e, about 0.63, so the E-value is about 0.63 n.
    return static_cast<double>(n) * -std::expm1(-std::exp(-(x - mu) / beta));
}

// Format 2 on: the null of the fold logit as fitted; format 1: the Z-score under a null of
// mean 0 and spread 1.
double evalue_of(const Hit& hit, size_t n, const ConfidenceParams& params) {
    if (params.format >= 2) return extreme_value_evalue(hit.fold_logit, params.null_mu, params.null_beta, n);
    // Location -euler_gamma / gumbel_scale and scale 1 / gumbel_scale give a Gumbel of mean 0 and
    // spread 1, so Z is read as such a variable.
    return extreme_value_evalue(hit.z, -euler_gamma / gumbel_scale, 1.0 / gumbel_scale, n);
}

// A log-odds that is not a finite number has lost what it stood for: it gives no
// probability (NaN), which the check of every hit's figures refuses.
double logistic(double x) { return std::isfinite(x) ? 1.0 / (1.0 + std::exp(-x)) : NAN; }

// Query residues from the first to the last of the local path / query length.
double query_coverage(const LocalPath& path, int query_length) {
    // A path with no query residue, or an empty query, covers nothing.
    if (path.qfirst < 0 || query_length <= 0) return 0.0;
    return (path.qlast - path.qfirst + 1) / static_cast<double>(query_length);
}

double template_coverage(const LocalPath& path, int tpl_length) {
    if (path.tfirst < 0 || tpl_length <= 0) return 0.0;
    return (path.tlast - path.tfirst + 1) / static_cast<double>(tpl_length);
}

double per_residue(int count, int length) { return length > 0 ? count / static_cast<double>(length) : 0.0; }

double fold_logit_of(const Hit& hit, int query_length, const ConfidenceParams& params) {
    const double cov = query_coverage(hit.path, query_length);
    const double zcov = hit.z * cov;
    // The square-root term clamps zcov at 0, so a negative Z-score adds nothing instead of NaN.
    return params.b0 + params.b_z * hit.z + params.b_zcov * zcov + params.b_cov * cov +
           params.b_idq * per_residue(hit.path.identical, query_length) +
           params.b_sqzcov * std::sqrt(std::max(0.0, zcov));
}

// The template-normalised probability, the expected TM-score and its spread.
void assign_quality(Hit& hit, int query_length, const ConfidenceParams& params) {
    hit.has_quality = true;
    const double tcov = template_coverage(hit.path, hit.tpl_length);
    const double ztcov = hit.z * tcov;
    hit.tpl_probability = logistic(params.dom_b0 + params.dom_ztcov * ztcov + params.dom_tcov * tcov +
                                   params.dom_idq * per_residue(hit.path.identical, query_length) +
                                   params.dom_idt * per_residue(hit.path.identical, hit.tpl_length) +
                                   params.dom_sqztcov * std::sqrt(std::max(0.0, ztcov)));
    const double cov = query_coverage(hit.path, query_length);
    const double idq = per_residue(hit.path.identical, query_length);
    // This reads hit.probability, so assign_figures must set that first. The result is clamped to
    // 0..1, and the spread is held at tmsd_min or more.
    const double tm = params.tm_b0 + params.tm_prob * hit.probability + params.tm_cov * cov + params.tm_idq * idq;
    // NaN (terms of opposite infinite values) passes through the clamps, to be refused.
    hit.expected_tm = std::isnan(tm) ? tm : std::min(1.0, std::max(0.0, tm));
    const double sd =
        params.tmsd_b0 + params.tmsd_prob * hit.probability + params.tmsd_cov * cov + params.tmsd_idq * idq;
    hit.tm_spread = std::isnan(sd) ? sd : std::max(params.tmsd_min, sd);
}

// The figures of a hit whose Z-score is known, in a library of n templates.
void assign_figures(Hit& hit, int query_length, size_t n, const ConfidenceParams& params) {
    // Order matters: the format 2 E-value reads fold_logit, and the quality figures read
    // probability.
    hit.fold_logit = fold_logit_of(hit, query_length, params);
    hit.probability = logistic(hit.fold_logit);
    hit.evalue = evalue_of(hit, n, params);
    if (params.has_quality) assign_quality(hit, query_length, params);
}

// Hits at the edges of what a search gives: Z-scores far beyond any seen, none and all
// of both proteins covered, none and all of the pairs identical.
std::vector<Hit> probe_hits(const ConfidenceParams& params) {
    const int length = 100;
    std::vector<Hit> hits;
    // 3 Z-scores by 2 coverages by 2 identity settings give 12 probes, with query and template
    // both 100 residues and a library of one. An uncovered probe keeps its path as constructed, so
    // its identity setting changes nothing.
    for (const double z : {-1e4, 0.0, 1e4})
        for (const int covered : {0, length})
            for (const bool identical : {false, true}) {
                Hit hit;
                hit.tpl_length = length;
                hit.z = z;
                if (covered > 0) {
                    hit.path.qfirst = hit.path.tfirst = 0;
                    hit.path.qlast = hit.path.tlast = covered - 1;
                    hit.path.pairs = covered;
                    hit.path.identical = identical ? covered : 0;
                }
                assign_figures(hit, length, 1, params);
                hits.push_back(hit);
            }
    return hits;
}

}  // namespace

LocalPath local_path(const Alignment& aln) {
    LocalPath path;
    // With no aligned query span or a missing protein, the path is returned as constructed.
    if (aln.qend < aln.qstart || !aln.query || !aln.tpl) return path;
    path.qfirst = aln.qstart;
    path.qlast = aln.qend;
    size_t c = 0;
    while (c < aln.qpos.size() && aln.qpos[c] != aln.qstart) c++;
    // Scans from the column of the first query residue of the local alignment; earlier columns lie
    // outside the path.
    for (; c < aln.qpos.size(); c++) {
        const int q = aln.qpos[c], t = aln.tpos[c];
        if (t >= 0) {
            // Template ends are the first and last template residues met in the span, even where
            // they face query gaps.
            if (path.tfirst < 0) path.tfirst = t;
            path.tlast = t;
        }
        if (q >= 0 && t >= 0) {
            path.pairs++;
            path.identical += aln.query->seq[static_cast<size_t>(q)] == aln.tpl->seq[static_cast<size_t>(t)];
        }
        // Ends at the column of the last query residue, so template residues after it are left
        // out.
        if (q == aln.qend) break;
    }
    return path;
}

// source is kept so the null aligner can later realign the reversed query against this same
// template.
Hit hit_of(const Alignment& aln, size_t source) {
    Hit hit;
    hit.source = source;
    hit.tpl_name = aln.tpl->name;
    hit.tpl_length = aln.tpl->nres;
    hit.score = aln.score;
    hit.path = local_path(aln);
    return hit;
}

void rank_hits(std::vector<Hit>& hits) {
    // Lowest score first, as the Z-score takes -score; the stable sort keeps search order for
    // ties.
    std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.score < b.score; });
}

void order_by_confidence(std::vector<Hit>& hits) {
    std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
        // Highest fold logit first, ties by score as in rank_hits; hits are checked finite before
        // this, so no NaN reaches the comparison.
        if (a.fold_logit != b.fold_logit) return a.fold_logit > b.fold_logit;
        return a.score < b.score;
    });
}

Proinp reversed_query(const Proinp& query) {
    Proinp reversed = query;
    std::reverse(reversed.seq.begin(), reversed.seq.end());
    std::reverse(reversed.ss_pred.begin(), reversed.ss_pred.end());
    // Each row is reversed on its own (3 each of conf_pred and feat_pred, 20 each of pssm and
    // prof), so every column stays with its residue.
    reverse_rows(reversed.conf_pred, 3);
    reverse_rows(reversed.pssm, 20);
    reverse_rows(reversed.prof, 20);
    reverse_rows(reversed.feat_pred, 3);
    return reversed;
}

size_t measured_null_count(size_t hits, const ConfidenceParams& params) {
    return std::min(hits, static_cast<size_t>(params.top_n));
}

void assign_confidence(std::vector<Hit>& ranked, int query_length,
                       const std::vector<double>& null_alignment_scores, const ConfidenceParams& params,
                       size_t searched) {
    // The E-value library is never smaller than the hit list, even when searched is 0.
    const size_t database = std::max(searched, ranked.size());
    const size_t measured = std::min(null_alignment_scores.size(), ranked.size());
    std::vector<double> ratios;
    for (size_t r = 0; r < measured; r++) {
        Hit& hit = ranked[r];
        // Null alignment scores flip sign like hit scores, so both measure strength in the same
        // direction.
        hit.null_score = -null_alignment_scores[r];
        hit.null_measured = true;
        ratios.push_back(hit.null_score / length_scale(query_length, hit.tpl_length));
    }
    // Unmeasured hits get the median ratio times their own length scale: a median of 0.5 with
    // lengths 100 and 400 gives a null of 100. With nothing measured, k is 0 and all nulls are 0.
    const double k = ratios.empty() ? 0.0 : median(ratios);
    for (size_t r = measured; r < ranked.size(); r++)
        ranked[r].null_score = k * length_scale(query_length, ranked[r].tpl_length);
    for (Hit& hit : ranked) {
        // Strength above the null in units of the null's square root, floored at z_floor: score
        // -300 and null 100 give (300 - 100) / 10 = 20 when z_floor is at most 100.
        hit.z = (-hit.score - hit.null_score) / std::sqrt(std::max(hit.null_score, params.z_floor));
        assign_figures(hit, query_length, database, params);
    }
}

const char* nonfinite_figure(const Hit& hit) {
    // Names the first non-finite figure in a fixed order; quality figures count only for hits that
    // have them.
    if (!std::isfinite(hit.null_score)) return "a null score";
    if (!std::isfinite(hit.z)) return "a Z-score";
    if (!std::isfinite(hit.probability)) return "a probability";
    if (!std::isfinite(hit.evalue)) return "an E-value";
    if (!hit.has_quality) return nullptr;
    if (!std::isfinite(hit.tpl_probability)) return "a tprob";
    if (!std::isfinite(hit.expected_tm)) return "an expected TM-score";
    if (!std::isfinite(hit.tm_spread)) return "a tmsd";
    return nullptr;
}

void stop_on_unusable_confidence(const ConfidenceParams& params) {
    const std::string unusable = unusable_confidence(params);
    if (!unusable.empty()) fatal_error("confidence parameters %s give %s", params.path.c_str(), unusable.c_str());
}

std::string unusable_confidence(const ConfidenceParams& params) {
    // Runs the extreme probes through the real calculations. The first non-finite figure becomes
    // the message, with the probe's Z-score; otherwise the result is the empty string.
    for (const Hit& hit : probe_hits(params))
        if (const char* figure = nonfinite_figure(hit)) {
            char z[32];
            snprintf(z, sizeof z, "%g", hit.z);
            return std::string(figure) + " that is not a finite number to a hit of Z-score " + z;
        }
    return "";
}

std::vector<Hit> ranked_with_confidence(std::vector<Hit> hits, const Proinp& query,
                                        const NullAligner& align_null, const ConfidenceParams& params,
                                        size_t searched) {
    // Nulls go to the best-scoring hits, and assign_confidence pairs null_scores with hits by
    // index, so this order must hold until then.
    rank_hits(hits);
    const size_t measured = measured_null_count(hits.size(), params);
    std::vector<double> null_scores;
    if (measured > 0) {
        // The reversed query is built once, and only when some null is to be measured.
        const Proinp reversed = reversed_query(query);
        for (size_t r = 0; r < measured; r++) null_scores.push_back(align_null(reversed, hits[r].source));
    }
    assign_confidence(hits, query.nres, null_scores, params, searched);
    for (const Hit& hit : hits)
        if (const char* figure = nonfinite_figure(hit))
            fatal_error("confidence parameters %s give template %s %s that is not a finite number",
                        params.path.c_str(), hit.tpl_name.c_str(), figure);
    order_by_confidence(hits);
    return hits;
}

bool confident(const Hit& hit, const ConfidenceParams& params) {
    // Compares at full precision, so a hit shown as 50.0% can still fall short of a 0.5 threshold;
    // a NaN probability is never confident.
    return hit.probability >= params.confident;
}
