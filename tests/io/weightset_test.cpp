// Weight-set files in load and evaluation mode. The evaluations here run over an empty
// benchmark set, so each summary line shows the installed weights after four zeros.
#include <gtest/gtest.h>

#include <string>

#include "child_process.h"
#include "eval/evaluate.h"
#include "io/weightset.h"
#include "test_support.h"

namespace {

// Reads the weight-set text (from a file, or from standard input when from_stdin is set)
// in a child: evaluation mode evaluates every weight set, load mode takes the first; then
// prints the weights taken last. The file's path reads "@" in messages.
RunResult read_weights(const std::string& text, bool evaluate, bool from_stdin = false) {
    // The file is written even when reading from standard input, because its path is what gets
    // replaced by "@" in the error text afterwards.
    ScratchDir dir;
    const std::string path = dir.file("weights");
    write_file(path, text);
    RunResult r = run_in_child([&] {
        const std::string name = from_stdin ? "--" : path;
        // All six weights start at -1, so the printout shows -1 values if no weight set was ever
        // installed.
        const double unset[weight_count] = {-1, -1, -1, -1, -1, -1};
        Weights last = weights_from_array(unset);
        if (evaluate) {
            // With an empty benchmark set and empty energy tables, each evaluation prints only its
            // summary line: four zeros, then the weights. Turning progress off keeps any other
            // output out of the comparison.
            const BenchmarkSet empty;
            const EnergyTables none;
            Verbosity summaries;
            summaries.progress = false;
            // The callback records each set after evaluating it, so the final "installed:" line
            // shows the last set evaluated. It returns true after every set.
            read_weight_sets(name, [&](const Weights& w) {
                calratio0(empty, w, none, summaries);
                last = w;
                return true;
            });
        } else {
            // Load mode reads only the first weight set, so the lines after it are never parsed.
            last = first_weight_set(name);
        }
        printf("installed:");
        print_weights(stdout, last, "\n");
    }, from_stdin ? text : "");
    // Every occurrence of the scratch path is replaced, so the expected messages do not depend on
    // where the scratch directory lives.
    for (size_t at; (at = r.err.find(path)) != std::string::npos;) r.err.replace(at, path.size(), "@");
    return r;
}

// n characters of zeros and blanks followed by six weights: a line of exactly n characters.
std::string padded_weights(size_t n) {
    std::string tail = " 1 2 3 4 5 6";
    std::string line;
    while (line.size() + tail.size() < n) line += line.size() % 2 ? " " : "0";
    return line + tail;
}

// These are the four zero figures that the evaluation of an empty set prints before the weights.
const std::string zeros = "0.0 0.0 0.0 0.0 ";

}  // namespace

TEST(WeightSets, LoadModeInstallsTheFirstWeightLine) {
    // 45 tokens, the last six of them long.
    std::string many;
    // 39 short tokens plus six long ones make 45 tokens. Only the last six become weights.
    for (int i = 0; i < 39; i++) many += "7 ";
    many += "1.00000000000000000000001 2.50000000000000000000 3 4 5 60000000000000000000000000\n";
    struct Case {
        const char* what;
        std::string text;
        std::string installed;
    } cases[] = {
        {"comment lines are skipped; the malformed line after is never read",
         "# weights\n#1 1 1 1 1 1\n1 2 3 4 5 6\nbad\n", " 1 2 3 4 5 6"},
        {"training log line: the last six tokens",
         "Min: 9.9 50.0 50.0 100.0  1.5 0.25 3e-2 4 5 6\n", " 1.5 0.25 0.03 4 5 6"},
        {"not a number reads as 0, a number prefix as the number",
         "1 x 3 12abc -.5 7e-1x\n", " 1 0 3 12 -0.5 0.7"},
        {"more than 40 tokens and tokens longer than 19 characters", many, " 1 2.5 3 4 5 6e+25"},
        {"a line of 198 characters, the longest there is", padded_weights(198) + "\n", " 1 2 3 4 5 6"},
    };
    for (const Case& c : cases) {
        RunResult r = read_weights(c.text, false);
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_EQ(r.out, "installed:" + c.installed + "\n") << c.what;
        EXPECT_EQ(r.err, "") << c.what;
    }
}

TEST(WeightSets, EvaluationModeEvaluatesEveryLineInOrder) {
    // The "Min:" line has more than six numbers; its last six are evaluated second and remain
    // installed.
    RunResult r = read_weights("# two weight sets\n1 2 3 4 5 6\nMin: 1 2 3 4  0.5 0.25 0.125 1 1 2\n", true);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, zeros + " 1 2 3 4 5 6\n" + zeros + " 0.5 0.25 0.125 1 1 2\n" +
                         "installed: 0.5 0.25 0.125 1 1 2\n");
    EXPECT_EQ(r.err, "");
}

TEST(WeightSets, StandardInput) {
    // "--" makes the reader take the same text from standard input instead of the file.
    RunResult r = read_weights("1 2 3 4 5 6\n6 5 4 3 2 1\n", true, true);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, zeros + " 1 2 3 4 5 6\n" + zeros + " 6 5 4 3 2 1\n" + "installed: 6 5 4 3 2 1\n");
}

TEST(WeightSets, Failures) {
    struct Case {
        const char* what;
        std::string text;
        bool evaluate;
        std::string out;
        std::string err;
    } cases[] = {
        {"too few tokens", "1 2 3 4 5\n", false, "", "error line: 1 2 3 4 5\n\n\n"},
        {"an empty line", "\n1 2 3 4 5 6\n", false, "", "error line: \n\n\n"},
        {"a '#' after blanks is no comment", "  # 1 2 3\n", false, "", "error line:   # 1 2 3\n\n\n"},
        {"last line without newline", "1 2 3", false, "", "error line: 1 2 3\n\n"},
        {"earlier weight sets are evaluated first", "1 2 3 4 5 6\n1 2\n", true,
         zeros + " 1 2 3 4 5 6\n", "error line: 1 2\n\n\n"},
        {"an empty file", "", true, "", "no weight set in @\n"},
        {"an empty file in load mode", "", false, "", "no weight set in @\n"},
        {"only comments", "# a\n# b\n", true, "", "no weight set in @\n"},
        {"a line of 199 characters, after an evaluated one", "1 2 3 4 5 6\n" + padded_weights(199) + "\n", true,
         zeros + " 1 2 3 4 5 6\n", "line too long in @ line 2 (at most 198 characters)\n"},
        {"a long comment is not cut into a weight line", "# " + padded_weights(230) + "\n1 2 3 4 5 6\n", false, "",
         "line too long in @ line 1 (at most 198 characters)\n"},
        {"the last line without newline counts too", padded_weights(199), false, "",
         "line too long in @ line 1 (at most 198 characters)\n"},
        {"nan", "# x\n1 2 3 4 5 nan\n", false, "", "bad weight nan in @ line 2 (expected a finite number)\n"},
        {"nan with a tail", "1 2 nan7 4 5 6\n", false, "", "bad weight nan7 in @ line 1 (expected a finite number)\n"},
        {"infinity, after an evaluated line", "1 2 3 4 5 6\n-inf 2 3 4 5 6\n", true, zeros + " 1 2 3 4 5 6\n",
         "bad weight -inf in @ line 2 (expected a finite number)\n"},
        {"beyond the range of a double", "1 2 3 4 5 1e999\n", false, "",
         "bad weight 1e999 in @ line 1 (expected a finite number)\n"},
    };
    // Every case must end in status 1, with exactly the expected stdout and stderr.
    for (const Case& c : cases) {
        RunResult r = read_weights(c.text, c.evaluate);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
    }
}

TEST(WeightSets, DirectoryStops) {
    ScratchDir dir;
    // Opening a directory gets past the open step; the reading then fails and the message ends
    // with the system's reason.
    RunResult r = run_in_child([&] {
        read_weight_sets(dir.path(), [](const Weights&) { return true; });
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "cannot read weight-set file " + dir.path() + ": Is a directory\n");
}

TEST(WeightSets, UnreadableFileStops) {
    // A missing file produces two lines: the open warning, then the weight-set error.
    RunResult r = run_in_child([] {
        read_weight_sets("/nonexistent/weights", [](const Weights&) { return true; });
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Warning, Fail to open file: /nonexistent/weights\n"
                     "cannot read weight-set file /nonexistent/weights\n");
}
