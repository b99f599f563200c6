// Faults a hostile or unlucky user meets in the readers and the input-preparation tools:
// output targets that are devices, directories or full disks, and input files that are
// empty, over-long or hold numbers beyond the formats' ranges. Every case ends with a
// whole message and status 1 (or whole output and status 0), and leaves no file behind.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

#include "test_support.h"

namespace {

std::string prep(const std::string& name) { return test_data("prep/" + name); }

struct Tool {
    std::string name;
    std::vector<std::string> inputs;  // arguments besides -o
    std::string notes;                // what a successful run writes to standard error
};

std::vector<Tool> tools() {
    return {
        {"korvane_mkinp", {"-pssm", prep("d1kyow_.pssm"), "-reprof", prep("d1kyow_.reprof")}, ""},
        {"korvane_mkpredlib", {prep("templates/t1.inp"), prep("templates/t2.inp")},
         "1 residues with secondary-structure confidence 8 or 9 left out (no energy slot)\n"},
    };
}

RunResult run_tool(const Tool& tool, const std::string& out) {
    std::vector<std::string> args = tool.inputs;
    args.push_back("-o");
    args.push_back(out);
    return run_program(tool_bin(tool.name), args);
}

std::string sh_quote(const std::string& s) { return "'" + s + "'"; }

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

}  // namespace

TEST(ToolOutput, FailedWritesNameTheTargetAndLeaveNothingBehind) {
    for (const Tool& tool : tools()) {
        ScratchDir dir;
        std::string subdir = dir.file("sub");
        mkdir(subdir.c_str(), 0755);
        struct Case {
            std::string target;
            std::string reason;
        } cases[] = {
            {"/dev/full", "No space left on device"},
            {subdir, "Is a directory"},
            {dir.file("missing/x"), "No such file or directory"},
        };
        for (const Case& c : cases) {
            RunResult r = run_tool(tool, c.target);
            EXPECT_EQ(r.status, 1) << tool.name << " " << c.target;
            EXPECT_EQ(r.err, tool.notes + "cannot write " + c.target + ": " + c.reason + "\n") << tool.name;
            EXPECT_EQ(r.out, "");
            EXPECT_TRUE(read_dir(subdir).empty()) << tool.name;
            EXPECT_EQ(read_dir(dir.path()).size(), 1u) << tool.name;  // only sub/
        }
    }
}

TEST(ToolOutput, StandardOutputOnAFullDiskIsAnError) {
    for (const Tool& tool : tools()) {
        std::string command = sh_quote(tool_bin(tool.name));
        for (const std::string& a : tool.inputs) command += " " + sh_quote(a);
        for (const char* out : {"", " -o --"}) {
            RunResult r = run_program("/bin/sh", {"-c", command + out + " >/dev/full"});
            EXPECT_EQ(r.status, 1) << tool.name << out;
            EXPECT_EQ(r.err, tool.notes + "cannot write --: No space left on device\n") << tool.name << out;
        }
    }
}

TEST(ToolOutput, DevicesAreWrittenNotReplaced) {
    for (const Tool& tool : tools()) {
        RunResult r = run_tool(tool, "/dev/null");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, tool.notes);
        struct stat st;
        ASSERT_EQ(stat("/dev/null", &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
    }
}

TEST(ToolOutput, ExistingFileIsReplacedWhole) {
    for (const Tool& tool : tools()) {
        ScratchDir dir;
        RunResult expected = run_program(tool_bin(tool.name), tool.inputs);
        ASSERT_EQ(expected.status, 0) << expected.err;
        write_file(dir.file("out"), "old content that is longer than nothing\n");
        RunResult r = run_tool(tool, dir.file("out"));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(dir.file("out")), expected.out);
        EXPECT_EQ(read_dir(dir.path()).size(), 1u);
    }
}

// Weight sets and pair lists that hold nothing to evaluate, or lines the formats cannot
// hold, end the evaluation run with a message naming the file and line; weight sets read
// before the bad line have their summary lines printed.
TEST(EvaluationInput, BadWeightSetsAndPairListsStop) {
    ScratchDir dir;
    const std::string install = make_install_dir(dir.file("install"));
    const std::string set = test_data("bench/set");
    const std::string weights = dir.file("weights"), pairs = dir.file("pairs");
    const std::string good_pairs = read_file(set + "/tiny.tm");
    const std::string loaded = "npdb: 4; nres: 40\n";
    const std::string defaults = "14.7692 0.690558 -1.52489 1.04064 0.230063 3.20777\n";
    std::string long_weights = std::string(149, ' ') + defaults;  // 199 characters and "\n"
    struct Case {
        std::string what, weight_text, pair_text;
        size_t summaries;  // summary lines printed before the error
        std::string err;   // {W} stands for the weight file, {P} for the pair list
    } cases[] = {
        {"empty weight-set file", "", good_pairs, 0, loaded + "no weight set in {W}\n"},
        {"comments only", "# none\n#\n", good_pairs, 0, loaded + "no weight set in {W}\n"},
        {"NaN after a good weight set", defaults + "1 2 3 4 5 nan\n", good_pairs, 1,
         loaded + "bad weight nan in {W} line 2 (expected a finite number)\n"},
        {"infinite weight", "1 2 3 4 5 -inf\n", good_pairs, 0,
         loaded + "bad weight -inf in {W} line 1 (expected a finite number)\n"},
        {"a leading token is no weight", "inf " + defaults, good_pairs, 0, ""},
        {"over-long weight line after a good one", defaults + long_weights, good_pairs, 1,
         loaded + "line too long in {W} line 2 (at most 198 characters)\n"},
        {"empty pair list", defaults, "", 0, "no benchmark pairs in {P}\n"},
        {"pair list of comments", defaults, "# tiny_q tiny_t tiny.tm\n", 0, "no benchmark pairs in {P}\n"},
        {"over-long pair-list comment", defaults, "#" + std::string(130, '-') + " tiny_q tiny_t tiny.tm\n", 0,
         "line too long in {P} line 1 (at most 118 characters)\n"},
    };
    for (const std::string& program : {korvane_bin(), korvane_omp_bin()}) {
        for (const Case& c : cases) {
            write_file(weights, c.weight_text);
            write_file(pairs, c.pair_text);
            RunOptions options;
            options.env["KORVANEDIR"] = install;
            options.env["OMP_NUM_THREADS"] = "2";
            RunResult r = run_program(program, {"-type", "-3", weights, "-tlist", set + "/inp/", pairs}, options);
            if (c.err.empty()) {  // the control case: evaluated normally
                EXPECT_EQ(r.status, 0) << c.what << r.err;
                EXPECT_EQ(split_lines(r.out).size(), 1u) << c.what;
                continue;
            }
            EXPECT_EQ(r.status, 1) << program << ": " << c.what;
            EXPECT_EQ(split_lines(r.out).size(), c.summaries) << program << ": " << c.what << "\n" << r.out;
            EXPECT_EQ(r.err, replace_all(replace_all(c.err, "{W}", weights), "{P}", pairs)) << program << ": " << c.what;
        }
        // A directory given as the weight-set file or as the pair list.
        RunOptions options;
        options.env["KORVANEDIR"] = install;
        write_file(weights, defaults);
        write_file(pairs, good_pairs);
        RunResult r = run_program(program, {"-type", "-3", dir.path(), "-tlist", set + "/inp/", pairs}, options);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, loaded + "cannot read weight-set file " + dir.path() + ": Is a directory\n");
        r = run_program(program, {"-type", "-3", weights, "-tlist", set + "/inp/", dir.path()}, options);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "cannot read benchmark pair list " + dir.path() + ": Is a directory\n");
    }
}
