// The accuracy of a computed alignment against its reference.
#pragma once

#include <vector>

#include "io/refalign.h"

struct AlignCounts {
    int nref = 0;     // reference pairs
    int nexact = 0;   // reproduced exactly
    int nshift4 = 0;  // reproduced within a shift of 4 (exact ones included)
};

// The pair's score: 1 for each reference pair reproduced exactly, 0.1 / shift for any
// other; fills counts.
double compare_alignment(const Refalign& ref, const std::vector<int>& qpos,
                         const std::vector<int>& tpos, AlignCounts& counts);
