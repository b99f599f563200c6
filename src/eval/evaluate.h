// Pair-list evaluation of one weight vector on a benchmark set.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "common/verbosity.h"
#include "eval/accuracy.h"
#include "eval/benchmark_set.h"
#include "refdata/reference_data.h"
#include "score/weights.h"

// What one pair of the set gives under one weight vector: its score and counts, and at
// print level 2 and up its block of text (its line, alignment, "Ratio:" line).
struct PairOutcome {
    double score = 0.0;
    AlignCounts counts;
    std::string block;
};

PairOutcome evaluate_pair(const BenchmarkPair& pair, const Weights& w, const EnergyTables& energies,
                          int print_level);

// Receives the outcome of pair number i; called once per pair, from any thread.
using PairSink = std::function<void(size_t i, PairOutcome outcome)>;

// Evaluates the pairs numbered in which, over this process's threads.
void evaluate_pairs(const BenchmarkSet& set, const std::vector<size_t>& which, const Weights& w,
                    const EnergyTables& energies, int print_level, const PairSink& sink);

// Where the pairs of an evaluation are aligned: given the weights and the print level,
// it hands every pair's outcome to the sink.
using PairAligner = std::function<void(const Weights& w, int print_level, const PairSink& sink)>;

// Every pair aligned by this process (evaluate_pairs).
PairAligner local_pair_aligner(const BenchmarkSet& set, const EnergyTables& energies);

// Aligns every pair of the set under w and compares it with its reference; writes the
// summary line (total score, % exact, mean % per pair, % within four residues, the
// weights) unless the print level is 0, and per-pair blocks from level 2. Returns the
// total score. The sums are formed in pair order, whoever aligned the pairs.
double calratio0(const BenchmarkSet& set, const Weights& w, const PairAligner& aligner, const Verbosity& verbosity);

double calratio0(const BenchmarkSet& set, const Weights& w, const EnergyTables& energies,
                 const Verbosity& verbosity);
