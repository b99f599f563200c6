// korvane_mpi under mpirun on one machine (oversubscribed, so any number of ranks runs on
// any number of cores): every run type it shares out gives korvane's output byte for byte
// with 1, 2 and 3 ranks, and a job killed in the middle of a scan is completed by a rerun.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "test_support.h"

namespace fs = std::filesystem;

#ifdef KORVANE_MPI_BIN

namespace {

const std::string data = bundled_dir();  // the bundled data (KORVANEDIR of the runs)

// The environment of every run: the bundled data, one thread per rank unless a case asks
// for more, and what lets OpenMPI run as root (as CI does).
RunOptions bundled_env(const std::string& threads = "1") {
    RunOptions options;
    options.env = {{"KORVANEDIR", data},
                   {"OMP_NUM_THREADS", threads},
                   {"OMPI_ALLOW_RUN_AS_ROOT", "1"},
                   {"OMPI_ALLOW_RUN_AS_ROOT_CONFIRM", "1"}};
    return options;
}

std::vector<std::string> mpirun_args(int ranks, const std::vector<std::string>& args) {
    std::vector<std::string> all = {"--oversubscribe", "-np", std::to_string(ranks), KORVANE_MPI_BIN};
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

RunResult run_mpi(int ranks, const std::vector<std::string>& args, const std::string& threads = "1") {
    return run_program(KORVANE_MPIEXEC, mpirun_args(ranks, args), bundled_env(threads));
}

// The first lines of the bundled library's list, as a list file of its own.
std::string first_templates(const ScratchDir& dir, size_t count) {
    std::ifstream in(data + "/TPLlib/INPUT/list");
    std::string names, line;
    for (size_t n = 0; n < count && std::getline(in, line); n++) names += line + "\n";
    write_file(dir.file("list"), names);
    return dir.file("list");
}

// One run type of korvane: the arguments of a run, whether it writes into an output
// directory (given last, filled in per run), and whether the first line of standard
// output echoes the command line (training).
struct Case {
    std::string name;
    std::vector<std::string> args;
    bool scans = false;
    bool echoes = false;
    std::string threads = "1";
};

std::vector<Case> cases(const ScratchDir& dir) {
    const std::string all = data + "/TPLlib/INPUT/all";
    const std::string train = test_data("train/inp");
    return {
        {"scan of the example queries", {"-qlist", data + "/examples/queries", data + "/examples/queries/list",
                                         "-type", "8", "-odir"}, true},
        {"scan with two threads a rank", {"-qlist", data + "/examples/queries", data + "/examples/queries/list",
                                          "-type", "-9", "x", "-print", "2", "-odir"}, true, false, "2"},
        {"all-against-all of 16 templates", {"-tlist", all, first_templates(dir, 16), "-type", "5", "-odir"}, true},
        {"all-against-all with a weight file", {"-tlist", all, first_templates(dir, 16), "-type", "-5",
                                                data + "/benchmark/default.weights", "-odir"}, true},
        {"weight sets with alignments", {"-tlist", data + "/benchmark/inp", data + "/benchmark/pairs", "-type", "-3",
                                         data + "/benchmark/default.weights", "-print", "4"}},
        {"weight sets with two threads a rank", {"-tlist", data + "/benchmark/inp", data + "/benchmark/pairs", "-type",
                                                 "-3", data + "/benchmark/default.weights", "-print", "2"},
         false, false, "2"},
        {"training from a fixed seed", {"-tlist", train, train + "/pairs", "-type", "2", "-seed", "17"}, false, true},
    };
}

std::vector<std::string> with_outdir(std::vector<std::string> args, bool scans, const std::string& outdir) {
    if (scans) {
        fs::create_directories(outdir);
        args.push_back(outdir);
    }
    return args;
}

// Standard output without the echoed command line, which names the program.
std::string after_echo(const std::string& out, bool echoes) {
    return echoes ? out.substr(out.find('\n') + 1) : out;
}

// The ranks of a killed job may outlive mpirun for a moment: waits (a while at most) until
// no process that holds a claim or writes a temporary in dir is left.
void wait_for_writers_to_end(const std::string& dir) {
    const auto writer_alive = [&] {
        for (const auto& [name, text] : read_dir(dir)) {
            long pid = 0;
            if (name.find(".claim") != std::string::npos) pid = std::atol(text.substr(text.find(' ') + 1).c_str());
            else if (name.find(".part.") != std::string::npos) pid = std::atol(name.substr(name.rfind('.') + 1).c_str());
            if (pid > 0 && kill(static_cast<pid_t>(pid), 0) == 0) return true;
        }
        return false;
    };
    for (int tries = 0; tries < 200 && writer_alive(); tries++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// Starts mpiexec with job in the background, standard error discarded, with the slowest
// kernel (the same output) so that the job is still running when a test's signal comes.
// Returns its process id (-1 when fork fails).
pid_t start_slow_mpi_job(const std::vector<std::string>& job) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    for (const auto& [name, value] : bundled_env().env) setenv(name.c_str(), value.c_str(), 1);
    setenv("KORVANE_KERNEL", "reference", 1);
    std::vector<char*> argv{const_cast<char*>(KORVANE_MPIEXEC)};
    for (const std::string& a : job) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (!freopen("/dev/null", "w", stderr)) _exit(126);
    execv(KORVANE_MPIEXEC, argv.data());
    _exit(127);
}

// The result files (.out) written so far in outdir.
int result_files(const std::string& outdir) {
    int n = 0;
    for (const auto& entry : fs::directory_iterator(outdir)) n += entry.path().extension() == ".out";
    return n;
}

}  // namespace

TEST(MpiRun, EveryRunTypeGivesTheSerialOutputWithOneTwoAndThreeRanks) {
    ScratchDir dir;
    const std::vector<Case> all = cases(dir);
    for (size_t k = 0; k < all.size(); k++) {
        const Case& c = all[k];
        SCOPED_TRACE(c.name);
        const std::string serial_dir = dir.file("serial-" + std::to_string(k));
        RunOptions options = bundled_env();
        const RunResult serial = run_program(korvane_bin(), with_outdir(c.args, c.scans, serial_dir), options);
        ASSERT_EQ(serial.status, 0) << serial.err;
        ASSERT_FALSE(serial.out.empty() && !c.scans);
        for (int ranks : {1, 2, 3}) {
            SCOPED_TRACE(std::to_string(ranks) + " ranks");
            const std::string outdir = serial_dir + "-mpi" + std::to_string(ranks);
            const RunResult mpi = run_mpi(ranks, with_outdir(c.args, c.scans, outdir), c.threads);
            EXPECT_EQ(mpi.status, 0) << mpi.err;
            EXPECT_EQ(after_echo(mpi.out, c.echoes), after_echo(serial.out, c.echoes));
            EXPECT_EQ(mpi.err, serial.err);
            if (c.scans) {
                EXPECT_TRUE(read_dir(outdir) == read_dir(serial_dir)) << "result files differ";
            }
        }
    }
}

TEST(MpiRun, FewQueriesAreCutIntoBlocksWithTheSerialFilesAndMessages) {
    // Fewer queries than four a rank: each is cut into blocks of templates, which the
    // ranks align and the leader gathers. A query that cannot be found is not cut.
    ScratchDir dir;
    write_file(dir.file("one"), "1a5zA\n");
    write_file(dir.file("one-missing"), "d1cih\nno_such_query\n");
    for (const std::string list : {"one", "one-missing"}) {
        SCOPED_TRACE(list);
        const std::vector<std::string> args = {"-qlist", data + "/examples/queries", dir.file(list), "-type", "8",
                                               "-print", "2", "-odir"};
        const std::string serial_dir = dir.file("serial-" + list);
        const RunResult serial = run_program(korvane_bin(), with_outdir(args, true, serial_dir), bundled_env());
        for (int ranks : {2, 3}) {
            SCOPED_TRACE(std::to_string(ranks) + " ranks");
            const std::string outdir = serial_dir + "-mpi" + std::to_string(ranks);
            const RunResult mpi = run_mpi(ranks, with_outdir(args, true, outdir));
            EXPECT_EQ(mpi.status, serial.status) << mpi.err;
            // mpirun adds its own report after a rank ended with status 1.
            EXPECT_EQ(mpi.err.substr(0, mpi.err.find("-----------")), serial.err);
            EXPECT_TRUE(read_dir(outdir) == read_dir(serial_dir)) << "result files differ";
        }
    }
}

TEST(MpiRun, TrainingEchoesItsOwnCommandLine) {
    const std::string train = test_data("train/inp");
    const std::vector<std::string> args = {"-tlist", train, train + "/pairs", "-type", "1", "-seed", "3"};
    RunResult r = run_mpi(2, args);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string echo = KORVANE_MPI_BIN;
    for (const std::string& a : args) echo += " " + a;
    EXPECT_EQ(split_lines(r.out)[0], echo + " ");
    EXPECT_EQ(split_lines(r.out)[1], "seed: 3");
}

TEST(MpiRun, PairwiseRunIsTheLeadersAlone) {
    // One query and run type 9: the helpers must not write the -o file as well.
    ScratchDir dir;
    const std::vector<std::string> args = {"-q", data + "/examples/queries/d1cih", "-t", data + "/TPLlib/INPUT/all/1ez4B",
                                           "-print", "2", "-o", dir.file("pair.out")};
    ASSERT_EQ(run_program(korvane_bin(), args, bundled_env()).status, 0);
    const std::string serial = read_file(dir.file("pair.out"));
    RunResult r = run_mpi(3, args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir.file("pair.out")), serial);
}

TEST(MpiRun, AnErrorIsReportedOnceAndEndsTheJob) {
    const std::string set = data + "/benchmark/inp", pairs = data + "/benchmark/pairs";
    const std::vector<std::vector<std::string>> runs = {
        // Every rank fails the same way while starting up: the leader reports it.
        {"-tlist", set, pairs, "-type", "-3", data + "/benchmark/default.weights", "-print", "12"},
        // The leader alone fails: it ends the helpers waiting for its evaluations.
        {"-tlist", set, pairs, "-type", "-3", "/nonexistent/weights"},
    };
    for (const std::vector<std::string>& args : runs) {
        SCOPED_TRACE(args.back());
        RunResult serial = run_program(korvane_bin(), args, bundled_env());
        ASSERT_EQ(serial.status, 1);
        std::string message;
        for (const std::string& line : split_lines(serial.err))
            if (!line.empty()) message = line;
        RunResult r = run_mpi(3, args);
        EXPECT_NE(r.status, 0);
        ASSERT_NE(r.err.find(message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(message), r.err.rfind(message)) << r.err;
    }
}

TEST(MpiRun, KilledJobIsCompletedByARerunWithNothingLeftBehind) {
    // 24 templates of the bundled library as queries against the whole library.
    ScratchDir dir;
    const std::string all = data + "/TPLlib/INPUT/all";
    const std::vector<std::string> args = {"-qlist", all, first_templates(dir, 24), "-type", "8", "-odir"};
    const std::string reference_dir = dir.file("reference");
    ASSERT_EQ(run_program(korvane_bin(), with_outdir(args, true, reference_dir), bundled_env()).status, 0);
    const auto reference = read_dir(reference_dir);
    ASSERT_EQ(reference.size(), 48u);

    const std::string outdir = dir.file("killed");
    const std::vector<std::string> job = mpirun_args(2, with_outdir(args, true, outdir));
    const pid_t pid = start_slow_mpi_job(job);
    ASSERT_GE(pid, 0);
    const auto results = [&] { return result_files(outdir); };
    while (results() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    kill(pid, SIGTERM);  // what a batch system sends at the end of a job's time
    waitpid(pid, nullptr, 0);
    wait_for_writers_to_end(outdir);
    ASSERT_LT(results(), 24) << "the job finished before it could be interrupted";
    for (const auto& [name, text] : read_dir(outdir)) {
        const std::string suffix = name.substr(name.rfind('.'));
        if (suffix == ".out" || suffix == ".hits") {
            EXPECT_TRUE(text == reference.at(name)) << name << " is not whole";
        }
    }

    RunResult rerun = run_mpi(3, with_outdir(args, true, outdir));
    ASSERT_EQ(rerun.status, 0) << rerun.err;
    // The rerun completes exactly the missing queries and removes every claim and temporary.
    const auto completed = read_dir(outdir);
    for (const auto& [name, text] : completed) EXPECT_TRUE(reference.count(name) && text == reference.at(name)) << name;
    EXPECT_EQ(completed.size(), reference.size());
}

// The ranks of a job that mpirun has ended are zombies for a while: a rerun started right
// after counts them as ended, so it neither waits for their claims nor keeps their
// temporaries.
TEST(MpiRun, ARerunRightAfterAKilledJobTakesOverWhatItsRanksLeft) {
    ScratchDir dir;
    const std::string all = data + "/TPLlib/INPUT/all";
    const std::vector<std::string> args = {"-qlist", all, first_templates(dir, 12), "-type", "8", "-print", "2", "-odir"};
    const std::string reference_dir = dir.file("reference");
    ASSERT_EQ(run_program(korvane_bin(), with_outdir(args, true, reference_dir), bundled_env()).status, 0);
    const auto reference = read_dir(reference_dir);

    const std::string outdir = dir.file("killed");
    const std::vector<std::string> job = mpirun_args(2, with_outdir(args, true, outdir));
    const pid_t pid = start_slow_mpi_job(job);
    ASSERT_GE(pid, 0);
    const auto results = [&] { return result_files(outdir); };
    while (results() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    ASSERT_LT(results(), 12) << "the job finished before it could be interrupted";

    RunOptions options = bundled_env("2");
    options.kill_after_seconds = 120;  // a rerun that waits for the claims of the killed ranks fails
    const RunResult rerun = run_program(korvane_omp_bin(), with_outdir(args, true, outdir), options);
    ASSERT_EQ(rerun.status, 0) << rerun.err;
    EXPECT_EQ(rerun.err.find("waiting for"), std::string::npos) << rerun.err;
    EXPECT_TRUE(read_dir(outdir) == reference) << "every query done, no claim or temporary left";
}

#else

TEST(MpiRun, NotBuiltWithoutMpi) { GTEST_SKIP() << "korvane_mpi is built only when CMake finds MPI"; }

#endif
