// Pair-list evaluation of one weight vector on a benchmark set.
#pragma once

#include "common/verbosity.h"
#include "eval/benchmark_set.h"
#include "refdata/reference_data.h"
#include "score/weights.h"

// Aligns every pair of the set under w and compares it with its reference; writes the
// summary line (total score, % exact, mean % per pair, % within four residues, the
// weights) unless the print level is 0, and per-pair blocks from level 2. Returns the
// total score.
double calratio0(const BenchmarkSet& set, const Weights& w, const EnergyTables& energies,
                 const Verbosity& verbosity);
