// Weight-set files in load and evaluation mode. The evaluations here run over an empty
// benchmark set, so each summary line shows the installed weights after four zeros.
#include <gtest/gtest.h>

#include <string>

#include "align_pair.h"
#include "benchmark.h"
#include "child_process.h"
#include "test_support.h"
#include "util.h"
#include "weightset.h"

namespace {

// Reads the weight-set text (from a file, or from standard input when stdin_name is set)
// in a child, then prints the installed weights.
RunResult read_weights(const std::string& text, bool evaluate, bool from_stdin = false) {
    // The file is written in the parent before the child starts; the child reads it by path, or
    // gets the same text as its standard input when from_stdin is set.
    ScratchDir dir;
    const std::string path = dir.file("weights");
    write_file(path, text);
    return run_in_child([&] {
        // With both lists empty, every evaluation prints four 0.0 totals followed by the installed
        // weights.
        proinp_list.clear();  // an empty benchmark set
        refalign_list.clear();
        nweights = 6;
        // Filling every weight with -1 makes it visible when a file installs nothing: the output
        // stays " -1 -1 -1 -1 -1 -1".
        for (int i = 0; i < 6; i++) weights[i] = -1;
        // "--" names standard input instead of a file.
        rdweights(from_stdin ? "--" : path, evaluate);
        printf("installed:");
        print_weights(nweights, weights, "\n");
    }, from_stdin ? text : "");
}

// These are the four totals of an empty set. The trailing blank, plus the space that starts the
// printed weights, gives the two blanks of a summary line.
const std::string zeros = "0.0 0.0 0.0 0.0 ";

}  // namespace

TEST(Rdweights, LoadModeInstallsTheFirstWeightLine) {
    // 45 tokens, the last six of them long.
    std::string many;
    // 39 sevens plus six final tokens make 45. Only the last six are installed, so the expected
    // text is " 1 2.5 3 4 5 6e+25".
    for (int i = 0; i < 39; i++) many += "7 ";
    many += "1.00000000000000000000001 2.50000000000000000000 3 4 5 60000000000000000000000000\n";
    std::string cut;
    // 97 copies of "0 " take 194 characters, so the 199-character cut falls after "1 2 3". The
    // first piece's last six tokens are 0 0 0 1 2 3.
    for (int i = 0; i < 97; i++) cut += "0 ";
    cut += "1 2 3 4 5 6 7 8 9\n";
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
         "1 x 3 12abc -.5 nan7\n", " 1 0 3 12 -0.5 nan"},
        {"more than 40 tokens and tokens longer than 19 characters", many, " 1 2.5 3 4 5 6e+25"},
        {"only comments install nothing", "# a\n# b\n", " -1 -1 -1 -1 -1 -1"},
        {"a line longer than 199 characters is cut: the first piece counts", cut, " 0 0 0 1 2 3"},
    };
    for (const Case& c : cases) {
        // Each case runs in a fresh child, so the -1 sentinels and the lists are reset every time.
        RunResult r = read_weights(c.text, false);
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_EQ(r.out, "installed:" + c.installed + "\n") << c.what;
        EXPECT_EQ(r.err, "") << c.what;
    }
}

TEST(Rdweights, EvaluationModeEvaluatesEveryLineInOrder) {
    // The weights left installed are the last line's, after every line has been evaluated in file
    // order.
    RunResult r = read_weights("# two weight sets\n1 2 3 4 5 6\nMin: 1 2 3 4  0.5 0.25 0.125 1 1 2\n", true);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, zeros + " 1 2 3 4 5 6\n" + zeros + " 0.5 0.25 0.125 1 1 2\n" +
                         "installed: 0.5 0.25 0.125 1 1 2\n");
    EXPECT_EQ(r.err, "");

    // A line cut at 199 characters is evaluated as two weight lines.
    std::string longline;
    for (int i = 0; i < 97; i++) longline += "0 ";
    // The second piece, " 4 5 6 7 8 9", is read as a weight line of its own.
    r = read_weights(longline + "1 2 3 4 5 6 7 8 9\n", true);
    EXPECT_EQ(r.out, zeros + " 0 0 0 1 2 3\n" + zeros + " 4 5 6 7 8 9\n" + "installed: 4 5 6 7 8 9\n");

    // A file of comments only evaluates nothing and prints no summary line.
    r = read_weights("# nothing\n", true);
    EXPECT_EQ(r.out, "installed: -1 -1 -1 -1 -1 -1\n");
}

TEST(Rdweights, StandardInput) {
    RunResult r = read_weights("1 2 3 4 5 6\n6 5 4 3 2 1\n", true, true);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, zeros + " 1 2 3 4 5 6\n" + zeros + " 6 5 4 3 2 1\n" + "installed: 6 5 4 3 2 1\n");
}

TEST(Rdweights, Failures) {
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
    };
    for (const Case& c : cases) {
        RunResult r = read_weights(c.text, c.evaluate);
        // Every failure exits with status 1. In evaluation mode, the summary lines of earlier
        // weight sets are already written.
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
    }
}

TEST(Rdweights, UnreadableFileStops) {
    RunResult r = run_in_child([] {
        nweights = 6;
        // Opening the file fails before any evaluation, so the benchmark lists are left as they
        // are.
        rdweights("/nonexistent/weights", true);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Warning, Fail to open file: /nonexistent/weights\n"
                     "cannot read weight-set file /nonexistent/weights\n");
}
