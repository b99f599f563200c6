// The alignments file of a scan (<query>.aln beside the result file, with --alignments N):
// the whole alignments of the first N hits of the hit table, for programs that build on
// them (korvane-search's alignment files and models), so that nothing has to align the
// pairs again or read the text of -print 2.
//
// One header line, then one line per hit in the hit table's order, fields separated by a
// tab:
//   rank template qrange trange query_row template_row
// rank, template, qrange and trange as in the hit table (the ranges of the local path,
// 1-based "first-last", "-" for none); the rows are the whole alignment as -print 2 writes
// it (residue letters, '-' for a gap), of equal length.
#pragma once

#include <string>
#include <vector>

#include "common/protein.h"
#include "rank/hits.h"
#include "templates/template_library.h"
#include "score/scoring_model.h"

// The text of the alignments file for the first `count` of the ranked hits of query (all
// of them when there are fewer), each template aligned again with the query: the same
// alignment the scan made, as alignments are deterministic.
std::string alignment_file_text(const Proinp& query, const std::vector<Hit>& ranked, size_t count,
                                const TemplateLibrary& library, const ScoringModel& model);
