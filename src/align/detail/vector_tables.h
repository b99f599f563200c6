// The arrays the vector kernels read, laid out for them (see align/detail/vector_kernel.h),
// and the call of a vector kernel's recurrence.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "align/detail/packed_dp.h"
#include "align/detail/vector_kernel.h"

// The energies of one query's residues against each observed value of a feature of the
// template residues, a row of the query's length per value, made when first needed. Kept
// from one alignment to the next while the query stays the same (a library scan), so a
// column's energies are read from a row instead of being looked up residue by residue.
struct EnergyRows {
    int offset = 0;                 // value v has its row number at row_of[v + offset]
    std::vector<int32_t> row_of;    // -1: not made yet
    std::vector<std::unique_ptr<double[]>> rows;  // padded_nq entries per row
};

struct VectorTables {
    std::vector<int32_t> profile_pairs, phi_pred, psi_pred, asa_pred, phi_row, psi_row, asa_row;
    std::vector<double> ss_cost, query_ss, asa_energy;
    std::vector<int32_t> tpl_profile_pairs, tpl_ss, tpl_phi, tpl_psi, tpl_asa;
    // The profiles as bytes (VectorDpInput::profile_quads), and whether each side's values fit.
    std::vector<int32_t> profile_quads, tpl_profile_quads;
    bool query_fits_bytes = false, tpl_fits_bytes = false;
    std::vector<unsigned char> inside;
    long query_made = -1;  // the making of the pair-cost tables' query side these were made from
    EnergyRows phi_rows, psi_rows, asa_rows;  // of the query side made last
    // The energy rows are those of other tables of the same query (the first lane of a
    // batch), which they are then made into; null: these tables' own.
    VectorTables* rows_from = nullptr;
    // The row of each template residue (null where unread).
    std::vector<const double*> phi_by_residue, psi_by_residue, asa_by_residue;
    VectorDpInput input;
};

// Fills the vector tables from the pair-cost tables (which must have angles_in_table and
// sums_fit_int32) and the gap rules, the query side striped over lanes (the kernel's vector
// width; 1: in residue order, as the batch recurrence reads it).
void prepare_vector_tables(const PairCostTables& tables, const DpProblem& problem, const EnergyTables& e, int lanes,
                           VectorTables& vt);
// Stages 1 to 3 by a vector kernel's recurrence (its row of the kernel table), into the
// packed codes.
void dp_vector(VectorDp recurrence, const VectorTables& vt, PackedDp& dp);
