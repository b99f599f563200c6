// tools/fit-confidence refuses options outside what korvane accepts before it runs
// anything, and writes a parameter file only when korvane would read it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

const std::string script = source_dir() + "/tools/fit-confidence";

}  // namespace

// Each case adds one out-of-range option to an otherwise complete command line; exit status 1 with
// the exact message, no parameter file and no work directory show the option was refused before
// any work began.
TEST(FitConfidenceOptions, ValuesKorvaneWouldRefuseStopItAtTheStart) {
    ScratchDir dir;
    const std::string out = dir.file("confidence.params");
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"--confident", "nan"}, "fit-confidence: --confident must be a probability from 0 to 1, got nan\n"},
        {{"--confident", "5"}, "fit-confidence: --confident must be a probability from 0 to 1, got 5\n"},
        {{"--z-floor", "0"}, "fit-confidence: --z-floor must be a positive number, got 0\n"},
        {{"--z-floor", "-5"}, "fit-confidence: --z-floor must be a positive number, got -5\n"},
        {{"--z-floor", "inf"}, "fit-confidence: --z-floor must be a positive number, got inf\n"},
        {{"--top", "0"}, "fit-confidence: --top must be a whole number from 1 to 1000000, got 0\n"},
        {{"--folds", "1"}, "fit-confidence: --folds must be at least 2, got 1\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {script, "--repo", dir.file("library"), "--work", dir.file("work"), "--out", out};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = run_program("/usr/bin/python3", args);
        EXPECT_EQ(r.status, 1) << c.args[0];
        EXPECT_EQ(r.err, c.err);
        // The work directory is checked too: its absence means the refusal came before the run set
        // anything up.
        EXPECT_FALSE(path_exists(out));
        EXPECT_FALSE(path_exists(dir.file("work")));
    }
}

TEST(FitConfidenceOptions, ParametersKorvaneWouldRefuseAreNotWritten) {
    ScratchDir dir;
    const std::string out = dir.file("confidence.params");
    // The build directory is the part of the korvane_confidence tool's path before its last '/';
    // write_checked gets it as its third argument.
    const std::string build = tool_bin("korvane_confidence").substr(0, tool_bin("korvane_confidence").rfind('/'));
    // write_checked of the korvane package, called as the end of a fit calls it.
    const std::string call =
        "import sys\n"
        "from korvane.calibration.parameters import write_checked\n"
        "write_checked(sys.argv[1], sys.argv[2].split(';'), sys.argv[3])\n";
    RunOptions package;
    package.env["PYTHONPATH"] = source_dir() + "/python";
    const std::string good = "format 1;top_n 10;z_floor 25;b0 -3;b_z 0.5;confident 0.9";
    // The bad set differs from the good one only in b_z: 1e306 times the probed Z-score of -10000
    // gives a logit that is not finite, as the expected message reports.
    const std::string bad = "format 1;top_n 10;z_floor 25;b0 -3;b_z 1e306;confident 0.9";
    // The refused set runs first in an empty scratch directory, so an empty listing afterwards
    // shows that neither the output nor its .tmp file was left behind.
    RunResult r = run_program("/usr/bin/python3", {"-c", call, out, bad, build}, package);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "fit-confidence: korvane would refuse the fitted parameters (confidence parameters " + out +
                         ".tmp give a probability that is not a finite number to a hit of Z-score -10000); " + out +
                         " not written\n");
    EXPECT_TRUE(read_dir(dir.path()).empty());
    // On success each ';'-separated pair becomes one line, in the given order, and the .tmp file
    // is gone.
    r = run_program("/usr/bin/python3", {"-c", call, out, good, build}, package);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(out), "format 1\ntop_n 10\nz_floor 25\nb0 -3\nb_z 0.5\nconfident 0.9\n");
    EXPECT_FALSE(path_exists(out + ".tmp"));
}
