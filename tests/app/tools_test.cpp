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
            if (entry.is_regular_file() && ext != ".py" && ext != ".sh" && access(path.c_str(), X_OK) == 0)
                tools.push_back(path);
        }
    return tools;
}

}  // namespace

TEST(Tools, EveryToolAnswersHelpAndVersion) {
    RunOptions no_home;
    no_home.unset_env.push_back("KORVANEDIR");
    const std::vector<std::string> tools = every_tool();
    ASSERT_GE(tools.size(), 10u);
    std::string version;
    for (const std::string& tool : tools) {
        RunResult help = run_program(tool, {"--help"}, no_home);
        EXPECT_EQ(help.status, 0) << tool;
        EXPECT_EQ(help.err, "") << tool;
        EXPECT_GT(help.out.size(), 40u) << tool;

        // The first line is the version; the aligners add the kernel they run.
        RunResult v = run_program(tool, {"--version"}, no_home);
        EXPECT_EQ(v.status, 0) << tool;
        const std::string first_line = v.out.substr(0, v.out.find('\n') + 1);
        const std::string name = fs::path(tool).filename().string();
        EXPECT_TRUE(std::regex_match(first_line, std::regex(name + " [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << tool << ": " << v.out;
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
    input.stdin_text = "query 100\nhit 100 -50 -20\nhit 400 -40 -\nevalue 0 0 1 10\nquery 50\nhit 60 -10 -\n";
    RunResult r = run_program(tool_bin("korvane_confidence"), {}, input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "20 6\n40 0\n6.3212055882855767\n0 2\n");
    input.stdin_text = "query 100\nhit 100 -50 -\nhit 100 -40 -20\n";
    r = run_program(tool_bin("korvane_confidence"), {"-zfloor", "4"}, input);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "standard input line 3: a measured null score after one that is not\n");
}
