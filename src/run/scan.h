// The library scan: every query against every template of a library held in memory, one
// result file and one hit table per query, resumable.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "io/proinp.h"
#include "rank/hits.h"
#include "run/run_context.h"

// Output directory + base name of the query (".inp" dropped when longer than 4) + ".out".
std::string result_file(const std::string& outdir, const std::string& query);

// The query's hit table beside its result file: the same name ending in ".hits".
std::string hit_table_file(const std::string& outdir, const std::string& query);

// Returns the exit status: 1 when a query could not be read or its result not written
// (the other queries are done), 0 otherwise.
int align_scanlist(const std::vector<std::string>& templates, const std::vector<std::string>& queries,
                   const std::string& outdir, const RunContext& run);

// Loads the templates that can be found; missing counts the others. Exits with 1 when
// none could be loaded.
std::vector<Proinp> load_template_library(const std::vector<std::string>& templates,
                                          const ProinpReading& reading, int& missing);

// Writes the score lines of one query against the library to out, in library order, and
// returns the hits in the same order. split: the templates are aligned by all threads.
std::vector<Hit> scan_query(const Proinp& query, const std::vector<Proinp>& library, const RunContext& run,
                            FILE* out, bool split);
