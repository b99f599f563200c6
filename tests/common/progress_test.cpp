// The progress line: on a terminal only, never in logs, off with -quiet.
#include <gtest/gtest.h>

#include "common/progress.h"
#include "test_support.h"

namespace {

// Each setup installs one home used by all its scans, while each scan writes into a fresh output
// directory, so every scan starts from an empty one.
struct ScanSetup {
    ScratchDir home;
    std::string lib = test_data("scan");

    ScanSetup() { make_install_dir(home.path()); }

    RunResult scan(const std::vector<std::string>& extra, bool terminal, const std::string& program) {
        ScratchDir out;
        std::vector<std::string> args = {"-qlist", lib, lib + "/qlist", "-tlist", lib, lib + "/tlist",
                                         "-odir", out.path()};
        args.insert(args.end(), extra.begin(), extra.end());
        RunOptions options;
        options.env["KORVANEDIR"] = home.path();
        // stderr_terminal decides whether the program sees a terminal on standard error, which
        // alone switches the progress line on.
        options.stderr_terminal = terminal;
        return run_program(program, args, options);
    }
};

}  // namespace

TEST(Progress, ScanShowsARewrittenLineOnATerminalOnly) {
    ScanSetup s;
    for (const std::string& program : {korvane_bin(), korvane_omp_bin()}) {
        RunResult shown = s.scan({}, true, program);
        EXPECT_EQ(shown.status, 0);
        // Each update begins with a carriage return so it overwrites the one before; the first
        // shows 0/3 at 0:00, the last 3/3.
        EXPECT_NE(shown.err.find("\rkorvane: 0/3 queries, 0:00 elapsed"), std::string::npos) << shown.err;
        EXPECT_NE(shown.err.find("\rkorvane: 3/3 queries, 0:"), std::string::npos) << shown.err;
        EXPECT_NE(shown.err.find("npdb: 4; nres: 53"), std::string::npos);
        // The line is blanked at the end, so the shell prompt starts on a clean line.
        EXPECT_EQ(shown.err.back(), '\r');

        RunResult quiet = s.scan({"-quiet"}, true, program);
        EXPECT_EQ(quiet.status, 0);
        EXPECT_EQ(quiet.err.find("korvane:"), std::string::npos) << quiet.err;

        RunResult logged = s.scan({}, false, program);
        // Without a terminal, standard error holds only the summary line.
        EXPECT_EQ(logged.err, "npdb: 4; nres: 53\n");
    }
}

TEST(Progress, EvaluationCountsPairs) {
    ScratchDir home;
    make_install_dir(home.path());
    const std::string set = test_data("train/inp");
    write_file(home.file("weights"), "1 1 1 1 1 1\n");
    RunOptions options;
    options.env["KORVANEDIR"] = home.path();
    options.stderr_terminal = true;
    RunResult r = run_program(korvane_bin(),
                              {"-tlist", set, set + "/pairs", "-type", "-2", home.file("weights")}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    // Evaluation runs count pairs instead of queries; this set holds two.
    EXPECT_NE(r.err.find("\rkorvane: 2/2 pairs"), std::string::npos) << r.err;
    EXPECT_EQ(split_lines(r.out).size(), 1u) << "standard output never holds the progress line";
}

TEST(Progress, DurationsReadAsClockTimes) {
    // Durations round to the nearest second (0.4 gives 0:00, 59.6 gives 1:00), show hours from
    // 3600 on, e.g. 7384 = 2 * 3600 + 3 * 60 + 4 gives 2:03:04, and a negative value shows as
    // 0:00.
    const std::vector<std::pair<double, std::string>> cases = {
        {0, "0:00"}, {0.4, "0:00"}, {59.6, "1:00"}, {65, "1:05"}, {3599, "59:59"},
        {3600, "1:00:00"}, {7384, "2:03:04"}, {-3, "0:00"}};
    for (const auto& [seconds, text] : cases) EXPECT_EQ(format_duration(seconds), text) << seconds;
}
