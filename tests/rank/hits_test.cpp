// The confidence of hits computed by hand: ranking, the local path, the reversed query,
// measured and estimated null scores, Z, probability and E-value.
#include <gtest/gtest.h>

#include <cmath>

#include "rank/hits.h"

namespace {

Hit hit(const std::string& name, double score, int tpl_length) {
    Hit h;
    h.tpl_name = name;
    h.score = score;
    h.tpl_length = tpl_length;
    return h;
}

ConfidenceParams params(int top_n) {
    ConfidenceParams p;
    p.top_n = top_n;
    p.z_floor = 25.0;
    p.b0 = -3.0;
    p.b_z = 0.5;
    p.confident = 0.9;
    return p;
}

}  // namespace

TEST(Hits, RankedByScoreWithTiesInTheirOrder) {
    std::vector<Hit> hits = {hit("a", -10, 1), hit("b", -30, 1), hit("c", -10, 1), hit("d", -30, 1), hit("e", 0, 1)};
    rank_hits(hits);
    std::string order;
    for (const Hit& h : hits) order += h.tpl_name;
    EXPECT_EQ(order, "bdace");
}

TEST(Hits, MeasuredAndEstimatedNullsGiveZProbabilityAndEvalue) {
    // Query of 100 residues; templates of 100, 400, 25 and 64 residues, so that
    // sqrt(100 * L) is 100, 200, 50 and 80.
    std::vector<Hit> ranked = {hit("a", -500, 100), hit("b", -300, 400), hit("c", -100, 25), hit("d", -20, 64)};
    // top_n 2: nulls of a and b measured (N = 100 and 400: ratios 1 and 2, median 1.5);
    // c and d estimated as 1.5 * 50 = 75 and 1.5 * 80 = 120.
    assign_confidence(ranked, 100, {-100.0, -400.0}, params(2));
    const double n[] = {100, 400, 75, 120};
    const double s[] = {500, 300, 100, 20};
    for (size_t r = 0; r < ranked.size(); r++) {
        SCOPED_TRACE(ranked[r].tpl_name);
        EXPECT_EQ(ranked[r].null_measured, r < 2);
        EXPECT_DOUBLE_EQ(ranked[r].null_score, n[r]);
        const double z = (s[r] - n[r]) / std::sqrt(n[r]);
        EXPECT_DOUBLE_EQ(ranked[r].z, z);
        EXPECT_DOUBLE_EQ(ranked[r].probability, 1.0 / (1.0 + std::exp(-(-3.0 + 0.5 * z))));
        const double e = 4.0 * (1.0 - std::exp(-std::exp(-(M_PI / std::sqrt(6.0) * z + 0.5772156649015329))));
        EXPECT_NEAR(ranked[r].evalue, e, 1e-12 * std::max(1.0, e));
    }
    EXPECT_TRUE(confident(ranked[0], params(2)));
    EXPECT_FALSE(confident(ranked[3], params(2)));
}

TEST(Hits, SmallNullScoresAreFlooredAndAnOddCountTakesTheMiddleRatio) {
    std::vector<Hit> ranked = {hit("a", -50, 100), hit("b", -40, 100), hit("c", -30, 100), hit("d", -20, 100)};
    assign_confidence(ranked, 100, {-4.0, -10.0, -1.0}, params(3));
    EXPECT_DOUBLE_EQ(ranked[0].z, (50.0 - 4.0) / 5.0);   // sqrt(max(4, 25))
    EXPECT_DOUBLE_EQ(ranked[3].null_score, 4.0);         // median of 0.04, 0.1, 0.01 times 100
    EXPECT_DOUBLE_EQ(ranked[3].z, (20.0 - 4.0) / 5.0);
}

TEST(Hits, TinyEvaluesKeepTheirPrecision) {
    std::vector<Hit> ranked = {hit("a", -3100, 100)};  // Z = 300: E about 1e-168
    assign_confidence(ranked, 100, {-100.0}, params(10));
    EXPECT_GT(ranked[0].evalue, 1e-170);
    EXPECT_LT(ranked[0].evalue, 1e-100);
    EXPECT_EQ(ranked[0].probability, 1.0);
}

TEST(Hits, RankedWithConfidenceAlignsTheReversedQueryWithTheBestTemplatesOnly) {
    Proinp query;
    query.nres = 3;
    query.seq = {1, 2, 3};
    query.ss_pred = {0, 1, 2};
    for (auto& row : query.pssm) row = {10, 20, 30};
    for (auto& row : query.prof) row = {1, 2, 3};
    for (auto& row : query.conf_pred) row = {7, 8, 9};
    for (auto& row : query.feat_pred) row = {-60, 120, 45};
    std::vector<Hit> hits = {hit("a", -1, 9), hit("b", -9, 9), hit("c", -5, 9)};
    for (size_t i = 0; i < hits.size(); i++) hits[i].source = i;
    std::vector<size_t> aligned;
    const NullAligner align_null = [&](const Proinp& reversed, size_t source) {
        EXPECT_EQ(reversed.seq, (ResidueRow{3, 2, 1}));
        EXPECT_EQ(reversed.ss_pred, (ResidueRow{2, 1, 0}));
        for (const auto& row : reversed.pssm) EXPECT_EQ(row, (ResidueRow{30, 20, 10}));
        for (const auto& row : reversed.prof) EXPECT_EQ(row, (ResidueRow{3, 2, 1}));
        for (const auto& row : reversed.conf_pred) EXPECT_EQ(row, (ResidueRow{9, 8, 7}));
        for (const auto& row : reversed.feat_pred) EXPECT_EQ(row, (ResidueRow{45, 120, -60}));
        aligned.push_back(source);
        return -1.0;
    };
    const std::vector<Hit> ranked = ranked_with_confidence(hits, query, align_null, params(2));
    EXPECT_EQ(aligned, (std::vector<size_t>{1, 2})) << "b and c, best first";
    EXPECT_EQ(ranked[0].tpl_name, "b");
    EXPECT_FALSE(ranked[2].null_measured);
}

TEST(Hits, LocalPathRangesPairsAndIdentities) {
    Proinp q, t;
    q.seq = {0, 1, 2, 3, 4};
    t.seq = {9, 1, 5, 3, 4, 8};
    Alignment aln;
    aln.query = &q;
    aln.tpl = &t;
    // Columns: (0,-) (1,0) (-,1) (2,2) (3,3) (4,-) (-,4) (-,5); local path from query 1 to 3.
    aln.qpos = {0, 1, -1, 2, 3, 4, -1, -1};
    aln.tpos = {-1, 0, 1, 2, 3, -1, 4, 5};
    aln.ncol = 8;
    aln.qstart = 1;
    aln.qend = 3;
    LocalPath p = local_path(aln);
    EXPECT_EQ(p.pairs, 3);      // (1,0) (2,2) (3,3)
    EXPECT_EQ(p.identical, 1);  // 3 against 3
    EXPECT_EQ(p.qfirst, 1);
    EXPECT_EQ(p.qlast, 3);
    EXPECT_EQ(p.tfirst, 0);
    EXPECT_EQ(p.tlast, 3);

    aln.qend = 0;  // empty path
    p = local_path(aln);
    EXPECT_EQ(p.pairs, 0);
    EXPECT_EQ(p.qfirst, -1);
    EXPECT_EQ(p.tfirst, -1);
}
