// Library scan with per-query result files, evaluation of a benchmark pair list under
// one weight vector, and the weight-training loop.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// Output directory + base name of the query (".inp" dropped when longer than 4) + ".out".
std::string result_file(const std::string& outdir, const std::string& query);

// Returns the exit status: 1 when a query could not be read or its result not written
// (the other queries are done), 0 otherwise.
int align_scanlist(const std::vector<std::string>& templates,
                   const std::vector<std::string>& queries, const std::string& outdir);
// Loads the templates into the library; returns how many were not found. Exits with 1
// when none could be loaded.
int load_template_library(const std::vector<std::string>& templates);

void scan_query(const std::string& query, FILE* out);

// Installs w as the weights, aligns every benchmark pair, returns the total score.
double calratio0(const double* w);

void train_weights();
double train_objective(const double* x);
