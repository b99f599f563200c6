// The library scan's alignments in batches: one query against several templates at once,
// one template per vector lane (kernels with a batch recurrence, see align/kernel_table.h),
// each alignment identical to align_with's, bit for bit.
#pragma once

#include "align/alignment.h"

// How many templates the kernel aligns at once (1 for a kernel without a batch recurrence).
int batch_size(AlignKernel kernel);

// Aligns query with tpls[0 .. count - 1] (count at most batch_size) into alns[0 .. count - 1],
// as align_with(kernel, query, *tpls[k], w, e, alns[k]) would.
void align_batch(AlignKernel kernel, const Proinp& query, const Proinp* const* tpls, int count, const Weights& w,
                 const EnergyTables& e, Alignment* alns);
