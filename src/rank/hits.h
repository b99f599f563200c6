// The hits of one query against a library, most probable first, with the confidence of
// each: the probability that the template has the query's fold, the probability that the
// query holds the template's fold (a domain-level match), the expected TM-score of a
// model built on the template and the E-value.
//
// The null model is the query itself read backwards (every per-residue row reversed):
// it keeps the query's length, composition and secondary-structure content but not its
// order. The reversed query is aligned with the templates of the top_n best hits; for the
// other hits its score is estimated from those as k * sqrt(query length * template
// length), k the median of the measured ratios. Z = (S - N) / sqrt(max(N, z_floor)) with
// S and N the negated scores of the hit and of the null; logistic models fitted on the
// bundled library's structure-based truth (tools/fit-confidence) turn Z, the coverage of
// query and template and the identical pairs into the probabilities; a linear model gives
// the expected TM-score. The hits are then ordered by the probability (at full
// precision), equal ones by score, equal scores in library order. No random
// numbers: every build and thread count gives the same figures.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "align/alignment.h"
#include "common/protein.h"
#include "refdata/confidence_params.h"

// The local path of an alignment (the columns from the one holding query residue qstart
// to the one holding qend) in residue numbers.
struct LocalPath {
    int pairs = 0;                // columns pairing two residues
    int identical = 0;            // of those, pairs of residues of the same type
    int qfirst = -1, qlast = -1;  // query residues, 0-based; -1 when the path is empty
    int tfirst = -1, tlast = -1;  // first and last template residue paired or inside; -1 for none
};

struct Hit {
    size_t source = 0;       // the template's position in the caller's template list
    std::string tpl_name;
    int tpl_length = 0;
    double score = 0.0;      // alignment score, <= 0, lower is better
    LocalPath path;
    // Filled by assign_confidence:
    double null_score = 0.0;     // N: negated score of the reversed query, measured or estimated
    bool null_measured = false;
    double z = 0.0;
    double fold_logit = 0.0;     // log-odds of the probability
    double probability = 0.0;    // 0..1: the template has the query's fold
    double evalue = 0.0;
    // From a format 2 calibration on:
    bool has_quality = false;
    double tpl_probability = 0.0;  // 0..1: the query holds the template's fold
    double expected_tm = 0.0;      // expected TM-score of a model (normalised by the query)
    double tm_spread = 0.0;        // its standard deviation
};

LocalPath local_path(const Alignment& aln);

// The hit of an alignment; source says where its template is in the caller's list.
Hit hit_of(const Alignment& aln, size_t source);

// Orders hits by score, best (lowest) first; equal scores keep their order. This order
// chooses the hits whose null score is measured.
void rank_hits(std::vector<Hit>& hits);

// The order of the hit table: probability at full precision (its log-odds, which does not
// saturate), highest first, then score, best first; equal ones keep their order.
void order_by_confidence(std::vector<Hit>& hits);

// The query with every per-residue row of its sequence and predictions reversed.
Proinp reversed_query(const Proinp& query);

// How many of the best hits get a measured null score: min(top_n, number of hits).
size_t measured_null_count(size_t hits, const ConfidenceParams& params);

// Fills the confidence fields of ranked hits (best score first) of a query of query_length
// residues, leaving their order; null_alignment_scores holds the alignment scores (<= 0) of the reversed query
// with the templates of the first measured_null_count hits, in rank order. The E-values
// count searched templates: those the query could have been aligned with, which are more
// than the hits when a prefilter passed some over (0: as many as the hits).
void assign_confidence(std::vector<Hit>& ranked, int query_length,
                       const std::vector<double>& null_alignment_scores, const ConfidenceParams& params,
                       size_t searched = 0);

// The first of the figures of a hit with its confidence that is not a finite number ("a
// probability", "an E-value", ...); nullptr when every one is.
const char* nonfinite_figure(const Hit& hit);

// What keeps parameters, each valid alone, from giving every hit finite figures: the
// figure and the hit ("a probability that is not a finite number to a hit of Z-score
// 10000"), tried on hits at the edges of what a search gives; "" when they do.
std::string unusable_confidence(const ConfidenceParams& params);
// Stops the program, naming the parameter file, when unusable_confidence finds a fault.
void stop_on_unusable_confidence(const ConfidenceParams& params);

// Aligns the reversed query with the template of the hit from position source of the
// caller's list and returns the alignment score.
using NullAligner = std::function<double(const Proinp& reversed, size_t source)>;

// Ranks the hits of query by score, assigns their confidence, measuring the null scores
// of the best hits through align_null, and orders them by confidence. A figure that is not
// a finite number stops the program with a message naming the parameter file.
std::vector<Hit> ranked_with_confidence(std::vector<Hit> hits, const Proinp& query,
                                        const NullAligner& align_null, const ConfidenceParams& params,
                                        size_t searched = 0);

// A hit counts as confident from the threshold of the parameters on.
bool confident(const Hit& hit, const ConfidenceParams& params);
