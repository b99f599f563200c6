// The stages of the alignment, as the reference kernel runs them one by one: pair costs ->
// dynamic programming -> best cell -> traceback and extension to both ends -> counts. A
// faster kernel replaces stages and keeps their results bit for bit.
#pragma once

#include <cstddef>
#include <vector>

#include "align/alignment.h"

// What the recurrence reads: the pair costs and the gap rules of one query-template pair.
struct DpProblem {
    int nq = 0, nt = 0;
    // cost[j * nq + i]: query residue i opposite template residue j (template columns
    // outside, as the recurrence walks them)
    std::vector<double> cost;
    double gap_open = 0.0, gap_extend = 0.0;
    const int16_t* query_ss = nullptr;  // predicted class of each query residue
    const int16_t* tpl_ss = nullptr;    // observed class of each template residue
    std::vector<char> inside;           // template residue continues a helix or strand
};

// States of a cell and traceback codes: the state a value came from, or start.
enum DpState : unsigned char { from_m = 0, from_t = 1, from_q = 2, start = 3 };

// The filled matrices. Cell (i, j), 0 <= i <= nq, 0 <= j <= nt, is at i * (nt + 1) + j;
// code holds three traceback codes per cell (M, T, Q).
struct DpMatrices {
    int nq = 0, nt = 0;
    std::vector<double> m, t, q;
    std::vector<unsigned char> code;
    size_t at(int i, int j) const {
        return static_cast<size_t>(i) * static_cast<size_t>(nt + 1) + static_cast<size_t>(j);
    }
};

struct BestCell {
    double score = 0.0;
    int i = 0, j = 0, state = from_m;
};

// The gap rules of a pair (part of stage 1).
void set_gap_rules(const Proinp& query, const Proinp& tpl, const Weights& w, DpProblem& problem);
// Stage 1: the pair costs and gap rules (the pair costs spread over threads by column).
void fill_pair_costs(const Proinp& query, const Proinp& tpl, const Weights& w,
                     const EnergyTables& e, DpProblem& problem);
// Stage 2, the reference kernel: the recurrence, cell by cell.
void dp_scalar(const DpProblem& problem, DpMatrices& dp);
// Stage 3: the last minimal entry, scanning columns, rows, then Q, T, M in a cell.
BestCell find_best_cell(const DpMatrices& dp);
// Stage 4: the local path traced back from the best cell, then extended residue by residue
// to both ends of both proteins; sets ncol, score, qstart, qend, qpos, tpos.
void trace_and_extend(const DpMatrices& dp, const BestCell& best, Alignment& aln);
// Stage 5: overhangs and identities from the columns.
void count_columns(const Proinp& query, const Proinp& tpl, Alignment& aln);
