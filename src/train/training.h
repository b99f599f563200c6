// Training the six weights on a benchmark set.
#pragma once

#include "eval/benchmark_set.h"
#include "common/random.h"
#include "eval/evaluate.h"
#include "refdata/reference_data.h"

// The minimiser's objective: the negated total score of the set under the weights x.
// Only every tenth evaluation, counted over the objective's life, writes its summary.
class TrainingObjective {
public:
    TrainingObjective(const BenchmarkSet& set, const EnergyTables& energies);
    TrainingObjective(const BenchmarkSet& set, PairAligner aligner);
    double operator()(const double* x);

private:
    const BenchmarkSet& set_;
    PairAligner aligner_;
    int evaluations_ = 0;
};

// 400 restarts of the minimiser, each followed by a "Min: " line with the evaluation's
// summary; the random starts come from random's drand48() stream, the minimiser's order
// from its rand() stream.
void train_weights(const BenchmarkSet& set, const EnergyTables& energies, Random& random, bool show_progress);
// The same with the pairs aligned by aligner.
void train_weights(const BenchmarkSet& set, const PairAligner& aligner, Random& random, bool show_progress);
