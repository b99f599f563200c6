// The pairwise run: one query against a list of templates, score lines to one stream.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

void align_pairwise(const std::vector<std::string>& templates, const std::string& query,
                    FILE* out);
