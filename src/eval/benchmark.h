// Benchmark sets: loading a pair list with its proteins and references, and the
// accuracy of a computed alignment against its reference.
#pragma once

#include <string>
#include <vector>

#include "io/rdalign_nat.h"

struct AlignCounts {
    int nref = 0;     // reference pairs
    int nexact = 0;   // reproduced exactly
    int nshift4 = 0;  // reproduced within a shift of 4 (exact ones included)
};

void load_benchmark_pairs(const std::string& dir, const std::string& list, int runtype);

double compare_alignment(const Refalign& ref, const std::vector<int>& qpos,
                         const std::vector<int>& tpos, AlignCounts& counts);
