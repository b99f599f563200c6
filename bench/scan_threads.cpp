// Speed of korvane_omp's scan with 1 and 2 threads: one example query, and the four
// example queries one after another, against the bundled library loaded once, each query
// made as the scan makes it (its alignments, the null alignments of its hit table, its
// ranking and its files in memory). Wall time; "x_one_thread" is the speed-up over the
// same workload on one thread. Writing the files and starting the process are left out:
// whole-process figures are in the README.
#include <benchmark/benchmark.h>

#ifdef _OPENMP
#include <omp.h>
#endif

#include <fstream>
#include <map>

#include "refdata/confidence_params.h"
#include "refdata/reference_data.h"
#include "refdata/template_descriptions.h"
#include "run/scan.h"

namespace {

const std::string source_dir = KORVANE_SOURCE_DIR;

struct BundledRun {
    ReferenceData data;
    RunContext run;
    std::vector<Proinp> library;
    std::vector<std::string> queries;  // paths of the example queries

    BundledRun() : data(rdpredlib(source_dir + "/data/")) {
        run.model.energies = &data.energies;
        run.reading.blosum = &data.blosum;
        run.verbosity.progress = false;
        run.hits.confidence = read_confidence_params(source_dir + "/data/confidence.params");
        run.hits.descriptions = read_template_descriptions(source_dir + "/TPLlib/sources.tsv");
        std::vector<std::string> templates;
        std::ifstream list(source_dir + "/TPLlib/INPUT/list");
        for (std::string name; list >> name;) templates.push_back(source_dir + "/TPLlib/INPUT/all/" + name + ".inp");
        int missing = 0;
        library = load_template_library(templates, run.reading, missing, true);
        std::ifstream query_list(source_dir + "/examples/queries/list");
        for (std::string name; query_list >> name;) queries.push_back(source_dir + "/examples/queries/" + name + ".inp");
    }
};

const BundledRun& bundled() {
    static const BundledRun loaded;
    return loaded;
}

std::map<std::string, double>& one_thread_rates() {
    static std::map<std::string, double> rates;
    return rates;
}

// Queries per second of the workload's first `count` example queries on `threads` threads.
void scan_with_threads(benchmark::State& state, const std::string& workload, size_t count, int threads) {
    const BundledRun& b = bundled();
#ifdef _OPENMP
    omp_set_num_threads(threads);
#endif
    const bool split = threads > 1;  // as the scan decides for fewer queries than 16 per thread
    const auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (size_t q = 0; q < count; q++) {
            QueryFiles files = make_query_files(b.queries[q], b.library, b.run, split);
            benchmark::DoNotOptimize(files.result.data());
        }
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
    const double rate = static_cast<double>(state.iterations()) / took.count();
    if (threads == 1) one_thread_rates()[workload] = rate;
    else if (one_thread_rates().count(workload)) state.counters["x_one_thread"] = rate / one_thread_rates()[workload];
#ifdef _OPENMP
    omp_set_num_threads(1);
#endif
}

const int registered = [] {
    for (int threads : {1, 2}) {
        const std::string suffix = "/threads:" + std::to_string(threads);
        benchmark::RegisterBenchmark(("scan_one_query" + suffix).c_str(), [threads](benchmark::State& state) {
            scan_with_threads(state, "one query", 1, threads);
        })->UseRealTime()->MinTime(2.0)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("scan_four_queries" + suffix).c_str(), [threads](benchmark::State& state) {
            scan_with_threads(state, "four queries", 4, threads);
        })->UseRealTime()->MinTime(2.0)->Unit(benchmark::kMillisecond);
    }
    return 0;
}();

}  // namespace
