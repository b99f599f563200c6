// The recurrence of the alignment over vectors of query residues, for one instruction set
// given as V (see vector_dp_avx2.cpp). Included once per instruction set, inside a
// namespace of its own; uses no library code.
//
// Every value is computed by the same floating-point operations as in the scalar kernels:
// the pair costs over the same integer profile sum and table entries, combined in the same
// order; the choices between M, T and Q by the same strict comparisons. The one serial
// dependence, Q(i) on Q(i-1) in the same column, is solved a block of lanes at a time
// (extend_gaps).

constexpr double forbidden = 1000000.0;  // never chosen (as in the scalar kernels)
constexpr int lanes = V::width;

// Bits of a mask, one per lane, spread to one byte per lane (lane k to byte k).
inline uint64_t spread_bits(unsigned bits) {
    const uint64_t low = ((bits & 15u) * 0x204081u) & 0x01010101u;
    const uint64_t high = (((bits >> 4) & 15u) * 0x204081u) & 0x01010101u;
    return low | high << 32;
}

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

// The pair costs of template residue t against every query residue, into cost, two
// vectors of residues at a time (the integer part in one vector of twice the lanes).
inline void pair_costs(const VectorDpInput& in, int t, double* cost) {
    using D = typename V::D;
    using W = typename V::W;
    const long padded = in.padded_nq;
    const int32_t* tpl_pairs = in.tpl_profile_pairs + static_cast<long>(t) * 20;
    const int tpl_ss = in.tpl_ss[t], tpl_phi = in.tpl_phi[t], tpl_psi = in.tpl_psi[t], tpl_asa = in.tpl_asa[t];
    const D weight_asa = V::set1(in.w_asa), weight_angles = V::set1(in.w_phipsi), offset = V::set1(in.w_offset);
    const D hundreds = V::set1(200.0);
    // Rows of energies for this template residue, when the caller made them.
    const double* const phi_row = in.tpl_phi_energies ? in.tpl_phi_energies[t] : nullptr;
    const double* const psi_row = in.tpl_psi_energies ? in.tpl_psi_energies[t] : nullptr;
    const double* const asa_row = in.tpl_asa_energies ? in.tpl_asa_energies[t] : nullptr;
    for (int q = 0; q < in.nq; q += 2 * lanes) {
        const int32_t* query_pairs = in.profile_pairs + q;
        W even = V::wzero(), odd = V::wzero();  // two sums, so the additions need not wait on each other
#pragma GCC unroll 10
        for (int p = 0; p < 20; p += 2) {
            even = V::wadd(even, V::wmadd(V::wload(query_pairs + p * padded), V::wset1(tpl_pairs[p])));
            odd = V::wadd(odd, V::wmadd(V::wload(query_pairs + (p + 1) * padded), V::wset1(tpl_pairs[p + 1])));
        }
        // The negated sum as a double: a sum of 0 gives +0.0.
        const W negated = V::wsub(V::wzero(), V::wadd(even, odd));
        const D profile[2] = {V::div(V::to_double(V::low(negated)), hundreds),
                              V::div(V::to_double(V::high(negated)), hundreds)};
        if (tpl_ss < 0) {
            for (int h = 0; h < 2; h++) V::store(cost + q + h * lanes, V::add(profile[h], offset));
            continue;
        }
        // Rows and bins of the energy tables.
        const W phi_at = V::wadd(V::wload(in.phi_row + q), angle_bin(V::wload(in.phi_pred + q), tpl_phi));
        const W psi_at = V::wadd(V::wload(in.psi_row + q), angle_bin(V::wload(in.psi_pred + q), tpl_psi));
        // Accessibility bin: |difference| / 5, at most 19; (d * 205) >> 10 is d / 5 for d <= 95.
        const W asa_diff = V::wmin(V::wabs(V::wsub(V::wload(in.asa_pred + q), V::wset1(tpl_asa))), V::wset1(95));
        const W asa_at = V::wadd(V::wload(in.asa_row + q), V::wshr(V::wmul(asa_diff, V::wset1(205)), 10));
        for (int h = 0; h < 2; h++) {
            const int r = q + h * lanes;
            const D ss = V::load(in.ss_cost + tpl_ss * padded + r);
            const D phi = tpl_phi >= 360 ? V::zero()
                          : phi_row ? V::load(phi_row + r) : V::gather(in.phi_energy, h ? V::high(phi_at) : V::low(phi_at));
            const D psi = tpl_psi >= 360 ? V::zero()
                          : psi_row ? V::load(psi_row + r) : V::gather(in.psi_energy, h ? V::high(psi_at) : V::low(psi_at));
            const D asa = asa_row ? V::load(asa_row + r) : V::gather(in.asa_energy, h ? V::high(asa_at) : V::low(asa_at));
            const D angles = V::mul(weight_angles, V::add(psi, phi));
            V::store(cost + r, V::add(V::add(V::mul(weight_asa, asa), V::add(angles, V::add(ss, profile[h]))), offset));
        }
    }
}

// Q over one block of lanes, given the final Q of the residue before the block in the last
// lane of carry: each pass sets every lane from its neighbour's value of the pass before,
// by the recurrence's own operations, until nothing changes. The result is the only
// solution of the recurrence, so it is exact; a block without gap extensions needs one pass.
inline typename V::D extend_gaps(typename V::D from_mt, typename V::D carry, typename V::D extend,
                                 typename V::M& extended_wins) {
    using D = typename V::D;
    const D zero = V::zero();
    D q = V::blend(from_mt, zero, V::gt(from_mt, zero));
    for (bool first = true;; first = false) {
        const D extended = V::add(V::shift_in(q, carry), extend);
        extended_wins = V::mandnot(V::gt(extended, zero), V::lt(extended, from_mt));
        if (first && V::bits(extended_wins) == 0) return q;
        const D next = V::blend(q, extended, extended_wins);
        if (V::same_bits(next, q)) return q;
        q = next;
    }
}

void vector_dp(const VectorDpInput& input, VectorDpOutput& out) {
    using D = typename V::D;
    using M = typename V::M;
    const VectorDpInput in = input;  // a local copy: stores to the columns cannot change it
    const int nq = in.nq, nt = in.nt;
    const long rows = static_cast<long>(in.padded_nq) + 1;
    double* const scratch = out.scratch;
    double* pm = scratch;  // previous column
    double* pt = pm + rows;
    double* pq = pt + rows;
    double* cm = pq + rows;  // current column
    double* ct = cm + rows;
    double* cq = ct + rows;
    double* const cost = cq + rows;  // the pair costs of the current column
    for (long k = 0; k < 7 * rows; k++) scratch[k] = 0.0;

    const D zero = V::zero(), open = V::set1(in.gap_open), extend = V::set1(in.gap_extend);
    const D never = V::set1(forbidden);
    const double infinity = __builtin_inf();
    const D none = V::set1(infinity);
    // Lanes of the last block that hold residues (the others are padding).
    const int last_start = nq > 0 ? (nq - 1) / lanes * lanes + 1 : 1;
    const M last_valid = V::lt(V::lane_index(), V::set1(static_cast<double>(nq - last_start + 1)));

    // Column 0 is 0 everywhere: its last entry, M of row nq, is the best so far.
    double best_score = 0.0;
    int best_i = nq, best_j = 0, best_state = 0;

    for (int j = 1; j <= nt; j++) {
        const int t = j - 1;
        const bool inside = in.inside[t] != 0;
        const D tpl_ss = V::set1(static_cast<double>(in.tpl_ss[t]));
        unsigned char* code = out.code + static_cast<long>(t) * nq;
        cm[0] = ct[0] = cq[0] = 0.0;
        D lowest = none;

        // One pass over the column: M and T from the previous column, then Q from M and T of
        // the residue before (the lanes moved up by one, the last lane of the block before
        // into the first) and the extension of its Q.
        D m_before = zero, t_before = zero, q_before = zero;  // row 0, in the last lane
        pair_costs(in, t, cost);
        for (int i = 1; i <= nq; i += lanes) {
            const int q = i - 1;
            const D vm = V::load(pm + i - 1), vt = V::load(pt + i - 1), vq = V::load(pq + i - 1);
            // ties prefer M, then T, then Q
            const M q_wins = V::mand(V::lt(vq, vm), V::lt(vq, vt));
            const M t_wins = V::mandnot(q_wins, V::lt(vt, vm));
            const D match = V::add(V::blend(V::blend(vm, vt, t_wins), vq, q_wins), V::load(cost + q));
            const M match_restarts = V::gt(match, zero);
            const D m_value = V::blend(match, zero, match_restarts);
            V::store(cm + i, m_value);

            // ties prefer M, then Q, then T
            D gm = V::add(V::load(pm + i), open);
            const D gt = V::add(V::load(pt + i), extend);
            D gq = V::add(V::load(pq + i), open);
            if (inside) {
                const M same_class = V::eq(V::load(in.query_ss + q), tpl_ss);
                gm = V::blend(gm, never, same_class);
                gq = V::blend(gq, never, same_class);
            }
            const M gt_wins = V::mand(V::lt(gt, gm), V::lt(gt, gq));
            const M gq_wins = V::mandnot(gt_wins, V::lt(gq, gm));
            const D gap = V::blend(V::blend(gm, gq, gq_wins), gt, gt_wins);
            const M gap_restarts = V::gt(gap, zero);
            const D t_value = V::blend(gap, zero, gap_restarts);
            V::store(ct + i, t_value);

            D q_value = zero;
            uint64_t q_codes = codes(~0u, ~0u);  // inside a helix or strand Q restarts everywhere
            if (!inside) {
                const D am = V::add(V::shift_in(m_value, m_before), open);
                const D at = V::add(V::shift_in(t_value, t_before), open);
                const M from_t = V::lt(at, am);  // ties prefer M
                const D from_mt = V::blend(am, at, from_t);
                M extended;
                q_value = extend_gaps(from_mt, q_before, extend, extended);
                const unsigned r = V::bits(V::gt(from_mt, zero)), e = V::bits(extended);
                // an extension that wins is state Q (2); otherwise restart (3), T or M
                q_codes = codes(~e & (r | V::bits(from_t)), e | r);
            }
            V::store(cq + i, q_value);
            m_before = m_value;
            t_before = t_value;
            q_before = q_value;

            const D lowest_here = V::min(V::min(m_value, t_value), q_value);
            lowest = V::min(lowest, i == last_start ? V::blend(none, lowest_here, last_valid) : lowest_here);
            const unsigned mr = V::bits(match_restarts), gr = V::bits(gap_restarts);
            store_codes(code + q, codes(mr | V::bits(t_wins), mr | V::bits(q_wins)) |
                                      codes(gr | V::bits(gt_wins), gr | V::bits(gq_wins)) << 2 | q_codes << 4);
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
            for (int i = last_start; i >= 1; i -= lanes) {
                const unsigned valid = i == last_start ? V::bits(last_valid) : (1u << lanes) - 1;
                const unsigned m = V::bits(V::eq(V::load(cm + i), target)) & valid;
                const unsigned tt = V::bits(V::eq(V::load(ct + i), target)) & valid;
                const unsigned qq = V::bits(V::eq(V::load(cq + i), target)) & valid;
                const unsigned any = m | tt | qq;
                if (any == 0) continue;
                const int lane = 31 - __builtin_clz(any);
                const int r = i + lane;
                best_i = r;
                best_state = (m >> lane & 1) ? 0 : ((tt >> lane & 1) ? 1 : 2);
                best_score = best_state == 0 ? cm[r] : (best_state == 1 ? ct[r] : cq[r]);
                break;
            }
        }

        double* swap = pm; pm = cm; cm = swap;
        swap = pt; pt = ct; ct = swap;
        swap = pq; pq = cq; cq = swap;
    }
    out.best_score = best_score;
    out.best_i = best_i;
    out.best_j = best_j;
    out.best_state = best_state;
}
