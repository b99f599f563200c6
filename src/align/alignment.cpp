#include "align/alignment.h"

#include <algorithm>
#include <limits>
#include <new>

#include "align/detail/packed_dp.h"
#include "align/detail/stages.h"
#include "align/detail/vector_tables.h"
#include "align/kernel_choice.h"
#include "common/diagnostics.h"
#include "score/pair_score.h"

namespace {

// Opening a cost this high is never chosen.
constexpr double forbidden = 1000000.0;

// Template position t continues a helix or strand that began before it.
bool sse_inside(const Proinp& tpl, int t) {
    if (t < 1) return false;
    int ss = tpl.ss_obs[t];
    return (ss == 1 || ss == 2) && tpl.ss_obs[t - 1] == ss;
}

// A value above 0 starts afresh: 0 with nothing before it.
void store(double v, unsigned char from, double& cell, unsigned char& code) {
    if (v > 0.0) {
        cell = 0.0;
        code = start;
    } else {
        cell = v;
        code = from;
    }
}

// Working storage of one alignment, kept per thread so repeated alignments do not
// allocate and release large blocks every time.
struct Workspace {
    DpProblem problem;
    DpMatrices dp;
    PairCostTables tables;
    VectorTables vectors;
    PackedDp packed;
};

}  // namespace

void set_gap_rules(const Proinp& query, const Proinp& tpl, const Weights& w, DpProblem& problem) {
    const int nq = query.nres, nt = tpl.nres;
    problem.nq = nq;
    problem.nt = nt;
    problem.gap_open = w.gap_open_factor * w.gap_extend;
    problem.gap_extend = w.gap_extend;
    problem.query_ss = query.ss_pred.data();
    problem.tpl_ss = tpl.ss_obs.data();
    problem.inside.resize(static_cast<size_t>(nt));
    for (int t = 0; t < nt; t++) problem.inside[static_cast<size_t>(t)] = sse_inside(tpl, t);
}

void fill_pair_costs(const Proinp& query, const Proinp& tpl, const Weights& w,
                     const EnergyTables& e, DpProblem& problem) {
    const int nq = query.nres, nt = tpl.nres;
    set_gap_rules(query, tpl, w, problem);
    problem.cost.resize(static_cast<size_t>(nq) * static_cast<size_t>(nt));
    double* const cost = problem.cost.data();
    // The expensive part, spread over threads by template column. A pair the energy
    // tables cannot score stops the run: the error leaves the loop through errors.
    ParallelErrors errors;
#pragma omp parallel for schedule(static)
    for (int j = 0; j < nt; j++) {
        errors.run([&] {
            for (int i = 0; i < nq; i++)
                cost[static_cast<size_t>(j) * static_cast<size_t>(nq) + static_cast<size_t>(i)] =
                    score_pair(query, i, tpl, j, w, e);
        });
    }
    errors.finish();
}

// Local alignment with affine gaps, costs minimised and floored at 0:
//   M(i,j) = min(M(i-1,j-1), T(i-1,j-1), Q(i-1,j-1)) + s(i,j)
//   T(i,j) = min(M(i,j-1) + open, T(i,j-1) + extend, Q(i,j-1) + open)    template residue vs gap
//   Q(i,j) = min(M(i-1,j) + open, T(i-1,j) + open, Q(i-1,j) + extend)    query residue vs gap
// each then replaced by 0 when positive. Ties prefer M, then T, then Q, except in T, where
// they prefer M, then Q, then T. Inside a template helix or strand a query residue may not
// be set against a gap, and a template residue may not open a gap after a query residue
// predicted in the same class. Row 0 and column 0 are 0 with code start.
void dp_scalar(const DpProblem& problem, DpMatrices& dp) {
    const int nq = problem.nq, nt = problem.nt;
    dp.nq = nq;
    dp.nt = nt;
    const size_t cells = static_cast<size_t>(nq + 1) * static_cast<size_t>(nt + 1);
    if (dp.m.size() < cells) {
        dp.m.resize(cells);
        dp.t.resize(cells);
        dp.q.resize(cells);
        dp.code.resize(cells * 3);
    }
    double* const M = dp.m.data();
    double* const T = dp.t.data();
    double* const Q = dp.q.data();
    unsigned char* const code = dp.code.data();
    auto at = [&dp](int i, int j) { return dp.at(i, j); };

    for (int j = 0; j <= nt; j++) {
        M[at(0, j)] = T[at(0, j)] = Q[at(0, j)] = 0.0;
        if (j > 0) std::fill(code + at(0, j) * 3, code + at(0, j) * 3 + 3, start);
    }
    for (int i = 1; i <= nq; i++) {
        M[at(i, 0)] = T[at(i, 0)] = Q[at(i, 0)] = 0.0;
        std::fill(code + at(i, 0) * 3, code + at(i, 0) * 3 + 3, start);
    }

    for (int j = 1; j <= nt; j++) {
        const int t = j - 1;
        const bool inside = problem.inside[static_cast<size_t>(t)];
        for (int i = 1; i <= nq; i++) {
            const int q = i - 1;
            unsigned char* c = code + at(i, j) * 3;
            const double cost = problem.cost[static_cast<size_t>(t) * static_cast<size_t>(nq) + static_cast<size_t>(q)];
            {
                double pm = M[at(i - 1, j - 1)], pt = T[at(i - 1, j - 1)], pq = Q[at(i - 1, j - 1)];
                unsigned char from = (pq < pm && pq < pt) ? from_q : (pt < pm ? from_t : from_m);
                double best = from == from_q ? pq : (from == from_t ? pt : pm);
                store(best + cost, from, M[at(i, j)], c[0]);
            }
            {
                double cm = M[at(i, j - 1)] + problem.gap_open;
                double ct = T[at(i, j - 1)] + problem.gap_extend;
                double cq = Q[at(i, j - 1)] + problem.gap_open;
                if (inside && problem.query_ss[q] == problem.tpl_ss[t]) cm = cq = forbidden;
                unsigned char from = (ct < cm && ct < cq) ? from_t : (cq < cm ? from_q : from_m);
                double best = from == from_t ? ct : (from == from_q ? cq : cm);
                store(best, from, T[at(i, j)], c[1]);
            }
            {
                double cm = M[at(i - 1, j)] + problem.gap_open;
                double ct = T[at(i - 1, j)] + problem.gap_open;
                double cq = Q[at(i - 1, j)] + problem.gap_extend;
                if (inside) cm = ct = cq = forbidden;
                unsigned char from = (cq < cm && cq < ct) ? from_q : (ct < cm ? from_t : from_m);
                double best = from == from_q ? cq : (from == from_t ? ct : cm);
                store(best, from, Q[at(i, j)], c[2]);
            }
        }
    }
}

BestCell find_best_cell(const DpMatrices& dp) {
    BestCell best;
    best.score = std::numeric_limits<double>::infinity();
    for (int j = 0; j <= dp.nt; j++) {
        for (int i = 0; i <= dp.nq; i++) {
            const size_t k = dp.at(i, j);
            const double cell[3] = {dp.m[k], dp.t[k], dp.q[k]};
            for (int s = 2; s >= 0; s--) {
                if (cell[s] <= best.score) {
                    best.score = cell[s];
                    best.i = i;
                    best.j = j;
                    best.state = s;
                }
            }
        }
    }
    return best;
}

namespace {

// Stage 4 over any store of traceback codes: code(i, j, state).
template <class Code>
void trace_path(int nq, int nt, const Code& code, const BestCell& best, Alignment& aln) {
    aln.qpos.clear();
    aln.tpos.clear();
    auto emit = [&aln](int qp, int tp) {
        aln.qpos.push_back(qp);
        aln.tpos.push_back(tp);
    };

    // Traceback, emitting columns from the end backwards.
    int i = best.i, j = best.j, s = best.state;
    while (i > 0 || j > 0) {
        int c = code(i, j, s);
        if (c == start) break;
        if (s == from_m) {
            emit(i - 1, j - 1);
            i--;
            j--;
        } else if (s == from_t) {
            emit(-1, j - 1);
            j--;
        } else if (s == from_q) {
            emit(i - 1, -1);
            i--;
        } else {
            fatal_error("wrong direction: %d %d %d\n", j, i, s);
        }
        s = c;
    }
    const int si = i, sj = j;

    // Leading ends, paired backwards from the start of the path.
    for (int k = 1; si - k >= 0 || sj - k >= 0; k++) emit(std::max(si - k, -1), std::max(sj - k, -1));
    std::reverse(aln.qpos.begin(), aln.qpos.end());
    std::reverse(aln.tpos.begin(), aln.tpos.end());

    // Trailing ends, paired forwards from the end of the path.
    const int bi = best.i, bj = best.j;
    for (int k = 0; bi + k < nq || bj + k < nt; k++) emit(bi + k < nq ? bi + k : -1, bj + k < nt ? bj + k : -1);

    aln.ncol = static_cast<int>(aln.qpos.size());
    aln.score = best.score;
    aln.qstart = si;
    aln.qend = bi - 1;
}

}  // namespace

void trace_and_extend(const DpMatrices& dp, const BestCell& best, Alignment& aln) {
    auto code = [&dp](int i, int j, int s) { return dp.code[dp.at(i, j) * 3 + static_cast<size_t>(s)]; };
    trace_path(dp.nq, dp.nt, code, best, aln);
}

namespace {

// The 2-bit code of state (0 M, 1 T, 2 Q) of lane `lane` from the mask planes of its vector.
int code_of_planes(const unsigned char* planes, int lane, int state) {
    const auto bit = [planes, lane](int plane) { return (planes[plane] >> lane) & 1; };
    switch (state) {
    case 0: return bit(m_restarts) ? 3 : bit(m_from_q) ? 2 : bit(m_t_below_m) ? 1 : 0;
    case 1: return bit(t_restarts) ? 3 : bit(t_from_t) ? 1 : bit(t_q_below_m) ? 2 : 0;
    default: return bit(q_extended) ? 2 : bit(q_restarts) ? 3 : bit(q_from_t) ? 1 : 0;
    }
}

}  // namespace

void trace_and_extend(const PackedDp& dp, Alignment& aln) {
    const int lanes = dp.lanes, stripe = (dp.nq + lanes - 1) / lanes;
    const size_t column = static_cast<size_t>(stripe) * static_cast<size_t>(lanes);
    if (dp.planes > 0) {
        const size_t planes = static_cast<size_t>(dp.planes);
        auto from_planes = [&dp, stripe, planes](int i, int j, int s) -> int {
            if (i == 0 || j == 0) return start;  // row 0 and column 0 start afresh
            const int r = i - 1;  // lane r / stripe of vector r % stripe of its column
            const size_t vector =
                static_cast<size_t>(j - 1) * static_cast<size_t>(stripe) + static_cast<size_t>(r % stripe);
            return code_of_planes(&dp.code[vector * planes], r / stripe, s);
        };
        trace_path(dp.nq, dp.nt, from_planes, dp.best, aln);
        return;
    }
    auto code = [&dp, lanes, stripe, column](int i, int j, int s) -> int {
        if (i == 0 || j == 0) return start;  // row 0 and column 0 start afresh
        const int r = i - 1;  // at entry (r % stripe) * lanes + r / stripe of its column
        const size_t entry = static_cast<size_t>(r % stripe) * static_cast<size_t>(lanes) + static_cast<size_t>(r / stripe);
        const unsigned char c = dp.code[static_cast<size_t>(j - 1) * column + entry];
        return (c >> (2 * s)) & 3;
    };
    trace_path(dp.nq, dp.nt, code, dp.best, aln);
}

void trace_and_extend_lane(const unsigned char* code, int stride, int lane, int nq, int nt, const BestCell& best,
                           Alignment& aln) {
    const size_t rows = static_cast<size_t>(nq), step = static_cast<size_t>(stride);
    auto at = [code, rows, step, lane](int i, int j, int s) -> int {
        if (i == 0 || j == 0) return start;  // row 0 and column 0 start afresh
        const unsigned char c = code[(static_cast<size_t>(j - 1) * rows + static_cast<size_t>(i - 1)) * step +
                                     static_cast<size_t>(lane)];
        return (c >> (2 * s)) & 3;
    };
    trace_path(nq, nt, at, best, aln);
}

void count_columns(const Proinp& query, const Proinp& tpl, Alignment& aln) {
    const int ncol = aln.ncol;
    auto overhang = [&aln, ncol](bool from_end) {
        auto run = [&](const std::vector<int>& pos) {
            int n = 0;
            while (n < ncol && pos[static_cast<size_t>(from_end ? ncol - 1 - n : n)] == -1) n++;
            return n;
        };
        int query_gaps = run(aln.qpos);
        return query_gaps > 0 ? query_gaps : -run(aln.tpos);
    };
    aln.nterm = overhang(false);
    aln.cterm = overhang(true);

    aln.nident = 0;
    for (int k = 0; k < ncol; k++) {
        int qp = aln.qpos[static_cast<size_t>(k)], tp = aln.tpos[static_cast<size_t>(k)];
        if (qp >= 0 && tp >= 0 && query.seq[static_cast<size_t>(qp)] == tpl.seq[static_cast<size_t>(tp)]) aln.nident++;
    }
}

namespace {

void align_in(Workspace& work, const KernelRow& kernel, const Proinp& query, const Proinp& tpl, const Weights& w,
              const EnergyTables& e, Alignment& aln) {
    aln.query = &query;
    aln.tpl = &tpl;
    if (kernel.kind == AlignKernel::reference) {
        fill_pair_costs(query, tpl, w, e, work.problem);
        dp_scalar(work.problem, work.dp);
        trace_and_extend(work.dp, find_best_cell(work.dp), aln);
    } else {
        prepare_pair_costs(query, tpl, w, e, work.tables);
        const bool from_tables = work.tables.angles_in_table;
        if (from_tables) {
            set_gap_rules(query, tpl, w, work.problem);
        } else {
            // A difference beyond the angle table: the reference fill, which reports it.
            fill_pair_costs(query, tpl, w, e, work.problem);
        }
        // The vector kernels sum profile terms in 32 bits; the scalar path also takes wider sums.
        if (from_tables && work.tables.sums_fit_int32 && kernel.vector_dp) {
            prepare_vector_tables(work.tables, work.problem, e, kernel.vector_lanes, work.vectors);
            dp_vector(kernel.vector_dp, work.vectors, work.packed);
        } else {
            dp_packed(work.problem, from_tables ? &work.tables : nullptr, work.packed);
        }
        trace_and_extend(work.packed, aln);
    }
    count_columns(query, tpl, aln);
}

}  // namespace

void align_with(AlignKernel kernel, const Proinp& query, const Proinp& tpl, const Weights& w,
                const EnergyTables& e, Alignment& aln) {
    if (!tpl.has_structure) fatal_error("no structure in tpl: %s\n", tpl.name.c_str());
    static thread_local Workspace work;
    try {
        align_in(work, kernel_row(kernel), query, tpl, w, e, aln);
    } catch (const std::bad_alloc&) {
        work = Workspace();  // what it held goes back, for the message and the threads still at work
        fatal_error("out of memory while aligning %s with %s (%d x %d)", query.name.c_str(), tpl.name.c_str(),
                    query.nres, tpl.nres);
    }
}

void align_global(const Proinp& query, const Proinp& tpl, const Weights& w, const EnergyTables& e,
                  Alignment& aln) {
    align_with(kernel_in_use(), query, tpl, w, e, aln);
}
