// The program behind korvane, korvane_omp and korvane_mpi: start-up (options,
// KORVANEDIR, settings) and the dispatch to one run mode. Its entry point decides how
// the work of the scan and of the benchmark runs is shared out.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/random.h"
#include "eval/benchmark_set.h"
#include "eval/evaluate.h"
#include "refdata/reference_data.h"
#include "run/run_context.h"

struct WorkSharing {
    // The library scan of queries against templates into outdir, in an order drawn from
    // random; returns the exit status.
    std::function<int(const std::vector<std::string>& templates, const std::vector<std::string>& queries,
                      const std::string& outdir, const RunContext& run, Random& random)>
        scan;
    // Runs body (the weight-set evaluation or the training on set) with the aligner of the
    // set's pairs. Helper processes of a cluster job never run body: they align their
    // share of the pairs of every evaluation until it is done.
    std::function<void(const BenchmarkSet& set, const EnergyTables& energies,
                       const std::function<void(const PairAligner&)>& body)>
        benchmark;
    // Runs a run mode meant for one process (the pairwise run) and returns its exit
    // status; in a cluster job only the leader runs it.
    std::function<int(const std::function<int()>& run_mode)> single;
};

// All the work done by this process (and its OpenMP threads).
WorkSharing this_process_alone();

// The whole program; returns the exit status.
int korvane_main(int argc, char** argv, const WorkSharing& sharing);
