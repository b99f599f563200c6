// The recurrence of the alignment over vectors of query residues, for one instruction set
// given as V (see vector_dp_avx2.cpp). Included once per instruction set, inside a
// namespace of its own; uses no library code.
//
// Every value is computed by the same floating-point operations as in the scalar kernels:
// the pair costs over the same integer profile sum and table entries, combined in the same
// order; the choices between M, T and Q by the same strict comparisons. The one serial
// dependence, Q(i) on Q(i-1) in the same column, is solved over query residues striped
// across the lanes (vector_dp).

constexpr double forbidden = 1000000.0;  // never chosen (as in the scalar kernels)
constexpr int lanes = V::width;
// The traceback as masks, this many bytes a vector (0: a byte a cell); the instruction set
// must be able to store a mask as it is (V::store_mask).
constexpr int planes = vector_code_planes(lanes);

// Bits of a mask, one per lane, spread to one byte per lane (lane k to byte k).
inline uint64_t spread_bits(unsigned bits) { return V::spread(bits); }

// The two bits of a traceback code per lane: bit 0 and bit 1 of the state.
inline uint64_t codes(unsigned bit0, unsigned bit1) { return spread_bits(bit0) | spread_bits(bit1) << 1; }

inline void store_codes(unsigned char* at, uint64_t bytes) { __builtin_memcpy(at, &bytes, lanes); }  // little-endian

// The bin of predicted against observed angles whose difference is below 550 degrees: the
// difference folded round the circle once (the smaller of d and |360 - d|), in steps of
// 10 ((d * 205) >> 11 is d / 10 for d <= 360), 180 and beyond in bin 17.
inline typename V::W angle_bin(typename V::W predicted, int observed) {
    using W = typename V::W;
    const W d = V::wabs(V::wsub(predicted, V::wset1(observed)));
    const W folded = V::wmin(d, V::wabs(V::wsub(V::wset1(360), d)));
    return V::wmin(V::wshr(V::wmul(folded, V::wset1(205)), 11), V::wset1(17));
}

// x / 200 for a whole number x of 32 bits, the same double as the division gives: the
// product with the rounded reciprocal, its remainder (exact in a fused multiply-add), and that
// remainder times the reciprocal added back in one rounding. A division takes many times the
// cycles of these three; the two agree for every 32-bit integer (tests/align/kernel_test.cpp
// runs the same steps over them), and a profile sum is one (sums_fit_int32).
inline typename V::D over_200(typename V::D x) {
    using D = typename V::D;
    const D reciprocal = V::set1(1.0 / 200.0), minus_200 = V::set1(-200.0);
    const D product = V::mul(x, reciprocal);
    return V::fmadd(V::fmadd(product, minus_200, x), reciprocal, product);
}

// The profile terms of template residue t, and of t + 1 when both, against every query
// residue, into cost and next_cost: two vectors of residues at a time (the integer sums in
// one vector of twice the lanes), each query row read once for both template residues.
//
// With byte dot products and a profile that fits bytes (in.profile_quads), the same sums from
// four slots a lane: half the multiply-adds.
template <bool both>
inline void profile_costs(const VectorDpInput& in, int t, double* cost, double* next_cost) {
    using W = typename V::W;
    const long padded = in.padded_nq;
    const auto store = [&](double* to, W sum) {  // the negated sum as a double: a sum of 0 gives +0.0
        const W negated = V::wsub(V::wzero(), sum);
        V::store(to, over_200(V::to_double(V::low(negated))));
        V::store(to + lanes, over_200(V::to_double(V::high(negated))));
    };
    if constexpr (V::byte_dots) {
        if (in.profile_quads) {
            const int32_t* tpl_quads = in.tpl_profile_quads + static_cast<long>(t) * quads_per_profile_row;
            const int32_t* next_quads = tpl_quads + quads_per_profile_row;
            for (int q = 0; q < in.nq; q += 2 * lanes) {
                const int32_t* query_quads = in.profile_quads + q;
                W sum[2] = {V::wzero(), V::wzero()}, next_sum[2] = {V::wzero(), V::wzero()};
#pragma GCC unroll 10
                for (int g = 0; g < quads_per_profile_row; g++) {
                    // The first half of the rows: the query's bytes unsigned; the second: the template's.
                    const W a = V::wload(query_quads + g * padded);
                    const int c = g % 2;
                    const bool query_unsigned = g < quads_per_profile_row / 2;
                    const W t = V::wset1(tpl_quads[g]);
                    sum[c] = query_unsigned ? V::wdot_bytes(sum[c], a, t) : V::wdot_bytes(sum[c], t, a);
                    if (both) {
                        const W next = V::wset1(next_quads[g]);
                        next_sum[c] = query_unsigned ? V::wdot_bytes(next_sum[c], a, next)
                                                     : V::wdot_bytes(next_sum[c], next, a);
                    }
                }
                store(cost + q, V::wadd(sum[0], sum[1]));
                if (both) store(next_cost + q, V::wadd(next_sum[0], next_sum[1]));
            }
            return;
        }
    }
    const int32_t* tpl_pairs = in.tpl_profile_pairs + static_cast<long>(t) * 20;
    const int32_t* next_pairs = tpl_pairs + 20;
    for (int q = 0; q < in.nq; q += 2 * lanes) {
        const int32_t* query_pairs = in.profile_pairs + q;
        // Several sums a template residue, so the additions need not wait on each other (in
        // any order: integers, and the whole sum fits 32 bits).
        constexpr int chains = V::dot_chains;
        W sum[chains], next_sum[chains];
        for (int c = 0; c < chains; c++) sum[c] = next_sum[c] = V::wzero();
#pragma GCC unroll 20
        for (int p = 0; p < 20; p++) {
            const W a = V::wload(query_pairs + p * padded);
            sum[p % chains] = V::wdot(sum[p % chains], a, V::wset1(tpl_pairs[p]));
            if (both) next_sum[p % chains] = V::wdot(next_sum[p % chains], a, V::wset1(next_pairs[p]));
        }
        for (int c = 1; c < chains; c++) {
            sum[0] = V::wadd(sum[0], sum[c]);
            if (both) next_sum[0] = V::wadd(next_sum[0], next_sum[c]);
        }
        store(cost + q, sum[0]);
        if (both) store(next_cost + q, next_sum[0]);
    }
}

// The other terms of the pair costs of template residue t, added to its profile terms in
// cost in the reference's order, two vectors of residues at a time, the angle and
// accessibility energies looked up in the tables through their bins (for template residues
// without energy rows).
inline void looked_up_costs(const VectorDpInput& in, int t, double* cost) {
    using D = typename V::D;
    using W = typename V::W;
    const long padded = in.padded_nq;
    const int tpl_ss = in.tpl_ss[t], tpl_phi = in.tpl_phi[t], tpl_psi = in.tpl_psi[t], tpl_asa = in.tpl_asa[t];
    const D weight_asa = V::set1(in.w_asa), weight_angles = V::set1(in.w_phipsi), offset = V::set1(in.w_offset);
    if (tpl_ss < 0) {
        for (int r = 0; r < in.nq; r += lanes) V::store(cost + r, V::add(V::load(cost + r), offset));
        return;
    }
    for (int q = 0; q < in.nq; q += 2 * lanes) {
        // Rows and bins of the energy tables.
        const W phi_at = V::wadd(V::wload(in.phi_row + q), angle_bin(V::wload(in.phi_pred + q), tpl_phi));
        const W psi_at = V::wadd(V::wload(in.psi_row + q), angle_bin(V::wload(in.psi_pred + q), tpl_psi));
        // Accessibility bin: |difference| / 5, at most 19; (d * 205) >> 10 is d / 5 for d <= 95.
        const W asa_diff = V::wmin(V::wabs(V::wsub(V::wload(in.asa_pred + q), V::wset1(tpl_asa))), V::wset1(95));
        const W asa_at = V::wadd(V::wload(in.asa_row + q), V::wshr(V::wmul(asa_diff, V::wset1(205)), 10));
        // One vector of costs: residues r .. r + lanes - 1, the half high of the look-ups.
        auto costs = [&](int r, bool high) {
            const D ss = V::load(in.ss_cost + tpl_ss * padded + r);
            const D phi = tpl_phi >= 360 ? V::zero() : V::gather(in.phi_energy, high ? V::high(phi_at) : V::low(phi_at));
            const D psi = tpl_psi >= 360 ? V::zero() : V::gather(in.psi_energy, high ? V::high(psi_at) : V::low(psi_at));
            const D asa = V::gather(in.asa_energy, high ? V::high(asa_at) : V::low(asa_at));
            const D angles = V::mul(weight_angles, V::add(psi, phi));
            V::store(cost + r, V::add(V::add(V::mul(weight_asa, asa), V::add(angles, V::add(ss, V::load(cost + r)))), offset));
        };
        costs(q, false);
        costs(q + lanes, true);
    }
}

// The other terms of the pair costs of one template residue read from the energy rows the
// caller made for it, added to profile terms inside the recurrence (the same terms in the
// same order as above).
struct RowTerms {
    bool made = false;   // the rows exist, so the terms are added here
    bool plain = false;  // no observed class: the offset alone
    const double *ss = nullptr, *phi = nullptr, *psi = nullptr, *asa = nullptr;  // phi, psi null: 0
};

inline RowTerms row_terms(const VectorDpInput& in, int t) {
    // A row is only made where its energy is read.
    const auto has_row = [t](const double* const* rows) { return rows && rows[t]; };
    RowTerms terms;
    const int tpl_phi = in.tpl_phi[t], tpl_psi = in.tpl_psi[t];
    terms.made = has_row(in.tpl_asa_energies) && (tpl_phi >= 360 || has_row(in.tpl_phi_energies)) &&
                 (tpl_psi >= 360 || has_row(in.tpl_psi_energies));
    if (!terms.made) return terms;
    terms.plain = in.tpl_ss[t] < 0;
    if (terms.plain) return terms;
    terms.ss = in.ss_cost + static_cast<long>(in.tpl_ss[t]) * in.padded_nq;
    terms.phi = tpl_phi >= 360 ? nullptr : in.tpl_phi_energies[t];
    terms.psi = tpl_psi >= 360 ? nullptr : in.tpl_psi_energies[t];
    terms.asa = in.tpl_asa_energies[t];
    return terms;
}

inline typename V::D with_row_terms(const RowTerms& terms, int r, typename V::D profile, typename V::D weight_asa,
                                    typename V::D weight_angles, typename V::D offset) {
    using D = typename V::D;
    if (terms.plain) return V::add(profile, offset);
    const D phi = terms.phi ? V::load(terms.phi + r) : V::zero();
    const D psi = terms.psi ? V::load(terms.psi + r) : V::zero();
    const D angles = V::mul(weight_angles, V::add(psi, phi));
    const D ss = V::load(terms.ss + r);
    return V::add(V::add(V::mul(weight_asa, V::load(terms.asa + r)), V::add(angles, V::add(ss, profile))), offset);
}

// Q of a vector of residues (the one serial dependence: Q(i) on Q(i-1) of the same column)
// from M, T and Q of the residues before them (each lane's own: the residue before is in the
// same lane of the vector before, striped_residue): from M or T opened (ties prefer M), or
// Q extended where that is below it and not above 0; 0 where the value is above 0. The
// codes' bits 0 and 1 of the state, for Q's two bits of the traceback.
//
// Here and in the recurrences below, a choice of the lower of two values with ties to the
// second is V::min(first, second) (the first where below, else the second), and a value
// floored at 0 is V::min(0, value): the same values, signed zeros too, as the scalar kernels'
// comparisons and choices.
struct GapStep {
    typename V::D value;
    typename V::M restarts, from_t, extended;
    unsigned bit0() const {  // restart (3), T (1) or M (0); Q (2) where extended
        return (V::bits(restarts) | V::bits(from_t)) & ~V::bits(extended);
    }
    unsigned bit1() const { return V::bits(restarts) | V::bits(extended); }
};

inline GapStep gap_step(typename V::D m_before, typename V::D t_before, typename V::D q_before, typename V::D open,
                        typename V::D extend) {
    using D = typename V::D;
    using M = typename V::M;
    const D zero = V::zero();
    const D am = V::add(m_before, open), at = V::add(t_before, open);
    const M from_t = V::lt(at, am);
    const D from_mt = V::min(at, am);
    const D extended = V::add(q_before, extend);
    const M won = V::mandnot(V::gt(extended, zero), V::lt(extended, from_mt));
    const M restarts = V::gt(from_mt, zero);
    return GapStep{V::min(zero, V::min(extended, from_mt)), restarts, from_t, won};
}

// Q's masks of a vector into its traceback planes (kernels with vector_code_planes).
inline void store_q_planes(unsigned char* at, const GapStep& step) {
    V::store_mask(at + q_restarts, step.restarts);
    V::store_mask(at + q_from_t, step.from_t);
    V::store_mask(at + q_extended, step.extended);
}

// The recurrence over the columns of the template, the query's residues striped over the
// lanes (striped_residue): vector k holds residues k, stripe + k, 2 stripe + k, ..., so every
// value but those of vector 0 depends on the vector before in the same lanes. Vector 0 takes
// the last vector's values moved up by one lane. Q of vector 0 in a column is first taken as
// if row 0 were above every lane, then the column's Q is redone from vector 0, its lanes
// moved up once more, as long as a vector comes out different, lane after lane (Farrar's
// striped recurrence): the same operations on the same values as residue by residue.
void vector_dp(const VectorDpInput& input, VectorDpOutput& out) {
    using D = typename V::D;
    using M = typename V::M;
    const VectorDpInput in = input;  // a local copy: stores to the columns cannot change it
    const int nq = in.nq, nt = in.nt;
    const int stripe = (nq + lanes - 1) / lanes;
    const long column = static_cast<long>(stripe) * lanes;  // entries of a column
    const long last = column - lanes;                       // the last vector's first entry
    const long rows = static_cast<long>(in.padded_nq) + vector_column_slack;
    double* const scratch = out.scratch;
    double* pm = scratch;  // previous column
    double* pt = pm + rows;
    double* pq = pt + rows;
    double* cm = pq + rows;  // current column
    double* ct = cm + rows;
    double* cq = ct + rows;
    // The pair costs of the current column and the next, made in pairs of columns.
    double* const even_cost = cq + rows;
    double* const odd_cost = even_cost + rows;
    for (long k = 0; k < vector_scratch_columns * rows; k++) scratch[k] = 0.0;

    const D zero = V::zero(), open = V::set1(in.gap_open), extend = V::set1(in.gap_extend);
    const D weight_asa = V::set1(in.w_asa), weight_angles = V::set1(in.w_phipsi), offset = V::set1(in.w_offset);
    const D never = V::set1(forbidden);
    const D none = V::set1(__builtin_inf());
    const M every_lane = V::mask_of((1u << lanes) - 1), no_lane = V::mask_of(0);
    // Lanes that hold residues: every lane below full_lanes, and lane full_lanes in the
    // vectors below rest (the others hold padding, which no residue's value reads).
    const int full_lanes = stripe > 0 ? nq / stripe : 0, rest = stripe > 0 ? nq % stripe : 0;
    const bool all_valid = full_lanes == lanes;
    const unsigned valid_low = (1u << full_lanes) - 1, valid_high = valid_low | 1u << full_lanes;
    const M valid_before_rest = V::mask_of(valid_high), valid_after_rest = V::mask_of(valid_low);
    const auto valid_bits = [&](int k) { return all_valid ? (1u << lanes) - 1 : (k < rest ? valid_high : valid_low); };
    const auto lowest_of = [&](int k, D values) {
        return all_valid ? values : V::blend(none, values, k < rest ? valid_before_rest : valid_after_rest);
    };

    // Column 0 is 0 everywhere: its last entry, M of row nq, is the best so far.
    double best_score = 0.0;
    int best_i = nq, best_j = 0, best_state = 0;

    for (int j = 1; j <= nt && stripe > 0; j++) {
        const int t = j - 1;
        const bool inside = in.inside[t] != 0;
        const D tpl_ss = V::set1(static_cast<double>(in.tpl_ss[t]));
        unsigned char* code = out.code + static_cast<long>(t) * (planes > 0 ? stripe * planes : column);
        D lowest = none;

        // An odd column's profile terms were made with the column before.
        if (t % 2 == 0 && t + 1 < nt) profile_costs<true>(in, t, even_cost, odd_cost);
        else if (t % 2 == 0) profile_costs<false>(in, t, even_cost, nullptr);
        double* const cost = t % 2 == 0 ? even_cost : odd_cost;
        const RowTerms terms = row_terms(in, t);
        if (!terms.made) looked_up_costs(in, t, cost);

        // The diagonal of vector 0: the previous column's last vector moved up a lane, row 0
        // into lane 0.
        D dm = V::shift_in(V::load(pm + last), zero), dt = V::shift_in(V::load(pt + last), zero),
          dq = V::shift_in(V::load(pq + last), zero);
        D m_before = zero, t_before = zero, q_before = zero;  // row 0 above every lane, for now
        for (int k = 0; k < stripe; k++) {
            const long p = static_cast<long>(k) * lanes;
            const D vm = dm, vt = dt, vq = dq;
            // The previous column at these residues: T's values here, the next vector's diagonal.
            dm = V::load(pm + p);
            dt = V::load(pt + p);
            dq = V::load(pq + p);
            // ties prefer M, then T, then Q
            const D m_or_t = V::min(vt, vm);
            const M q_wins = V::lt(vq, m_or_t);
            const M t_below_m = V::lt(vt, vm);
            const D pair_cost = terms.made ? with_row_terms(terms, static_cast<int>(p), V::load(cost + p), weight_asa,
                                                            weight_angles, offset)
                                           : V::load(cost + p);
            const D match = V::add(V::min(vq, m_or_t), pair_cost);
            const M match_restarts = V::gt(match, zero);
            const D m_value = V::min(zero, match);
            V::store(cm + p, m_value);

            // ties prefer M, then Q, then T
            D gm = V::add(dm, open);
            const D gt = V::add(dt, extend);
            D gq = V::add(dq, open);
            if (inside) {
                const M same_class = V::eq(V::load(in.query_ss + p), tpl_ss);
                gm = V::blend(gm, never, same_class);
                gq = V::blend(gq, never, same_class);
            }
            const D m_or_q = V::min(gq, gm);
            const M gt_wins = V::lt(gt, m_or_q);
            const M gq_below_gm = V::lt(gq, gm);
            const D gap = V::min(gt, m_or_q);
            const M gap_restarts = V::gt(gap, zero);
            const D t_value = V::min(zero, gap);
            V::store(ct + p, t_value);

            // Inside a helix or strand Q restarts everywhere.
            GapStep step{zero, every_lane, no_lane, no_lane};
            if (!inside) step = gap_step(m_before, t_before, q_before, open, extend);
            const D q_value = step.value;
            V::store(cq + p, q_value);
            m_before = m_value;
            t_before = t_value;
            q_before = q_value;

            lowest = V::min(lowest, lowest_of(k, V::min(V::min(m_value, t_value), q_value)));
            if constexpr (planes > 0) {
                unsigned char* const at = code + k * planes;
                store_q_planes(at, step);
                V::store_mask(at + m_restarts, match_restarts);
                V::store_mask(at + m_from_q, q_wins);
                V::store_mask(at + m_t_below_m, t_below_m);
                V::store_mask(at + t_restarts, gap_restarts);
                V::store_mask(at + t_from_t, gt_wins);
                V::store_mask(at + t_q_below_m, gq_below_gm);
            } else {
                const unsigned mr = V::bits(match_restarts), gr = V::bits(gap_restarts);
                const unsigned t_wins = ~V::bits(q_wins) & V::bits(t_below_m);
                const unsigned gq_wins = ~V::bits(gt_wins) & V::bits(gq_below_gm);
                store_codes(code + p, codes(mr | t_wins, mr | V::bits(q_wins)) |
                                          codes(gr | V::bits(gt_wins), gr | gq_wins) << 2 |
                                          codes(step.bit0(), step.bit1()) << 4);
            }
        }

        // Q redone from vector 0 with what truly comes before each lane, until a vector
        // comes out as it was (then so does every one after it). Lane 0 of vector 0 had row
        // 0 above it, so at most one pass a lane.
        if (!inside) {
            D mb = V::shift_in(V::load(cm + last), zero), tb = V::shift_in(V::load(ct + last), zero),
              qb = V::shift_in(V::load(cq + last), zero);
            for (int k = 0;;) {
                const long p = static_cast<long>(k) * lanes;
                const GapStep step = gap_step(mb, tb, qb, open, extend);
                if (V::bits(V::same(step.value, V::load(cq + p))) == (1u << lanes) - 1) break;
                V::store(cq + p, step.value);
                if constexpr (planes > 0) {
                    store_q_planes(code + k * planes, step);
                } else {
                    uint64_t bytes = 0;
                    __builtin_memcpy(&bytes, code + p, lanes);
                    store_codes(code + p,
                                (bytes & ~(0x0101010101010101ull * 0x30)) | codes(step.bit0(), step.bit1()) << 4);
                }
                lowest = V::min(lowest, lowest_of(k, step.value));
                if (++k < stripe) {
                    mb = V::load(cm + p);
                    tb = V::load(ct + p);
                    qb = step.value;
                } else {
                    k = 0;
                    mb = V::shift_in(V::load(cm + last), zero);
                    tb = V::shift_in(V::load(ct + last), zero);
                    qb = V::shift_in(V::load(cq + last), zero);
                }
            }
        }

        // The best entry so far: the last minimal one over columns, rows, then Q, T, M in a
        // cell. When this column holds an entry at or below it, the new best is the last
        // entry of the column (in that order) equal to the column's minimum.
        double column_min = V::hmin(lowest);
        if (0.0 < column_min) column_min = 0.0;  // row 0
        if (column_min <= best_score) {
            best_score = 0.0;  // row 0, unless a row below holds the minimum
            best_i = 0;
            best_j = j;
            best_state = 0;
            const D target = V::set1(column_min);
            int found = -1;  // the residue, the last of the column
            for (int k = stripe - 1; k >= 0; k--) {
                const long p = static_cast<long>(k) * lanes;
                const unsigned valid = valid_bits(k);
                const unsigned m = V::bits(V::eq(V::load(cm + p), target)) & valid;
                const unsigned tt = V::bits(V::eq(V::load(ct + p), target)) & valid;
                const unsigned qq = V::bits(V::eq(V::load(cq + p), target)) & valid;
                const unsigned any = m | tt | qq;
                if (any == 0) continue;
                const int lane = 31 - __builtin_clz(any);
                const int r = lane * stripe + k;
                if (r <= found) continue;
                found = r;
                best_i = r + 1;
                best_state = (m >> lane & 1) ? 0 : ((tt >> lane & 1) ? 1 : 2);
                const double* values = best_state == 0 ? cm : (best_state == 1 ? ct : cq);
                best_score = values[p + lane];
                if (lane == lanes - 1) break;  // no later residue below
            }
        }

        double* swap = pm; pm = cm; cm = swap;
        swap = pt; pt = ct; ct = swap;
        swap = pq; pq = cq; cq = swap;
    }
    // No residues in the query: every column's best is row 0.
    if (stripe == 0 && nt > 0) {
        best_i = 0;
        best_j = nt;
    }
    out.best_score = best_score;
    out.best_i = best_i;
    out.best_j = best_j;
    out.best_state = best_state;
}

// ---- Templates across the lanes: one pair (the same query, a template each) per lane ----
//
// Lane k runs the recurrence of its own pair with nothing shared between lanes but the
// query, so no value waits on another of the same column: Q(i) follows Q(i-1) in the same
// lane, one vector operation a residue. Each cell is computed by the same operations, in the
// same order, as in the scalar kernels, and the best cell of each lane is kept as the
// reference's scan keeps it (the last minimal entry over columns, rows, then Q, T, M).

// The profile terms of template residue t of one pair against every query residue (the
// column of t made with the column before when t is odd), and the other terms where they
// are looked up; the terms from energy rows are added where the column is read (terms.made).
inline RowTerms pair_cost_column(const VectorDpInput& in, int t, double* even_cost, double* odd_cost) {
    const int nt = in.nt;
    if (t % 2 == 0 && t + 1 < nt) profile_costs<true>(in, t, even_cost, odd_cost);
    else if (t % 2 == 0) profile_costs<false>(in, t, even_cost, nullptr);
    const RowTerms terms = row_terms(in, t);
    if (!terms.made) looked_up_costs(in, t, t % 2 == 0 ? even_cost : odd_cost);
    return terms;
}

void vector_batch_dp(const VectorDpInput* const* inputs, int count, VectorBatchOutput& out) {
    using D = typename V::D;
    using M = typename V::M;
    constexpr int L = lanes;
    const int nq = inputs[0]->nq;
    const long padded = inputs[0]->padded_nq;
    const long column = padded + vector_column_slack;
    int longest = 0;
    for (int k = 0; k < count; k++) longest = inputs[k]->nt > longest ? inputs[k]->nt : longest;
    // Scratch: the lanes' M, T and Q of the previous and current column, interleaved by lane
    // (entry i * L + k), the pair costs of each lane's pair (two columns each) and of all
    // lanes interleaved.
    const long values = (static_cast<long>(nq) + 1) * L;
    double* pm = out.scratch;
    double* pt = pm + values;
    double* pq = pt + values;
    double* cm = pq + values;
    double* ct = cm + values;
    double* cq = ct + values;
    double* const interleaved = cq + values;  // padded * L
    double* const lane_costs = interleaved + padded * L;  // 2 * L columns
    for (long k = 0; k < 6 * values + padded * L + 2 * L * column; k++) out.scratch[k] = 0.0;

    const D zero = V::zero(), open = V::set1(inputs[0]->gap_open), extend = V::set1(inputs[0]->gap_extend);
    const D never = V::set1(forbidden);
    const double* const query_ss = inputs[0]->query_ss;
    double template_length[L];
    for (int k = 0; k < L; k++) template_length[k] = k < count ? inputs[k]->nt : -1.0;
    const D lengths = V::load(template_length);
    D weight_asa[L], weight_angles[L], offset[L];
    for (int k = 0; k < L; k++) {
        const VectorDpInput& in = *inputs[k < count ? k : 0];
        weight_asa[k] = V::set1(in.w_asa);
        weight_angles[k] = V::set1(in.w_phipsi);
        offset[k] = V::set1(in.w_offset);
    }

    // Column 0 is 0 everywhere: its last entry, M of row nq, is each lane's best so far. The
    // best cell is kept as one number: ((j * (nq + 1) + i) * 4 + state.
    D best = zero;
    D best_at = V::set1(static_cast<double>(nq) * 4.0);
    const double row_step = (static_cast<double>(nq) + 1.0) * 4.0;

    for (int j = 1; j <= longest; j++) {
        const int t = j - 1;
        double inside_now[L], tpl_ss_now[L];
        RowTerms terms[L];
        for (int k = 0; k < L; k++) {
            const bool here = k < count && t < inputs[k]->nt;
            double* const even_cost = lane_costs + 2 * k * column;
            if (here) terms[k] = pair_cost_column(*inputs[k], t, even_cost, even_cost + column);
            inside_now[k] = here && inputs[k]->inside[t] != 0 ? 1.0 : 0.0;
            tpl_ss_now[k] = here ? inputs[k]->tpl_ss[t] : -1.0;
        }
        // The lanes' costs of each query residue side by side.
        for (int q0 = 0; q0 < nq; q0 += L) {
            D block[L];
            for (int k = 0; k < L; k++) {
                const bool here = k < count && t < inputs[k]->nt;
                const D profile = here ? V::load(lane_costs + 2 * k * column + (t % 2) * column + q0) : zero;
                block[k] = here && terms[k].made
                               ? with_row_terms(terms[k], q0, profile, weight_asa[k], weight_angles[k], offset[k])
                               : profile;
            }
            V::transpose(block);
            for (int x = 0; x < L; x++) V::store(interleaved + (q0 + x) * L, block[x]);
        }
        const M active = V::lt(V::set1(static_cast<double>(t)), lengths);
        const M inside = V::eq(V::load(inside_now), V::set1(1.0));
        const D tpl_ss = V::load(tpl_ss_now);
        unsigned char* const code = out.code + static_cast<long>(t) * nq * vector_batch_stride;

        const double column_at = static_cast<double>(j) * row_step;
        // The lanes' Q extension: none inside a helix or strand (+inf, so Q takes the forbidden
        // value from M and T, as there).
        const D extend_here = V::blend(extend, V::set1(__builtin_inf()), inside);
        D m_before = zero, t_before = zero, q_before = zero;  // row 0
        D lowest = zero;  // row 0
        // A choice of the lower of two values with ties to the second is min(first, second)
        // (the first where below, else the second), and floored at 0 is min(0, value): the
        // same values, signed zeros too, as the scalar kernels' comparisons.
        for (int i = 1; i <= nq; i++) {
            const int q = i - 1;
            const D vm = V::load(pm + q * L), vt = V::load(pt + q * L), vq = V::load(pq + q * L);
            // ties prefer M, then T, then Q
            const D m_or_t = V::min(vt, vm);
            const M q_wins = V::lt(vq, m_or_t);
            const M t_wins = V::mandnot(q_wins, V::lt(vt, vm));
            const D match = V::add(V::min(vq, m_or_t), V::load(interleaved + q * L));
            const M match_restarts = V::gt(match, zero);
            const D m_value = V::min(zero, match);
            V::store(cm + i * L, m_value);

            // ties prefer M, then Q, then T
            const M same_class = V::mand(inside, V::eq(V::set1(query_ss[q]), tpl_ss));
            const D gm = V::blend(V::add(V::load(pm + i * L), open), never, same_class);
            const D gt = V::add(V::load(pt + i * L), extend);
            const D gq = V::blend(V::add(V::load(pq + i * L), open), never, same_class);
            const D m_or_q = V::min(gq, gm);
            const M gt_wins = V::lt(gt, m_or_q);
            const M gq_wins = V::mandnot(gt_wins, V::lt(gq, gm));
            const D gap = V::min(gt, m_or_q);
            const M gap_restarts = V::gt(gap, zero);
            const D t_value = V::min(zero, gap);
            V::store(ct + i * L, t_value);

            // ties prefer M, then T, then Q; inside a helix or strand no query gap
            const D am = V::blend(V::add(m_before, open), never, inside);
            const D at = V::blend(V::add(t_before, open), never, inside);
            const D aq = V::add(q_before, extend_here);
            const D from_mt = V::min(at, am);
            const M aq_wins = V::lt(aq, from_mt);
            const M at_wins = V::mandnot(aq_wins, V::lt(at, am));
            const D gap_q = V::min(aq, from_mt);
            const M q_restarts = V::gt(gap_q, zero);
            const D q_value = V::min(zero, gap_q);
            V::store(cq + i * L, q_value);
            m_before = m_value;
            t_before = t_value;
            q_before = q_value;
            lowest = V::min(lowest, V::min(m_value, V::min(t_value, q_value)));

            const unsigned mr = V::bits(match_restarts), gr = V::bits(gap_restarts), qr = V::bits(q_restarts);
            store_codes(code + static_cast<long>(q) * vector_batch_stride,
                        codes(mr | V::bits(t_wins), mr | V::bits(q_wins)) |
                            codes(gr | V::bits(gt_wins), gr | V::bits(gq_wins)) << 2 |
                            codes(qr | V::bits(at_wins), qr | V::bits(aq_wins)) << 4);
        }

        // The best entry of each lane: where this column holds an entry at or below it, the
        // last entry of the column (rows, then Q, T, M in a cell) equal to the column's
        // minimum, row 0 where none below is.
        unsigned pending = V::bits(V::mandnot(V::gt(lowest, best), active));
        if (pending != 0) {
            const M found = V::mandnot(V::gt(lowest, best), active);
            best = V::blend(best, zero, found);
            best_at = V::blend(best_at, V::set1(column_at), found);
            for (int i = nq; i >= 1 && pending != 0; i--) {
                const D m_value = V::load(cm + i * L), t_value = V::load(ct + i * L), q_value = V::load(cq + i * L);
                const unsigned m_at = V::bits(V::eq(m_value, lowest)) & pending;
                const unsigned t_at = V::bits(V::eq(t_value, lowest)) & pending & ~m_at;
                const unsigned q_at = V::bits(V::eq(q_value, lowest)) & pending & ~m_at & ~t_at;
                if ((m_at | t_at | q_at) == 0) continue;
                const double cell_at = column_at + static_cast<double>(i) * 4.0;
                best = V::blend(best, q_value, V::mask_of(q_at));
                best_at = V::blend(best_at, V::set1(cell_at + 2.0), V::mask_of(q_at));
                best = V::blend(best, t_value, V::mask_of(t_at));
                best_at = V::blend(best_at, V::set1(cell_at + 1.0), V::mask_of(t_at));
                best = V::blend(best, m_value, V::mask_of(m_at));
                best_at = V::blend(best_at, V::set1(cell_at), V::mask_of(m_at));
                pending &= ~(m_at | t_at | q_at);
            }
        }
        double* swap = pm; pm = cm; cm = swap;
        swap = pt; pt = ct; ct = swap;
        swap = pq; pq = cq; cq = swap;
    }
    double scores[L], at[L];
    V::store(scores, best);
    V::store(at, best_at);
    for (int k = 0; k < count; k++) {
        const long key = static_cast<long>(at[k]);
        out.best_score[k] = scores[k];
        out.best_state[k] = static_cast<int>(key % 4);
        out.best_i[k] = static_cast<int>(key / 4 % (nq + 1));
        out.best_j[k] = static_cast<int>(key / 4 / (nq + 1));
    }
}
