// Benchmark sets: the pairs of a pair list, each with its proteins and its reference
// alignment.
#pragma once

#include <string>
#include <vector>

#include "io/proinp.h"
#include "io/refalign.h"

struct BenchmarkPair {
    Proinp query;
    Proinp tpl;
    Refalign ref;
};

struct BenchmarkSet {
    std::vector<BenchmarkPair> pairs;
};

// The format of a benchmark set's reference alignments, numbered as the run types that
// name them. A run type that names none (0, 4) is held as its number, and loading refuses
// it once the first pair's proteins are read ("not defined iflag: 4").
enum class ReferenceFormat : int {
    equivalences = 1,   // equivalence lists in dir/../sup/
    aligned_fasta = 2,  // aligned FASTA in dir/../sup/
    tm_align = 3,       // TM-align reports in dir/../TM/
};

// Reads the pair list: each line names a query, a template and a reference file; the
// proteins lie in dir, the references where their format says.
BenchmarkSet load_benchmark_pairs(const std::string& dir, const std::string& list, ReferenceFormat format,
                                  const ProinpReading& reading);
