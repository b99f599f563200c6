// Alignments in batches: one query against several templates at once, one template per
// vector lane, each alignment identical to align_with's, bit for bit. Not used by the
// library scan (slower there than the one-pair kernels, see docs/kernels.md); built and
// tested beside it, and timed by the benchmarks.
#pragma once

#include <vector>

#include "align/alignment.h"
#include "align/detail/vector_kernel.h"

// The batch recurrence of a vector kernel (one pair per lane side by side) and how many
// pairs it takes at once; where the one-pair recurrence of the kernel's row uses a
// processor extension (avx512: VNNI), batch_dp uses it too and batch_dp_without is the
// recurrence without it (null otherwise).
struct BatchKernelRow {
    AlignKernel kind;
    VectorBatchDp batch_dp;
    int batch_lanes;
    VectorBatchDp batch_dp_without;
};

// The kernels with a batch recurrence, in the kernel table's order.
const std::vector<BatchKernelRow>& batch_kernel_table();
// The batch row of a kernel; nullptr when it has none.
const BatchKernelRow* batch_row(AlignKernel kernel);

// How many templates the kernel aligns at once (1 for a kernel without a batch recurrence).
int batch_size(AlignKernel kernel);

// Aligns query with tpls[0 .. count - 1] (count at most batch_size) into alns[0 .. count - 1],
// as align_with(kernel, query, *tpls[k], w, e, alns[k]) would.
void align_batch(AlignKernel kernel, const Proinp& query, const Proinp* const* tpls, int count, const Weights& w,
                 const EnergyTables& e, Alignment* alns);
