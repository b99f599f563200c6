// The protein pairs the reference-alignment harnesses read each input against: the pairs
// of the seed references, so that inputs derived from a seed get past the letter checks.
#pragma once

#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "io/proinp.h"
#include "io/refalign.h"
#include "refdata/reference_data.h"

inline std::vector<std::pair<Proinp, Proinp>>& reference_pairs() {
    static std::vector<std::pair<Proinp, Proinp>> pairs;
    return pairs;
}

inline void load_reference_pairs() {
    Blosum62 blosum = rdblosum62_qij(source_path("share/korvane/data/blosum62.qij"));
    ProinpReading reading{&blosum, false};
    const char* names[][2] = {
        {"tests/data/bench/set/inp/tiny_q.inp", "tests/data/bench/set/inp/tiny_t.inp"},
        {"tests/data/bench/set/inp/d1kyow_.inp", "tests/data/bench/set/inp/d1m60a_.inp"},
        {"share/korvane/benchmark/inp/1b8pA.inp", "share/korvane/benchmark/inp/3h3fA.inp"},
    };
    for (auto& pair : names)
        reference_pairs().emplace_back(load_proinp(source_path(pair[0]), false, reading),
                                       load_proinp(source_path(pair[1]), false, reading));
}

using ReferenceReader = Refalign (*)(const std::string&, const Proinp&, const Proinp&);

// Reads the input as the reference of every pair in turn.
inline void read_reference(const uint8_t* data, size_t size, ReferenceReader reader) {
    std::string path = write_input(data, size, "reference");
    for (const auto& pair : reference_pairs()) {
        run_guarded([&] { reader(path, pair.first, pair.second); });
    }
}
