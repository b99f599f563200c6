// The global alignment of a query with a template, in stages that a faster kernel can
// replace one by one: pair costs -> dynamic programming -> best cell -> traceback and
// extension to both ends -> counts.
#pragma once

#include <cstdint>
#include <vector>

#include "io/proinp.h"
#include "refdata/reference_data.h"
#include "align/vector_kernel.h"
#include "score/weights.h"

struct Alignment {
    int ncol = 0;     // number of columns
    int nterm = 0;    // leading columns: +n query gaps, or -n template gaps
    int cterm = 0;    // trailing columns, same convention
    int qstart = 0;   // query residues before the local path
    int qend = 0;     // last query position of the local path
    int nident = 0;   // columns pairing two residues of the same type
    std::vector<int> qpos;  // query position per column, -1 for a gap
    std::vector<int> tpos;  // template position per column, -1 for a gap
    double score = 0.0;     // minimum dynamic-programming value, <= 0
    const Proinp* query = nullptr;  // not owned
    const Proinp* tpl = nullptr;    // not owned
};

// Aligns query with tpl under the weights and energies and overwrites every field of aln,
// with the process's kernel (kernel_in_use in align/kernel_choice.h).
void align_global(const Proinp& query, const Proinp& tpl, const Weights& w, const EnergyTables& e,
                  Alignment& aln);

// ---- The stages ----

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

// ---- The fast path: the same results, bit for bit, from less work and memory ----

// The kernels an alignment can run; all give identical alignments. reference is the
// staged recurrence cell by cell, scalar the fast path in plain code, avx2 and avx512 the
// fast path over vectors (see align/kernel_choice.h for which this processor runs).
enum class AlignKernel { reference, scalar, avx2, avx512 };

// Aligns with the given kernel, which this processor must support.
void align_with(AlignKernel kernel, const Proinp& query, const Proinp& tpl, const Weights& w,
                const EnergyTables& e, Alignment& aln);

// What a query residue contributes to every pair cost, independent of the template.
struct QueryResidueCosts {
    double ss[3];                          // w.ss times the class energy against each observed class
    const double* phi_energy;              // energies by bin of the phi difference
    const double* psi_energy;              // energies by bin of the psi difference
    const double* asa_energy;              // energies by accessibility bin; null for an unknown type
    int phi, psi, asa;                     // predicted values
};

// What a template residue contributes: its observed class and features.
struct TemplateResidueCosts {
    int ss, phi, psi, asa;
};

// Per-residue tables of a query-template pair from which each pair cost takes a few look-ups
// and one integer dot product. Profile rows are interleaved, 40 per residue: query
// prof[0..19], pssm[0..19] against template pssm[0..19], prof[0..19].
struct PairCostTables {
    int nq = 0, nt = 0;
    std::vector<QueryResidueCosts> query;
    std::vector<TemplateResidueCosts> tpl;
    std::vector<int16_t> query_profile, tpl_profile;
    double w_asa = 0.0, w_phipsi = 0.0, w_offset = 0.0;
    bool sums_fit_int32 = false;  // no partial sum of a profile term can leave int32
    bool angles_in_table = false; // every angle difference the costs read has a bin
    // The query side is kept for the next pair when its query, weights and tables are the
    // same (a scan): what it was made from, and what it found.
    std::vector<int16_t> query_seen;
    Weights weights_seen;
    const EnergyTables* energies_seen = nullptr;
    EnergyTables energies_content;
    bool query_kept = false;  // this pair's query side was kept from the pair before
    long query_made = 0;      // which making of a query side this is (unique in the process)
    int pred_phi_lo = 0, pred_phi_hi = -1, pred_psi_lo = 0, pred_psi_hi = -1;
    long long query_slot_max[40] = {};
};

constexpr int profile_width = 40;

// Fills the tables (O(nq + nt)).
void prepare_pair_costs(const Proinp& query, const Proinp& tpl, const Weights& w,
                        const EnergyTables& e, PairCostTables& tables);
// The pair costs of template residue j against every query residue, out[i] for i < nq;
// needs angles_in_table.
void pair_cost_column(const PairCostTables& tables, int j, double* out);

// The recurrence with only two columns of values kept and three 2-bit traceback codes per
// cell in one byte (M | T << 2 | Q << 4), cell (i, j), i, j >= 1, at (j - 1) * nq + (i - 1);
// the best cell is found during the fill.
struct PackedDp {
    int nq = 0, nt = 0;
    std::vector<unsigned char> code;
    std::vector<double> columns;  // scratch: two columns each of M, T, Q, and the pair costs
    BestCell best;
};

// Stages 1 to 3 in one pass over the template columns, pair costs from the tables
// (angles_in_table) or else from problem.cost (filled by fill_pair_costs).
void dp_packed(const DpProblem& problem, const PairCostTables* tables, PackedDp& dp);
// Stage 4 from packed codes.
void trace_and_extend(const PackedDp& dp, Alignment& aln);

// The arrays the vector kernels read, laid out for them (see vector_kernel.h).
// The energies of one query's residues against each observed value of a feature of the
// template residues, a row of the query's length per value, made when first needed. Kept
// from one alignment to the next while the query stays the same (a library scan), so a
// column's energies are read from a row instead of being looked up residue by residue.
struct EnergyRows {
    int offset = 0;                 // value v has its row number at row_of[v + offset]
    std::vector<int32_t> row_of;    // -1: not made yet
    std::vector<double> rows;       // padded_nq entries per row
    std::vector<const double*> by_residue;  // the row of each template residue (null where unread)
};

struct VectorTables {
    std::vector<int32_t> profile_pairs, phi_pred, psi_pred, asa_pred, phi_row, psi_row, asa_row;
    std::vector<double> ss_cost, query_ss, asa_energy;
    std::vector<int32_t> tpl_profile_pairs, tpl_ss, tpl_phi, tpl_psi, tpl_asa;
    std::vector<unsigned char> inside;
    long query_made = -1;  // the making of the pair-cost tables' query side these were made from
    EnergyRows phi_rows, psi_rows, asa_rows;  // of the query side made last
    VectorDpInput input;
};

// Fills the vector tables from the pair-cost tables (which must have angles_in_table and
// sums_fit_int32) and the gap rules.
void prepare_vector_tables(const PairCostTables& tables, const DpProblem& problem, const EnergyTables& e,
                           VectorTables& vt);
// Stages 1 to 3 by a vector kernel (avx2 or avx512), into the packed codes.
void dp_vector(AlignKernel kernel, const VectorTables& vt, PackedDp& dp);
