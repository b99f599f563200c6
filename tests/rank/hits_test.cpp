// The confidence of hits computed by hand: ranking, the local path, the reversed query,
// measured and estimated null scores, Z, probabilities, expected TM-score, E-value and
// the order by confidence.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "common/diagnostics.h"
#include "rank/hits.h"
#include "test_support.h"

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

// A format 2 calibration with round coefficients.
ConfidenceParams params2() {
    ConfidenceParams p = params(10);
    p.format = 2;
    p.has_quality = true;
    p.b0 = -4.0;
    p.b_z = 0.1;
    p.b_zcov = 0.2;
    p.b_cov = 1.0;
    p.b_idq = 2.0;
    p.dom_b0 = -3.0;
    p.dom_ztcov = 0.3;
    p.dom_tcov = 0.5;
    p.dom_idq = -0.5;
    p.dom_idt = 1.5;
    p.tm_b0 = 0.1;
    p.tm_prob = 0.5;
    p.tm_cov = 0.2;
    p.tm_idq = 0.4;
    p.tmsd_b0 = 0.1;
    p.tmsd_prob = -0.05;
    p.tmsd_cov = 0.01;
    p.tmsd_idq = -0.2;
    p.tmsd_min = 0.03;
    p.null_mu = -5.0;
    p.null_beta = 0.5;
    return p;
}

double logistic(double x) { return 1.0 / (1.0 + std::exp(-x)); }

// Query of 100 residues, template of 64: path over query 11-90 (80 residues, qcov 0.8),
// template 3-50 (48 residues, tcov 0.75), 20 identical pairs (idq 0.2, idt 0.3125).
Hit path_hit(double score) {
    Hit h = hit("a", score, 64);
    h.path.pairs = 40;
    h.path.identical = 20;
    h.path.qfirst = 10;
    h.path.qlast = 89;
    h.path.tfirst = 2;
    h.path.tlast = 49;
    return h;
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

TEST(Hits, EvaluesCountEverySearchedTemplateNotOnlyTheHits) {
    // Two hits of a prefiltered scan of 1,000 templates: the E-value of each is what it is
    // among 1,000 (a count smaller than the hits is none).
    for (const size_t searched : {size_t{1000}, size_t{0}, size_t{1}}) {
        std::vector<Hit> ranked = {hit("a", -500, 100), hit("b", -300, 400)};
        assign_confidence(ranked, 100, {-100.0, -400.0}, params(2), searched);
        const double database = std::max<double>(static_cast<double>(searched), 2.0);
        for (const Hit& h : ranked) {
            const double e = database * (1.0 - std::exp(-std::exp(-(M_PI / std::sqrt(6.0) * h.z + 0.5772156649015329))));
            EXPECT_NEAR(h.evalue, e, 1e-12 * std::max(1.0, e)) << h.tpl_name << " of " << searched;
        }
    }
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

TEST(Hits, FormatTwoFeaturesGiveBothProbabilitiesExpectedTmAndTheEvalueOfTheLogit) {
    const Hit h = path_hit(-300);
    std::vector<Hit> ranked = {h};
    assign_confidence(ranked, 100, {-100.0}, params2());
    const Hit& r = ranked[0];
    const double z = (300.0 - 100.0) / 10.0;
    EXPECT_DOUBLE_EQ(r.z, z);
    const double logit = -4.0 + 0.1 * z + 0.2 * z * 0.8 + 1.0 * 0.8 + 2.0 * 0.2;
    EXPECT_NEAR(r.fold_logit, logit, 1e-12);
    EXPECT_NEAR(r.probability, logistic(logit), 1e-12);
    EXPECT_NEAR(r.tpl_probability, logistic(-3.0 + 0.3 * z * 0.75 + 0.5 * 0.75 - 0.5 * 0.2 + 1.5 * 0.3125), 1e-12);
    const double p = r.probability;
    EXPECT_NEAR(r.expected_tm, std::min(1.0, 0.1 + 0.5 * p + 0.2 * 0.8 + 0.4 * 0.2), 1e-12);
    EXPECT_NEAR(r.tm_spread, std::max(0.03, 0.1 - 0.05 * p + 0.01 * 0.8 - 0.2 * 0.2), 1e-12);
    const double e = -std::expm1(-std::exp(-(logit + 5.0) / 0.5));
    EXPECT_NEAR(r.evalue, e, 1e-12 * e);
    EXPECT_TRUE(r.has_quality);

    // An empty path: no coverage, no identity; the expected TM-score is clamped at 0 and
    // the spread floored.
    ConfidenceParams low = params2();
    low.tm_b0 = -2.0;
    low.tmsd_b0 = -1.0;
    std::vector<Hit> empty = {hit("b", -300, 64)};
    assign_confidence(empty, 100, {-100.0}, low);
    EXPECT_NEAR(empty[0].fold_logit, -4.0 + 0.1 * z, 1e-12);
    EXPECT_EQ(empty[0].expected_tm, 0.0);
    EXPECT_EQ(empty[0].tm_spread, 0.03);

    // Format 1: no quality figures.
    std::vector<Hit> old = {h};
    assign_confidence(old, 100, {-100.0}, params(10));
    EXPECT_FALSE(old[0].has_quality);
    EXPECT_DOUBLE_EQ(old[0].probability, logistic(-3.0 + 0.5 * z));
}

TEST(Hits, FormatThreeBendsBothLogitsBySquareRootsOfZTimesCoverage) {
    // The hit of the format 2 test (Z 20, qcov 0.8, tcov 0.75), and one below its null (Z
    // -10): the square roots add b_sqzcov * sqrt(Z * qcov) to the fold logit and
    // dom_sqztcov * sqrt(Z * tcov) to the template's, nothing where Z < 0. The expected
    // TM-score and the E-value follow the fold logit.
    struct Case {
        double score, root, troot;
    };
    for (const Case& c : {Case{-300, std::sqrt(20.0 * 0.8), std::sqrt(20.0 * 0.75)}, Case{0, 0.0, 0.0}}) {
        const Hit h = path_hit(c.score);
        ConfidenceParams p3 = params2();
        p3.format = 3;
        p3.b_sqzcov = 0.7;
        p3.dom_sqztcov = -0.4;
        std::vector<Hit> two = {h}, three = {h};
        assign_confidence(two, 100, {-100.0}, params2());
        assign_confidence(three, 100, {-100.0}, p3);
        SCOPED_TRACE(c.score);
        EXPECT_DOUBLE_EQ(three[0].z, two[0].z);
        const double logit = two[0].fold_logit + 0.7 * c.root;
        EXPECT_NEAR(three[0].fold_logit, logit, 1e-12);
        EXPECT_NEAR(three[0].probability, logistic(logit), 1e-12);
        EXPECT_NEAR(three[0].evalue, -std::expm1(-std::exp(-(logit + 5.0) / 0.5)), 1e-12 * three[0].evalue);
        const double tlogit = std::log(two[0].tpl_probability / (1.0 - two[0].tpl_probability)) - 0.4 * c.troot;
        EXPECT_NEAR(three[0].tpl_probability, logistic(tlogit), 1e-9);
        EXPECT_NEAR(three[0].expected_tm, std::min(1.0, 0.1 + 0.5 * logistic(logit) + 0.2 * 0.8 + 0.4 * 0.2), 1e-12);
    }
}

TEST(Hits, OrderedByProbabilityThenScoreThenTheirOrder) {
    struct Case {
        const char* name;
        double logit, score;
    };
    // Probabilities that print alike (100.0) still order by the log-odds.
    const std::vector<Case> cases = {{"a", 1.0, -50}, {"b", 9.0, -10}, {"c", 1.0, -80}, {"d", 12.0, -5},
                                     {"e", 1.0, -80}, {"f", -3.0, -900}};
    std::vector<Hit> hits;
    for (const Case& c : cases) {
        Hit h = hit(c.name, c.score, 10);
        h.fold_logit = c.logit;
        h.probability = logistic(c.logit);
        hits.push_back(h);
    }
    order_by_confidence(hits);
    std::string order;
    for (const Hit& h : hits) order += h.tpl_name;
    EXPECT_EQ(order, "dbceaf");
}

TEST(Hits, RankedWithConfidenceMeasuresTheNullOfTheBestScoresAndOrdersByProbability) {
    // A long template with the best score but a low Z, and a short one with a high Z.
    Proinp query;
    query.nres = 100;
    query.seq.assign(100, 1);
    query.ss_pred.assign(100, 0);
    for (auto& row : query.pssm) row.assign(100, 0);
    for (auto& row : query.prof) row.assign(100, 0);
    for (auto& row : query.conf_pred) row.assign(100, 0);
    for (auto& row : query.feat_pred) row.assign(100, 0);
    std::vector<Hit> hits = {hit("long", -900, 900), hit("short", -400, 100)};
    for (size_t i = 0; i < hits.size(); i++) hits[i].source = i;
    std::vector<size_t> aligned;
    const NullAligner align_null = [&](const Proinp&, size_t source) {
        aligned.push_back(source);
        return source == 0 ? -800.0 : -100.0;  // Z: (900 - 800) / sqrt(800), (400 - 100) / 10
    };
    ConfidenceParams p = params2();
    p.top_n = 1;  // only the best score, "long", is measured; "short" is estimated: 100 / 300 * 100
    const std::vector<Hit> ranked = ranked_with_confidence(hits, query, align_null, p);
    EXPECT_EQ(aligned, (std::vector<size_t>{0}));
    ASSERT_EQ(ranked.size(), 2u);
    EXPECT_EQ(ranked[0].tpl_name, "short");
    EXPECT_DOUBLE_EQ(ranked[0].null_score, 800.0 / 300.0 * 100.0);
    EXPECT_GT(ranked[0].probability, ranked[1].probability);
    EXPECT_LT(ranked[0].evalue, ranked[1].evalue);
}

TEST(Hits, ParametersThatGiveAFigureThatIsNotFiniteAreFoundBeforeAnyHit) {
    EXPECT_EQ(unusable_confidence(params(10)), "");
    EXPECT_EQ(unusable_confidence(params2()), "");
    ConfidenceParams bundled_params = read_confidence_params(bundled("data/confidence.params"));
    EXPECT_EQ(unusable_confidence(bundled_params), "");
    struct Case {
        const char* what;
        std::function<void(ConfidenceParams&)> change;
        const char* fault;
    };
    const std::vector<Case> cases = {
        {"opposite infinities", [](ConfidenceParams& p) { p.b_zcov = 1e308; p.b_sqzcov = -1e308; },
         "a probability that is not a finite number to a hit of Z-score -10000"},
        {"an infinite logit", [](ConfidenceParams& p) { p.b_z = 1e305; },
         "a probability that is not a finite number to a hit of Z-score -10000"},
        {"an infinite template logit", [](ConfidenceParams& p) { p.dom_tcov = 1e308; p.dom_b0 = 1e308; },
         "a tprob that is not a finite number to a hit of Z-score -10000"},
        {"an infinite spread", [](ConfidenceParams& p) { p.tmsd_idq = 1e308; p.tmsd_cov = 1e308; },
         "a tmsd that is not a finite number to a hit of Z-score -10000"},
    };
    for (const Case& c : cases) {
        ConfidenceParams p = params2();
        c.change(p);
        EXPECT_EQ(unusable_confidence(p), c.fault) << c.what;
    }
}

TEST(Hits, AFigureThatIsNotFiniteStopsTheRankingNamingTheParameters) {
    // Parameters that pass the look before any hit, and a hit whose Z-score only a tiny floor
    // under a null score of 0 makes large enough to overflow the logit.
    ConfidenceParams p = params(1);
    p.z_floor = 1e-300;
    p.b_z = 1e200;
    p.path = "lib/data/confidence.params";
    ASSERT_EQ(unusable_confidence(p), "");
    Proinp query;
    query.nres = 10;
    const NullAligner align_null = [](const Proinp&, size_t) { return 0.0; };
    CatchFatalErrors caught;
    try {
        ranked_with_confidence({hit("t1", -100, 10)}, query, align_null, p);
        ADD_FAILURE() << "not stopped";
    } catch (const FatalError& e) {
        EXPECT_EQ(e.message, "confidence parameters lib/data/confidence.params give template t1 a probability that is "
                             "not a finite number\n");
    }
}
