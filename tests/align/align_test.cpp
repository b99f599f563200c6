// Residue-pair scoring, the global alignment and its text forms, on proteins built in
// the test so that every expected value can be worked out by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "align/alignment.h"
#include "refdata/residues.h"
#include "run/score_lines.h"
#include "score/pair_score.h"
#include "test_support.h"

namespace {

// A protein of the given sequence ('X' or any non-alphabet letter gives code -1) with
// every other row zero and no observed structure (ss_obs -1, angles undefined).
Proinp make_protein(const std::string& name, const std::string& seq, bool has_structure = true) {
    Proinp p;
    p.name = name;
    p.has_structure = has_structure;
    p.nres = static_cast<int>(seq.size());
    const size_t n = seq.size();
    for (char c : seq) p.seq.push_back(static_cast<int16_t>(residue_code(c)));
    p.ss_pred.assign(n, 0);
    p.ss_obs.assign(n, -1);
    for (auto& row : p.conf_pred) row.assign(n, 0);
    for (auto& row : p.pssm) row.assign(n, 0);
    for (auto& row : p.prof) row.assign(n, 0);
    for (auto& row : p.feat_pred) row.assign(n, 0);
    for (auto& row : p.feat_obs) row.assign(n, 0);
    p.feat_obs[0].assign(n, 360);
    p.feat_obs[1].assign(n, 360);
    return p;
}

using CostMatrix = std::vector<std::vector<double>>;  // [query position][template position]

// Makes the profile term of pair (i, j) equal cost[i][j] (multiples of 0.005, query of
// at most 20 residues): query residue i has profile 1 for type i only, and the template's
// pssm row i holds -200 times the cost.
void set_costs(Proinp& query, Proinp& tpl, const CostMatrix& cost) {
    for (int k = 0; k < 20; k++) {
        query.prof[k].assign(static_cast<size_t>(query.nres), 0);
        query.pssm[k].assign(static_cast<size_t>(query.nres), 0);
        tpl.prof[k].assign(static_cast<size_t>(tpl.nres), 0);
        tpl.pssm[k].assign(static_cast<size_t>(tpl.nres), 0);
    }
    for (int i = 0; i < query.nres; i++) {
        query.prof[i][static_cast<size_t>(i)] = 1;
        for (int j = 0; j < tpl.nres; j++)
            tpl.pssm[i][static_cast<size_t>(j)] =
                static_cast<int16_t>(-200.0 * cost[static_cast<size_t>(i)][static_cast<size_t>(j)]);
    }
}

CostMatrix uniform_costs(int nq, int nt, double value) {
    return CostMatrix(static_cast<size_t>(nq), std::vector<double>(static_cast<size_t>(nt), value));
}

// Weights with the given gap costs (gap_open = factor * extend) and no other terms.
Weights gaps(double gap_open_factor, double gap_extend) {
    const double values[weight_count] = {gap_open_factor, gap_extend, 0, 0, 0, 0};
    return weights_from_array(values);
}

using Columns = std::vector<std::pair<int, int>>;

Columns columns(const Alignment& aln) {
    Columns cols;
    for (size_t c = 0; c < aln.qpos.size(); c++) cols.emplace_back(aln.qpos[c], aln.tpos[c]);
    return cols;
}

template <class Write>
std::string capture(Write write) {
    char* buf = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&buf, &size);
    write(out);
    fclose(out);
    std::string text(buf, size);
    free(buf);
    return text;
}

// What every alignment must satisfy, whatever the costs.
void check_invariants(const Alignment& aln) {
    const int nq = aln.query->nres, nt = aln.tpl->nres;
    ASSERT_EQ(aln.qpos.size(), static_cast<size_t>(aln.ncol));
    ASSERT_EQ(aln.tpos.size(), static_cast<size_t>(aln.ncol));
    int next_q = 0, next_t = 0;
    for (int c = 0; c < aln.ncol; c++) {
        int qp = aln.qpos[static_cast<size_t>(c)], tp = aln.tpos[static_cast<size_t>(c)];
        EXPECT_FALSE(qp == -1 && tp == -1) << "all-gap column " << c;
        if (qp != -1) {
            EXPECT_EQ(qp, next_q++);
        }
        if (tp != -1) {
            EXPECT_EQ(tp, next_t++);
        }
    }
    EXPECT_EQ(next_q, nq);
    EXPECT_EQ(next_t, nt);
    EXPECT_LE(aln.score, 0.0);
    EXPECT_GE(aln.qstart, 0);
    EXPECT_LE(aln.qstart, aln.qend + 1);
    EXPECT_LT(aln.qend, nq);

    auto run = [&](const std::vector<int>& pos, bool from_end) {
        int n = 0;
        while (n < aln.ncol && pos[static_cast<size_t>(from_end ? aln.ncol - 1 - n : n)] == -1) n++;
        return n;
    };
    EXPECT_EQ(aln.nterm, run(aln.qpos, false) > 0 ? run(aln.qpos, false) : -run(aln.tpos, false));
    EXPECT_EQ(aln.cterm, run(aln.qpos, true) > 0 ? run(aln.qpos, true) : -run(aln.tpos, true));

    int nident = 0;
    for (int c = 0; c < aln.ncol; c++) {
        int qp = aln.qpos[static_cast<size_t>(c)], tp = aln.tpos[static_cast<size_t>(c)];
        if (qp >= 0 && tp >= 0 && aln.query->seq[static_cast<size_t>(qp)] == aln.tpl->seq[static_cast<size_t>(tp)])
            nident++;
    }
    EXPECT_EQ(aln.nident, nident);
}

bool sse_inside(const Proinp& tpl, int t) {
    return t >= 1 && (tpl.ss_obs[static_cast<size_t>(t)] == 1 || tpl.ss_obs[static_cast<size_t>(t)] == 2) &&
           tpl.ss_obs[static_cast<size_t>(t - 1)] == tpl.ss_obs[static_cast<size_t>(t)];
}

// Walks the local path (from the column of query residue qstart to that of qend) with
// positive gap costs: it must begin with a pair, never open a forbidden gap, stay at or
// below 0, and its cost, summed in path order, must be the score to the last bit.
void check_local_path(const Alignment& aln, const Weights& w, const EnergyTables& e) {
    const Proinp& query = *aln.query;
    const Proinp& tpl = *aln.tpl;
    const double gap_open = w.gap_open_factor * w.gap_extend, gap_extend = w.gap_extend;
    if (aln.qend < aln.qstart) {
        EXPECT_EQ(aln.score, 0.0);
        return;
    }
    size_t first = 0;
    while (aln.qpos[first] != aln.qstart) first++;
    size_t last = first;
    while (aln.qpos[last] != aln.qend) last++;
    ASSERT_NE(aln.tpos[first], -1) << "the path begins with a gap";
    ASSERT_NE(aln.tpos[last], -1) << "the path ends with a gap";

    double cost = 0.0;
    char prev = ' ';
    int q = aln.qpos[first] - 1, t = aln.tpos[first] - 1;  // last residues consumed
    for (size_t c = first; c <= last; c++) {
        int qp = aln.qpos[c], tp = aln.tpos[c];
        if (qp >= 0 && tp >= 0) {
            cost = cost + score_pair(query, qp, tpl, tp, w, e);
            prev = 'M';
            q = qp;
            t = tp;
        } else if (qp < 0) {
            if (prev != 'T') {
                EXPECT_FALSE(sse_inside(tpl, tp) &&
                             query.ss_pred[static_cast<size_t>(q)] == tpl.ss_obs[static_cast<size_t>(tp)])
                    << "gap opened inside a helix or strand at template " << tp;
            }
            cost = cost + (prev == 'T' ? gap_extend : gap_open);
            prev = 'T';
            t = tp;
        } else {
            EXPECT_FALSE(sse_inside(tpl, t)) << "query residue against a gap inside a helix or strand at " << t;
            cost = cost + (prev == 'Q' ? gap_extend : gap_open);
            prev = 'Q';
            q = qp;
        }
        EXPECT_LE(cost, 0.0);
    }
    EXPECT_EQ(cost, aln.score);
}

// Lowest cost over every local path from every start (cell and state, at value 0) with
// pair costs only (no observed structure): the optimum the alignment score must reach.
// Cells of row 0 and column 0 stay 0, so no path steps into them.
double best_local_cost(const Proinp& query, const Proinp& tpl, const Weights& w, const EnergyTables& e) {
    const int nq = query.nres, nt = tpl.nres;
    const double gap_open = w.gap_open_factor * w.gap_extend, gap_extend = w.gap_extend;
    double best = 0.0;
    // state: 0 pair, 1 template residue against a gap, 2 query residue against a gap
    auto walk = [&](auto&& self, int i, int j, int state, double cost) -> void {
        if (cost < best) best = cost;
        if (i < nq && j < nt) self(self, i + 1, j + 1, 0, cost + score_pair(query, i, tpl, j, w, e));
        if (j < nt && i > 0) self(self, i, j + 1, 1, cost + (state == 1 ? gap_extend : gap_open));
        if (i < nq && j > 0) self(self, i + 1, j, 2, cost + (state == 2 ? gap_extend : gap_open));
    };
    for (int i = 0; i <= nq; i++)
        for (int j = 0; j <= nt; j++)
            for (int state = 0; state < 3; state++) walk(walk, i, j, state, 0.0);
    return best;
}

// Each case sets its weights; the energy tables are 0 unless a case loads a library.
class AlignTest : public ::testing::Test {
protected:
    EnergyTables tables;
    Weights weights = gaps(2.0, 1.0);

    void set_gaps(double gap_open_factor, double gap_extend) { weights = gaps(gap_open_factor, gap_extend); }
    Alignment align(const Proinp& query, const Proinp& tpl) const {
        Alignment aln;
        align_global(query, tpl, weights, tables, aln);
        return aln;
    }
    void check_local_path(const Alignment& aln) const { ::check_local_path(aln, weights, tables); }
    double best_local_cost(const Proinp& query, const Proinp& tpl) const {
        return ::best_local_cost(query, tpl, weights, tables);
    }
};

TEST(Weights, DefaultsInFileOrder) {
    double values[weight_count];
    weights_to_array(Weights(), values);
    const double expected[weight_count] = {14.7692, 0.690558, -1.52489, 1.04064, 0.230063, 3.20777};
    for (int k = 0; k < weight_count; k++) EXPECT_EQ(values[k], expected[k]);
    const Weights w = weights_from_array(expected);
    EXPECT_NEAR(w.gap_open_factor * w.gap_extend, 10.199, 1e-3);
    EXPECT_EQ(capture([&](FILE* out) { print_weights(out, w, "|"); }),
              " 14.7692 0.690558 -1.52489 1.04064 0.230063 3.20777|");
}

// Library tables whose entries tell which row and bin were read.
class ScoreTest : public ::testing::Test {
protected:
    Proinp query = make_protein("q", "AC");
    Proinp tpl = make_protein("t", "AC");
    EnergyTables tables;
    double weights[weight_count] = {};

    double score_pair(const Proinp& q, int i, const Proinp& t, int j) const {
        return ::score_pair(q, i, t, j, weights_from_array(weights), tables);
    }

    void SetUp() override {
        for (int c = 0; c < 10; c++)
            for (int a = 0; a < 3; a++)
                for (int k = 0; k < 3; k++) tables.ss[c][a][k] = c + 0.25 * (3 * a + k);
        for (int c = 0; c < 10; c++)
            for (int b = 0; b < 18; b++) {
                tables.phipsi[0][c][b] = 100 * c + b + 1;
                tables.phipsi[1][c][b] = -(100 * c + b + 1) / 4.0;
            }
        for (int t = 0; t < 20; t++)
            for (int b = 0; b < 20; b++) tables.asa[t][b] = 10 * t + b + 1;
        for (size_t i = 0; i < 2; i++) {
            query.conf_pred[0][i] = 2;
            query.conf_pred[1][i] = 3;
            query.conf_pred[2][i] = 4;
            tpl.ss_obs[i] = 0;
        }
    }

    // The pair (1, 1) with only one term weighted.
    double term(int which) {
        std::fill(weights, weights + weight_count, 0.0);
        weights[which] = 1.0;
        return score_pair(query, 1, tpl, 1);
    }
};

TEST_F(ScoreTest, PhiBins) {
    struct Case { int q, t, bin; };
    const Case cases[] = {
        {350, 10, 2}, {10, 350, 2}, {5, -5, 1}, {0, 180, 17}, {-90, 90, 17}, {0, 179, 17},
        {0, 170, 17}, {0, 169, 16}, {540, 0, 17}, {0, 359, 0}, {160, -200, 0}, {0, 9, 0}, {0, 10, 1},
    };
    for (const auto& c : cases) {
        query.feat_pred[0][1] = static_cast<int16_t>(c.q);
        tpl.feat_obs[0][1] = static_cast<int16_t>(c.t);
        EXPECT_EQ(term(4), 300 + c.bin + 1) << c.q << " vs " << c.t;  // confidence row 3
    }
    tpl.feat_obs[0][1] = 360;  // undefined: no phi term, psi still counts
    tpl.feat_obs[1][1] = 0;
    EXPECT_EQ(term(4), -(400 + 0 + 1) / 4.0);
    tpl.feat_obs[0][1] = 1000;
    EXPECT_EQ(term(4), -(400 + 0 + 1) / 4.0);
}

TEST_F(ScoreTest, PsiBinsUseTheirOwnRow) {
    query.feat_pred[1][1] = 350;
    tpl.feat_obs[1][1] = 10;
    EXPECT_EQ(term(4), -(400 + 2 + 1) / 4.0);  // confidence row 4, bin 2; phi undefined
    query.feat_pred[1][1] = -90;
    tpl.feat_obs[1][1] = 90;
    EXPECT_EQ(term(4), -(400 + 17 + 1) / 4.0);
}

TEST_F(ScoreTest, AccessibilityBins) {
    struct Case { int q, t, bin; };
    const Case cases[] = {{0, 0, 0}, {0, 4, 0}, {0, 5, 1}, {10, 104, 18}, {104, 10, 18}, {0, 95, 19}, {0, 300, 19}};
    for (const auto& c : cases) {
        query.feat_pred[2][1] = static_cast<int16_t>(c.q);
        tpl.feat_obs[2][1] = static_cast<int16_t>(c.t);
        EXPECT_EQ(term(5), 10 * 1 + c.bin + 1) << c.q << " vs " << c.t;  // query residue C = type 1
    }
    query.seq[1] = -1;  // unknown residue type: no accessibility term
    EXPECT_EQ(term(5), 0.0);
}

TEST_F(ScoreTest, AllTermsInOrder) {
    // Profile term: 10 * 5 + (-5) * 30 = -100, so P = 0.5.
    query.prof[3][1] = 10;
    tpl.pssm[3][1] = 5;
    query.pssm[7][1] = -5;
    tpl.prof[7][1] = 30;
    query.ss_pred[1] = 1;
    tpl.ss_obs[1] = 2;           // ss_energy[2][1][2] = 3.25
    query.feat_pred[0][1] = 350;
    tpl.feat_obs[0][1] = 10;     // phi row 3, bin 2: 303
    query.feat_pred[1][1] = 0;
    tpl.feat_obs[1][1] = 180;    // psi row 4, bin 17: -104.5
    query.seq[1] = 0;
    query.feat_pred[2][1] = 10;
    tpl.feat_obs[2][1] = 104;    // accessibility of A, bin 18: 19
    const double w[6] = {0, 0, 0.5, 2, 3, 4};
    std::copy(w, w + 6, weights);
    // 4 * 19 + (3 * (303 - 104.5) + (2 * 3.25 + 0.5)) + 0.5
    EXPECT_EQ(score_pair(query, 1, tpl, 1), 679.0);
    weights[3] = 3;  // only the secondary-structure contribution changes
    EXPECT_EQ(score_pair(query, 1, tpl, 1), 682.25);
    weights[2] = -1.5;  // every pair cost shifts by the same amount
    EXPECT_EQ(score_pair(query, 1, tpl, 1), 680.25);

    // No observed structure: profile term and offset only.
    tpl.ss_obs[1] = -1;
    EXPECT_EQ(score_pair(query, 1, tpl, 1), 0.5 - 1.5);
    tpl.ss_obs[1] = -2;
    EXPECT_EQ(score_pair(query, 1, tpl, 1), 0.5 - 1.5);
}

TEST_F(ScoreTest, ProfileProductsDoNotOverflow) {
    tpl.ss_obs[0] = -1;
    for (int k = 0; k < 20; k++) {
        query.prof[k][0] = 100;
        tpl.pssm[k][0] = 32767;
        query.pssm[k][0] = -32768;
        tpl.prof[k][0] = 100;
    }
    // Sum over 20 types of 100 * 32767 - 32768 * 100 = -100 each: -2000, P = 10.
    EXPECT_EQ(score_pair(query, 0, tpl, 0), 10.0);
    for (int k = 0; k < 20; k++) query.pssm[k][0] = 0;
    EXPECT_EQ(score_pair(query, 0, tpl, 0), -(20.0 * 100 * 32767) / 200.0);
}

TEST_F(ScoreTest, AngleDifferenceTooLargeStops) {
    query.feat_pred[0][1] = 550;
    tpl.feat_obs[0][1] = 0;
    EXPECT_EXIT(score_pair(query, 1, tpl, 1), ::testing::ExitedWithCode(1),
                "^Error phipsi: 0 1 1 550\\.000000 0\\.000000 19\\.000000\n\n$");
    query.feat_pred[0][1] = 0;
    query.feat_pred[1][0] = -300;
    tpl.feat_obs[1][1] = 300;
    EXPECT_EXIT(score_pair(query, 0, tpl, 1), ::testing::ExitedWithCode(1),
                "^Error phipsi: 1 0 1 -300\\.000000 300\\.000000 24\\.000000\n\n$");
}

TEST_F(AlignTest, AllCostsPositivePairsTheCTerminalEnds) {
    Proinp query = make_protein("q", "ACD");
    Proinp tpl = make_protein("t", "WYACD");
    set_costs(query, tpl, uniform_costs(3, 5, 1.0));
    Alignment aln = align(query, tpl);
    EXPECT_EQ(aln.score, 0.0);
    EXPECT_EQ(columns(aln), (Columns{{-1, 0}, {-1, 1}, {0, 2}, {1, 3}, {2, 4}}));
    EXPECT_EQ(aln.ncol, 5);
    EXPECT_EQ(aln.nterm, 2);
    EXPECT_EQ(aln.cterm, 0);
    EXPECT_EQ(aln.qstart, 3);
    EXPECT_EQ(aln.qend, 2);
    EXPECT_EQ(aln.nident, 3);

    Proinp long_query = make_protein("q", "AAAAC");
    Proinp short_tpl = make_protein("t", "CCC");
    set_costs(long_query, short_tpl, uniform_costs(5, 3, 0.5));
    aln = align(long_query, short_tpl);
    EXPECT_EQ(columns(aln), (Columns{{0, -1}, {1, -1}, {2, 0}, {3, 1}, {4, 2}}));
    EXPECT_EQ(aln.nterm, -2);
    EXPECT_EQ(aln.cterm, 0);
    EXPECT_EQ(aln.qstart, 5);
    EXPECT_EQ(aln.qend, 4);
    EXPECT_EQ(aln.nident, 1);
}

// A value of exactly 0 keeps its predecessor: with all pair costs 0 the path runs back
// along the diagonal to the edge of the matrix.
TEST_F(AlignTest, ExactZeroKeepsItsPredecessor) {
    Proinp query = make_protein("q", "AAAAA");
    Proinp tpl = make_protein("t", "AAA");
    set_costs(query, tpl, uniform_costs(5, 3, 0.0));
    Alignment aln = align(query, tpl);
    EXPECT_EQ(aln.score, 0.0);
    EXPECT_EQ(columns(aln), (Columns{{0, -1}, {1, -1}, {2, 0}, {3, 1}, {4, 2}}));
    EXPECT_EQ(aln.qstart, 2);
    EXPECT_EQ(aln.qend, 4);
}

TEST_F(AlignTest, EmptyProteins) {
    Proinp query = make_protein("q1", "ACDE");
    Proinp empty = make_protein("t1", "");
    Alignment aln = align(query, empty);
    EXPECT_EQ(aln.ncol, 4);
    EXPECT_EQ(columns(aln), (Columns{{0, -1}, {1, -1}, {2, -1}, {3, -1}}));
    EXPECT_EQ(aln.nterm, -4);
    EXPECT_EQ(aln.cterm, -4);
    EXPECT_EQ(aln.qstart, 4);
    EXPECT_EQ(aln.qend, 3);
    EXPECT_EQ(aln.score, 0.0);
    EXPECT_EQ(capture([&](FILE* out) { print_alignment(aln, out); }), "> q1 t1\nACDE\n----\n");

    Proinp empty_query = make_protein("q0", "");
    Proinp tpl = make_protein("t3", "WWW");
    aln = align(empty_query, tpl);
    EXPECT_EQ(columns(aln), (Columns{{-1, 0}, {-1, 1}, {-1, 2}}));
    EXPECT_EQ(aln.nterm, 3);
    EXPECT_EQ(aln.cterm, 3);
    EXPECT_EQ(aln.qstart, 0);
    EXPECT_EQ(aln.qend, -1);

    aln = align(empty_query, empty);
    EXPECT_EQ(aln.ncol, 0);
    EXPECT_EQ(aln.nterm, 0);
    EXPECT_EQ(aln.cterm, 0);
}

TEST_F(AlignTest, LocalPathExtendedToBothEnds) {
    Proinp query = make_protein("q", "ACDE");
    Proinp tpl = make_protein("t", "GHCDIK");
    CostMatrix cost = uniform_costs(4, 6, 1.0);
    cost[1][2] = -5;
    cost[2][3] = -5;
    set_gaps(10.0, 1.0);
    set_costs(query, tpl, cost);
    Alignment aln = align(query, tpl);
    EXPECT_EQ(aln.score, -10.0);
    EXPECT_EQ(columns(aln), (Columns{{-1, 0}, {0, 1}, {1, 2}, {2, 3}, {3, 4}, {-1, 5}}));
    EXPECT_EQ(aln.nterm, 1);
    EXPECT_EQ(aln.cterm, 1);
    EXPECT_EQ(aln.qstart, 1);
    EXPECT_EQ(aln.qend, 2);
    EXPECT_EQ(aln.nident, 2);  // C-C and D-D
}

TEST_F(AlignTest, EqualEndingsPreferLaterCellsAndThePairState) {
    set_gaps(1.0, 10.0);  // opening and extending both cost 10
    Proinp query = make_protein("q", "AAA");
    Proinp tpl = make_protein("t", "AAA");

    // Equal endings at template 2 / query 0 and template 0 / query 2: larger template wins.
    CostMatrix cost = uniform_costs(3, 3, 5.0);
    cost[0][2] = -2;
    cost[2][0] = -2;
    set_costs(query, tpl, cost);
    Alignment aln = align(query, tpl);
    EXPECT_EQ(aln.score, -2.0);
    EXPECT_EQ(columns(aln), (Columns{{-1, 0}, {-1, 1}, {0, 2}, {1, -1}, {2, -1}}));
    EXPECT_EQ(aln.nterm, 2);
    EXPECT_EQ(aln.cterm, -2);
    EXPECT_EQ(aln.qstart, 0);
    EXPECT_EQ(aln.qend, 0);

    // Equal endings at one template position: the larger query position wins.
    cost = uniform_costs(3, 3, 5.0);
    cost[0][2] = -2;
    cost[2][2] = -2;
    set_costs(query, tpl, cost);
    aln = align(query, tpl);
    EXPECT_EQ(columns(aln), (Columns{{0, 0}, {1, 1}, {2, 2}}));
    EXPECT_EQ(aln.qstart, 2);
    EXPECT_EQ(aln.qend, 2);

    // Free gap opening: at cell (2, 2) the pair state and the template-gap state both
    // reach -2. The pair state ends the path: two pairs; the gap state would have given
    // (0,-1) (1,0) (-1,1).
    set_gaps(0.0, 1.0);
    Proinp q2 = make_protein("q", "AA");
    Proinp t2 = make_protein("t", "AA");
    set_costs(q2, t2, CostMatrix{{-1, 5}, {-2, -1}});
    aln = align(q2, t2);
    EXPECT_EQ(aln.score, -2.0);
    EXPECT_EQ(columns(aln), (Columns{{0, 0}, {1, 1}}));
}

// Equal candidates in each state: the predecessor codes' tie orders decide the path.
// Each case was worked through cell by cell; the comment gives the columns that the other
// order of the tied pair would produce.
TEST_F(AlignTest, PredecessorTiesFollowTheirOrder) {
    struct Case {
        const char* tie;
        CostMatrix cost;
        double gap_open, gap_extend, score;
        Columns cols;
        int qstart;
    };
    const Case cases[] = {
        // otherwise the same columns with qstart 1
        {"pair: M before Q", {{0, 5}, {0, -2}}, 1, 0.5, -2, {{0, 0}, {1, 1}}, 0},
        // otherwise (0,-1) (-1,0) (1,1)
        {"pair: M before T", {{5, 5}, {5, -1}}, 0, 1, -1, {{0, 0}, {1, 1}}, 1},
        // otherwise (0,0) (-1,1) (-1,2) (1,3)
        {"template gap: M before T", {{-2, -1, 5, -2}, {-1, -1, -1, -2}}, 0, 1, -3,
         {{-1, 0}, {0, 1}, {-1, 2}, {1, 3}}, 0},
        // otherwise (0,0) (1,-1) (-1,1) with qstart 0
        {"template gap: M before Q", {{-2, -1}, {-2, 5}}, 0, 1, -2, {{0, -1}, {1, 0}, {-1, 1}}, 1},
        // otherwise (0,0) (1,-1) (2,-1) (3,1) with qstart 0
        {"query gap: M before Q", {{-2, -2}, {-1, 5}, {0, 0}, {0, -2}}, 0, 1, -3,
         {{0, -1}, {1, 0}, {2, -1}, {3, 1}}, 1},
        // otherwise (0,-1) (1,0) (2,-1) (-1,1) (3,-1)
        {"query gap: M before T", {{0, 0}, {-2, -2}, {5, 0}, {0, 5}}, 0, 1, -2,
         {{0, -1}, {1, 0}, {2, 1}, {3, -1}}, 1},
        // worked by hand: at (3, 4) the pair state's predecessors T and Q tie at -2 (T wins),
        // and T at (2, 3) has M and Q tied at -2 (M wins); otherwise (-1,0) (0,1) (1,-1) (-1,2) (2,3)
        {"pair: T before Q; template gap: M before Q",
         {{5, -2, 5, 5}, {5, -2, 5, 5}, {5, 5, 5, -10}}, 0, 1, -12, {{0, 0}, {1, 1}, {-1, 2}, {2, 3}}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tie);
        const int nq = static_cast<int>(c.cost.size()), nt = static_cast<int>(c.cost[0].size());
        Proinp query = make_protein("q", std::string(static_cast<size_t>(nq), 'A'));
        Proinp tpl = make_protein("t", std::string(static_cast<size_t>(nt), 'A'));
        set_costs(query, tpl, c.cost);
        set_gaps(c.gap_open / c.gap_extend, c.gap_extend);
        Alignment aln = align(query, tpl);
        EXPECT_EQ(aln.score, c.score);
        EXPECT_EQ(columns(aln), c.cols);
        EXPECT_EQ(aln.qstart, c.qstart);
    }
}

TEST_F(AlignTest, NoQueryResidueAgainstAGapInsideATemplateHelix) {
    set_gaps(1.0, 1.0);
    Proinp query = make_protein("q", "ACDE");
    Proinp tpl = make_protein("t", "ACE");
    CostMatrix cost = uniform_costs(4, 3, 1.0);
    cost[0][0] = cost[1][1] = cost[3][2] = -10;
    set_costs(query, tpl, cost);

    tpl.ss_obs = {0, 0, 0};
    Alignment aln = align(query, tpl);
    EXPECT_EQ(aln.score, -29.0);
    EXPECT_EQ(columns(aln), (Columns{{0, 0}, {1, 1}, {2, -1}, {3, 2}}));

    tpl.ss_obs = {1, 1, 1};  // template 1 and 2 lie inside the helix
    aln = align(query, tpl);
    EXPECT_EQ(aln.score, -20.0);
    EXPECT_EQ(columns(aln), (Columns{{0, 0}, {1, 1}, {2, 2}, {3, -1}}));

    // Not even by extension: with extension gaining 0.5 per residue, a run of query
    // residues against gaps is as good after template 0 as after template 1, and only
    // the one outside the helix is allowed.
    Proinp q6 = make_protein("q", "AAAAAA");
    Proinp t2 = make_protein("t", "AA");
    set_costs(q6, t2, uniform_costs(6, 2, 5.0));
    t2.ss_obs = {1, 1};
    set_gaps(-20.0, -0.5);  // opening costs 10, extending -0.5
    aln = align(q6, t2);
    EXPECT_EQ(aln.score, -3.0);
    EXPECT_EQ(columns(aln), (Columns{{-1, 0}, {0, -1}, {1, -1}, {2, -1}, {3, -1}, {4, -1}, {5, -1}, {-1, 1}}));
}

TEST_F(AlignTest, NoGapOpensInsideATemplateHelixAfterAHelixResidue) {
    set_gaps(1.0, 1.0);
    Proinp query = make_protein("q", "ACE");
    Proinp tpl = make_protein("t", "ACDE");
    CostMatrix cost = uniform_costs(3, 4, 1.0);
    cost[0][0] = cost[1][1] = cost[2][3] = -10;
    set_costs(query, tpl, cost);
    tpl.ss_obs = {1, 1, 1, 1};

    query.ss_pred = {0, 0, 0};  // coil prediction: the gap may open in the helix
    Alignment aln = align(query, tpl);
    EXPECT_EQ(aln.score, -29.0);
    EXPECT_EQ(columns(aln), (Columns{{0, 0}, {1, 1}, {-1, 2}, {2, 3}}));

    query.ss_pred = {1, 1, 1};  // helix prediction against the helix: it may not
    aln = align(query, tpl);
    EXPECT_EQ(aln.score, -20.0);
    EXPECT_EQ(columns(aln), (Columns{{0, 0}, {1, 1}, {2, 2}, {-1, 3}}));

    // A gap opened before the helix may run on into it.
    Proinp q2 = make_protein("q", "AE");
    Proinp t2 = make_protein("t", "ACDEF");
    CostMatrix c2 = uniform_costs(2, 5, 1.0);
    c2[0][0] = c2[1][4] = -10;
    set_costs(q2, t2, c2);
    q2.ss_pred = {1, 1};
    t2.ss_obs = {0, 1, 1, 1, 0};
    aln = align(q2, t2);
    EXPECT_EQ(aln.score, -17.0);
    EXPECT_EQ(columns(aln), (Columns{{0, 0}, {-1, 1}, {-1, 2}, {-1, 3}, {1, 4}}));
}

TEST_F(AlignTest, TemplateWithoutStructureStops) {
    Proinp query = make_protein("q1", "ACD");
    Proinp tpl = make_protein("t1", "ACD", false);
    EXPECT_EXIT(align(query, tpl), ::testing::ExitedWithCode(1), "^no structure in tpl: t1\n\n$");
}

// Random small proteins without observed structure: the score is the optimum over every
// local path, found by trying them all.
TEST_F(AlignTest, ScoreIsTheBestLocalPathOnRandomCosts) {
    std::mt19937 rng(12345);
    const double open_factors[] = {0.0, 0.5, 1.0, 2.0, 4.0};
    const double extends[] = {-0.25, 0.25, 0.5, 1.0, 2.0};
    for (int trial = 0; trial < 500; trial++) {
        int nq = static_cast<int>(rng() % 6), nt = static_cast<int>(rng() % 6);
        Proinp query = make_protein("q", std::string(static_cast<size_t>(nq), 'A'));
        Proinp tpl = make_protein("t", std::string(static_cast<size_t>(nt), 'A'));
        CostMatrix cost = uniform_costs(nq, nt, 0.0);
        for (auto& row : cost)
            for (double& c : row) c = (static_cast<int>(rng() % 25) - 12) * 0.25;
        set_costs(query, tpl, cost);
        set_gaps(open_factors[rng() % 5], extends[rng() % 5]);
        SCOPED_TRACE("trial " + std::to_string(trial));
        Alignment aln = align(query, tpl);
        check_invariants(aln);
        EXPECT_EQ(aln.score, best_local_cost(query, tpl));
    }
}

Proinp random_protein(std::mt19937& rng, const std::string& name, int n) {
    auto pick = [&rng](int lo, int hi) {
        return static_cast<int16_t>(lo + static_cast<int>(rng() % static_cast<unsigned>(hi - lo + 1)));
    };
    Proinp p = make_protein(name, std::string(static_cast<size_t>(n), 'A'));
    int ss = 0;
    for (size_t i = 0; i < static_cast<size_t>(n); i++) {
        p.seq[i] = pick(-1, 19);
        for (int k = 0; k < 20; k++) {
            p.prof[k][i] = pick(0, 30);
            p.pssm[k][i] = pick(-8, 8);
        }
        if (rng() % 4 == 0) ss = pick(-1, 2);  // runs of one class make helices and strands
        p.ss_obs[i] = static_cast<int16_t>(ss);
        p.ss_pred[i] = pick(0, 2);
        for (auto& row : p.conf_pred) row[i] = pick(0, 9);
        for (int a = 0; a < 2; a++) {
            p.feat_pred[a][i] = pick(-180, 180);
            p.feat_obs[a][i] = rng() % 10 == 0 ? 360 : pick(-180, 180);
        }
        p.feat_pred[2][i] = pick(0, 200);
        p.feat_obs[2][i] = pick(0, 200);
    }
    return p;
}

EnergyTables fixture_library() {
    ScratchDir dir;
    make_install_dir(dir.path());
    return rdpredlib(dir.path() + "/data/").energies;
}

// Random proteins with the fixture library and the default weights: the invariants hold,
// the local path never opens a forbidden gap and its cost is the score.
TEST_F(AlignTest, RandomProteinsWithTheLibrary) {
    tables = fixture_library();
    weights = Weights();
    std::mt19937 rng(777);
    for (int trial = 0; trial < 150; trial++) {
        Proinp query = random_protein(rng, "q", static_cast<int>(rng() % 40));
        Proinp tpl = random_protein(rng, "t", static_cast<int>(rng() % 40));
        SCOPED_TRACE("trial " + std::to_string(trial));
        Alignment aln = align(query, tpl);
        check_invariants(aln);
        check_local_path(aln);
        std::vector<std::string> lines = split_lines(capture([&](FILE* out) { print_alignment(aln, out); }));
        ASSERT_EQ(lines.size(), 3u);
        std::string qrow = lines[1], trow = lines[2];
        qrow.erase(std::remove(qrow.begin(), qrow.end(), '-'), qrow.end());
        trow.erase(std::remove(trow.begin(), trow.end(), '-'), trow.end());
        EXPECT_EQ(qrow.size(), static_cast<size_t>(query.nres));
        EXPECT_EQ(trow.size(), static_cast<size_t>(tpl.nres));
    }
}

TEST_F(AlignTest, RecordCanBeReused) {
    tables = fixture_library();
    weights = Weights();
    std::mt19937 rng(99);
    Proinp a = random_protein(rng, "a", 30), b = random_protein(rng, "b", 12), c = random_protein(rng, "c", 45);
    Alignment fresh = align(a, c);

    Alignment reused;
    align_global(b, c, weights, tables, reused);
    align_global(a, c, weights, tables, reused);
    EXPECT_EQ(columns(reused), columns(fresh));
    EXPECT_EQ(reused.ncol, fresh.ncol);
    EXPECT_EQ(reused.nterm, fresh.nterm);
    EXPECT_EQ(reused.cterm, fresh.cterm);
    EXPECT_EQ(reused.qstart, fresh.qstart);
    EXPECT_EQ(reused.qend, fresh.qend);
    EXPECT_EQ(reused.nident, fresh.nident);
    EXPECT_EQ(reused.score, fresh.score);
}

TEST(AlignmentText, PrintAlignment) {
    Proinp query = make_protein("q1", "ACD");
    Proinp tpl = make_protein("t1", "WACD");
    Alignment aln;
    aln.query = &query;
    aln.tpl = &tpl;
    aln.ncol = 4;
    aln.qpos = {-1, 0, 1, 2};
    aln.tpos = {0, 1, 2, 3};
    EXPECT_EQ(capture([&](FILE* out) { print_alignment(aln, out); }), "> q1 t1\n-ACD\nWACD\n");

    query.seq[1] = -1;  // unknown residue type
    EXPECT_EQ(capture([&](FILE* out) { print_alignment(aln, out); }), "> q1 t1\n-AXD\nWACD\n");

    aln.ncol = 0;
    aln.qpos.clear();
    aln.tpos.clear();
    EXPECT_EQ(capture([&](FILE* out) { print_alignment(aln, out); }), "> q1 t1\n\n\n");
}

TEST_F(AlignTest, AlignedIdentitiesPrint) {
    Proinp query = make_protein("q1", "ACD");
    Proinp tpl = make_protein("t1", "WACD");
    CostMatrix cost = uniform_costs(3, 4, 1.0);
    cost[0][1] = cost[1][2] = cost[2][3] = -5;
    set_costs(query, tpl, cost);
    Alignment aln = align(query, tpl);
    EXPECT_EQ(capture([&](FILE* out) { print_alignment(aln, out); }), "> q1 t1\n-ACD\nWACD\n");
    EXPECT_EQ(capture([&](FILE* out) { print_summary(out, aln); }), " -15.0 4 1 0 0 2 3");
}

TEST(AlignmentText, Summary) {
    Alignment aln;
    aln.score = -12.345;
    aln.ncol = 7;
    aln.nterm = -2;
    aln.cterm = 3;
    aln.qstart = 1;
    aln.qend = 4;
    aln.nident = 2;
    EXPECT_EQ(capture([&](FILE* out) { print_summary(out, aln); }), " -12.3 7 -2 3 1 4 2");
    aln = Alignment();
    EXPECT_EQ(capture([&](FILE* out) { print_summary(out, aln); }), " 0.0 0 0 0 0 0 0");
}

}  // namespace
