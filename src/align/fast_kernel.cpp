// The fast path of the alignment: pair costs from per-residue tables and the recurrence
// over two columns with packed traceback codes. Every value is computed by the same
// floating-point operations in the same order as in the reference stages, so the
// results are identical bit for bit.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <atomic>
#include <cstring>
#include <limits>

#include "align/detail/packed_dp.h"
#include "align/detail/pair_cost_tables.h"
#include "align/detail/vector_tables.h"
#include "score/pair_score.h"

namespace {

// Angle differences up to this many degrees have a bin; beyond it angle_bin has none.
constexpr int angle_table_size = 550;

// angle_bin depends only on the absolute difference of its arguments when the observed
// angle is defined; this is its table, made by angle_bin itself.
const std::array<int8_t, angle_table_size>& angle_bins_by_difference() {
    static const std::array<int8_t, angle_table_size> bins = [] {
        std::array<int8_t, angle_table_size> b{};
        for (int d = 0; d < angle_table_size; d++) b[static_cast<size_t>(d)] = static_cast<int8_t>(angle_bin(d, 0));
        return b;
    }();
    return bins;
}

// asa_bin for whole numbers: |d| / 5.0 truncated is the integer quotient, as d / 5.0 is at
// most 0.8 above it and cannot round up to the next integer.
inline int asa_bin_of(int pred, int obs) {
    const int b = std::abs(pred - obs) / 5;
    return b >= 19 ? 19 : b;
}

struct Range {
    int lo = std::numeric_limits<int>::max(), hi = std::numeric_limits<int>::min();
    void add(int v) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    bool empty() const { return lo > hi; }
};

// Every difference of a value of a with a value of b is below the table's size.
bool differences_in_table(const Range& a, const Range& b) {
    if (a.empty() || b.empty()) return true;
    return static_cast<long>(a.hi) - b.lo < angle_table_size && static_cast<long>(b.hi) - a.lo < angle_table_size;
}

// The largest magnitude in each of the 40 profile slots over n rows. The sum over the slots
// of the products of both sides' maxima bounds every partial sum of a profile term.
void slot_maxima(const std::vector<int16_t>& rows, int n, long long (&maxima)[profile_width]) {
    // The largest and smallest value of each slot, eight slots a vector (16-bit maxima and
    // minima exist on every processor), the magnitude from both.
    using Slots = int16_t __attribute__((vector_size(16)));
    constexpr int per_vector = sizeof(Slots) / sizeof(int16_t), vectors = profile_width / per_vector;
    static_assert(profile_width % per_vector == 0, "the profile slots fill whole vectors");
    Slots largest[vectors] = {}, smallest[vectors] = {};
    for (int r = 0; r < n; r++) {
        const int16_t* row = &rows[static_cast<size_t>(r) * profile_width];
        for (int v = 0; v < vectors; v++) {
            Slots x;
            memcpy(&x, row + v * per_vector, sizeof x);
            largest[v] = largest[v] > x ? largest[v] : x;
            smallest[v] = smallest[v] < x ? smallest[v] : x;
        }
    }
    for (int k = 0; k < profile_width; k++)
        maxima[k] = std::max<long long>(largest[k / per_vector][k % per_vector],
                                        -static_cast<long long>(smallest[k / per_vector][k % per_vector]));
}

// The profile term's products summed as integers. Every product and partial sum is an
// integer far below 2^53, so the reference's double sum is exact too and equals -sum.
template <class Sum>
Sum profile_dot(const int16_t* a, const int16_t* b) {
    Sum s = 0;
    for (int k = 0; k < profile_width; k++) s += static_cast<Sum>(a[k]) * static_cast<Sum>(b[k]);
    return s;
}

// One pair cost, the reference's terms combined in the reference's order. p is the
// profile sum negated: a sum of 0 gives +0.0 as the reference's 0.0 - products does.
inline double pair_cost(const PairCostTables& tb, const QueryResidueCosts& q, const TemplateResidueCosts& t,
                        long long sum, const int8_t* bins) {
    const double p = static_cast<double>(-sum) / 200.0;
    if (t.ss < 0) return p + tb.w_offset;
    const double s = q.ss[t.ss];
    const double f = t.phi >= 360 ? 0.0 : q.phi_energy[bins[std::abs(q.phi - t.phi)]];
    const double y = t.psi >= 360 ? 0.0 : q.psi_energy[bins[std::abs(q.psi - t.psi)]];
    const double a = q.asa_energy ? q.asa_energy[asa_bin_of(q.asa, t.asa)] : 0.0;
    return tb.w_asa * a + (tb.w_phipsi * (y + f) + (s + p)) + tb.w_offset;
}

}  // namespace

namespace {

// Everything of the query that its side of the tables depends on, row after row.
const ResidueRow* query_rows(const Proinp& q, size_t k) {
    static_assert(sizeof(Proinp::pssm) / sizeof(ResidueRow) == 20, "20 residue types");
    if (k < 20) return &q.prof[k];
    if (k < 40) return &q.pssm[k - 20];
    if (k < 43) return &q.conf_pred[k - 40];
    if (k < 46) return &q.feat_pred[k - 43];
    if (k == 46) return &q.seq;
    if (k == 47) return &q.ss_pred;
    return nullptr;
}

// The query, weights and tables are those the query side was made from.
bool query_side_kept(const PairCostTables& tb, const Proinp& query, const Weights& w, const EnergyTables& e) {
    const size_t n = static_cast<size_t>(query.nres);
    if (tb.energies_seen != &e || tb.nq != query.nres || tb.query_seen.size() != 48 * n ||
        std::memcmp(&tb.weights_seen, &w, sizeof w) != 0 || std::memcmp(&tb.energies_content, &e, sizeof e) != 0)
        return false;
    for (size_t k = 0; const ResidueRow* row = query_rows(query, k); k++)
        if (n > 0 && std::memcmp(tb.query_seen.data() + k * n, row->data(), n * sizeof(int16_t)) != 0) return false;
    return true;
}

void prepare_query_side(const Proinp& query, const Weights& w, const EnergyTables& e, PairCostTables& tb) {
    const int nq = query.nres;
    const size_t n = static_cast<size_t>(nq);
    tb.nq = nq;
    tb.w_asa = w.asa;
    tb.w_phipsi = w.phipsi;
    tb.w_offset = w.offset;
    tb.query.resize(n);
    tb.query_profile.resize(n * profile_width);
    Range pred_phi, pred_psi;
    for (int i = 0; i < nq; i++) {
        QueryResidueCosts& q = tb.query[static_cast<size_t>(i)];
        for (int c = 0; c < 3; c++) q.ss[c] = w.ss * e.ss[query.conf_pred[0][i]][query.ss_pred[i]][c];
        q.phi_energy = e.phipsi[0][query.conf_pred[1][i]];
        q.psi_energy = e.phipsi[1][query.conf_pred[2][i]];
        q.asa_energy = query.seq[i] >= 0 ? e.asa[query.seq[i]] : nullptr;
        q.phi = query.feat_pred[0][i];
        q.psi = query.feat_pred[1][i];
        q.asa = query.feat_pred[2][i];
        pred_phi.add(q.phi);
        pred_psi.add(q.psi);
        int16_t* row = &tb.query_profile[static_cast<size_t>(i) * profile_width];
        for (int k = 0; k < 20; k++) {
            row[k] = query.prof[k][i];
            row[20 + k] = query.pssm[k][i];
        }
    }
    tb.pred_phi_lo = pred_phi.lo;
    tb.pred_phi_hi = pred_phi.hi;
    tb.pred_psi_lo = pred_psi.lo;
    tb.pred_psi_hi = pred_psi.hi;
    slot_maxima(tb.query_profile, nq, tb.query_slot_max);

    tb.query_seen.resize(48 * n);
    for (size_t k = 0; const ResidueRow* row = query_rows(query, k); k++)
        std::copy(row->begin(), row->begin() + static_cast<long>(n), tb.query_seen.begin() + static_cast<long>(k * n));
    tb.weights_seen = w;
    tb.energies_seen = &e;
    tb.energies_content = e;
    static std::atomic<long> makings{0};
    tb.query_made = ++makings;
}

}  // namespace

void prepare_pair_costs(const Proinp& query, const Proinp& tpl, const Weights& w, const EnergyTables& e,
                        PairCostTables& tb) {
    tb.query_kept = query_side_kept(tb, query, w, e);
    if (!tb.query_kept) prepare_query_side(query, w, e, tb);
    const int nt = tpl.nres;
    tb.nt = nt;
    tb.tpl.resize(static_cast<size_t>(nt));
    tb.tpl_profile.resize(static_cast<size_t>(nt) * profile_width);
    Range obs_phi, obs_psi;
    for (int j = 0; j < nt; j++) {
        TemplateResidueCosts& t = tb.tpl[static_cast<size_t>(j)];
        t.ss = tpl.ss_obs[j];
        t.phi = tpl.feat_obs[0][j];
        t.psi = tpl.feat_obs[1][j];
        t.asa = tpl.feat_obs[2][j];
        if (t.ss >= 0) {  // only residues with an observed class read the angle tables
            if (t.phi < 360) obs_phi.add(t.phi);
            if (t.psi < 360) obs_psi.add(t.psi);
        }
        int16_t* row = &tb.tpl_profile[static_cast<size_t>(j) * profile_width];
        for (int k = 0; k < 20; k++) {
            row[k] = tpl.pssm[k][j];
            row[20 + k] = tpl.prof[k][j];
        }
    }
    Range pred_phi, pred_psi;
    pred_phi.lo = tb.pred_phi_lo;
    pred_phi.hi = tb.pred_phi_hi;
    pred_psi.lo = tb.pred_psi_lo;
    pred_psi.hi = tb.pred_psi_hi;
    tb.angles_in_table = differences_in_table(pred_phi, obs_phi) && differences_in_table(pred_psi, obs_psi);
    long long tpl_slot_max[profile_width];
    slot_maxima(tb.tpl_profile, nt, tpl_slot_max);
    long long bound = 0;
    for (int k = 0; k < profile_width; k++) bound += tb.query_slot_max[k] * tpl_slot_max[k];
    tb.sums_fit_int32 = bound <= std::numeric_limits<int32_t>::max();
}

void pair_cost_column(const PairCostTables& tb, int j, double* out) {
    const int8_t* bins = angle_bins_by_difference().data();
    const TemplateResidueCosts& t = tb.tpl[static_cast<size_t>(j)];
    const int16_t* tprof = &tb.tpl_profile[static_cast<size_t>(j) * profile_width];
    const int16_t* qprof = tb.query_profile.data();
    if (tb.sums_fit_int32) {
        for (int i = 0; i < tb.nq; i++)
            out[i] = pair_cost(tb, tb.query[static_cast<size_t>(i)], t,
                               profile_dot<int32_t>(qprof + static_cast<size_t>(i) * profile_width, tprof), bins);
    } else {
        for (int i = 0; i < tb.nq; i++)
            out[i] = pair_cost(tb, tb.query[static_cast<size_t>(i)], t,
                               profile_dot<long long>(qprof + static_cast<size_t>(i) * profile_width, tprof), bins);
    }
}

namespace {

// Opening a cost this high is never chosen (as in the reference kernel).
constexpr double forbidden = 1000000.0;
constexpr unsigned char restart = start;

// The running best entry, updated as the reference's separate scan does: the last minimal
// entry over columns, rows, then Q, T, M in a cell.
inline void consider(double v, int i, int j, int state, BestCell& best) {
    if (v <= best.score) {
        best.score = v;
        best.i = i;
        best.j = j;
        best.state = state;
    }
}

}  // namespace

void dp_packed(const DpProblem& problem, const PairCostTables* tables, PackedDp& dp) {
    const int nq = problem.nq, nt = problem.nt;
    const size_t rows = static_cast<size_t>(nq) + 1;
    dp.nq = nq;
    dp.nt = nt;
    dp.lanes = 1;
    dp.planes = 0;
    dp.code.resize(static_cast<size_t>(nq) * static_cast<size_t>(nt));
    dp.columns.assign(rows * 6 + static_cast<size_t>(nq), 0.0);
    double* pm = dp.columns.data();  // previous column
    double* pt = pm + rows;
    double* pq = pt + rows;
    double* cm = pq + rows;          // current column
    double* ct = cm + rows;
    double* cq = ct + rows;
    double* cost_buffer = cq + rows;
    const double open = problem.gap_open, extend = problem.gap_extend;

    // Column 0 and row 0 are 0 with code start; scanned as the reference scans them.
    BestCell& best = dp.best;
    best = BestCell();
    best.score = std::numeric_limits<double>::infinity();
    for (int i = 0; i <= nq; i++) consider(0.0, i, 0, from_m, best);

    for (int j = 1; j <= nt; j++) {
        const int t = j - 1;
        const double* cost = cost_buffer;
        if (tables) {
            pair_cost_column(*tables, t, cost_buffer);
        } else {
            cost = problem.cost.data() + static_cast<size_t>(t) * static_cast<size_t>(nq);
        }
        const bool inside = problem.inside[static_cast<size_t>(t)];
        const int tpl_ss = problem.tpl_ss[t];
        unsigned char* code = dp.code.data() + static_cast<size_t>(t) * static_cast<size_t>(nq);
        cm[0] = ct[0] = cq[0] = 0.0;
        consider(0.0, 0, j, from_m, best);
        for (int i = 1; i <= nq; i++) {
            const int q = i - 1;
            unsigned char c_m, c_t, c_q;
            {  // ties prefer M, then T, then Q
                const double vm = pm[i - 1], vt = pt[i - 1], vq = pq[i - 1];
                const unsigned char from = (vq < vm && vq < vt) ? from_q : (vt < vm ? from_t : from_m);
                const double v = (from == from_q ? vq : (from == from_t ? vt : vm)) + cost[q];
                cm[i] = v > 0.0 ? 0.0 : v;
                c_m = v > 0.0 ? restart : from;
            }
            {  // ties prefer M, then Q, then T
                double vm = pm[i] + open;
                const double vt = pt[i] + extend;
                double vq = pq[i] + open;
                if (inside && problem.query_ss[q] == tpl_ss) vm = vq = forbidden;
                const unsigned char from = (vt < vm && vt < vq) ? from_t : (vq < vm ? from_q : from_m);
                const double v = from == from_t ? vt : (from == from_q ? vq : vm);
                ct[i] = v > 0.0 ? 0.0 : v;
                c_t = v > 0.0 ? restart : from;
            }
            {  // ties prefer M, then T, then Q
                double vm = cm[i - 1] + open, vt = ct[i - 1] + open, vq = cq[i - 1] + extend;
                if (inside) vm = vt = vq = forbidden;
                const unsigned char from = (vq < vm && vq < vt) ? from_q : (vt < vm ? from_t : from_m);
                const double v = from == from_q ? vq : (from == from_t ? vt : vm);
                cq[i] = v > 0.0 ? 0.0 : v;
                c_q = v > 0.0 ? restart : from;
            }
            code[q] = static_cast<unsigned char>(c_m | c_t << 2 | c_q << 4);
            consider(cq[i], i, j, from_q, best);
            consider(ct[i], i, j, from_t, best);
            consider(cm[i], i, j, from_m, best);
        }
        std::swap(pm, cm);
        std::swap(pt, ct);
        std::swap(pq, cq);
    }
}

namespace {

// The angle bins as 32-bit entries, for the vector kernels' gathers.
const int32_t* angle_bins_32() {
    static const std::array<int32_t, angle_table_size> bins = [] {
        std::array<int32_t, angle_table_size> b{};
        for (size_t d = 0; d < b.size(); d++) b[d] = angle_bins_by_difference()[d];
        return b;
    }();
    return bins.data();
}

// Two adjacent profile slots in one 32-bit word: the first in the low half.
int32_t slot_pair(const int16_t* row, int p) {
    const uint32_t low = static_cast<uint16_t>(row[2 * p]), high = static_cast<uint16_t>(row[2 * p + 1]);
    return static_cast<int32_t>(low | high << 16);
}

// A profile row as bytes, slot k in byte k (so, little-endian, slots 4g to 4g + 3 are the
// 32-bit word g, the first in its low byte), and whether it fits them: one half of its slots
// (the first profile_byte_slots or the others) in 0..255, the other half in -128..127.
bool row_bytes(const int16_t* row, bool first_half_unsigned, unsigned char (&bytes)[profile_width]) {
    const int first_from = first_half_unsigned ? 0 : -128, second_from = first_half_unsigned ? -128 : 0;
    unsigned outside = 0;
    for (int k = 0; k < profile_byte_slots; k++) outside |= static_cast<unsigned>(row[k] - first_from) > 255u;
    for (int k = profile_byte_slots; k < profile_width; k++)
        outside |= static_cast<unsigned>(row[k] - second_from) > 255u;
    for (int k = 0; k < profile_width; k++) bytes[k] = static_cast<unsigned char>(row[k]);
    return outside == 0;
}

}  // namespace

namespace {

// Observed values with rows: -1024 to 3071 (beyond, the look-ups are made cell by cell).
constexpr int rows_offset = 1024, rows_span = 4096;

void forget_rows(EnergyRows& er) {
    er.row_of.assign(rows_span, -1);
    er.rows.clear();
}

// The rows of every value the template's residues read (those with an observed class and,
// for angles, a defined angle); false when a value has no place for a row.
template <class Energy>
bool make_rows(EnergyRows& er, std::vector<const double*>& by_residue, const std::vector<int32_t>& observed,
               const std::vector<int32_t>& tpl_ss, bool angle, size_t padded, const Energy& energy) {
    by_residue.assign(observed.size(), nullptr);
    for (size_t j = 0; j < observed.size(); j++) {
        const int v = observed[j];
        if (tpl_ss[j] < 0 || (angle && v >= 360)) continue;
        if (v + rows_offset < 0 || v + rows_offset >= rows_span) return false;
        int32_t& row = er.row_of[static_cast<size_t>(v + rows_offset)];
        if (row < 0) {
            row = static_cast<int32_t>(er.rows.size());
            std::unique_ptr<double[]> values(new double[padded]);
            for (size_t i = 0; i < padded; i++) values[i] = energy(i, v);
            er.rows.push_back(std::move(values));
        }
        by_residue[j] = er.rows[static_cast<size_t>(row)].get();
    }
    return true;
}

// Rows for this pair when the query side is the one of the pair before (as in a scan); the
// first pair of a query looks energies up cell by cell.
void prepare_energy_rows(VectorTables& vt, const EnergyTables& e, bool same_query) {
    VectorDpInput& in = vt.input;
    in.tpl_phi_energies = in.tpl_psi_energies = in.tpl_asa_energies = nullptr;
    VectorTables& owner = vt.rows_from ? *vt.rows_from : vt;
    if (!same_query) {
        // Shared rows are the owner's to forget (when its own query side changes).
        if (!vt.rows_from)
            for (EnergyRows* er : {&vt.phi_rows, &vt.psi_rows, &vt.asa_rows}) forget_rows(*er);
        return;
    }
    const size_t padded = static_cast<size_t>(in.padded_nq);
    if (padded == 0) return;  // no query residues: no rows
    const int32_t* bins = angle_bins_32();
    auto angle_energy = [bins](const double* table, const std::vector<int32_t>& row, const std::vector<int32_t>& pred) {
        return [table, bins, &row, &pred](size_t i, int v) { return table[row[i] + bins[std::abs(pred[i] - v)]]; };
    };
    auto asa_energy = [&vt](size_t i, int v) {
        return vt.asa_energy[static_cast<size_t>(vt.asa_row[i] + asa_bin_of(vt.asa_pred[i], v))];
    };
    const bool made = make_rows(owner.phi_rows, vt.phi_by_residue, vt.tpl_phi, vt.tpl_ss, true, padded,
                                angle_energy(&e.phipsi[0][0][0], vt.phi_row, vt.phi_pred)) &&
                      make_rows(owner.psi_rows, vt.psi_by_residue, vt.tpl_psi, vt.tpl_ss, true, padded,
                                angle_energy(&e.phipsi[1][0][0], vt.psi_row, vt.psi_pred)) &&
                      make_rows(owner.asa_rows, vt.asa_by_residue, vt.tpl_asa, vt.tpl_ss, false, padded, asa_energy);
    if (!made) return;
    in.tpl_phi_energies = vt.phi_by_residue.data();
    in.tpl_psi_energies = vt.psi_by_residue.data();
    in.tpl_asa_energies = vt.asa_by_residue.data();
}

}  // namespace

void prepare_vector_tables(const PairCostTables& tb, const DpProblem& problem, const EnergyTables& e, int lanes,
                           VectorTables& vt) {
    const int nq = tb.nq, nt = tb.nt;
    const int padded = (nq + vector_lanes_max - 1) / vector_lanes_max * vector_lanes_max;
    const size_t np = static_cast<size_t>(padded);
    // Entry k of the query side holds residue (k % lanes) * stripe + k / lanes (striped_residue).
    const int stripe = (nq + lanes - 1) / lanes;
    vt.profile_pairs.resize(20 * np);
    vt.ss_cost.resize(3 * np);
    for (auto* v : {&vt.phi_pred, &vt.psi_pred, &vt.asa_pred, &vt.phi_row, &vt.psi_row, &vt.asa_row}) v->resize(np);
    vt.query_ss.resize(np);
    // The accessibility energies with a row of zeros for residues of no known type.
    vt.asa_energy.assign(&e.asa[0][0], &e.asa[0][0] + 400);
    vt.asa_energy.resize(420, 0.0);
    // Padding lanes repeat the first residue, so every look-up they make stays in its table.
    const bool query_side_made =
        vt.query_made == tb.query_made && vt.input.padded_nq == padded && vt.input.lanes == lanes;
    vt.query_made = tb.query_made;
    if (!query_side_made) {
        vt.profile_quads.resize(quads_per_profile_row * np);
        vt.query_fits_bytes = true;
    }
    for (int i = 0; i < padded && !query_side_made; i++) {
        const int residue = i < stripe * lanes ? striped_residue(i, stripe, lanes) : nq;
        const int from = residue < nq ? residue : 0;
        const size_t k = static_cast<size_t>(i);
        const QueryResidueCosts& q = tb.query[static_cast<size_t>(from)];
        const int16_t* row = &tb.query_profile[static_cast<size_t>(from) * profile_width];
        for (int p = 0; p < 20; p++) vt.profile_pairs[static_cast<size_t>(p) * np + k] = slot_pair(row, p);
        unsigned char bytes[profile_width];
        vt.query_fits_bytes = row_bytes(row, true, bytes) && vt.query_fits_bytes;
        for (size_t g = 0; g < quads_per_profile_row; g++)
            memcpy(&vt.profile_quads[g * np + k], bytes + 4 * g, 4);
        for (int c = 0; c < 3; c++) vt.ss_cost[static_cast<size_t>(c) * np + k] = q.ss[c];
        vt.query_ss[k] = problem.query_ss[from];
        vt.phi_pred[k] = q.phi;
        vt.psi_pred[k] = q.psi;
        vt.asa_pred[k] = q.asa;
        vt.phi_row[k] = static_cast<int32_t>(q.phi_energy - &e.phipsi[0][0][0]);
        vt.psi_row[k] = static_cast<int32_t>(q.psi_energy - &e.phipsi[1][0][0]);
        vt.asa_row[k] = q.asa_energy ? static_cast<int32_t>(q.asa_energy - &e.asa[0][0]) : 400;
    }
    const size_t ntu = static_cast<size_t>(nt);
    vt.tpl_profile_pairs.resize(20 * ntu);
    for (auto* v : {&vt.tpl_ss, &vt.tpl_phi, &vt.tpl_psi, &vt.tpl_asa}) v->resize(ntu);
    vt.inside.resize(ntu);
    vt.tpl_profile_quads.resize(quads_per_profile_row * ntu);
    vt.tpl_fits_bytes = true;
    for (size_t j = 0; j < ntu; j++) {
        const TemplateResidueCosts& t = tb.tpl[j];
        const int16_t* row = &tb.tpl_profile[j * profile_width];
        for (int p = 0; p < 20; p++) vt.tpl_profile_pairs[j * 20 + static_cast<size_t>(p)] = slot_pair(row, p);
        unsigned char bytes[profile_width];
        vt.tpl_fits_bytes = row_bytes(row, false, bytes) && vt.tpl_fits_bytes;
        memcpy(&vt.tpl_profile_quads[j * quads_per_profile_row], bytes, sizeof bytes);
        vt.tpl_ss[j] = t.ss;
        vt.tpl_phi[j] = t.phi;
        vt.tpl_psi[j] = t.psi;
        vt.tpl_asa[j] = t.asa;
        vt.inside[j] = problem.inside[j] ? 1 : 0;
    }

    VectorDpInput& in = vt.input;
    in.nq = nq;
    in.nt = nt;
    in.padded_nq = padded;
    in.lanes = lanes;
    in.profile_pairs = vt.profile_pairs.data();
    in.ss_cost = vt.ss_cost.data();
    in.query_ss = vt.query_ss.data();
    in.phi_pred = vt.phi_pred.data();
    in.psi_pred = vt.psi_pred.data();
    in.asa_pred = vt.asa_pred.data();
    in.phi_row = vt.phi_row.data();
    in.psi_row = vt.psi_row.data();
    in.asa_row = vt.asa_row.data();
    in.tpl_profile_pairs = vt.tpl_profile_pairs.data();
    const bool bytes = vt.query_fits_bytes && vt.tpl_fits_bytes;
    in.profile_quads = bytes ? vt.profile_quads.data() : nullptr;
    in.tpl_profile_quads = bytes ? vt.tpl_profile_quads.data() : nullptr;
    in.tpl_ss = vt.tpl_ss.data();
    in.tpl_phi = vt.tpl_phi.data();
    in.tpl_psi = vt.tpl_psi.data();
    in.tpl_asa = vt.tpl_asa.data();
    in.inside = vt.inside.data();
    in.phi_energy = &e.phipsi[0][0][0];
    in.psi_energy = &e.phipsi[1][0][0];
    in.asa_energy = vt.asa_energy.data();
    in.w_asa = tb.w_asa;
    in.w_phipsi = tb.w_phipsi;
    in.w_offset = tb.w_offset;
    in.gap_open = problem.gap_open;
    in.gap_extend = problem.gap_extend;
    prepare_energy_rows(vt, e, query_side_made);
}

void dp_vector(VectorDp recurrence, const VectorTables& vt, PackedDp& dp) {
    const VectorDpInput& in = vt.input;
    dp.nq = in.nq;
    dp.nt = in.nt;
    dp.lanes = in.lanes;
    dp.planes = vector_code_planes(in.lanes);
    const size_t stripe = static_cast<size_t>((in.nq + in.lanes - 1) / in.lanes);
    const size_t per_vector = static_cast<size_t>(dp.planes > 0 ? dp.planes : in.lanes);
    dp.code.resize(stripe * per_vector * static_cast<size_t>(in.nt) + vector_lanes_max);
    dp.columns.resize(vector_scratch_columns * (static_cast<size_t>(in.padded_nq) + vector_column_slack));
    VectorDpOutput out;
    out.code = dp.code.data();
    out.scratch = dp.columns.data();
    recurrence(in, out);
    dp.best.score = out.best_score;
    dp.best.i = out.best_i;
    dp.best.j = out.best_j;
    dp.best.state = out.best_state;
}
