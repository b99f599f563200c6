// Speed of the alignment kernel: one query-template alignment at several lengths.
// Run: cmake -S . -B build-bench -DKORVANE_BENCH=ON && cmake --build build-bench -j2 &&
//      build-bench/bench/korvane_bench
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include "align/align_pair.h"
#include "refdata/predlib.h"
#include "common/util.h"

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
void load_reference_data() {
    static bool loaded = false;
    if (loaded) return;
    const fs::path src = KORVANE_SOURCE_DIR;
    const fs::path dir = fs::temp_directory_path() / "korvane-bench-data";
    fs::create_directories(dir);
    fs::copy_file(src / "data/blosum62.qij", dir / "blosum62.qij", fs::copy_options::overwrite_existing);
    fs::path lib = src / "data/dphipsiss_pred";
    if (!fs::exists(lib)) lib = src / "tests/data/predlib/dphipsiss_pred";
    fs::copy_file(lib, dir / "dphipsiss_pred", fs::copy_options::overwrite_existing);
    data_dir = dir.string() + "/";
    rdpredlib();
    install_default_weights();
    loaded = true;
}

void BM_align_global(benchmark::State& state) {
    load_reference_data();
    const int n = static_cast<int>(state.range(0));
    const Proinp query = random_protein(n, 1, false);
    const Proinp tpl = random_protein(n, 2, true);
    Alignment aln;
    aln.query = &query;
    aln.tpl = &tpl;
    for (auto _ : state) {
        align_global(aln);
        benchmark::DoNotOptimize(aln.score);
    }
    state.SetItemsProcessed(state.iterations() * n * n);  // cells per second
}

}  // namespace

BENCHMARK(BM_align_global)->Arg(100)->Arg(300)->Arg(600)->Unit(benchmark::kMillisecond);
