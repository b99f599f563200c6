// Every program and every script of the repository answers --help and --version the
// same way: help on standard output with status 0, and "<its own name> X.Y.Z".
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <unistd.h>

#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// Collects the programs to check: five built tools, the MPI program when the build defines it, and
// each executable regular file found directly inside the source tree's tools, dev and calibration
// folders.
std::vector<std::string> every_tool() {
    std::vector<std::string> tools = {korvane_bin(), korvane_omp_bin(), tool_bin("korvane_mkinp"),
                                      tool_bin("korvane_mkpredlib"), tool_bin("korvane_confidence")};
#ifdef KORVANE_MPI_BIN
    tools.push_back(KORVANE_MPI_BIN);
#endif
    // The installed programs' scripts (tools/), the developer's (dev/) and the calibration's.
    for (const char* folder : {"/tools", "/dev", "/calibration"})
        for (const auto& entry : fs::directory_iterator(source_dir() + folder)) {
            const std::string path = entry.path().string();
            const std::string ext = entry.path().extension().string();
            // Executables ending in .py or .sh are skipped, but one with no extension is kept;
            // access with X_OK asks whether this process may run the file.
            if (entry.is_regular_file() && ext != ".py" && ext != ".sh" && access(path.c_str(), X_OK) == 0)
                tools.push_back(path);
        }
    return tools;
}

}  // namespace

TEST(Tools, EveryToolAnswersHelpAndVersion) {
    // KORVANEDIR is removed for every run, so each tool must answer --help and --version without
    // the data directory.
    RunOptions no_home;
    no_home.unset_env.push_back("KORVANEDIR");
    const std::vector<std::string> tools = every_tool();
    // Five programs are fixed, six with MPI, so the folders must add at least four or five more; a
    // scan that finds nothing fails here.
    ASSERT_GE(tools.size(), 10u);
    std::string version;
    for (const std::string& tool : tools) {
        RunResult help = run_program(tool, {"--help"}, no_home);
        // Beyond status 0, help must leave standard error empty and be more than 40 bytes long.
        EXPECT_EQ(help.status, 0) << tool;
        EXPECT_EQ(help.err, "") << tool;
        EXPECT_GT(help.out.size(), 40u) << tool;

        // The first line is the version; the aligners add the kernel they run.
        RunResult v = run_program(tool, {"--version"}, no_home);
        EXPECT_EQ(v.status, 0) << tool;
        // first_line keeps its newline; with no newline at all, find gives npos, npos + 1 wraps to
        // 0, first_line is empty and the match below fails.
        const std::string first_line = v.out.substr(0, v.out.find('\n') + 1);
        const std::string name = fs::path(tool).filename().string();
        // The tool's own file name starts the pattern, so "korvane_mkinp 1.2.3\n" passes for
        // korvane_mkinp, while any other text on that first line fails.
        EXPECT_TRUE(std::regex_match(first_line, std::regex(name + " [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << tool << ": " << v.out;
        // This is what follows the last space, newline included, e.g. "1.2.3\n"; the first tool
        // sets the version and every later tool must match it.
        const std::string number = first_line.substr(first_line.rfind(' ') + 1);
        if (version.empty()) version = number;
        EXPECT_EQ(number, version) << tool << " says another version";
    }
}

// korvane_confidence prints the null scores, Z-scores and E-values of korvane's hit ranking:
// the measured null of the first hit (20) gives k = 20 / sqrt(100 * 100), the estimate of the
// second; Z = (S - N) / sqrt(max(N, 25)); a query without a measured null estimates 0; the
// E-value of a logit at the null's location is n (1 - 1/e).
TEST(Tools, ConfidencePrintsTheNullZAndEValueOfTheHitRanking) {
    RunOptions input;
    // Reading each score as its negative: hit 1 has 50 and null 20, so Z = (50 - 20) / sqrt(25) =
    // 6; hit 2 gets null 0.2 * sqrt(100 * 400) = 40 and Z 0; the evalue line gives 10 * (1 - 1/e);
    // the last query has null 0, so Z = 10 / 5 = 2.
    input.stdin_text = "query 100\nhit 100 -50 -20\nhit 400 -40 -\nevalue 0 0 1 10\nquery 50\nhit 60 -10 -\n";
    RunResult r = run_program(tool_bin("korvane_confidence"), {}, input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "20 6\n40 0\n6.3212055882855767\n0 2\n");
    input.stdin_text = "query 100\nhit 100 -50 -\nhit 100 -40 -20\n";
    r = run_program(tool_bin("korvane_confidence"), {"-zfloor", "4"}, input);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "standard input line 3: a measured null score after one that is not\n");
}

// Each row must fail with status 1, that exact message and empty standard output; 1e10 exceeds
// 2147483647, 10.5 is not whole, and -1e300 and 1e200 lie beyond 1e100.
TEST(Tools, ConfidenceRefusesValuesOutsideTheirRange) {
    struct Case {
        std::vector<std::string> args;
        std::string input, err;
    };
    const std::string hits = "hit 100 -50 -20\n";
    const std::vector<Case> cases = {
        {{"-zfloor", "0"}, "query 100\n" + hits, "-zfloor must be a positive number, got '0'\n"},
        {{"-zfloor", "-1"}, "query 100\n" + hits, "-zfloor must be a positive number, got '-1'\n"},
        {{"-zfloor", "nan"}, "query 100\n" + hits, "-zfloor must be a positive number, got 'nan'\n"},
        {{}, "query 1e10\n" + hits,
         "standard input line 1: QLEN must be a whole number from 1 to 2147483647, got '1e10'\n"},
        {{}, "query 0\n" + hits, "standard input line 1: QLEN must be a whole number from 1 to 2147483647, got '0'\n"},
        {{}, "query 10.5\n" + hits,
         "standard input line 1: QLEN must be a whole number from 1 to 2147483647, got '10.5'\n"},
        {{}, "query 100\nhit 0 -50 -20\n",
         "standard input line 2: TLEN must be a whole number from 1 to 2147483647, got '0'\n"},
        {{}, "query 100\nhit 1e10 -50 -20\n",
         "standard input line 2: TLEN must be a whole number from 1 to 2147483647, got '1e10'\n"},
        {{}, "query 100\nhit 100 -1e300 -20\n",
         "standard input line 2: SCORE must be a number from -1e100 to 1e100, got '-1e300'\n"},
        {{}, "query 100\nhit 100 -50 1e200\n",
         "standard input line 2: NULL must be a number from -1e100 to 1e100, got '1e200'\n"},
        {{}, "evalue 0 0 0 10\n", "standard input line 1: BETA must be a positive number, got '0'\n"},
        {{}, "evalue 0 0 -1 10\n", "standard input line 1: BETA must be a positive number, got '-1'\n"},
        {{}, "evalue 0 0 1 -10\n", "standard input line 1: N must be a number of templates, 0 or more, got '-10'\n"},
    };
    for (const Case& c : cases) {
        RunOptions input;
        input.stdin_text = c.input;
        const RunResult r = run_program(tool_bin("korvane_confidence"), c.args, input);
        EXPECT_EQ(r.status, 1) << c.input;
        EXPECT_EQ(r.err, c.err) << c.input;
        EXPECT_EQ(r.out, "") << c.input;
    }
}

// -check validates a parameter file: the bundled file passes silently, a missing one reports the
// system error, and one with a huge b_z is rejected.
TEST(Tools, ConfidenceChecksAParameterFileAsKorvaneReadsIt) {
    ScratchDir dir;
    const std::string bad = dir.file("bad.params");
    // A b_z of 1e306 is large enough that the probability for a hit at Z-score -10000 is not a
    // finite number, which the expected message names.
    write_file(bad, "format 1\ntop_n 10\nz_floor 25\nb0 -3\nb_z 1e306\nconfident 0.9\n");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"-check", bundled("data/confidence.params")}, 0, ""},
        {{"-check", bad}, 1,
         "confidence parameters " + bad + " give a probability that is not a finite number to a hit of Z-score -10000\n"},
        {{"-check", dir.file("none")},
         1, "cannot read confidence parameters " + dir.file("none") + ": No such file or directory\n"},
    };
    for (const Case& c : cases) {
        const RunResult r = run_program(tool_bin("korvane_confidence"), c.args);
        EXPECT_EQ(r.status, c.status) << c.args[1];
        EXPECT_EQ(r.err, c.err) << c.args[1];
        EXPECT_EQ(r.out, "");
    }
}
