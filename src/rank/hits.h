// The hits of one query against a library, best first, with the confidence of each: the
// probability that the template has the query's fold.
//
// The null model is the query itself read backwards (every per-residue row reversed):
// it keeps the query's length, composition and secondary-structure content but not its
// order. The reversed query is aligned with the templates of the top_n best hits; for the
// other hits its score is estimated from those as k * sqrt(query length * template
// length), k the median of the measured ratios. Z = (S - N) / sqrt(max(N, z_floor)) with
// S and N the negated scores of the hit and of the null; a logistic model fitted on the
// bundled library's structure-based truth (tools/fit-confidence) turns Z into the
// probability. No random numbers: every build and thread count gives the same figures.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "align/alignment.h"
#include "io/proinp.h"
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
    double probability = 0.0;    // 0..1
    double evalue = 0.0;
};

LocalPath local_path(const Alignment& aln);

// The hit of an alignment; source says where its template is in the caller's list.
Hit hit_of(const Alignment& aln, size_t source);

// Orders hits by score, best (lowest) first; equal scores keep their order.
void rank_hits(std::vector<Hit>& hits);

// The query with every per-residue row of its sequence and predictions reversed.
Proinp reversed_query(const Proinp& query);

// How many of the best hits get a measured null score: min(top_n, number of hits).
size_t measured_null_count(size_t hits, const ConfidenceParams& params);

// Fills the confidence fields of ranked hits (best first) of a query of query_length
// residues; null_alignment_scores holds the alignment scores (<= 0) of the reversed query
// with the templates of the first measured_null_count hits, in rank order.
void assign_confidence(std::vector<Hit>& ranked, int query_length,
                       const std::vector<double>& null_alignment_scores, const ConfidenceParams& params);

// Aligns the reversed query with the template of the hit from position source of the
// caller's list and returns the alignment score.
using NullAligner = std::function<double(const Proinp& reversed, size_t source)>;

// Ranks the hits of query and assigns their confidence, measuring the null scores of
// the best hits through align_null.
std::vector<Hit> ranked_with_confidence(std::vector<Hit> hits, const Proinp& query,
                                        const NullAligner& align_null, const ConfidenceParams& params);

// A hit counts as confident from the threshold of the parameters on.
bool confident(const Hit& hit, const ConfidenceParams& params);
