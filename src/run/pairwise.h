// The pairwise run: one query against a list of templates, score lines to one stream.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "run/run_context.h"

// "N templates not found" on standard error when N > 0: the summary that ends a run
// in which some template names had no file.
void report_missing_templates(long missing);

// Writes one score line per template to out; each template is read when its turn comes.
// False when the query, or every template, could not be found: the run has failed.
bool align_pairwise(const std::vector<std::string>& templates, const std::string& query,
                    FILE* out, const RunContext& run);
