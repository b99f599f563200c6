// The hit table of a query, shared by the scan and the pairwise run: the hits ranked with
// their confidence, written whole or not at all, and the summary for a terminal.
#pragma once

#include <string>
#include <vector>

#include "common/protein.h"
#include "rank/hits.h"
#include "run/run_context.h"

// The score of the alignment of query with tpl under the run's scoring model.
double alignment_score(const Proinp& query, const Proinp& tpl, const ScoringModel& model);

// Ranks the hits of query and assigns their confidence (the reversed query aligned
// through align_null), then writes the hit table to path through write_atomically.
// Returns the ranked hits; error is "" or the reason the table could not be written.
std::vector<Hit> write_hit_table_file(const std::string& path, const Proinp& query, std::vector<Hit> hits,
                                      const NullAligner& align_null, const RunContext& run, std::string& error);

// The summary of the best hits on standard error, when the run shows one.
void show_hit_summary(const Proinp& query, const std::vector<Hit>& ranked, const RunContext& run);
