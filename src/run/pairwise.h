// The pairwise run: one query against a list of templates, score lines to one stream and,
// on request, the hit table to a file.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "run/run_context.h"

// Writes one score line per template to out; each template is read when its turn comes.
// With a hits_path, then writes the query's hit table there (the templates of the best
// hits are read once more for their null alignments); a table that cannot be written
// stops the program. False when the query, or every template, could not be found: the
// run has failed (and no hit table is written).
bool align_pairwise(const std::vector<std::string>& templates, const std::string& query,
                    FILE* out, const std::string& hits_path, const RunContext& run);
