// The tools of the calibration, run as a developer would: calibration/evaluate-recognition on the
// bundled library (its report of the built program against the library's TM-align table;
// the figures are those of the calibration in data/confidence.params, so the test holds
// the ordering and calibration to what was measured when they were fitted), and
// tools/fit-confidence (its self-test, and the parameters it wrote giving the
// probabilities of the hit table by the formula it documents).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// The line that starts with `start` after its leading blanks, without them; or "".
std::string line_starting(const std::string& text, const std::string& start) {
    for (const std::string& line : split_lines(text)) {
        const size_t first = line.find_first_not_of(' ');
        if (first != std::string::npos && line.compare(first, start.size(), start) == 0) return line.substr(first);
    }
    return "";
}

// The lines of one library's block (its first line starts with "name:").
std::string block_of(const std::string& text, const std::string& name) {
    const size_t at = text.find("\n" + name + ": ");
    if (at == std::string::npos) return "";
    const size_t end = text.find("\n", text.find("\n", at + 1) + 1);
    size_t stop = end;
    for (int k = 0; k < 4 && stop != std::string::npos; k++) stop = text.find("\n", stop + 1);
    return text.substr(at + 1, stop == std::string::npos ? std::string::npos : stop - at - 1);
}

}  // namespace

TEST(EvaluateRecognition, BundledLibraryOrderedByProbabilityAtLeastAsWellAsByScore) {
    ScratchDir dir;
    const std::string build = std::filesystem::path(korvane_omp_bin()).parent_path().string();
    RunResult r = run_program("/usr/bin/python3", {source_dir() + "/calibration/evaluate-recognition", "--build", build,
                                                   "--work", dir.path()});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string text = "\n" + r.out;
    EXPECT_NE(text.find("\nall: 177 queries, 144 with a same-fold template\n"), std::string::npos) << r.out;

    // Every library of the benchmark: the table's order finds at least as many right first
    // hits as the raw score, and no wrong top hit is confident.
    for (const char* library : {"all", "other families", "identity < 0.5", "identity < 0.3", "identity < 0.2"}) {
        SCOPED_TRACE(library);
        const std::string block = block_of(text, library);
        ASSERT_FALSE(block.empty()) << r.out;
        int by_table = -1, by_score = -1, n1 = 0, n2 = 0;
        ASSERT_EQ(sscanf(line_starting(block, "top-1").c_str(),
                         "top-1 fold accuracy: %d/%d = %*f by the table's order, %d/%d", &by_table, &n1, &by_score,
                         &n2),
                  4)
            << block;
        EXPECT_GE(by_table, by_score);
        // Where the near-identical family members are gone, the order by probability
        // finds clearly more than the order by score (126 against 119 when fitted).
        if (std::string(library) == "identity < 0.3") {
            EXPECT_GT(by_table, by_score + 3);
        }
        const std::string confident = line_starting(block, "right top hits confident (probability >= 90)");
        ASSERT_GT(confident.size(), 9u) << block;
        EXPECT_EQ(confident.substr(confident.size() - 9), ", wrong 0") << block;
        // The other reading of the same figure: the threshold just above the highest wrong
        // top hit takes in at least as many right top hits as 90 does.
        int at_zero = -1, n3 = 0;
        ASSERT_EQ(sscanf(line_starting(block, "right top hits confident at no wrong one").c_str(),
                         "right top hits confident at no wrong one (probability above %*f, the highest wrong top "
                         "hit): right %d/%d",
                         &at_zero, &n3),
                  2)
            << block;
        int at_threshold = -1;
        ASSERT_EQ(sscanf(confident.c_str(), "right top hits confident (probability >= 90): right %d", &at_threshold), 1);
        EXPECT_GE(at_zero, at_threshold);
        EXPECT_EQ(n3, by_table);
        if (std::string(library) == "all") {
            EXPECT_GE(at_zero, 0.95 * n3);
        }
    }
    double roc = 0, roc_other = 0;
    ASSERT_EQ(sscanf(line_starting(block_of(text, "all"), "ROC").c_str(),
                     "ROC area of the top hit's probability: %lf (right %*d against wrong %*d); right top hits of "
                     "another family only: %lf",
                     &roc, &roc_other),
              2)
        << r.out;
    EXPECT_GE(roc, 0.98);
    EXPECT_GE(roc_other, 0.90);

    // The E-value tail within a factor of two where a few queries are expected, and the
    // expected TM-score within 0.1 for most right hits.
    const std::string tail = line_starting(text, "library queries   x 0.1 ");
    ASSERT_FALSE(tail.empty()) << r.out;
    int seen = -1;
    double expected = 0;
    ASSERT_EQ(sscanf(tail.c_str(), "library queries x 0.1 observed %d, expected %lf", &seen, &expected), 2) << r.out;
    EXPECT_LE(seen, 2.0 * expected);
    EXPECT_GE(seen, 0.5 * expected);
    EXPECT_NE(line_starting(text, "shuffled queries  x 1 "), "") << r.out;
    double within = 0;
    ASSERT_EQ(sscanf(line_starting(text, "expected TM-score").c_str(),
                     "expected TM-score of the right hits among the 10 first of every query (%*d): within 0.1 %lf",
                     &within),
              1)
        << r.out;
    EXPECT_GE(within, 0.8);
    EXPECT_NE(line_starting(text, "tprob over all pairs: ROC area"), "") << r.out;
    EXPECT_NE(text.find("reliability of the 10 first hits of every query (other families):\n"), std::string::npos);
    EXPECT_NE(text.find("reliability of every hit of every query (all):\n  bin        hits  predicted  observed\n"),
              std::string::npos);
    // Every reliability table ends with its worst bin of 30 hits or more: within 0.05 here.
    const std::string worst = "largest difference of predicted and observed in the bins of >= 30 hits: ";
    int tables = 0, closing = 0;
    for (const std::string& line : split_lines(text)) {
        if (line.rfind("reliability of ", 0) == 0) ++tables;
        if (line.rfind("  " + worst, 0) != 0) continue;
        ++closing;
        EXPECT_LE(std::stod(line.substr(2 + worst.size())), 0.05) << line;
    }
    EXPECT_EQ(closing, tables);
    EXPECT_GE(tables, 4);
}

// The comparisons that need every pair scanned are refused under the prefilter, before any scan.
TEST(FitConfidence, PrefilteredScansRefuseTheComparisonsOfTheExhaustiveScan) {
    for (const char* option : {"--methods", "--transfer"}) {
        RunResult r = run_program("/usr/bin/python3", {source_dir() + "/tools/fit-confidence", "--prefilter", "on",
                                                       option, "--repo", "/nonexistent"});
        EXPECT_EQ(r.status, 1) << option;
        EXPECT_EQ(r.err, "fit-confidence: --methods and --transfer need the exhaustive scan: not with --prefilter\n");
        EXPECT_EQ(r.out, "");
    }
}

TEST(FitConfidence, SelfTestAndTheWrittenParametersGiveTheTablesProbabilities) {
    RunResult self = run_program("/usr/bin/python3", {source_dir() + "/tools/fit-confidence", "--self-test"});
    EXPECT_EQ(self.status, 0) << self.err;
    EXPECT_EQ(self.out, "self-test passed\n");

    // The bundled parameters, as tools/fit-confidence wrote them.
    std::map<std::string, double> p;
    for (const std::string& line : split_lines(read_file(bundled("data/confidence.params")))) {
        char name[64];
        double value;
        if (line.empty() || line[0] == '#') continue;
        ASSERT_EQ(sscanf(line.c_str(), "%63s %lf", name, &value), 2) << line;
        p[name] = value;
    }
    ASSERT_EQ(p.at("format"), 3.0);
    ScratchDir dir;
    RunOptions options;
    options.env["KORVANEDIR"] = bundled_dir();
    RunResult r = run_program(korvane_bin(), {"-quiet", "-q", bundled("examples/queries/d1cih.inp"), "-hits",
                                              dir.file("t"), "-o", dir.file("o")},
                              options);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = split_lines(read_file(dir.file("t")));
    ASSERT_GT(lines.size(), 10u);
    for (size_t k = 1; k < lines.size(); k++) {
        double prob, evalue, z, qcov, tprob, exptm, tmsd;
        char qrange[32], trange[32];
        int qlen, tlen;
        ASSERT_EQ(sscanf(lines[k].c_str(), "%*d %*s %lf %lf %lf %*f %*d %*f %31s %31s %d %d %lf %lf %lf %lf", &prob,
                         &evalue, &z, qrange, trange, &qlen, &tlen, &qcov, &tprob, &exptm, &tmsd),
                  11)
            << lines[k];
        const double cov = qcov / 100.0;
        const double logit = p.at("b0") + p.at("b_z") * z + p.at("b_zcov") * z * cov + p.at("b_cov") * cov +
                             p.at("b_sqzcov") * std::sqrt(std::max(0.0, z * cov));
        ASSERT_EQ(p.at("b_idq"), 0.0) << "identity is not in the fold model: add it to this check";
        EXPECT_NEAR(prob, 100.0 / (1.0 + std::exp(-logit)), 0.2) << lines[k];
        const double e = -173.0 * std::expm1(-std::exp(-(logit - p.at("null_mu")) / p.at("null_beta")));
        EXPECT_NEAR(std::log10(evalue), std::log10(e), 0.05) << lines[k];
        EXPECT_GE(tmsd, p.at("tmsd_min")) << lines[k];
    }
}
