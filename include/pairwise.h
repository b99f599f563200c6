// The pairwise run: one query against a list of templates, score lines to one stream.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "align_pair.h"

// The score line of a pair: the template's name, the alignment summary, a line end.
void write_score_line(FILE* out, const Alignment& aln);

void align_pairwise(const std::vector<std::string>& templates, const std::string& query,
                    FILE* out);
