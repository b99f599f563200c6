// Speed of the alignment: each stage of align_global and the whole alignment, one
// query-template pair at several lengths, for every kernel this processor runs, and a scan
// of the bundled library; items are DP cells.
// Run: cmake -S . -B build-bench -DKORVANE_BENCH=ON && cmake --build build-bench -j2 &&
//      build-bench/bench/korvane_bench
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "align/alignment.h"
#include "align/detail/packed_dp.h"
#include "align/detail/stages.h"
#include "align/detail/vector_tables.h"
#include "align/experimental/batch.h"
#include "align/kernel_choice.h"
#include "io/proinp.h"
#include "refdata/reference_data.h"

namespace fs = std::filesystem;

namespace {

Proinp random_protein(int n, unsigned seed, bool with_structure) {
    std::mt19937 rng(seed);
    auto pick = [&](int lo, int hi) {
        return static_cast<int16_t>(std::uniform_int_distribution<int>(lo, hi)(rng));
    };
    Proinp p;
    p.nres = n;
    p.has_structure = with_structure;
    p.name = "p" + std::to_string(seed);
    auto fill = [&](ResidueRow& row, int lo, int hi) {
        row.resize(static_cast<size_t>(n));
        for (auto& v : row) v = pick(lo, hi);
    };
    fill(p.seq, 0, 19);
    fill(p.ss_pred, 0, 2);
    for (auto& r : p.conf_pred) fill(r, 0, 9);
    for (auto& r : p.pssm) fill(r, -6, 8);
    for (auto& r : p.prof) fill(r, 0, 10);
    fill(p.feat_pred[0], -180, 180);
    fill(p.feat_pred[1], -180, 180);
    fill(p.feat_pred[2], 0, 150);
    if (with_structure) {
        fill(p.ss_obs, 0, 2);
        fill(p.feat_obs[0], -180, 180);
        fill(p.feat_obs[1], -180, 180);
        fill(p.feat_obs[2], 0, 150);
    }
    return p;
}

// The repository's reference data, with the test prediction library when no real one exists.
const EnergyTables& energies() {
    static const EnergyTables tables = [] {
        const fs::path src = KORVANE_SOURCE_DIR;
        fs::path lib = src / "share/korvane/data/dphipsiss_pred";
        if (!fs::exists(lib)) lib = src / "tests/data/predlib/dphipsiss_pred";
        return read_energy_tables(lib.string());
    }();
    return tables;
}

struct Pair {
    Proinp query, tpl;
    explicit Pair(int n) : query(random_protein(n, 1, false)), tpl(random_protein(n, 2, true)) {}
};

void count_cells(benchmark::State& state, int n) {
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n) * n);  // cells per second
}

// Cells per second of the reference kernel by workload, measured when its benchmark runs
// (first, as registered), so the others can report their speed-up over it.
std::map<std::string, double>& reference_rates() {
    static std::map<std::string, double> rates;
    return rates;
}

// Times the loop itself (CPU time of this thread) and reports cells/s as "x_reference"
// against the reference kernel on the same workload.
class SpeedUp {
public:
    SpeedUp(std::string workload, AlignKernel kernel) : workload_(std::move(workload)), kernel_(kernel) {}
    void start() { begin_ = cpu_seconds(); }
    void finish(benchmark::State& state, double cells_per_iteration) {
        const double rate = cells_per_iteration * static_cast<double>(state.iterations()) / (cpu_seconds() - begin_);
        if (kernel_ == AlignKernel::reference) reference_rates()[workload_] = rate;
        const auto ref = reference_rates().find(workload_);
        if (ref != reference_rates().end()) state.counters["x_reference"] = rate / ref->second;
    }

private:
    static double cpu_seconds() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
    }
    std::string workload_;
    AlignKernel kernel_;
    double begin_ = 0.0;
};

// The largest resident set of the process so far, in MB.
double peak_resident_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_pair_costs(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const Pair pair(n);
    DpProblem problem;
    for (auto _ : state) {
        fill_pair_costs(pair.query, pair.tpl, Weights(), energies(), problem);
        benchmark::DoNotOptimize(problem.cost.data());
    }
    count_cells(state, n);
}

void BM_dp_scalar(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const Pair pair(n);
    DpProblem problem;
    fill_pair_costs(pair.query, pair.tpl, Weights(), energies(), problem);
    DpMatrices dp;
    for (auto _ : state) {
        dp_scalar(problem, dp);
        benchmark::DoNotOptimize(dp.m.data());
    }
    count_cells(state, n);
}

void BM_best_cell(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const Pair pair(n);
    DpProblem problem;
    fill_pair_costs(pair.query, pair.tpl, Weights(), energies(), problem);
    DpMatrices dp;
    dp_scalar(problem, dp);
    for (auto _ : state) benchmark::DoNotOptimize(find_best_cell(dp));
    count_cells(state, n);
}

void BM_trace_and_counts(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const Pair pair(n);
    DpProblem problem;
    fill_pair_costs(pair.query, pair.tpl, Weights(), energies(), problem);
    DpMatrices dp;
    dp_scalar(problem, dp);
    const BestCell best = find_best_cell(dp);
    Alignment aln;
    for (auto _ : state) {
        trace_and_extend(dp, best, aln);
        count_columns(pair.query, pair.tpl, aln);
        benchmark::DoNotOptimize(aln.ncol);
    }
    count_cells(state, n);
}

// The fast path's pair costs: the tables, then every column.
void BM_pair_cost_tables(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const Pair pair(n);
    PairCostTables tables;
    std::vector<double> column(static_cast<size_t>(n));
    for (auto _ : state) {
        prepare_pair_costs(pair.query, pair.tpl, Weights(), energies(), tables);
        for (int j = 0; j < n; j++) pair_cost_column(tables, j, column.data());
        benchmark::DoNotOptimize(column.data());
    }
    count_cells(state, n);
}

// The packed recurrence alone (with the best cell), over precomputed pair costs.
void BM_dp_packed(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const Pair pair(n);
    DpProblem problem;
    fill_pair_costs(pair.query, pair.tpl, Weights(), energies(), problem);
    PackedDp dp;
    for (auto _ : state) {
        dp_packed(problem, nullptr, dp);
        benchmark::DoNotOptimize(dp.code.data());
    }
    count_cells(state, n);
}

void align_bench(benchmark::State& state, AlignKernel kernel) {
    const int n = static_cast<int>(state.range(0));
    const Pair pair(n);
    Alignment aln;
    SpeedUp speed_up("align " + std::to_string(n), kernel);
    speed_up.start();
    for (auto _ : state) {
        align_with(kernel, pair.query, pair.tpl, Weights(), energies(), aln);
        benchmark::DoNotOptimize(aln.score);
    }
    speed_up.finish(state, static_cast<double>(n) * n);
    count_cells(state, n);
}

}  // namespace

BENCHMARK(BM_pair_costs)->Arg(100)->Arg(300)->Arg(600)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_pair_cost_tables)->Arg(100)->Arg(300)->Arg(600)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_dp_scalar)->Arg(100)->Arg(300)->Arg(600)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_best_cell)->Arg(100)->Arg(300)->Arg(600)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_dp_packed)->Arg(100)->Arg(300)->Arg(600)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_trace_and_counts)->Arg(100)->Arg(300)->Arg(600)->Unit(benchmark::kMillisecond);

namespace {

// The bundled library and one bundled example query, loaded once.
struct BundledScan {
    ReferenceData data;
    std::vector<Proinp> library;
    Proinp query;
    int64_t cells = 0;
    std::vector<const Proinp*> by_length;  // the library, shortest templates first

    BundledScan() {
        const fs::path bundled = fs::path(KORVANE_SOURCE_DIR) / "share/korvane";
        data = rdpredlib((bundled / "data").string() + "/");
        ProinpReading reading;
        reading.blosum = &data.blosum;
        std::ifstream list(bundled / "TPLlib/INPUT/list");
        for (std::string name; list >> name;)
            library.push_back(load_proinp((bundled / "TPLlib/INPUT/all" / (name + ".inp")).string(), true, reading));
        query = load_proinp((bundled / "examples/queries/1a5zA.inp").string(), false, reading);
        for (const Proinp& t : library) cells += static_cast<int64_t>(query.nres) * t.nres;
        for (const Proinp& t : library) by_length.push_back(&t);
        std::stable_sort(by_length.begin(), by_length.end(),
                         [](const Proinp* a, const Proinp* b) { return a->nres < b->nres; });
    }

    void scan(AlignKernel kernel, Alignment& aln) const {
        for (const Proinp& t : library) {
            align_with(kernel, query, t, Weights(), data.energies, aln);
            benchmark::DoNotOptimize(aln.score);
        }
    }

    // The same scan in batches of templates, one template per vector lane, templates of
    // similar lengths together (as few lanes as may be left idle at the end of a batch).
    void scan_in_batches(AlignKernel kernel, std::vector<Alignment>& alns) const {
        const size_t size = static_cast<size_t>(batch_size(kernel));
        alns.resize(size);
        std::vector<const Proinp*> tpls;
        for (size_t first = 0; first < by_length.size(); first += size) {
            tpls.clear();
            for (size_t t = first; t < by_length.size() && tpls.size() < size; t++) tpls.push_back(by_length[t]);
            align_batch(kernel, query, tpls.data(), static_cast<int>(tpls.size()), Weights(), data.energies,
                        alns.data());
            benchmark::DoNotOptimize(alns[0].score);
        }
    }
};

const BundledScan& bundled() {
    static const BundledScan loaded;
    return loaded;
}

double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// One bundled example query against the whole bundled library, as a scan does it.
void bundled_scan(benchmark::State& state, AlignKernel kernel) {
    const BundledScan& b = bundled();
    Alignment aln;
    SpeedUp speed_up("bundled scan", kernel);
    speed_up.start();
    for (auto _ : state) b.scan(kernel, aln);
    speed_up.finish(state, static_cast<double>(b.cells));
    state.SetItemsProcessed(state.iterations() * b.cells);
}

// The same scan with the kernel and the reference kernel in turn, scan after scan, so
// that both meet the same machine: on a shared machine whose speed drifts, the median of
// the paired ratios ("x_reference") is steadier than a ratio of rates taken apart.
void bundled_scan_paired(benchmark::State& state, AlignKernel kernel) {
    const BundledScan& b = bundled();
    Alignment aln;
    std::vector<double> ratios;
    for (auto _ : state) {
        double begin = thread_cpu_seconds();
        b.scan(AlignKernel::reference, aln);
        const double reference_seconds = thread_cpu_seconds() - begin;
        begin = thread_cpu_seconds();
        b.scan(kernel, aln);
        ratios.push_back(reference_seconds / (thread_cpu_seconds() - begin));
    }
    std::sort(ratios.begin(), ratios.end());
    state.counters["x_reference"] = ratios[ratios.size() / 2];
    state.counters["x_reference_min"] = ratios.front();
    state.counters["x_reference_max"] = ratios.back();
}

// The scan in batches (templates across the lanes), and paired, scan after scan, with the
// same kernel's scan pair by pair ("x_one_pair": the median of the paired speed-ups).
void bundled_scan_batch(benchmark::State& state, AlignKernel kernel) {
    const BundledScan& b = bundled();
    std::vector<Alignment> alns;
    for (auto _ : state) b.scan_in_batches(kernel, alns);
    state.SetItemsProcessed(state.iterations() * b.cells);
}

void bundled_scan_batch_paired(benchmark::State& state, AlignKernel kernel) {
    const BundledScan& b = bundled();
    Alignment aln;
    std::vector<Alignment> alns;
    std::vector<double> ratios;
    for (auto _ : state) {
        double begin = thread_cpu_seconds();
        b.scan(kernel, aln);
        const double one_pair_seconds = thread_cpu_seconds() - begin;
        begin = thread_cpu_seconds();
        b.scan_in_batches(kernel, alns);
        ratios.push_back(one_pair_seconds / (thread_cpu_seconds() - begin));
    }
    std::sort(ratios.begin(), ratios.end());
    state.counters["x_one_pair"] = ratios[ratios.size() / 2];
    state.counters["x_one_pair_min"] = ratios.front();
    state.counters["x_one_pair_max"] = ratios.back();
}

}  // namespace

namespace {

// The fused pair costs, recurrence and best cell of a vector kernel, with the memory it
// keeps per cell (traceback codes, columns and tables).
void dp_vector_bench(benchmark::State& state, AlignKernel kernel) {
    const int n = static_cast<int>(state.range(0));
    const Pair pair(n);
    PairCostTables tables;
    DpProblem problem;
    VectorTables vectors;
    PackedDp dp;
    prepare_pair_costs(pair.query, pair.tpl, Weights(), energies(), tables);
    set_gap_rules(pair.query, pair.tpl, Weights(), problem);
    prepare_vector_tables(tables, problem, energies(), kernel_row(kernel).vector_lanes, vectors);
    for (auto _ : state) {
        dp_vector(kernel_row(kernel).vector_dp, vectors, dp);
        benchmark::DoNotOptimize(dp.code.data());
    }
    count_cells(state, n);
    const double bytes = static_cast<double>(dp.code.capacity() + dp.columns.capacity() * sizeof(double));
    state.counters["bytes_per_cell"] = bytes / (static_cast<double>(n) * n);
    state.counters["peak_rss_MB"] = peak_resident_mb();
}

// Every kernel this processor runs, each benchmark under the kernel's name.
const int registered = [] {
    for (AlignKernel kernel : supported_kernels()) {
        const std::string name = kernel_name(kernel);
        benchmark::RegisterBenchmark(("align/" + name).c_str(), align_bench, kernel)
            ->Arg(100)->Arg(300)->Arg(600)->Arg(2000)->Unit(benchmark::kMillisecond);
        if (kernel_row(kernel).vector_dp) {
            benchmark::RegisterBenchmark(("dp_vector/" + name).c_str(), dp_vector_bench, kernel)
                ->Arg(100)->Arg(300)->Arg(600)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond);
        }
        benchmark::RegisterBenchmark(("bundled_scan/" + name).c_str(), bundled_scan, kernel)
            ->Unit(benchmark::kMillisecond);
        if (batch_row(kernel)) {
            benchmark::RegisterBenchmark(("bundled_scan_batch/" + name).c_str(), bundled_scan_batch, kernel)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("bundled_scan_batch_paired/" + name).c_str(), bundled_scan_batch_paired, kernel)
                ->Iterations(9)->Unit(benchmark::kMillisecond);
        }
        if (kernel != AlignKernel::reference) {
            benchmark::RegisterBenchmark(("bundled_scan_paired/" + name).c_str(), bundled_scan_paired, kernel)
                ->Iterations(9)->Unit(benchmark::kMillisecond);
        }
    }
    // The memory of a 10,000 x 10,000 alignment with the fastest kernel (peak_rss_MB; run it
    // alone, --benchmark_filter=large, for a figure of its own).
    benchmark::RegisterBenchmark("large/align_global", [](benchmark::State& state) {
        const Pair pair(10000);
        Alignment aln;
        for (auto _ : state) {
            align_global(pair.query, pair.tpl, Weights(), energies(), aln);
            benchmark::DoNotOptimize(aln.score);
        }
        count_cells(state, 10000);
        state.counters["peak_rss_MB"] = peak_resident_mb();
    })->Iterations(1)->Unit(benchmark::kMillisecond);
    return 0;
}();

}  // namespace
