// The fast path's pair costs: per-residue tables of a query-template pair from which each
// pair cost takes a few look-ups and one integer dot product, the reference's value bit for
// bit.
#pragma once

#include <cstdint>
#include <vector>

#include "align/alignment.h"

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
