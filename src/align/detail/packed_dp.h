// The fast path's recurrence in plain code (the scalar kernel): two columns of values and
// packed traceback codes, the best cell found during the fill.
#pragma once

#include <vector>

#include "align/detail/pair_cost_tables.h"
#include "align/detail/stages.h"

// The recurrence with only two columns of values kept and three 2-bit traceback codes per
// cell in one byte (M | T << 2 | Q << 4), cell (i, j), i, j >= 1, at (j - 1) * nq + (i - 1);
// the best cell is found during the fill.
struct PackedDp {
    int nq = 0, nt = 0;
    // The codes of a column striped over this many lanes as a vector kernel keeps them
    // (striped_residue in align/detail/vector_kernel.h), 1: in residue order.
    int lanes = 1;
    int planes = 0;  // the codes as masks, this many bytes a vector (vector_code_planes), 0: a byte a cell
    std::vector<unsigned char> code;
    std::vector<double> columns;  // scratch: two columns each of M, T, Q, and the pair costs
    BestCell best;
};

// Stages 1 to 3 in one pass over the template columns, pair costs from the tables
// (angles_in_table) or else from problem.cost (filled by fill_pair_costs).
void dp_packed(const DpProblem& problem, const PairCostTables* tables, PackedDp& dp);
// Stage 4 from packed codes.
void trace_and_extend(const PackedDp& dp, Alignment& aln);
// Stage 4 from the packed codes of one lane of a batch: cell (i, j) at
// ((j - 1) * nq + (i - 1)) * stride + lane.
void trace_and_extend_lane(const unsigned char* code, int stride, int lane, int nq, int nt, const BestCell& best,
                           Alignment& aln);
