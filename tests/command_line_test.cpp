// The command line, end to end: usage text, environment, option errors.
#include <gtest/gtest.h>

#include "test_support.h"

namespace {

// The exact usage text expected on standard error wherever the program prints it, MAIN included as
// written.
const std::string usage_text =
    "Usage: MAIN [-t tinp|-tlist tdir tlist] [-q qinp|-qlist qdir qlist] [-o ofile|-odir outdir]"
    " [-type runtype [param]] [-print num] [-seqonly]\n\n"
    "runtype: 1,prosup; 2, prefab; 3, salign; 5, Lindahl; 8,scanL; 9,scop1\n\n";

// Sets KORVANEDIR to home for a korvane run, even when home is the empty string.
RunResult run_with_home(const std::vector<std::string>& args, const std::string& home) {
    RunOptions options;
    options.env["KORVANEDIR"] = home;
    return run_program(korvane_bin(), args, options);
}

}  // namespace

// With no arguments both programs print usage and exit 1 without reading KORVANEDIR, so no "not
// defined" message appears although it is unset.
TEST(CommandLine, NoArgumentsPrintsUsageWithoutLookingAtTheEnvironment) {
    for (const std::string& program : {korvane_bin(), korvane_omp_bin()}) {
        RunOptions options;
        options.unset_env.push_back("KORVANEDIR");
        RunResult r = run_program(program, {}, options);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, usage_text);
        EXPECT_EQ(r.out, "");
    }
}

TEST(CommandLine, MissingOrEmptyKorvanedir) {
    RunOptions unset;
    unset.unset_env.push_back("KORVANEDIR");
    RunResult r = run_program(korvane_bin(), {"-t", "x"}, unset);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "KORVANEDIR not defined\n");

    // An empty KORVANEDIR is refused with the same message as an unset one.
    r = run_with_home({"-t", "x"}, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "KORVANEDIR not defined\n");
}

TEST(CommandLine, UnknownOptionEndsTheProgram) {
    ScratchDir home;
    RunResult r = run_with_home({"-t", "x", "-bogus", "-q", "y"}, home.path());
    EXPECT_EQ(r.status, 1);
    // The message is followed by an empty line.
    EXPECT_EQ(r.err, "not known option: -bogus\n\n");
}

TEST(CommandLine, MissingOutputDirectoryPrintsUsage) {
    ScratchDir home;
    RunResult r = run_with_home({"-odir", home.file("nodir"), "-t", "x"}, home.path());
    EXPECT_EQ(r.status, 1);
    // The reported path gets a trailing slash, and the usage text follows it.
    EXPECT_EQ(r.err, "directory not exists: " + home.file("nodir") + "/\n" + usage_text);
}

TEST(CommandLine, MissingOptionValuesNeverReadPastTheArguments) {
    ScratchDir home;
    const std::vector<std::vector<std::string>> cases = {
        {"-t"}, {"-q"}, {"-tlist", "dir"}, {"-qlist"}, {"-o"}, {"-odir"},
        {"-type"}, {"-type", "-2"}, {"-print"}, {"-t", "x", "-tlist", "d"},
    };
    for (const auto& args : cases) {
        RunResult r = run_with_home(args, home.path());
        EXPECT_EQ(r.status, 1) << args.front();
        // The third argument is reported when there are more than two: for {"-t", "x", "-tlist",
        // "d"} it is -tlist, whose second value is missing; otherwise the first, e.g. -tlist for
        // {"-tlist", "dir"} and -type for {"-type", "-2"}, since a negative run type wants a
        // parameter.
        EXPECT_EQ(r.err, "option " + (args.size() > 2 ? args[2] : args.front()) +
                             ": missing value (see usage)\n")
            << args.front();
    }
}

// Words without a leading dash are reported one by one and skipped; the run still ends with status
// 0 and one output line.
TEST(CommandLine, StrayWordIsReportedAndParsingGoesOn) {
    ScratchDir home;
    make_install_dir(home.path());
    const std::string lib = test_data("scan/");
    RunOptions options;
    options.env["KORVANEDIR"] = home.path();
    RunResult r = run_program(korvane_bin(), {"stray", "-q", lib + "q1", "word", "-t", lib + "t1"}, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "not know option: stray\nnot know option: word\n");
    EXPECT_EQ(split_lines(r.out).size(), 1u);
}

TEST(CommandLine, NegativeRunTypeTakesTheNextArgumentAsItsParameter) {
    ScratchDir home;
    make_install_dir(home.path());
    const std::string lib = test_data("scan/");
    RunOptions options;
    options.env["KORVANEDIR"] = home.path();
    // "-bogus" is the parameter of -type -8, not an option.
    RunResult r = run_program(korvane_bin(),
                              {"-type", "-8", "-bogus", "-q", lib + "q1", "-t", lib + "t1", "-odir",
                               home.path(), "-print", "0"},
                              options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(split_lines(read_file(home.file("q1.out"))).size(), 1u);
    // A value of 0 or more takes no parameter: "-bogus" is then an unknown option.
    r = run_program(korvane_bin(), {"-type", " +8", "-bogus"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "not known option: -bogus\n\n");
}
