// The vector kernels' interface: plain pointers and numbers only. Each kernel is compiled
// for its own instruction set in a file of its own and calls no library code, so nothing
// built for a wider instruction set can be picked up by the rest of the program.
#pragma once

#include <cstdint>

// The widest vector of integers of any kernel, in 32-bit lanes (twice its doubles):
// query-side arrays are padded to a multiple.
constexpr int vector_lanes_max = 16;
// Entries of a column of the recurrence beyond padded_nq (row 0, and the segments of the
// gap pass, which may reach 63 past the last residue).
constexpr int vector_column_slack = 65;
// Columns of the recurrence's scratch: M, T and Q of the previous and current column, the
// pair costs of two columns, and the gaps Q takes from M or T.
constexpr int vector_scratch_columns = 9;

// The query residues striped over the lanes of a vector, as the one-pair recurrence keeps
// them: lane l of vector k holds residue l * stripe + k (stripe: nq / lanes rounded up), so a
// residue follows the one before in the same lane of the vector before. Entry k * lanes + l.
constexpr int striped_residue(int entry, int stripe, int lanes) {
    return entry % lanes * stripe + entry / lanes;
}

// Everything the recurrence and its pair costs read. Query-side arrays hold padded_nq
// entries (nq rounded up to vector_lanes_max; the entries beyond the residues hold harmless
// values), striped over lanes (striped_residue; lanes 1: in residue order).
struct VectorDpInput {
    int nq = 0, nt = 0, padded_nq = 0, lanes = 1;
    // Query side.
    const int32_t* profile_pairs = nullptr;  // [20][padded_nq]: profile slots 2p, 2p+1 as the low and high 16 bits
    // The same profile as bytes, four slots a lane, set when every value of both sides fits
    // (profile_byte_slots): [quads_per_profile_row][padded_nq], the first half of the rows
    // slots 0-19 unsigned, the second slots 20-39 signed; the template's tpl_profile_quads
    // [nt][quads_per_profile_row] hold the other sign of each.
    const int32_t* profile_quads = nullptr;
    const int32_t* tpl_profile_quads = nullptr;
    const double* ss_cost = nullptr;         // [3][padded_nq]: ss energy times its weight, by observed class
    const double* query_ss = nullptr;        // predicted class
    const int32_t* phi_pred = nullptr;
    const int32_t* psi_pred = nullptr;
    const int32_t* asa_pred = nullptr;
    const int32_t* phi_row = nullptr;  // offset of the residue's row in phi_energy
    const int32_t* psi_row = nullptr;
    const int32_t* asa_row = nullptr;  // offset of the residue type's row in asa_energy (a row of zeros for no type)
    // Template side, nt entries each (tpl_profile_pairs: [nt][20]).
    const int32_t* tpl_profile_pairs = nullptr;
    const int32_t* tpl_ss = nullptr;
    const int32_t* tpl_phi = nullptr;
    const int32_t* tpl_psi = nullptr;
    const int32_t* tpl_asa = nullptr;
    const unsigned char* inside = nullptr;  // the residue continues a helix or strand
    // When set, the angle and accessibility energies of template residue t against every
    // query residue, read in place of the look-ups (padded_nq entries each; a row is only
    // read where the energy is, so it may be null elsewhere).
    const double* const* tpl_phi_energies = nullptr;
    const double* const* tpl_psi_energies = nullptr;
    const double* const* tpl_asa_energies = nullptr;
    // Shared tables.
    const double* phi_energy = nullptr;
    const double* psi_energy = nullptr;
    const double* asa_energy = nullptr;
    double w_asa = 0.0, w_phipsi = 0.0, w_offset = 0.0, gap_open = 0.0, gap_extend = 0.0;
};

// The traceback of a kernel of 8 lanes is kept as the comparisons' masks, a byte a mask and
// vector (bit l for lane l), so they go from mask registers to memory without passing through
// other registers: vector_code_planes bytes a vector of cells, in the order of CodePlane (the
// comment of each says which code of its state it stands for). Narrower kernels keep a byte a
// cell. 0: a byte a cell.
constexpr int vector_code_planes(int lanes) { return lanes == 8 ? 9 : 0; }
enum CodePlane {       // the code each mask stands for, the first that holds
    q_restarts,        // Q: the best of M and T opened is above 0 (3)
    q_from_t,          // Q: T opened below M opened (1; else 0)
    q_extended,        // Q: extended (2), before the two above
    m_restarts,        // M: above 0 (3)
    m_from_q,          // M: from Q (2)
    m_t_below_m,       // M: T below M (1; else 0)
    t_restarts,        // T: above 0 (3)
    t_from_t,          // T: extended (1)
    t_q_below_m,       // T: Q opened below M opened (2; else 0)
};

// What the recurrence writes: packed traceback codes, M | T << 2 | Q << 4, cell (i, j),
// i, j >= 1, at (j - 1) * stripe * lanes + the entry of residue i - 1 (striped_residue; the
// array holds vector_lanes_max bytes more), or, for a kernel of vector_code_planes(lanes) > 0,
// the planes of vector k of column j at ((j - 1) * stripe + k) * planes; and the best cell.
// scratch holds vector_scratch_columns * (padded_nq + vector_column_slack) doubles.
struct VectorDpOutput {
    unsigned char* code = nullptr;
    double* scratch = nullptr;
    double best_score = 0.0;
    int best_i = 0, best_j = 0, best_state = 0;
};

// The recurrences of up to one pair per lane side by side (the same query, a template each;
// templates of any lengths). Cell (i, j), i, j >= 1, of the pair in lane k has its codes at
// ((j - 1) * nq + (i - 1)) * vector_batch_stride + k (the array holds nq times the longest
// template's length times vector_batch_stride bytes). scratch holds
// vector_batch_scratch(padded_nq) doubles.
constexpr int vector_batch_stride = 8;
constexpr long vector_batch_scratch(long padded_nq) {
    return 6 * (padded_nq + 1) * vector_batch_stride + padded_nq * vector_batch_stride +
           2 * vector_batch_stride * (padded_nq + vector_column_slack);
}
struct VectorBatchOutput {
    unsigned char* code = nullptr;
    double* scratch = nullptr;
    double best_score[vector_batch_stride] = {};
    int best_i[vector_batch_stride] = {}, best_j[vector_batch_stride] = {}, best_state[vector_batch_stride] = {};
};
using VectorBatchDp = void (*)(const VectorDpInput* const* inputs, int count, VectorBatchOutput& out);

// Profile slots taken as bytes by the kernels with byte dot products: slots 0-19 of the query
// (its profile frequencies) and 20-39 of the template lie in 0..255, the others in -128..127;
// the products and sums are then the same integers as those of the 16-bit values.
constexpr int profile_byte_slots = 20;
// Words of four byte slots a profile row (both halves).
constexpr int quads_per_profile_row = 2 * profile_byte_slots / 4;

// A vector kernel's recurrence: vector_dp_<isa> in src/align/kernels/vector_dp_<isa>.cpp,
// named in its row of the kernel table (align/kernel_table.cpp).
using VectorDp = void (*)(const VectorDpInput& in, VectorDpOutput& out);
