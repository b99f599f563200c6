// The pairwise run: one query against a list of templates, score lines to one stream.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "align/align_pair.h"

// The score line of a pair: the template's name, the alignment summary, a line end.
void write_score_line(FILE* out, const Alignment& aln);

// "N templates not found" on standard error when N > 0: the summary that ends a run
// in which some template names had no file.
void report_missing_templates(long missing);

// Writes one score line per template to out. False when the query, or every
// template, could not be found: the run has failed.
bool align_pairwise(const std::vector<std::string>& templates, const std::string& query,
                    FILE* out);
