// Speed of korvane_omp's scan with 1 and 2 threads: one example query, and the four
// example queries one after another, against the bundled library loaded once, each query
// made as the scan makes it (its alignments, the null alignments of its hit table, its
// ranking and its files in memory). Wall time; "x_one_thread" is the speed-up of two
// threads over one. Writing the files and starting the process are left out: whole-process
// figures are in the README.
#include <benchmark/benchmark.h>

#ifdef _OPENMP
#include <omp.h>
#endif

#include <algorithm>
#include <chrono>
#include <fstream>

#include "refdata/confidence_params.h"
#include "refdata/reference_data.h"
#include "refdata/template_descriptions.h"
#include "run/scan.h"
#include "run/scan_steps.h"
#include "templates/load_templates.h"

namespace {

// The bundled data of the source tree.
const std::string bundled_dir = std::string(KORVANE_SOURCE_DIR) + "/share/korvane";

struct BundledRun {
    ReferenceData data;
    RunContext run;
    TemplateLibrary library;
    std::vector<std::string> queries;  // paths of the example queries

    BundledRun() : data(rdpredlib(bundled_dir + "/data/")) {
        run.model.energies = &data.energies;
        run.reading.blosum = &data.blosum;
        run.verbosity.progress = false;
        run.hits.confidence = read_confidence_params(bundled_dir + "/data/confidence.params");
        run.hits.descriptions = read_template_descriptions(bundled_dir + "/TPLlib/sources.tsv");
        std::vector<std::string> templates;
        std::ifstream list(bundled_dir + "/TPLlib/INPUT/list");
        for (std::string name; list >> name;) templates.push_back(bundled_dir + "/TPLlib/INPUT/all/" + name + ".inp");
        int missing = 0;
        library = TemplateLibrary(load_template_library(templates, run.reading, missing, true));
        std::ifstream query_list(bundled_dir + "/examples/queries/list");
        for (std::string name; query_list >> name;) queries.push_back(bundled_dir + "/examples/queries/" + name + ".inp");
    }
};

const BundledRun& bundled() {
    static const BundledRun loaded;
    return loaded;
}

double seconds_now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Wall seconds of the first `count` example queries made on `threads` threads.
double scan_seconds(size_t count, int threads) {
    const BundledRun& b = bundled();
#ifdef _OPENMP
    omp_set_num_threads(threads);
#endif
    const bool split = threads > 1;  // as the scan decides for fewer queries than 16 per thread
    const double begin = seconds_now();
    for (size_t q = 0; q < count; q++) {
        QueryFiles files = make_query_files(b.queries[q], b.library, b.run, split);
        benchmark::DoNotOptimize(files.result.data());
    }
    const double took = seconds_now() - begin;
#ifdef _OPENMP
    omp_set_num_threads(1);
#endif
    return took;
}

// One thread and two in turn, pass after pass, so that both meet the same machine: on a
// shared machine whose speed drifts, the median of the paired ratios ("x_one_thread") is
// steadier than a ratio of times taken apart. The time reported is that of two threads.
void scan_paired(benchmark::State& state, size_t count) {
    std::vector<double> ratios;
    for (auto _ : state) {
        const double one = scan_seconds(count, 1);
        const double two = scan_seconds(count, 2);
        state.SetIterationTime(two);
        ratios.push_back(one / two);
    }
    std::sort(ratios.begin(), ratios.end());
    state.counters["x_one_thread"] = ratios[ratios.size() / 2];
    state.counters["x_one_thread_min"] = ratios.front();
    state.counters["x_one_thread_max"] = ratios.back();
}

const int registered = [] {
    benchmark::RegisterBenchmark("scan_one_query/two_threads", [](benchmark::State& state) { scan_paired(state, 1); })
        ->UseManualTime()->Iterations(25)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("scan_four_queries/two_threads", [](benchmark::State& state) { scan_paired(state, 4); })
        ->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);
    return 0;
}();

}  // namespace
