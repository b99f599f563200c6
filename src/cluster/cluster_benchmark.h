// The weight-set evaluation and the training over the ranks of a cluster job.
#pragma once

#include <functional>

#include "cluster/ranks.h"
#include "eval/benchmark_set.h"
#include "eval/evaluate.h"
#include "refdata/reference_data.h"

// The leader runs body with an aligner that shares the pairs of every evaluation over
// the ranks (pair i to rank i mod size, the leader's own share aligned meanwhile) and
// gathers each pair's outcome, so the sums are formed in pair order on the leader and
// every figure is the serial program's; the random draws of the training happen on the
// leader only. Helpers align their shares until the leader's body returns.
void cluster_benchmark(const Ranks& ranks, const BenchmarkSet& set, const EnergyTables& energies,
                       const std::function<void(const PairAligner&)>& body);
