/*
 * Aligns one query with several templates at once, one template per lane of a vector kernel's
 * batch recurrence. batch_kernel_table gives each kernel that has a batch recurrence its row, and
 * align_batch uses align_with for any kernel without one. For each template, align_batch_in fills
 * the pair-cost and vector tables in a workspace kept per thread. Pairs the fast path cannot take
 * go through align_with instead. The recurrence then runs once over the remaining lanes, and each
 * lane's alignment is traced back from the shared codes.
 */
#include "align/experimental/batch.h"

#include <cassert>
#include <new>
#include <vector>

#include "align/detail/packed_dp.h"
#include "align/detail/vector_tables.h"
#include "align/kernel_table.h"
#include "common/diagnostics.h"

// The batch recurrences, made by the vector kernels' files beside their one-pair recurrences
// (src/align/kernels/).
void vector_batch_dp_avx2(const VectorDpInput* const* inputs, int count, VectorBatchOutput& out);
void vector_batch_dp_avx512(const VectorDpInput* const* inputs, int count, VectorBatchOutput& out);
void vector_batch_dp_avx512_vnni(const VectorDpInput* const* inputs, int count, VectorBatchOutput& out);

// The table is built once, on the first call, and stays empty unless KORVANE_VECTOR_KERNELS is
// defined. With VNNI, the avx512 row also carries the recurrence without it.
const std::vector<BatchKernelRow>& batch_kernel_table() {
#if defined(KORVANE_VECTOR_KERNELS)
    // With VNNI exactly when the kernel table's avx512 row has it.
    static const bool vnni = kernel_row(AlignKernel::avx512).vector_dp_without != nullptr;
    static const std::vector<BatchKernelRow> rows = {
        {AlignKernel::avx2, vector_batch_dp_avx2, 4, nullptr},
        vnni ? BatchKernelRow{AlignKernel::avx512, vector_batch_dp_avx512_vnni, 8, vector_batch_dp_avx512}
             : BatchKernelRow{AlignKernel::avx512, vector_batch_dp_avx512, 8, nullptr},
    };
#else
    static const std::vector<BatchKernelRow> rows;
#endif
    return rows;
}

// Searches the table in order and returns null for a kernel with no batch row, which is every
// kernel when the table is empty.
const BatchKernelRow* batch_row(AlignKernel kernel) {
    for (const BatchKernelRow& row : batch_kernel_table())
        if (row.kind == kernel) return &row;
    return nullptr;
}

namespace {

// Working storage of one batch, kept per thread as align_with keeps its own.
struct BatchWorkspace {
    PairCostTables tables[vector_batch_stride];
    DpProblem problems[vector_batch_stride];
    VectorTables vectors[vector_batch_stride];
    std::vector<unsigned char> code;
    std::vector<double> scratch;
};

// Lanes are packed densely: lanes counts only the pairs taken so far, so the slot of a pair that
// falls back is reused by the next one. lane_of maps each lane back to its index in tpls and alns;
// for example, with three templates where the second lacks structure, lanes 0 and 1 hold templates
// 0 and 2.
void align_batch_in(BatchWorkspace& work, const BatchKernelRow& kernel, const Proinp& query, const Proinp* const* tpls,
                    int count, const Weights& w, const EnergyTables& e, Alignment* alns) {
    const VectorDpInput* inputs[vector_batch_stride];
    int lane_of[vector_batch_stride];
    int lanes = 0, longest = 0;
    for (int k = 0; k < count; k++) {
        const Proinp& tpl = *tpls[k];
        PairCostTables& tables = work.tables[lanes];
        if (tpl.has_structure) prepare_pair_costs(query, tpl, w, e, tables);
        if (!tpl.has_structure || !tables.angles_in_table || !tables.sums_fit_int32) {
            // The pair takes the one-pair path (which also gives its messages).
            align_with(kernel.kind, query, tpl, w, e, alns[k]);
            continue;
        }
        set_gap_rules(query, tpl, w, work.problems[lanes]);
        // Every lane has the same query, so later lanes use lane 0's energy rows instead of making
        // their own.
        work.vectors[lanes].rows_from = lanes > 0 ? &work.vectors[0] : nullptr;  // one set of energy rows
        prepare_vector_tables(tables, work.problems[lanes], e, 1, work.vectors[lanes]);  // residue order
        inputs[lanes] = &work.vectors[lanes].input;
        lane_of[lanes] = k;
        longest = tpl.nres > longest ? tpl.nres : longest;
        lanes++;
    }
    // Every pair took the one-pair path, so no recurrence is left to run.
    if (lanes == 0) return;
    const int nq = query.nres;
    // Sized for the longest template, so lanes with shorter templates use only part of each cell's
    // stride.
    work.code.resize(static_cast<size_t>(nq) * static_cast<size_t>(longest) * vector_batch_stride +
                     vector_batch_stride);
    work.scratch.resize(static_cast<size_t>(vector_batch_scratch(inputs[0]->padded_nq)));
    VectorBatchOutput out;
    out.code = work.code.data();
    out.scratch = work.scratch.data();
    kernel.batch_dp(inputs, lanes, out);
    for (int lane = 0; lane < lanes; lane++) {
        Alignment& aln = alns[lane_of[lane]];
        const Proinp& tpl = *tpls[lane_of[lane]];
        aln.query = &query;
        aln.tpl = &tpl;
        BestCell best;
        best.score = out.best_score[lane];
        best.i = out.best_i[lane];
        best.j = out.best_j[lane];
        best.state = out.best_state[lane];
        trace_and_extend_lane(work.code.data(), vector_batch_stride, lane, nq, tpl.nres, best, aln);
        count_columns(query, tpl, aln);
    }
}

}  // namespace

// A result of 1 means align_batch takes the templates one at a time through align_with.
int batch_size(AlignKernel kernel) {
    const BatchKernelRow* row = batch_row(kernel);
    return row ? row->batch_lanes : 1;
}

void align_batch(AlignKernel kernel, const Proinp& query, const Proinp* const* tpls, int count, const Weights& w,
                 const EnergyTables& e, Alignment* alns) {
    // The workspace holds at most vector_batch_stride lanes, and batch_size bounds count below
    // that.
    assert(count >= 0 && count <= batch_size(kernel));
    const BatchKernelRow* row = batch_row(kernel);
    if (!row) {
        for (int k = 0; k < count; k++) align_with(kernel, query, *tpls[k], w, e, alns[k]);
        return;
    }
    // Each thread keeps its own workspace, so concurrent batches never share tables. Its buffers
    // keep their size between calls.
    static thread_local BatchWorkspace work;
    try {
        align_batch_in(work, *row, query, tpls, count, w, e, alns);
    } catch (const std::bad_alloc&) {
        // The buffers are swapped for empty ones to free their memory before the error is
        // reported.
        work.code = std::vector<unsigned char>();
        work.scratch = std::vector<double>();
        fatal_error("out of memory while aligning %s with %d templates", query.name.c_str(), count);
    }
}
