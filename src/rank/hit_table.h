// The hit table of a query (<query>.hits) and the short summary of its best hits.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "rank/hits.h"

// One header line, then one line per hit in the given order (best first), columns
// separated by blanks and padded to fixed widths, the description last (it may hold
// blanks):
//   rank template prob evalue z score pairs ident qrange trange qlen tlen qcov
//   tprob exptm tmsd conf description
// prob, ident, qcov and tprob are percentages with one decimal; ranges are "first-last",
// 1-based, "-" when the local path holds no residue of that protein; exptm and tmsd have
// two decimals. For hits without them (a format 1 calibration) tprob, exptm and tmsd are "-".
// conf is "yes" for a confident hit (its probability at full precision at least the
// calibration's threshold), else "no"; it stands last but the description so that readers
// of the columns before it by position read them as before.
void write_hit_table(FILE* out, const std::vector<Hit>& ranked, int query_length,
                     const std::map<std::string, std::string>& descriptions, const ConfidenceParams& params);

// A few lines for a person at a terminal: how many hits are confident, then the best
// shown hits with probability, E-value, expected TM-score (when the calibration has it)
// and description; then, when there are any, up to `shown` domain-level hits (tprob
// confident, prob not) with their rank, probabilities and query range.
std::string hit_summary(const std::string& query_name, const std::vector<Hit>& ranked,
                        const ConfidenceParams& params,
                        const std::map<std::string, std::string>& descriptions, size_t shown = 3);
