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
