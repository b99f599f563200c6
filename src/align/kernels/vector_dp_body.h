// The recurrence of the alignment over vectors of query residues, for one instruction set
// given as V (see vector_dp_avx2.cpp). Included once per instruction set, inside a
// namespace of its own; uses no library code.
//
// Every value is computed by the same floating-point operations as in the scalar kernels:
// the pair costs over the same integer profile sum and table entries, combined in the same
// order; the choices between M, T and Q by the same strict comparisons. The one serial
// dependence, Q(i) on Q(i-1) in the same column, is taken in two steps: first Q as if the
// gap extension never won (a vector pass), then a check of every residue whether it does
// win with the final Q(i-1), recomputed one by one where it does.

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

inline void store_codes(unsigned char* at, uint64_t bytes) {
    for (int k = 0; k < lanes; k++) at[k] = static_cast<unsigned char>(bytes >> (8 * k));
}

inline void or_codes(unsigned char* at, uint64_t bytes) {
    for (int k = 0; k < lanes; k++) at[k] = static_cast<unsigned char>(at[k] | (bytes >> (8 * k)));
}

// The pair costs of template residue t against query residues q .. q + lanes - 1.
inline typename V::D pair_costs(const VectorDpInput& in, int t, int q) {
    using D = typename V::D;
    using I = typename V::I;
    const int padded = in.padded_nq;
    const int32_t* tpl_pairs = in.tpl_profile_pairs + static_cast<long>(t) * 20;
    I sum = V::izero();
    for (int p = 0; p < 20; p++)
        sum = V::iadd(sum, V::madd(V::iload(in.profile_pairs + static_cast<long>(p) * padded + q), V::iset1(tpl_pairs[p])));
    // The negated sum as a double: a sum of 0 gives +0.0.
    const D profile = V::div(V::to_double(V::isub(V::izero(), sum)), V::set1(200.0));
    const int tpl_ss = in.tpl_ss[t];
    if (tpl_ss < 0) return V::add(profile, V::set1(in.w_offset));

    const D ss = V::load(in.ss_cost + static_cast<long>(tpl_ss) * padded + q);
    D phi = V::zero(), psi = V::zero();
    if (in.tpl_phi[t] < 360) {
        const I diff = V::iabs(V::isub(V::iload(in.phi_pred + q), V::iset1(in.tpl_phi[t])));
        phi = V::gather(in.phi_energy, V::iadd(V::iload(in.phi_row + q), V::igather(in.angle_bins, diff)));
    }
    if (in.tpl_psi[t] < 360) {
        const I diff = V::iabs(V::isub(V::iload(in.psi_pred + q), V::iset1(in.tpl_psi[t])));
        psi = V::gather(in.psi_energy, V::iadd(V::iload(in.psi_row + q), V::igather(in.angle_bins, diff)));
    }
    // Accessibility bin: |difference| / 5, at most 19; (d * 205) >> 10 is d / 5 for d <= 95.
    const I asa_diff = V::imin(V::iabs(V::isub(V::iload(in.asa_pred + q), V::iset1(in.tpl_asa[t]))), V::iset1(95));
    const I asa_bin = V::ishr10(V::imul(asa_diff, V::iset1(205)));
    const D asa = V::gather(in.asa_energy, V::iadd(V::iload(in.asa_row + q), asa_bin));

    const D angles = V::mul(V::set1(in.w_phipsi), V::add(psi, phi));
    return V::add(V::add(V::mul(V::set1(in.w_asa), asa), V::add(angles, V::add(ss, profile))), V::set1(in.w_offset));
}

// The running best entry: the last minimal one over columns, rows, then Q, T, M in a cell.
inline void consider(double v, int i, int j, int state, VectorDpOutput& out) {
    if (v <= out.best_score) {
        out.best_score = v;
        out.best_i = i;
        out.best_j = j;
        out.best_state = state;
    }
}

void vector_dp(const VectorDpInput& in, VectorDpOutput& out) {
    using D = typename V::D;
    using M = typename V::M;
    const int nq = in.nq, nt = in.nt;
    const long rows = static_cast<long>(in.padded_nq) + 1;
    double* pm = out.scratch;  // previous column
    double* pt = pm + rows;
    double* pq = pt + rows;
    double* cm = pq + rows;  // current column
    double* ct = cm + rows;
    double* cq = ct + rows;
    double* gap_before = cq + rows;  // Q from M or T of the residue before, before the floor at 0
    for (long k = 0; k < 7 * rows; k++) out.scratch[k] = 0.0;

    const D zero = V::zero(), open = V::set1(in.gap_open), extend = V::set1(in.gap_extend);
    const D never = V::set1(forbidden);
    const double infinity = __builtin_inf();

    out.best_score = infinity;
    out.best_i = out.best_j = out.best_state = 0;
    for (int i = 0; i <= nq; i++) consider(0.0, i, 0, 0, out);

    for (int j = 1; j <= nt; j++) {
        const int t = j - 1;
        const bool inside = in.inside[t] != 0;
        const D tpl_ss = V::set1(static_cast<double>(in.tpl_ss[t]));
        unsigned char* code = out.code + static_cast<long>(t) * nq;
        cm[0] = ct[0] = cq[0] = 0.0;

        // M and T: each from the previous column only.
        for (int i = 1; i <= nq; i += lanes) {
            const int q = i - 1;
            const D cost = pair_costs(in, t, q);
            const D vm = V::load(pm + i - 1), vt = V::load(pt + i - 1), vq = V::load(pq + i - 1);
            // ties prefer M, then T, then Q
            const M q_wins = V::mand(V::lt(vq, vm), V::lt(vq, vt));
            const M t_wins = V::mandnot(q_wins, V::lt(vt, vm));
            const D match = V::add(V::blend(V::blend(vm, vt, t_wins), vq, q_wins), cost);
            const M match_restarts = V::gt(match, zero);
            V::store(cm + i, V::blend(match, zero, match_restarts));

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
            V::store(ct + i, V::blend(gap, zero, gap_restarts));

            const unsigned mr = V::bits(match_restarts), gr = V::bits(gap_restarts);
            store_codes(code + q, codes(mr | V::bits(t_wins), mr | V::bits(q_wins)) |
                                      codes(gr | V::bits(gt_wins), gr | V::bits(gq_wins)) << 2);
        }

        // Q as if the gap extension never won: from M or T of the residue before.
        if (inside) {  // no query residue against a gap here: Q restarts everywhere
            for (int i = 1; i <= nq; i += lanes) {
                V::store(cq + i, zero);
                or_codes(code + i - 1, codes(~0u, ~0u) << 4);
            }
        } else {
            for (int i = 1; i <= nq; i += lanes) {
                const D am = V::add(V::load(cm + i - 1), open), at = V::add(V::load(ct + i - 1), open);
                const M t_wins = V::lt(at, am);  // ties prefer M
                const D from_mt = V::blend(am, at, t_wins);
                const M restarts = V::gt(from_mt, zero);
                V::store(gap_before + i, from_mt);
                V::store(cq + i, V::blend(from_mt, zero, restarts));
                const unsigned r = V::bits(restarts);
                or_codes(code + i - 1, codes(r | V::bits(t_wins), r) << 4);
            }
            // Where the extension of Q(i-1) is below that and not above 0, it is Q(i).
            for (int i = 1; i <= nq; i += lanes) {
                const D extended = V::add(V::load(cq + i - 1), extend);
                const M wins = V::mandnot(V::gt(extended, zero), V::lt(extended, V::load(gap_before + i)));
                const unsigned bits = V::bits(wins);
                if (bits == 0) continue;
                const int first = __builtin_ctz(bits);
                for (int k = first; k < lanes && i + k <= nq; k++) {
                    const int r = i + k;
                    const double v = cq[r - 1] + in.gap_extend;
                    if (v < gap_before[r] && !(v > 0.0)) {
                        cq[r] = v;
                        code[r - 1] = static_cast<unsigned char>((code[r - 1] & 0x0f) | 2 << 4);
                    }
                }
            }
        }

        // The best entry: a scan in the reference's order only when this column can change it.
        D lowest = V::set1(infinity);
        int i = 1;
        for (; i + lanes - 1 <= nq; i += lanes)
            lowest = V::min(lowest, V::min(V::load(cm + i), V::min(V::load(ct + i), V::load(cq + i))));
        double column_min = V::hmin(lowest);
        for (; i <= nq; i++) {
            column_min = cm[i] < column_min ? cm[i] : column_min;
            column_min = ct[i] < column_min ? ct[i] : column_min;
            column_min = cq[i] < column_min ? cq[i] : column_min;
        }
        if (column_min <= out.best_score || 0.0 <= out.best_score) {
            consider(0.0, 0, j, 0, out);
            for (int r = 1; r <= nq; r++) {
                consider(cq[r], r, j, 2, out);
                consider(ct[r], r, j, 1, out);
                consider(cm[r], r, j, 0, out);
            }
        }

        double* swap = pm; pm = cm; cm = swap;
        swap = pt; pt = ct; ct = swap;
        swap = pq; pq = cq; cq = swap;
    }
}
