// The staged alignment against the single-function implementation it was cut from, kept
// here as an independent oracle: every field of every Alignment, bit for bit, over a table
// of weight vectors and protein pairs. Faster kernels join the table of kernels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "align/alignment.h"
#include "align/detail/packed_dp.h"
#include "align/detail/pair_cost_tables.h"
#include "align/detail/stages.h"
#include "align/detail/vector_tables.h"
#include "align/experimental/batch.h"
#include "align/kernel_choice.h"
#include "align/kernel_table.h"
#include "refdata/reference_data.h"
#include "score/pair_score.h"
#include "test_support.h"

namespace {

// ---- The oracle: the alignment as one function, as it was before it was staged ----

// Opening a cost this high is never chosen.
constexpr double forbidden = 1000000.0;

// Template position t continues a helix or strand that began before it.
bool sse_inside(const Proinp& tpl, int t) {
    if (t < 1) return false;
    int ss = tpl.ss_obs[t];
    return (ss == 1 || ss == 2) && tpl.ss_obs[t - 1] == ss;
}

// Working storage of one alignment, kept per thread so repeated alignments do not
// allocate and release large blocks every time. Cell (i, j) is at i * (nt + 1) + j.
struct ReferenceWorkspace {
    std::vector<double> m, t, q;
    std::vector<unsigned char> code;  // three traceback codes per cell: M, T, Q

    void resize(size_t cells) {
        if (m.size() < cells) {
            m.resize(cells);
            t.resize(cells);
            q.resize(cells);
            code.resize(cells * 3);
        }
    }
};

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


// Local alignment with affine gaps, costs minimised and floored at 0:
//   M(i,j) = min(M(i-1,j-1), T(i-1,j-1), Q(i-1,j-1)) + s(i,j)
//   T(i,j) = min(M(i,j-1) + open, T(i,j-1) + extend, Q(i,j-1) + open)    template residue vs gap
//   Q(i,j) = min(M(i-1,j) + open, T(i-1,j) + open, Q(i-1,j) + extend)    query residue vs gap
// each then replaced by 0 when positive. Inside a template helix or strand a query residue
// may not be set against a gap, and a template residue may not open a gap after a query
// residue predicted in the same class. The best (lowest) entry ends the local path, which
// is traced back and then extended residue by residue to both ends of both proteins.
void reference_align(const Proinp& query, const Proinp& tpl, const Weights& w, const EnergyTables& e,
                     Alignment& aln) {
    aln.query = &query;
    aln.tpl = &tpl;
    const double gap_open = w.gap_open_factor * w.gap_extend;
    const double gap_extend = w.gap_extend;
    const int nq = query.nres;
    const int nt = tpl.nres;
    const int width = nt + 1;
    auto at = [width](int i, int j) { return static_cast<size_t>(i) * static_cast<size_t>(width) + static_cast<size_t>(j); };

    ReferenceWorkspace work;
    work.resize(static_cast<size_t>(nq + 1) * static_cast<size_t>(width));
    double* const M = work.m.data();
    double* const T = work.t.data();
    double* const Q = work.q.data();
    unsigned char* const code = work.code.data();

    for (int j = 0; j <= nt; j++) {
        M[at(0, j)] = T[at(0, j)] = Q[at(0, j)] = 0.0;
        if (j > 0) std::fill(code + at(0, j) * 3, code + at(0, j) * 3 + 3, start);
    }
    for (int i = 1; i <= nq; i++) {
        M[at(i, 0)] = T[at(i, 0)] = Q[at(i, 0)] = 0.0;
        std::fill(code + at(i, 0) * 3, code + at(i, 0) * 3 + 3, start);
    }

    // Pair costs first: the expensive part, spread over threads by template column.
    for (int j = 1; j <= nt; j++)
        for (int i = 1; i <= nq; i++) M[at(i, j)] = score_pair(query, i - 1, tpl, j - 1, w, e);

    for (int j = 1; j <= nt; j++) {
        const int t = j - 1;
        const bool inside = sse_inside(tpl, t);
        for (int i = 1; i <= nq; i++) {
            const int q = i - 1;
            unsigned char* c = code + at(i, j) * 3;

            // Match: ties prefer M, then T, then Q.
            {
                double pm = M[at(i - 1, j - 1)], pt = T[at(i - 1, j - 1)], pq = Q[at(i - 1, j - 1)];
                unsigned char from = (pq < pm && pq < pt) ? from_q : (pt < pm ? from_t : from_m);
                double best = from == from_q ? pq : (from == from_t ? pt : pm);
                store(best + M[at(i, j)], from, M[at(i, j)], c[0]);
            }
            // Template residue against a gap: ties prefer M, then Q, then T.
            {
                double cm = M[at(i, j - 1)] + gap_open;
                double ct = T[at(i, j - 1)] + gap_extend;
                double cq = Q[at(i, j - 1)] + gap_open;
                if (inside && query.ss_pred[q] == tpl.ss_obs[t]) cm = cq = forbidden;
                unsigned char from = (ct < cm && ct < cq) ? from_t : (cq < cm ? from_q : from_m);
                double best = from == from_t ? ct : (from == from_q ? cq : cm);
                store(best, from, T[at(i, j)], c[1]);
            }
            // Query residue against a gap: ties prefer M, then T, then Q.
            {
                double cm = M[at(i - 1, j)] + gap_open;
                double ct = T[at(i - 1, j)] + gap_open;
                double cq = Q[at(i - 1, j)] + gap_extend;
                if (inside) cm = ct = cq = forbidden;
                unsigned char from = (cq < cm && cq < ct) ? from_q : (ct < cm ? from_t : from_m);
                double best = from == from_q ? cq : (from == from_t ? ct : cm);
                store(best, from, Q[at(i, j)], c[2]);
            }
        }
    }

    // Best entry: the last minimal one, scanning columns, rows, then Q, T, M in a cell.
    double score = std::numeric_limits<double>::infinity();
    int bi = 0, bj = 0, bstate = from_m;
    for (int j = 0; j <= nt; j++) {
        for (int i = 0; i <= nq; i++) {
            const double cell[3] = {M[at(i, j)], T[at(i, j)], Q[at(i, j)]};
            for (int s = 2; s >= 0; s--) {
                if (cell[s] <= score) {
                    score = cell[s];
                    bi = i;
                    bj = j;
                    bstate = s;
                }
            }
        }
    }

    aln.qpos.clear();
    aln.tpos.clear();
    auto emit = [&aln](int qp, int tp) {
        aln.qpos.push_back(qp);
        aln.tpos.push_back(tp);
    };

    // Traceback, emitting columns from the end backwards.
    int i = bi, j = bj, s = bstate;
    while (i > 0 || j > 0) {
        int c = code[at(i, j) * 3 + static_cast<size_t>(s)];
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
            ADD_FAILURE() << "wrong direction";
            return;
        }
        s = c;
    }
    const int si = i, sj = j;

    // Leading ends, paired backwards from the start of the path.
    for (int k = 1; si - k >= 0 || sj - k >= 0; k++) emit(std::max(si - k, -1), std::max(sj - k, -1));
    std::reverse(aln.qpos.begin(), aln.qpos.end());
    std::reverse(aln.tpos.begin(), aln.tpos.end());

    // Trailing ends, paired forwards from the end of the path.
    for (int k = 0; bi + k < nq || bj + k < nt; k++) emit(bi + k < nq ? bi + k : -1, bj + k < nt ? bj + k : -1);

    const int ncol = static_cast<int>(aln.qpos.size());
    aln.ncol = ncol;
    aln.score = score;
    aln.qstart = si;
    aln.qend = bi - 1;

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


// ---- Cases ----

// A protein with every row drawn at random; ss_run gives segments of one class.
Proinp random_protein(std::mt19937& rng, const std::string& name, int n, int fixed_class = -1) {
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    Proinp p;
    p.name = name;
    p.has_structure = true;
    p.nres = n;
    const size_t len = static_cast<size_t>(n);
    for (auto* rows : {&p.pssm, &p.prof})
        for (auto& row : *rows) row.assign(len, 0);
    for (auto& row : p.conf_pred) row.assign(len, 0);
    for (auto& row : p.feat_pred) row.assign(len, 0);
    for (auto& row : p.feat_obs) row.assign(len, 0);
    p.seq.assign(len, 0);
    p.ss_pred.assign(len, 0);
    p.ss_obs.assign(len, 0);
    int cls = 0;
    for (size_t i = 0; i < len; i++) {
        p.seq[i] = static_cast<int16_t>(pick(-1, 19));
        if (i % 5 == 0) cls = fixed_class >= 0 ? fixed_class : pick(0, 2);
        p.ss_pred[i] = static_cast<int16_t>(fixed_class >= 0 ? fixed_class : pick(0, 2));
        p.ss_obs[i] = static_cast<int16_t>(pick(0, 19) == 0 ? -1 : cls);
        for (int k = 0; k < 20; k++) {
            p.pssm[k][i] = static_cast<int16_t>(pick(-8, 8));
            p.prof[k][i] = static_cast<int16_t>(pick(0, 10));
        }
        for (int k = 0; k < 3; k++) p.conf_pred[k][i] = static_cast<int16_t>(pick(0, 7));
        for (int a = 0; a < 2; a++) {
            p.feat_pred[a][i] = static_cast<int16_t>(pick(-180, 180));
            p.feat_obs[a][i] = static_cast<int16_t>(pick(0, 9) == 0 ? 360 : pick(-180, 180));
        }
        p.feat_pred[2][i] = static_cast<int16_t>(pick(0, 200));
        p.feat_obs[2][i] = static_cast<int16_t>(pick(0, 200));
    }
    return p;
}

struct PairCase {
    std::string what;
    Proinp query, tpl;
};

std::vector<PairCase> pair_cases() {
    std::mt19937 rng(2026);
    std::vector<PairCase> cases;
    cases.push_back({"both empty", random_protein(rng, "q", 0), random_protein(rng, "t", 0)});
    cases.push_back({"empty template", random_protein(rng, "q", 7), random_protein(rng, "t", 0)});
    cases.push_back({"empty query", random_protein(rng, "q", 0), random_protein(rng, "t", 9)});
    cases.push_back({"length 1", random_protein(rng, "q", 1), random_protein(rng, "t", 1)});
    Proinp same = random_protein(rng, "s", 40);
    cases.push_back({"equal", same, same});
    cases.push_back({"long query", random_protein(rng, "q", 150), random_protein(rng, "t", 9)});
    cases.push_back({"long template", random_protein(rng, "q", 6), random_protein(rng, "t", 170)});
    cases.push_back({"all helix", random_protein(rng, "q", 45, 1), random_protein(rng, "t", 50, 1)});
    cases.push_back({"all strand", random_protein(rng, "q", 33, 2), random_protein(rng, "t", 31, 2)});
    for (int k = 0; k < 6; k++)
        cases.push_back({"random " + std::to_string(k), random_protein(rng, "q", 1 + static_cast<int>(rng() % 90)),
                         random_protein(rng, "t", 1 + static_cast<int>(rng() % 90))});
    // Profile values at the ends of the 16-bit range.
    Proinp extreme_q = random_protein(rng, "q", 23), extreme_t = random_protein(rng, "t", 19);
    for (int k = 0; k < 20; k++) {
        std::fill(extreme_q.prof[k].begin(), extreme_q.prof[k].end(), k % 2 ? INT16_MAX : INT16_MIN);
        std::fill(extreme_t.pssm[k].begin(), extreme_t.pssm[k].end(), k % 3 ? INT16_MIN : INT16_MAX);
    }
    cases.push_back({"16-bit extremes", extreme_q, extreme_t});
    // Profile sums just inside 32 bits: two slots of 2^30 and (2^15 - 1)^2, the rest 0.
    Proinp limit_q = random_protein(rng, "q", 21), limit_t = random_protein(rng, "t", 18);
    for (int k = 0; k < 20; k++) {
        for (size_t i = 0; i < limit_q.prof[k].size(); i++) {
            limit_q.prof[k][i] = k > 1 ? 0 : static_cast<int16_t>(k == 0 ? INT16_MIN : (i % 2 ? INT16_MAX : -INT16_MAX));
            limit_q.pssm[k][i] = 0;
        }
        for (size_t j = 0; j < limit_t.pssm[k].size(); j++)
            limit_t.pssm[k][j] = static_cast<int16_t>(k == 0 ? (j % 3 ? INT16_MIN : 0) : (j % 2 ? INT16_MAX : -INT16_MAX));
    }
    cases.push_back({"profile sums at the 32-bit limit", limit_q, limit_t});
    // Profile values at the ends of the byte ranges (the kernels with byte dot products take
    // them as bytes), and one value beyond them on either side (then they do not).
    Proinp bytes_q = random_protein(rng, "q", 27), bytes_t = random_protein(rng, "t", 24);
    for (int k = 0; k < 20; k++) {
        for (size_t i = 0; i < bytes_q.prof[k].size(); i++) {
            bytes_q.prof[k][i] = static_cast<int16_t>((i + k) % 3 ? 255 : 0);
            bytes_q.pssm[k][i] = static_cast<int16_t>((i + k) % 2 ? 127 : -128);
        }
        for (size_t j = 0; j < bytes_t.prof[k].size(); j++) {
            bytes_t.prof[k][j] = static_cast<int16_t>((j + k) % 2 ? 255 : 0);
            bytes_t.pssm[k][j] = static_cast<int16_t>((j * k) % 3 ? -128 : 127);
        }
    }
    cases.push_back({"profile values at the ends of the byte ranges", bytes_q, bytes_t});
    Proinp beyond_q = bytes_q, beyond_t = bytes_t;
    beyond_q.prof[19][26] = 256;
    cases.push_back({"a query profile value beyond a byte", beyond_q, bytes_t});
    beyond_t.pssm[0][23] = -129;
    cases.push_back({"a template profile value beyond a byte", bytes_q, beyond_t});
    // Lengths around the widths of vector registers.
    for (int nq : {15, 16, 17, 33}) {
        const int nt = nq == 33 ? 65 : 64 - nq;
        cases.push_back({"lengths " + std::to_string(nq) + " and " + std::to_string(nt),
                         random_protein(rng, "q", nq), random_protein(rng, "t", nt)});
    }
    // Angle differences up to the last bin of the table (549 degrees).
    Proinp far_q = random_protein(rng, "q", 30), far_t = random_protein(rng, "t", 28);
    for (size_t i = 0; i < far_q.feat_pred[0].size(); i++) far_q.feat_pred[0][i] = static_cast<int16_t>(i % 2 ? -190 : 190);
    for (size_t j = 0; j < far_t.feat_obs[0].size(); j++) far_t.feat_obs[1][j] = static_cast<int16_t>(j % 2 ? 359 : -359);
    cases.push_back({"angle differences at the end of the table", far_q, far_t});
    // Differences beyond the table only where the template has no observed class.
    Proinp unobserved_t = random_protein(rng, "t", 26);
    for (size_t j = 0; j < unobserved_t.ss_obs.size(); j += 4) {
        unobserved_t.ss_obs[j] = -1;
        unobserved_t.feat_obs[0][j] = -20000;
    }
    cases.push_back({"differences beyond the table without observed class", random_protein(rng, "q", 22), unobserved_t});
    return cases;
}

struct WeightCase {
    std::string what;
    Weights w;
};

std::vector<WeightCase> weight_cases() {
    auto from = [](std::vector<double> v) { return weights_from_array(v.data()); };
    return {
        {"defaults", Weights()},
        {"zero", from({0, 0, 0, 0, 0, 0})},
        {"gap open below 0", from({-3, 0.7, -1.5, 1, 0.2, 3})},
        {"gap open 0", from({0, 0.7, -1.5, 1, 0.2, 3})},
        {"negative extension", from({-20, -0.5, 0.3, 1, 1, 1})},
        {"large", from({1e6, 1e3, -1e4, 1e5, 1e4, 1e5})},
        {"positive offset", from({2, 1, 40, 1, 1, 1})},
    };
}

// The kernels under test: align_with for each kernel, and the packed recurrence over the
// reference's pair costs (the path taken when the tables cannot be used).
struct KernelCase {
    std::string what;
    std::function<void(const Proinp&, const Proinp&, const Weights&, const EnergyTables&, Alignment&)> align;
};

void packed_over_reference_costs(const Proinp& query, const Proinp& tpl, const Weights& w, const EnergyTables& e,
                                 Alignment& aln) {
    DpProblem problem;
    PackedDp dp;
    fill_pair_costs(query, tpl, w, e, problem);
    dp_packed(problem, nullptr, dp);
    aln.query = &query;
    aln.tpl = &tpl;
    trace_and_extend(dp, aln);
    count_columns(query, tpl, aln);
}

// Every kernel this processor runs (so every variant on a machine that has them all).
std::vector<KernelCase> kernel_cases() {
    std::vector<KernelCase> cases;
    for (AlignKernel kernel : supported_kernels())
        cases.push_back({kernel_name(kernel), [kernel](const Proinp& q, const Proinp& t, const Weights& w,
                                                       const EnergyTables& e, Alignment& a) {
                             align_with(kernel, q, t, w, e, a);
                         }});
    cases.push_back({"packed over reference costs", packed_over_reference_costs});
    cases.push_back({"align_global", align_global});
    return cases;
}

void expect_same(const Alignment& got, const Alignment& expected) {
    EXPECT_EQ(got.score, expected.score);
    EXPECT_EQ(got.ncol, expected.ncol);
    EXPECT_EQ(got.nterm, expected.nterm);
    EXPECT_EQ(got.cterm, expected.cterm);
    EXPECT_EQ(got.qstart, expected.qstart);
    EXPECT_EQ(got.qend, expected.qend);
    EXPECT_EQ(got.nident, expected.nident);
    EXPECT_TRUE(got.qpos == expected.qpos);
    EXPECT_TRUE(got.tpos == expected.tpos);
    EXPECT_EQ(got.query, expected.query);
    EXPECT_EQ(got.tpl, expected.tpl);
}

}  // namespace

// The table every dispatch, name and test is made from: one row per kernel, each with a name
// of its own, the reference kernel first and always there, and every kernel beyond the two
// plain-code ones running a vector recurrence of its own (one without would run another
// kernel's code, or the scalar kernel's, and still pass every comparison).
TEST(AlignKernels, KernelTableHasOneCompleteRowPerKernel) {
    const std::vector<KernelRow>& rows = kernel_table();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front().kind, AlignKernel::reference);
    for (size_t r = 0; r < rows.size(); r++) {
        const KernelRow& row = rows[r];
        SCOPED_TRACE(row.name);
        EXPECT_NE(std::string(row.name), "");
        EXPECT_EQ(&kernel_row(row.kind), &row);
        AlignKernel named = AlignKernel::reference;
        EXPECT_TRUE(kernel_from_name(row.name, named));
        EXPECT_EQ(named, row.kind);
        const bool plain = row.kind == AlignKernel::reference || row.kind == AlignKernel::scalar;
        if (plain) {
            EXPECT_TRUE(row.vector_dp == nullptr);
        } else if (row.supported()) {
            EXPECT_TRUE(row.vector_dp != nullptr);
        }
        // A vector recurrence stripes the query over the lanes of its vectors.
        EXPECT_EQ(plain, row.vector_lanes == 0);
        EXPECT_LE(row.vector_lanes, vector_lanes_max / 2);
        for (size_t other = 0; other < r; other++) {
            EXPECT_NE(std::string(rows[other].name), row.name);
            EXPECT_NE(rows[other].kind, row.kind);
            if (row.vector_dp) {
                EXPECT_TRUE(rows[other].vector_dp != row.vector_dp);
            }
        }
    }
    EXPECT_TRUE(kernel_supported(AlignKernel::reference));
    EXPECT_TRUE(kernel_supported(AlignKernel::scalar));
    EXPECT_EQ(supported_kernels().front(), AlignKernel::reference);
    EXPECT_EQ(fastest_kernel(), supported_kernels().back());
    // The batch recurrences (align/experimental): one per vector kernel at most, each taking
    // as many pairs as its codes have room for, with a recurrence without the extension
    // exactly where the kernel's one-pair row has one.
    for (const BatchKernelRow& batch : batch_kernel_table()) {
        SCOPED_TRACE(kernel_name(batch.kind));
        const KernelRow& row = kernel_row(batch.kind);
        EXPECT_EQ(batch_row(batch.kind), &batch);
        EXPECT_GT(row.vector_lanes, 0);
        EXPECT_TRUE(batch.batch_dp != nullptr);
        EXPECT_GT(batch.batch_lanes, 0);
        EXPECT_LE(batch.batch_lanes, vector_batch_stride);
        EXPECT_EQ(batch.batch_dp_without == nullptr, row.vector_dp_without == nullptr);
    }
}

TEST(AlignKernels, EveryKernelEqualsTheSingleFunctionOracle) {
    ScratchDir dir;
    make_install_dir(dir.path());
    const EnergyTables tables = rdpredlib(dir.path() + "/data/").energies;
    const std::vector<PairCase> pairs = pair_cases();
    for (const KernelCase& kc : kernel_cases()) {
        for (const WeightCase& wc : weight_cases()) {
            for (const PairCase& pc : pairs) {
                SCOPED_TRACE(kc.what + ", " + wc.what + ", " + pc.what);
                Alignment expected, got;
                reference_align(pc.query, pc.tpl, wc.w, tables, expected);
                kc.align(pc.query, pc.tpl, wc.w, tables, got);
                expect_same(got, expected);
                // The same record reused for another pair gives the same result again.
                kc.align(pc.tpl, pc.query, wc.w, tables, got);
                kc.align(pc.query, pc.tpl, wc.w, tables, got);
                expect_same(got, expected);
                // Once more with the same query, as in a scan (kernels may keep per-query tables).
                kc.align(pc.query, pc.tpl, wc.w, tables, got);
                expect_same(got, expected);
            }
        }
    }
}

TEST(AlignKernels, OneQueryAgainstEveryTemplateInTurn) {
    // A scan: one query against many templates in a row, so per-query tables made for
    // one template are reused, and extended, for the next ones.
    ScratchDir dir;
    make_install_dir(dir.path());
    const EnergyTables tables = rdpredlib(dir.path() + "/data/").energies;
    const std::vector<PairCase> pairs = pair_cases();
    const std::vector<WeightCase> weights = weight_cases();
    for (const KernelCase& kc : kernel_cases()) {
        for (const WeightCase& wc : {weights[0], weights[4]}) {
            for (size_t q = 0; q < pairs.size(); q += 3) {
                for (const PairCase& t : pairs) {
                    SCOPED_TRACE(kc.what + ", " + wc.what + ", query of " + pairs[q].what + ", template of " + t.what);
                    Alignment expected, got;
                    reference_align(pairs[q].query, t.tpl, wc.w, tables, expected);
                    kc.align(pairs[q].query, t.tpl, wc.w, tables, got);
                    expect_same(got, expected);
                }
            }
        }
    }
}

// The batch kernels (one template per lane, as the library scan runs them): each query of
// the pair table against the templates of every pair in turn, in batches of templates of
// different lengths (empty ones, and those the vector tables cannot take, among them), every
// alignment of a batch equal to the oracle's.
TEST(AlignKernels, BatchKernelsEqualTheOracleLaneByLane) {
    ScratchDir dir;
    make_install_dir(dir.path());
    const EnergyTables tables = rdpredlib(dir.path() + "/data/").energies;
    const std::vector<PairCase> pairs = pair_cases();
    const std::vector<WeightCase> weights = weight_cases();
    for (AlignKernel kernel : supported_kernels()) {
        const int size = batch_size(kernel);
        for (const WeightCase& wc : {weights[0], weights[2], weights[4]}) {
            for (size_t q = 0; q < pairs.size(); q += 2) {
                // Batches of every size from 1 up, so lanes end at different columns.
                for (size_t first = 0, take = 1; first < pairs.size(); first += take, take = take % size + 1) {
                    std::vector<const Proinp*> tpls;
                    for (size_t t = first; t < pairs.size() && tpls.size() < take; t++) tpls.push_back(&pairs[t].tpl);
                    std::vector<Alignment> got(tpls.size());
                    align_batch(kernel, pairs[q].query, tpls.data(), static_cast<int>(tpls.size()), wc.w, tables,
                                got.data());
                    for (size_t k = 0; k < tpls.size(); k++) {
                        SCOPED_TRACE(std::string(kernel_name(kernel)) + ", " + wc.what + ", query of " + pairs[q].what +
                                     ", template of " + pairs[first + k].what + ", lane " + std::to_string(k));
                        Alignment expected;
                        reference_align(pairs[q].query, *tpls[k], wc.w, tables, expected);
                        expect_same(got[k], expected);
                    }
                }
            }
        }
    }
}

// A kernel that uses a processor extension where there is one (avx512: VNNI's dot products)
// keeps its recurrences without it for other processors: on a processor with the extension,
// both recurrences, one pair and batches, write the same codes and best cells bit for bit.
TEST(AlignKernels, RecurrencesWithAndWithoutAnExtensionAgree) {
    ScratchDir dir;
    make_install_dir(dir.path());
    const EnergyTables tables = rdpredlib(dir.path() + "/data/").energies;
    const std::vector<PairCase> pairs = pair_cases();
    for (const KernelRow& row : kernel_table()) {
        if (!row.supported() || !row.vector_dp_without) continue;
        const BatchKernelRow* batch_kernel = batch_row(row.kind);
        for (const WeightCase& wc : weight_cases()) {
            for (const PairCase& q : pairs) {
                // One pair at a time, and the same templates in one batch (as many as it takes).
                std::vector<PairCostTables> costs(pairs.size());
                std::vector<DpProblem> problems(pairs.size());
                VectorTables batch[vector_batch_stride];
                const VectorDpInput* inputs[vector_batch_stride];
                int count = 0, longest = 0;
                for (size_t k = 0; k < pairs.size(); k++) {
                    const Proinp& t = pairs[k].tpl;
                    SCOPED_TRACE(std::string(row.name) + ", " + wc.what + ", query of " + q.what + ", template of " +
                                 pairs[k].what);
                    PairCostTables& tb = costs[k];
                    prepare_pair_costs(q.query, t, wc.w, tables, tb);
                    if (!tb.angles_in_table || !tb.sums_fit_int32) continue;
                    set_gap_rules(q.query, t, wc.w, problems[k]);
                    // Twice, so the second time reads the query's energy rows, as a scan does.
                    VectorTables one;
                    prepare_vector_tables(tb, problems[k], tables, row.vector_lanes, one);
                    prepare_vector_tables(tb, problems[k], tables, row.vector_lanes, one);
                    PackedDp with, without;
                    dp_vector(row.vector_dp, one, with);
                    dp_vector(row.vector_dp_without, one, without);
                    ASSERT_EQ(with.code.size(), without.code.size());
                    EXPECT_EQ(std::memcmp(with.code.data(), without.code.data(), with.code.size()), 0);
                    EXPECT_EQ(std::memcmp(&with.best.score, &without.best.score, sizeof(double)), 0);
                    EXPECT_EQ(with.best.i, without.best.i);
                    EXPECT_EQ(with.best.j, without.best.j);
                    EXPECT_EQ(with.best.state, without.best.state);
                    if (!batch_kernel || count == batch_kernel->batch_lanes) continue;
                    batch[count].rows_from = count > 0 ? &batch[0] : nullptr;
                    prepare_vector_tables(tb, problems[k], tables, 1, batch[count]);
                    inputs[count] = &batch[count].input;
                    count++;
                    longest = std::max(longest, t.nres);
                }
                if (count == 0 || !batch_kernel->batch_dp_without) continue;
                SCOPED_TRACE(std::string(row.name) + ", " + wc.what + ", batch, query of " + q.what);
                const size_t size = static_cast<size_t>(q.query.nres) * static_cast<size_t>(longest) *
                                        vector_batch_stride + vector_batch_stride;
                std::vector<unsigned char> code_with(size), code_without(size);
                std::vector<double> scratch(static_cast<size_t>(vector_batch_scratch(inputs[0]->padded_nq)));
                VectorBatchOutput with, without;
                with.code = code_with.data();
                with.scratch = scratch.data();
                batch_kernel->batch_dp(inputs, count, with);
                without.code = code_without.data();
                without.scratch = scratch.data();
                batch_kernel->batch_dp_without(inputs, count, without);
                EXPECT_EQ(code_with, code_without);
                for (int k = 0; k < count; k++) {
                    EXPECT_EQ(std::memcmp(&with.best_score[k], &without.best_score[k], sizeof(double)), 0);
                    EXPECT_EQ(with.best_i[k], without.best_i[k]);
                    EXPECT_EQ(with.best_j[k], without.best_j[k]);
                    EXPECT_EQ(with.best_state[k], without.best_state[k]);
                }
            }
        }
    }
}

// The pair costs from the tables equal the reference's, bit for bit, cell by cell.
TEST(AlignKernels, PairCostTablesGiveTheReferenceCosts) {
    ScratchDir dir;
    make_install_dir(dir.path());
    const EnergyTables tables = rdpredlib(dir.path() + "/data/").energies;
    for (const WeightCase& wc : weight_cases()) {
        for (const PairCase& pc : pair_cases()) {
            SCOPED_TRACE(wc.what + ", " + pc.what);
            PairCostTables tb;
            prepare_pair_costs(pc.query, pc.tpl, wc.w, tables, tb);
            ASSERT_TRUE(tb.angles_in_table);
            std::vector<double> column(static_cast<size_t>(pc.query.nres));
            for (int j = 0; j < pc.tpl.nres; j++) {
                pair_cost_column(tb, j, column.data());
                for (int i = 0; i < pc.query.nres; i++) {
                    const double expected = score_pair(pc.query, i, pc.tpl, j, wc.w, tables);
                    ASSERT_EQ(std::memcmp(&column[static_cast<size_t>(i)], &expected, sizeof expected), 0)
                        << i << " " << j << ": " << column[static_cast<size_t>(i)] << " " << expected;
                }
            }
        }
    }
}

// The vector kernels divide a profile sum (a 32-bit integer) by 200 as product, exact
// remainder and correction (over_200 in src/align/kernels/vector_dp_body.h): the same steps
// here give the division's double, bit for bit, for every integer near 0 and across the
// whole range (all 2^32 were checked once with the vector instructions themselves).
TEST(AlignKernels, ProfileSumOver200WithoutDivisionIsTheQuotient) {
    const double reciprocal = 1.0 / 200.0;
    long long wrong = 0, first_wrong = 0;
    const auto check = [&](long long sum) {
        const double x = static_cast<double>(sum);
        const double product = x * reciprocal;
        const double quotient = std::fma(std::fma(product, -200.0, x), reciprocal, product);
        const double expected = x / 200.0;
        if (std::memcmp(&quotient, &expected, sizeof expected) != 0 && wrong++ == 0) first_wrong = sum;
    };
    for (long long x = -(1 << 22); x <= (1 << 22); x++) check(x);
    const long long lowest = std::numeric_limits<int32_t>::min(), highest = std::numeric_limits<int32_t>::max();
    for (long long x = lowest; x <= highest; x += 4099) check(x);
    for (long long x = highest - 5000; x <= highest; x++) check(x);
    for (long long x = lowest; x <= lowest + 5000; x++) check(x);
    EXPECT_EQ(wrong, 0) << "first at " << first_wrong;
}

// Which profile sums are summed in 32 bits: those whose bound fits, and no others.
TEST(AlignKernels, ProfileSumsLeave32BitsOnlyWhenTheyMay) {
    for (const PairCase& pc : pair_cases()) {
        PairCostTables tb;
        prepare_pair_costs(pc.query, pc.tpl, Weights(), EnergyTables(), tb);
        EXPECT_EQ(tb.sums_fit_int32, pc.what != "16-bit extremes") << pc.what;
    }
}

// Which pairs the kernels with byte dot products take as bytes: those whose every profile
// value fits, and no others (the results of both ways are checked against the oracle above).
TEST(AlignKernels, ProfilesAreTakenAsBytesOnlyWhenEveryValueFits) {
    const std::set<std::string> beyond = {"16-bit extremes", "profile sums at the 32-bit limit",
                                          "a query profile value beyond a byte",
                                          "a template profile value beyond a byte"};
    const EnergyTables tables;
    for (const PairCase& pc : pair_cases()) {
        PairCostTables tb;
        prepare_pair_costs(pc.query, pc.tpl, Weights(), tables, tb);
        if (!tb.sums_fit_int32 || !tb.angles_in_table || pc.query.nres == 0 || pc.tpl.nres == 0) continue;
        DpProblem problem;
        set_gap_rules(pc.query, pc.tpl, Weights(), problem);
        VectorTables vt;
        prepare_vector_tables(tb, problem, tables, 8, vt);
        EXPECT_EQ(vt.input.profile_quads != nullptr, beyond.count(pc.what) == 0) << pc.what;
        EXPECT_EQ(vt.input.tpl_profile_quads != nullptr, beyond.count(pc.what) == 0) << pc.what;
    }
}

// Every angle difference the table holds, and the accessibility bins, over a grid of
// predicted against observed values: each cost equals the reference's.
TEST(AlignKernels, PairCostTablesCoverEveryAngleDifference) {
    EnergyTables tables;
    for (int a = 0; a < 2; a++)
        for (int c = 0; c < 10; c++)
            for (int b = 0; b < 18; b++) tables.phipsi[a][c][b] = 1000 * c + 37 * b + 1 + a * 0.5;
    for (int t = 0; t < 20; t++)
        for (int b = 0; b < 20; b++) tables.asa[t][b] = 100 * t + b + 0.25;
    std::mt19937 rng(11);
    Proinp q = random_protein(rng, "q", 381), t = random_protein(rng, "t", 720);
    for (int i = 0; i < q.nres; i++) {
        q.feat_pred[0][i] = static_cast<int16_t>(i - 190);
        q.feat_pred[1][i] = static_cast<int16_t>(190 - i);
        q.feat_pred[2][i] = static_cast<int16_t>(i);
    }
    for (int j = 0; j < t.nres; j++) {
        t.ss_obs[j] = static_cast<int16_t>(j % 3);
        t.feat_obs[0][j] = static_cast<int16_t>(j - 359);
        t.feat_obs[1][j] = static_cast<int16_t>(j == 719 ? 360 : 359 - j);  // and one undefined
        t.feat_obs[2][j] = static_cast<int16_t>(j / 2);
    }
    const Weights w = weights_from_array(std::vector<double>{-3, 0.7, 1.5, 1.25, 0.75, 2}.data());
    PairCostTables tb;
    prepare_pair_costs(q, t, w, tables, tb);
    ASSERT_TRUE(tb.angles_in_table);
    std::vector<double> column(static_cast<size_t>(q.nres));
    for (int j = 0; j < t.nres; j++) {
        pair_cost_column(tb, j, column.data());
        for (int i = 0; i < q.nres; i++)
            ASSERT_EQ(column[static_cast<size_t>(i)], score_pair(q, i, t, j, w, tables)) << i << " " << j;
    }
}

// An angle difference beyond the table ends every kernel with the reference's message.
TEST(AlignKernels, AngleDifferenceBeyondTheTableStopsEveryKernel) {
    std::mt19937 rng(3);
    Proinp q = random_protein(rng, "q", 3), t = random_protein(rng, "t", 4);
    for (auto* rows : {&q.feat_pred, &t.feat_obs})
        for (int a = 0; a < 2; a++) std::fill((*rows)[a].begin(), (*rows)[a].end(), 0);
    std::fill(t.ss_obs.begin(), t.ss_obs.end(), 0);
    q.feat_pred[0][1] = 300;
    t.feat_obs[0][2] = -300;
    for (const KernelCase& kc : kernel_cases()) {
        Alignment aln;
        EXPECT_EXIT(kc.align(q, t, Weights(), EnergyTables(), aln), ::testing::ExitedWithCode(1),
                    "^Error phipsi: 0 1 2 300.000000 -300.000000 24.000000\n")
            << kc.what;
    }
}

// The statistics of the prediction library and the scorer read the same bins: the phi
// energy the scorer uses is the table entry at angle_bin, for every difference.
TEST(AlignKernels, ScorerReadsTheTableAtTheSharedBins) {
    EnergyTables tables;
    for (int c = 0; c < 10; c++)
        for (int b = 0; b < 18; b++) tables.phipsi[0][c][b] = 1000 * c + b + 1;
    for (int t = 0; t < 20; t++)
        for (int b = 0; b < 20; b++) tables.asa[t][b] = 100 * t + b + 1;
    const double only_phi[weight_count] = {0, 0, 0, 0, 1, 0};
    const double only_asa[weight_count] = {0, 0, 0, 0, 0, 1};
    std::mt19937 rng(5);
    Proinp q = random_protein(rng, "q", 1), t = random_protein(rng, "t", 1);
    for (auto& row : q.pssm) row[0] = 0;
    for (auto& row : t.pssm) row[0] = 0;
    t.ss_obs[0] = 0;
    t.feat_obs[1][0] = 360;  // psi undefined: phi alone
    q.conf_pred[1][0] = 3;
    q.seq[0] = 4;
    for (int pred = -400; pred <= 400; pred += 7) {
        for (int obs = -360; obs <= 370; obs += 11) {
            q.feat_pred[0][0] = static_cast<int16_t>(pred);
            t.feat_obs[0][0] = static_cast<int16_t>(obs);
            const int b = angle_bin(pred, obs);
            if (b == beyond_bins) continue;
            const double expected = b == undefined_angle ? 0.0 : tables.phipsi[0][3][b];
            EXPECT_EQ(score_pair(q, 0, t, 0, weights_from_array(only_phi), tables), expected) << pred << " " << obs;
            q.feat_pred[2][0] = static_cast<int16_t>(pred + 400);
            t.feat_obs[2][0] = static_cast<int16_t>(obs + 360);
            EXPECT_EQ(score_pair(q, 0, t, 0, weights_from_array(only_asa), tables),
                      tables.asa[4][asa_bin(pred + 400, obs + 360)]);
        }
    }
}

namespace {

// A recurrence problem with small whole-number costs, so that ties and exact zeros are
// everywhere; gaps as given; classes at random, so that some columns are inside an element.
struct TieProblem {
    std::vector<int16_t> query_ss, tpl_ss;
    DpProblem problem;
};

TieProblem tie_problem(std::mt19937& rng, int nq, int nt, double open, double extend) {
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    TieProblem tp;
    for (int i = 0; i < nq; i++) tp.query_ss.push_back(static_cast<int16_t>(pick(0, 2)));
    for (int j = 0; j < nt; j++) tp.tpl_ss.push_back(static_cast<int16_t>(pick(0, 2)));
    DpProblem& p = tp.problem;
    p.nq = nq;
    p.nt = nt;
    p.gap_open = open;
    p.gap_extend = extend;
    p.query_ss = tp.query_ss.data();
    p.tpl_ss = tp.tpl_ss.data();
    for (int j = 0; j < nt; j++) p.inside.push_back(pick(0, 3) == 0);
    for (int c = 0; c < nq * nt; c++) p.cost.push_back(pick(-3, 2) + (pick(0, 9) == 0 ? -0.0 : 0.0));
    return tp;
}

}  // namespace

// The packed recurrence against the reference recurrence and best-cell scan where ties and
// zeros decide: the same best cell and the same traced path.
TEST(AlignKernels, PackedRecurrenceBreaksTiesAsTheReference) {
    std::mt19937 rng(17);
    const double gaps[][2] = {{0, 0}, {1, 1}, {2, 1}, {1, 2}, {-1, 1}, {0, -1}, {3, 0}, {-0.0, -0.0}};
    for (const auto& gap : gaps) {
        for (int k = 0; k < 40; k++) {
            const int nq = 1 + static_cast<int>(rng() % 25), nt = 1 + static_cast<int>(rng() % 25);
            const TieProblem tp = tie_problem(rng, nq, nt, gap[0], gap[1]);
            SCOPED_TRACE(std::to_string(gap[0]) + " " + std::to_string(gap[1]) + " case " + std::to_string(k));
            DpMatrices dp;
            dp_scalar(tp.problem, dp);
            const BestCell expected = find_best_cell(dp);
            PackedDp packed;
            dp_packed(tp.problem, nullptr, packed);
            EXPECT_EQ(std::memcmp(&packed.best.score, &expected.score, sizeof expected.score), 0);
            EXPECT_EQ(packed.best.i, expected.i);
            EXPECT_EQ(packed.best.j, expected.j);
            EXPECT_EQ(packed.best.state, expected.state);
            Alignment want, got;
            trace_and_extend(dp, expected, want);
            trace_and_extend(packed, got);
            expect_same(got, want);
            // Every traceback code of every cell, too.
            for (int j = 1; j <= nt; j++)
                for (int i = 1; i <= nq; i++)
                    for (int s = 0; s < 3; s++)
                        ASSERT_EQ((packed.code[static_cast<size_t>((j - 1) * nq + i - 1)] >> (2 * s)) & 3,
                                  dp.code[dp.at(i, j) * 3 + static_cast<size_t>(s)])
                            << i << " " << j << " " << s;
        }
    }
}
