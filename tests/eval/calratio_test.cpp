// Evaluation of a benchmark pair list under one weight vector: the sums, the summary
// line and the per-pair blocks at each print level. The tiny pair is one protein against
// a copy of itself, aligned residue by residue; its references are that diagonal without
// residue 4 (9 exact pairs) and the diagonal moved by one (9 pairs, each 0.1).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "align/alignment.h"
#include "child_process.h"
#include "eval/benchmark_set.h"
#include "eval/evaluate.h"
#include "refdata/reference_data.h"
#include "run/score_lines.h"
#include "test_support.h"

namespace {

const std::string set_dir = test_data("bench/set/inp/");

struct Loaded {
    BenchmarkSet set;
    const EnergyTables& energies;
};

// In a child: loads the reference data and the pair list, then runs body.
RunResult with_pairs(const std::string& list, const std::function<void(Loaded&)>& body) {
    return run_in_child([&] {
        ScratchDir install;
        const ReferenceData data = rdpredlib(make_install_dir(install.path()) + "/data/");
        ProinpReading reading;
        reading.blosum = &data.blosum;
        Loaded loaded{load_benchmark_pairs(set_dir, list, ReferenceFormat::equivalences, reading), data.energies};
        body(loaded);
    });
}

Verbosity level(int print_level) {
    Verbosity v;
    v.print_level = print_level;
    v.progress = false;
    return v;
}

// The block calratio0 writes for pair i: names, two blanks, the summary, the alignment
// block from print level 4 on, and the "Ratio:" line.
std::string expected_block(const Loaded& l, size_t i, int level, int nexact, int nshift4) {
    Alignment aln;
    align_global(l.set.pairs[i].query, l.set.pairs[i].tpl, Weights(), l.energies, aln);
    char* text = nullptr;
    size_t size = 0;
    FILE* mem = open_memstream(&text, &size);
    fprintf(mem, "%s %s ", aln.query->name.c_str(), aln.tpl->name.c_str());
    print_summary(mem, aln);
    fputc('\n', mem);
    if (level >= 4) print_alignment(aln, mem);
    fprintf(mem, "Ratio: %s %s %d %d\n", aln.query->name.c_str(), aln.tpl->name.c_str(), nexact, nshift4);
    fclose(mem);
    std::string block(text, size);
    free(text);
    return block;
}

std::string weights_text(const Weights& w = Weights()) {
    double v[weight_count];
    weights_to_array(w, v);
    char buf[200];
    snprintf(buf, sizeof buf, " %g %g %g %g %g %g", v[0], v[1], v[2], v[3], v[4], v[5]);
    return buf;
}

}  // namespace

TEST(Calratio0, PrintLevels) {
    const std::string summary = "9.9 50.0 50.0 100.0 " + weights_text() + "\n";
    for (int level : {0, 1, -1, 2, 3, 4, 5}) {
        RunResult r = with_pairs(test_data("bench/set/tiny.prosup"), [&](Loaded& l) {
            std::string blocks = expected_block(l, 0, level, 9, 9) + expected_block(l, 1, level, 0, 9);
            double total = calratio0(l.set, Weights(), l.energies, ::level(level));
            fprintf(stderr, "total %.17g\n", total);
            fprintf(stderr, "blocks\n%s", blocks.c_str());
        });
        ASSERT_EQ(r.status, 0) << r.err;
        std::string err = r.err.substr(r.err.find("total "));
        EXPECT_EQ(err.substr(0, err.find('\n')), "total 9.9000000000000004") << level;
        std::string blocks = err.substr(err.find("blocks\n") + 7);
        std::string expected = level == 0 ? "" : level >= 2 ? blocks + summary : summary;
        EXPECT_EQ(r.out, expected) << "print level " << level;
    }
}

TEST(Calratio0, AlignmentBlockOfTheIdenticalPair) {
    RunResult r = with_pairs(test_data("bench/set/tiny.prosup"),
                             [](Loaded& l) { calratio0(l.set, Weights(), l.energies, level(4)); });
    std::vector<std::string> lines = split_lines(r.out);
    ASSERT_EQ(lines.size(), 11u) << r.out;
    EXPECT_EQ(lines[0].substr(0, 15), "tiny_q tiny_t  ");
    EXPECT_EQ(lines[1], "> tiny_q tiny_t");
    EXPECT_EQ(lines[2], "MKTAYIAKQR");
    EXPECT_EQ(lines[3], "MKTAYIAKQR");
    EXPECT_EQ(lines[4], "Ratio: tiny_q tiny_t 9 9");
    EXPECT_EQ(lines[9], "Ratio: tiny_q tiny_t 0 9");
}

TEST(Calratio0, SummaryShowsTheWeightsEvaluated) {
    double v[weight_count];
    weights_to_array(Weights(), v);
    for (double& x : v) x *= 1.5;
    const Weights w = weights_from_array(v);
    RunResult r = with_pairs(test_data("bench/set/tiny.prosup"),
                             [&](Loaded& l) { calratio0(l.set, w, l.energies, level(1)); });
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(r.out.find("  ") + 1), weights_text(w) + "\n");
}

TEST(Calratio0, ZeroDenominatorsPrintZero) {
    ScratchDir dir;
    // A pair without reference pairs adds a ratio of 0 to the mean per-pair percentage.
    write_file(dir.file("pairs"), "tiny_q tiny_t tiny_none.sup\ntiny_q tiny_t tiny.sup\n");
    RunResult r = with_pairs(dir.file("pairs"), [](Loaded& l) { calratio0(l.set, Weights(), l.energies, level(1)); });
    EXPECT_EQ(r.out, "9.0 100.0 50.0 100.0 " + weights_text() + "\n");

    write_file(dir.file("pairs"), "tiny_q tiny_t tiny_none.sup\n");
    r = with_pairs(dir.file("pairs"), [](Loaded& l) { calratio0(l.set, Weights(), l.energies, level(1)); });
    EXPECT_EQ(r.out, "0.0 0.0 0.0 0.0 " + weights_text() + "\n");

    // No pairs at all: the loader refuses such a list, so the set is emptied after loading.
    write_file(dir.file("pairs"), "tiny_q tiny_t tiny.sup\n");
    r = with_pairs(dir.file("pairs"), [](Loaded& l) {
        l.set.pairs.clear();
        calratio0(l.set, Weights(), l.energies, level(1));
    });
    EXPECT_EQ(r.out, "0.0 0.0 0.0 0.0 " + weights_text() + "\n");
}
