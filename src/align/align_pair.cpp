// Scoring weights, the residue-pair energy, the reference global alignment and the
// text forms of an alignment.
#include "align/align_pair.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <string>

#include "refdata/predlib.h"
#include "common/util.h"

double weights[max_weights];
int nweights = 0;
const double default_weights[6] = {14.7692, 0.690558, -1.52489, 1.04064, 0.230063, 3.20777};

void install_default_weights() {
    nweights = 6;
    std::copy(default_weights, default_weights + 6, weights);
}

namespace {

// Energy of a predicted against an observed torsion angle (0 phi, 1 psi), in bins of
// 10 degrees folded round the circle. An observed angle of 360 or more is undefined.
double angle_term(int angle, const Proinp& query, int i, const Proinp& tpl, int j) {
    int predicted = query.feat_pred[angle][i];
    int observed = tpl.feat_obs[angle][j];
    if (observed > 359) return 0.0;
    double d = std::abs(predicted - observed) / 10.0;
    double t = std::min(d, std::abs(36 - d));
    int b = static_cast<int>(t);
    if (b > 18)
        fatal_error("Error phipsi: %d %d %d %f %f %f\n", angle, i, j, static_cast<double>(predicted),
                    static_cast<double>(observed), t);
    if (b > 17) b = 17;  // exactly 180 degrees
    return phipsi_energy[angle][query.conf_pred[angle + 1][i]][b];
}

}  // namespace

double score_pair(const Proinp& query, int i, const Proinp& tpl, int j) {
    const double* w = weights;

    // Profile term: each product in int, subtracted as a double, in residue-type order.
    double p = 0.0;
    for (int k = 0; k < 20; k++) {
        p -= static_cast<double>(query.prof[k][i] * tpl.pssm[k][j]);
        p -= static_cast<double>(query.pssm[k][i] * tpl.prof[k][j]);
    }
    p /= 200.0;

    int observed_ss = tpl.ss_obs[j];
    if (observed_ss < 0) return p + w[2];  // no observed structure: library terms off

    double s = w[3] * ss_energy[query.conf_pred[0][i]][query.ss_pred[i]][observed_ss];
    double f = angle_term(0, query, i, tpl, j);
    double y = angle_term(1, query, i, tpl, j);

    double a = 0.0;  // an unknown residue type has no accessibility row
    int type = query.seq[i];
    if (type >= 0) {
        int b = static_cast<int>(std::abs(query.feat_pred[2][i] - tpl.feat_obs[2][j]) / 5.0);
        if (b >= 19) b = 19;
        a = asa_energy[type][b];
    }

    return w[5] * a + (w[4] * (y + f) + (s + p)) + w[2];
}

namespace {

enum State : unsigned char { from_m = 0, from_t = 1, from_q = 2, start = 3 };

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
struct Workspace {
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

}  // namespace

// Local alignment with affine gaps, costs minimised and floored at 0:
//   M(i,j) = min(M(i-1,j-1), T(i-1,j-1), Q(i-1,j-1)) + s(i,j)
//   T(i,j) = min(M(i,j-1) + open, T(i,j-1) + extend, Q(i,j-1) + open)    template residue vs gap
//   Q(i,j) = min(M(i-1,j) + open, T(i-1,j) + open, Q(i-1,j) + extend)    query residue vs gap
// each then replaced by 0 when positive. Inside a template helix or strand a query residue
// may not be set against a gap, and a template residue may not open a gap after a query
// residue predicted in the same class. The best (lowest) entry ends the local path, which
// is traced back and then extended residue by residue to both ends of both proteins.
void align_global(Alignment& aln) {
    const Proinp& query = *aln.query;
    const Proinp& tpl = *aln.tpl;
    if (!tpl.has_structure) fatal_error("no structure in tpl: %s\n", tpl.name.c_str());

    const double gap_open = weights[0] * weights[1];
    const double gap_extend = weights[1];
    const int nq = query.nres;
    const int nt = tpl.nres;
    const int width = nt + 1;
    auto at = [width](int i, int j) { return static_cast<size_t>(i) * static_cast<size_t>(width) + static_cast<size_t>(j); };

    static thread_local Workspace work;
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
#pragma omp parallel for schedule(static)
    for (int j = 1; j <= nt; j++)
        for (int i = 1; i <= nq; i++) M[at(i, j)] = score_pair(query, i - 1, tpl, j - 1);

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

void print_summary(FILE* out, const Alignment& aln) {
    fprintf(out, " %.1f %d", aln.score, aln.ncol);
    fprintf(out, " %d %d %d %d %d", aln.nterm, aln.cterm, aln.qstart, aln.qend, aln.nident);
}

void print_alignment(const Alignment& aln, FILE* out) {
    std::string query_row(static_cast<size_t>(aln.ncol), '-');
    std::string tpl_row(static_cast<size_t>(aln.ncol), '-');
    for (int c = 0; c < aln.ncol; c++) {
        int qp = aln.qpos[static_cast<size_t>(c)], tp = aln.tpos[static_cast<size_t>(c)];
        if (qp >= 0) query_row[static_cast<size_t>(c)] = residue_letter(aln.query->seq[static_cast<size_t>(qp)]);
        if (tp >= 0) tpl_row[static_cast<size_t>(c)] = residue_letter(aln.tpl->seq[static_cast<size_t>(tp)]);
    }
    fprintf(out, "> %s %s\n", aln.query->name.c_str(), aln.tpl->name.c_str());
    fprintf(out, "%s\n", query_row.c_str());
    fprintf(out, "%s\n", tpl_row.c_str());
}
