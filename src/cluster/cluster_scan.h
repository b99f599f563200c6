// The library scan over the ranks of a cluster job.
#pragma once

#include <string>
#include <vector>

#include "cluster/ranks.h"
#include "common/random.h"
#include "run/run_context.h"

// The leader plans the scan (as align_scanlist does), claims each query and hands it to
// the next rank that asks, its own worker thread included; the helpers send back the
// files of their queries, which the leader writes. When the queries are fewer than four
// per rank, each is cut into blocks of templates instead, and the leader gathers the
// blocks' score lines and hits and makes the query's files. Every file is byte for byte
// the serial program's. Returns the exit status (helpers: 0). random: the leader's, which
// orders the queries.
int cluster_scan(const Ranks& ranks, const std::vector<std::string>& templates,
                 const std::vector<std::string>& queries, const std::string& outdir, const RunContext& run,
                 Random& random);
