// The library scan: every query against every template of a library held in memory, one
// result file and one hit table per query, resumable, and shared with other runs on the
// same output directory through claims. The steps it takes, for runs that share the
// queries out in other ways (the cluster scan), are in run/scan_steps.h.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "common/random.h"
#include "io/proinp.h"
#include "rank/hits.h"
#include "run/run_context.h"
#include "templates/load_templates.h"

// Output directory + base name of the query (".inp" dropped when longer than 4) + ".out".
std::string result_file(const std::string& outdir, const std::string& query);

// The query's hit table beside its result file: the same name ending in ".hits".
std::string hit_table_file(const std::string& outdir, const std::string& query);

// The query's alignments file (--alignments) beside its result file: the name ending in ".aln".
std::string alignment_file(const std::string& outdir, const std::string& query);

// Returns the exit status: 1 when a query could not be read or its result not written
// (the other queries are done), 0 otherwise. random orders the queries (plan_scan).
int align_scanlist(const std::vector<std::string>& templates, const std::vector<std::string>& queries,
                   const std::string& outdir, const RunContext& run, Random& random);

// Writes the score lines of one query against the library to out, in library order, and
// returns the hits in the same order. split: the templates are aligned by all threads.
// chosen: the templates to align (1), as prefilter_choice gives them; empty for all.
std::vector<Hit> scan_query(const Proinp& query, const TemplateLibrary& library, const RunContext& run,
                            FILE* out, bool split, const std::vector<char>& chosen = {});

// The same for templates [first, last) of the library only (a part of a query's scan done
// elsewhere); the hits keep their positions in the whole library.
std::vector<Hit> scan_templates(const Proinp& query, const TemplateLibrary& library, size_t first,
                                size_t last, const RunContext& run, FILE* out, bool split,
                                const std::vector<char>& chosen = {});
