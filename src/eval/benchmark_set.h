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

// Reads the pair list: each line names a query, a template and a reference file; the
// proteins lie in dir, the references in dir/../sup/ (run types 1, 2) or dir/../TM/ (3).
BenchmarkSet load_benchmark_pairs(const std::string& dir, const std::string& list, int runtype,
                                  const ProinpReading& reading);
