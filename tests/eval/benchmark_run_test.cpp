// Weight-set evaluation of benchmark sets from the command line (-type -1, -2, -3), run
// through both programs. The tiny set is one protein against a copy of itself, with a
// reference of 9 exact pairs and one moved by a residue (9 pairs worth 0.1 each); the
// cytochrome set adds a real pair whose references in the three formats hold the same
// 101 pairs, taken from a TM-align report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "score/weights.h"
#include "test_support.h"

namespace {

// The default weights in file order.
const double* default_weights_array() {
    static double values[weight_count];
    weights_to_array(Weights(), values);
    return values;
}
const double* const default_weights = default_weights_array();

struct BenchRun {
    ScratchDir dir;
    std::string install = make_install_dir(dir.file("install"));
    std::string set = test_data("bench/set");

    RunResult run(const std::string& program, const std::string& type, const std::string& list,
                  const std::string& weight_file, int level = 1, const std::string& threads = "2") {
        RunOptions options;
        options.env["KORVANEDIR"] = install;
        options.env["OMP_NUM_THREADS"] = threads;
        return run_program(program, {"-type", type, weight_file, "-tlist", set + "/inp", set + "/" + list,
                                     "-print", std::to_string(level)},
                           options);
    }
};

std::string format_weights(const double* w) {
    std::string text;
    char buf[64];
    for (int i = 0; i < 6; i++) {
        snprintf(buf, sizeof buf, " %g", w[i]);
        text += buf;
    }
    return text;
}

// Two weight sets: the defaults as a plain line, and a training-log line whose last six
// numbers are 1.25 times the defaults.
struct WeightFile {
    double second[6];
    std::string text;
    WeightFile() {
        char buf[64];
        text = "# default weights, then a training-log line\n";
        for (int i = 0; i < 6; i++) {
            snprintf(buf, sizeof buf, "%s%.17g", i ? " " : "", default_weights[i]);
            text += buf;
        }
        text += "\nMin: 9.9 50.0 50.0 100.0 ";
        for (int i = 0; i < 6; i++) {
            second[i] = default_weights[i] * 1.25;
            snprintf(buf, sizeof buf, " %.17g", second[i]);
            text += buf;
        }
        text += "\n";
    }
};

const std::regex pair_line_shape(R"(\S+ \S+  -?[0-9]+\.[0-9] [0-9]+ -?[0-9]+ -?[0-9]+ [0-9]+ [0-9]+ [0-9]+)");
const std::regex summary_shape(R"(-?[0-9]+\.[0-9] [0-9]+\.[0-9] [0-9]+\.[0-9] [0-9]+\.[0-9]  .*)");

struct Block {
    std::vector<std::string> lines;
};

// Splits per-pair output into blocks ending with their "Ratio:" line, checking that each
// block is whole: the pair line, the alignment lines (level 4) and the Ratio line all
// name the same pair. Summary lines are returned apart.
void split_blocks(const std::string& out, int level, std::vector<std::string>& blocks,
                  std::vector<std::string>& summaries) {
    std::vector<std::string> lines = split_lines(out);
    size_t per_block = level >= 4 ? 5 : 2;
    for (size_t i = 0; i < lines.size();) {
        if (std::regex_match(lines[i], summary_shape)) {
            summaries.push_back(lines[i++]);
            continue;
        }
        ASSERT_LE(i + per_block, lines.size()) << out;
        const std::string& head = lines[i];
        ASSERT_TRUE(std::regex_match(head, pair_line_shape)) << head;
        std::string names = head.substr(0, head.find("  "));
        if (level >= 4) {
            EXPECT_EQ(lines[i + 1], "> " + names);
        }
        EXPECT_EQ(lines[i + per_block - 1].rfind("Ratio: " + names + " ", 0), 0u) << out;
        std::string block;
        for (size_t k = 0; k < per_block; k++) block += lines[i + k] + "\n";
        blocks.push_back(block);
        i += per_block;
    }
}

}  // namespace

TEST(BenchmarkRun, TinySetInThreeFormats) {
    BenchRun b;
    WeightFile w;
    write_file(b.dir.file("weights"), w.text);
    const std::string expected = "9.9 50.0 50.0 100.0 " + format_weights(default_weights) + "\n" +
                                 "9.9 50.0 50.0 100.0 " + format_weights(w.second) + "\n";
    for (const char* type : {"-1", "-2", "-3"}) {
        const std::string list = std::string("tiny.") + (type[1] == '1' ? "prosup" : type[1] == '2' ? "prefab" : "tm");
        for (const std::string& program : {korvane_bin(), korvane_omp_bin()}) {
            RunResult r = b.run(program, type, list, b.dir.file("weights"));
            EXPECT_EQ(r.status, 0) << type << r.err;
            EXPECT_EQ(r.out, expected) << type << " " << program;
            EXPECT_EQ(r.err, "npdb: 4; nres: 40\n") << type << " " << program;
        }
    }
}

TEST(BenchmarkRun, PerPairBlocks) {
    BenchRun b;
    WeightFile w;
    write_file(b.dir.file("weights"), w.text);
    const std::string first = "9.9 50.0 50.0 100.0 " + format_weights(default_weights);

    // Serial, print level 2: per weight set the two pair lines with their Ratio lines, then
    // the summary line.
    RunResult r = b.run(korvane_bin(), "-1", "tiny.prosup", b.dir.file("weights"), 2);
    std::vector<std::string> lines = split_lines(r.out);
    ASSERT_EQ(lines.size(), 10u) << r.out;
    EXPECT_TRUE(std::regex_match(lines[0], pair_line_shape)) << lines[0];
    EXPECT_EQ(lines[0].substr(0, 15), "tiny_q tiny_t  ");
    EXPECT_EQ(lines[1], "Ratio: tiny_q tiny_t 9 9");
    EXPECT_EQ(lines[2], lines[0]);
    EXPECT_EQ(lines[3], "Ratio: tiny_q tiny_t 0 9");
    EXPECT_EQ(lines[4], first);

    // Print level 4: the alignment block stands between the pair line and the Ratio line.
    r = b.run(korvane_bin(), "-2", "tiny.prefab", b.dir.file("weights"), 4);
    lines = split_lines(r.out);
    ASSERT_EQ(lines.size(), 22u) << r.out;
    EXPECT_EQ(lines[0].substr(0, 15), "tiny_q tiny_t  ");
    EXPECT_EQ(lines[1], "> tiny_q tiny_t");
    EXPECT_EQ(lines[2], "MKTAYIAKQR");
    EXPECT_EQ(lines[3], "MKTAYIAKQR");
    EXPECT_EQ(lines[4], "Ratio: tiny_q tiny_t 9 9");
    EXPECT_EQ(lines[9], "Ratio: tiny_q tiny_t 0 9");
    EXPECT_EQ(lines[10], first);
}

TEST(BenchmarkRun, RealSetSameResultInEveryFormatAndProgram) {
    BenchRun b;
    WeightFile w;
    write_file(b.dir.file("weights"), w.text);
    RunResult reference = b.run(korvane_bin(), "-3", "cyt.tm", b.dir.file("weights"));
    ASSERT_EQ(reference.status, 0) << reference.err;
    EXPECT_EQ(reference.err, "npdb: 4; nres: 231\n");
    std::vector<std::string> summaries = split_lines(reference.out);
    ASSERT_EQ(summaries.size(), 2u);
    // Under the default weights the cytochromes reproduce 99 of their 101 pairs and miss two
    // by one residue (99.2); the tiny pair adds 0.9: 110 pairs, 99 exact, all within four.
    EXPECT_EQ(summaries[0], "100.1 90.0 49.0 100.0 " + format_weights(default_weights));
    EXPECT_TRUE(std::regex_match(summaries[1], summary_shape)) << summaries[1];

    for (const std::string& program : {korvane_bin(), korvane_omp_bin()})
        for (auto [type, list] : {std::pair{"-1", "cyt.prosup"}, {"-2", "cyt.prefab"}, {"-3", "cyt.tm"}}) {
            RunResult r = b.run(program, type, list, b.dir.file("weights"));
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, reference.out) << program << " " << type;
        }
}

TEST(BenchmarkRun, ParallelBlocksAreWholeAndMatchTheSerialOnes) {
    BenchRun b;
    WeightFile w;
    write_file(b.dir.file("weights"), w.text);
    for (int level : {2, 4}) {
        RunResult serial = b.run(korvane_bin(), "-1", "cyt.prosup", b.dir.file("weights"), level);
        RunResult parallel = b.run(korvane_omp_bin(), "-1", "cyt.prosup", b.dir.file("weights"), level, "4");
        ASSERT_EQ(serial.status, 0) << serial.err;
        ASSERT_EQ(parallel.status, 0) << parallel.err;
        std::vector<std::string> sblocks, ssum, pblocks, psum;
        split_blocks(serial.out, level, sblocks, ssum);
        split_blocks(parallel.out, level, pblocks, psum);
        EXPECT_EQ(ssum, psum);
        ASSERT_EQ(sblocks.size(), 4u);
        EXPECT_EQ(sblocks[0].rfind("d1kyow_ d1m60a_  ", 0), 0u);
        EXPECT_EQ(sblocks[1].rfind("tiny_q tiny_t  ", 0), 0u);
        std::sort(sblocks.begin(), sblocks.end());
        std::sort(pblocks.begin(), pblocks.end());
        EXPECT_EQ(sblocks, pblocks);
    }
}

// The bundled benchmark with every pair's block and alignment: the OpenMP program writes
// the blocks in pair order, whichever thread finishes first, so its output is the serial
// program's byte for byte.
TEST(BenchmarkRun, BundledSetPerPairBlocksComeInPairOrderWhateverTheThreads) {
    BenchRun b;
    b.set = bundled("benchmark");
    const std::string weights = b.set + "/default.weights";
    RunResult serial = b.run(korvane_bin(), "-3", "pairs", weights, 4);
    ASSERT_EQ(serial.status, 0) << serial.err;
    EXPECT_EQ(std::count(serial.out.begin(), serial.out.end(), '\n'), 80 * 5 + 1);
    for (const std::string threads : {"1", "2", "3"}) {
        RunResult omp = b.run(korvane_omp_bin(), "-3", "pairs", weights, 4, threads);
        ASSERT_EQ(omp.status, 0) << omp.err;
        EXPECT_TRUE(omp.out == serial.out) << threads << " threads";
    }
}

TEST(BenchmarkRun, Failures) {
    BenchRun b;
    const std::string missing = b.dir.file("no-weights");
    RunResult r = b.run(korvane_bin(), "-1", "tiny.prosup", missing);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "npdb: 4; nres: 40\nWarning, Fail to open file: " + missing +
                         "\ncannot read weight-set file " + missing + "\n");

    write_file(b.dir.file("weights"), "1 2 3 4 5 6\n");
    r = b.run(korvane_bin(), "-4", "tiny.prosup", b.dir.file("weights"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "not defined iflag: 4\n\n");

    write_file(b.dir.file("weights"), "1 2 3 4 5 6\n1 2 3\n");
    r = b.run(korvane_bin(), "-3", "tiny.tm", b.dir.file("weights"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(split_lines(r.out).size(), 1u) << r.out;
    EXPECT_EQ(r.err, "npdb: 4; nres: 40\nerror line: 1 2 3\n\n\n");
}
