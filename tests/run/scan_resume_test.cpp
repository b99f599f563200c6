// The scan under interruption, and the serial and OpenMP programs side by side, on a
// library large enough to be caught mid-run.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "test_support.h"

namespace fs = std::filesystem;

namespace {

struct BigScan {
    ScratchDir home;
    std::string out;
    std::vector<std::string> args;

    // Template i has length + (i * 37) % (spread + 1) residues: with a spread, templates
    // of uneven lengths finish out of order when threads share them.
    BigScan(int nqueries, int ntemplates, int length, int spread = 0) {
        make_install_dir(home.path());
        fs::create_directories(home.file("lib"));
        std::string qlist, tlist;
        for (int i = 0; i < nqueries; i++) {
            std::string name = "q" + std::to_string(i);
            write_file(home.file("lib/" + name + ".inp"), synthetic_inp(length, 1000 + i, false));
            qlist += name + "\n";
        }
        for (int i = 0; i < ntemplates; i++) {
            std::string name = "t" + std::to_string(i);
            write_file(home.file("lib/" + name + ".inp"),
                       synthetic_inp(length + (i * 37) % (spread + 1), 2000 + i, true));
            tlist += name + "\n";
        }
        write_file(home.file("qlist"), qlist);
        write_file(home.file("tlist"), tlist);
        args = {"-qlist", home.file("lib"), home.file("qlist"), "-tlist", home.file("lib"),
                home.file("tlist"), "-odir", ""};
    }

    RunResult run(const std::string& program, const std::string& outdir,
                  const std::string& threads = "1") {
        fs::create_directories(outdir);
        RunOptions options;
        options.env = {{"KORVANEDIR", home.path()}, {"OMP_NUM_THREADS", threads}};
        std::vector<std::string> a = args;
        a.back() = outdir;
        return run_program(program, a, options);
    }
};

}  // namespace

TEST(ScanThreads, SerialAndOpenMpResultFilesAndHitTablesAreByteIdentical) {
    // More templates than the hits with a measured null, so estimated nulls are compared too.
    BigScan scan(6, 14, 60);
    scan.args.insert(scan.args.begin(), {"-print", "2"});
    ASSERT_EQ(scan.run(korvane_bin(), scan.home.file("serial")).status, 0);
    auto serial = read_dir(scan.home.file("serial"));
    ASSERT_EQ(serial.size(), 12u);
    for (const auto& [name, text] : serial) {
        const bool table = name.size() > 5 && name.substr(name.size() - 5) == ".hits";
        EXPECT_EQ(split_lines(text).size(), table ? 1u + 14 : 14u * 4) << name;
    }
    for (const std::string threads : {"2", "3"}) {
        const std::string dir = scan.home.file("omp" + threads);
        ASSERT_EQ(scan.run(korvane_omp_bin(), dir, threads).status, 0);
        EXPECT_EQ(read_dir(dir), serial) << threads << " threads";
    }
}

// Few queries: the threads share the templates of one query, and the score lines, alignment
// blocks and hit tables still come out in library order. Templates of uneven lengths, so
// later ones finish first.
TEST(ScanThreads, FewQueriesSplitOverTemplatesGiveTheSerialFiles) {
    struct Case {
        int queries, templates;
    };
    for (const Case c : {Case{1, 23}, Case{2, 17}, Case{3, 9}}) {
        BigScan scan(c.queries, c.templates, 40, 160);
        scan.args.insert(scan.args.begin(), {"-type", "8", "-print", "2"});
        ASSERT_EQ(scan.run(korvane_bin(), scan.home.file("serial")).status, 0);
        const auto serial = read_dir(scan.home.file("serial"));
        ASSERT_EQ(serial.size(), 2u * c.queries);
        EXPECT_EQ(split_lines(serial.at("q0.out")).size(), 4u * c.templates);
        EXPECT_EQ(split_lines(serial.at("q0.hits")).size(), 1u + c.templates);
        for (const std::string threads : {"1", "2", "3"}) {
            const std::string dir = scan.home.file("omp" + threads);
            RunResult omp = scan.run(korvane_omp_bin(), dir, threads);
            ASSERT_EQ(omp.status, 0) << omp.err;
            EXPECT_EQ(read_dir(dir), serial) << c.queries << " queries, " << threads << " threads";
        }
    }
}

// The all-against-all writes the files of the serial program with any number of threads.
TEST(ScanThreads, AllAgainstAllGivesTheSerialFiles) {
    BigScan scan(0, 7, 50, 120);
    scan.args = {"-type", "5", "-print", "2", "-tlist", scan.home.file("lib"), scan.home.file("tlist"), "-odir", ""};
    RunResult serial = scan.run(korvane_bin(), scan.home.file("serial"));
    ASSERT_EQ(serial.status, 0) << serial.err;
    const auto serial_files = read_dir(scan.home.file("serial"));
    ASSERT_EQ(serial_files.size(), 14u);
    for (const std::string threads : {"1", "2", "3"}) {
        const std::string dir = scan.home.file("omp" + threads);
        RunResult omp = scan.run(korvane_omp_bin(), dir, threads);
        ASSERT_EQ(omp.status, 0) << omp.err;
        EXPECT_EQ(omp.out, serial.out);
        EXPECT_EQ(read_dir(dir), serial_files) << threads << " threads";
    }
}

// A fatal error while the threads share the templates of a query (an angle difference
// beyond the energy table, found inside the nested loop of the pair-cost fill) ends the
// run with its message and leaves no result file.
TEST(ScanThreads, AFatalErrorAmongTheTemplatesEndsTheRunWhateverTheThreads) {
    BigScan scan(1, 12, 60, 100);
    scan.args.insert(scan.args.begin(), {"-type", "8"});
    std::string bad = read_file(scan.home.file("lib/t9.inp"));
    // The observed phi row is the third line from the end; its first value becomes -700,
    // far from every predicted phi.
    std::vector<std::string> lines = split_lines(bad);
    std::string& phi = lines[lines.size() - 3];
    phi = "-700" + phi.substr(phi.find(' '));
    bad.clear();
    for (const std::string& line : lines) bad += line + "\n";
    write_file(scan.home.file("lib/t9.inp"), bad);
    RunResult serial = scan.run(korvane_bin(), scan.home.file("serial"));
    EXPECT_EQ(serial.status, 1);
    EXPECT_NE(serial.err.find("\nError phipsi: "), std::string::npos) << serial.err;
    EXPECT_TRUE(read_dir(scan.home.file("serial")).empty());
    for (const std::string threads : {"1", "2", "3"}) {
        const std::string dir = scan.home.file("omp" + threads);
        RunResult omp = scan.run(korvane_omp_bin(), dir, threads);
        EXPECT_EQ(omp.status, 1) << threads << " threads";
        EXPECT_EQ(omp.err, serial.err) << threads << " threads";
        EXPECT_TRUE(read_dir(dir).empty()) << threads << " threads";
    }
}

// Outside the scan the pair costs of every alignment are filled by several threads; the
// hit table of the pairwise run comes out the same.
TEST(PairwiseThreads, ParallelPairCostFillGivesTheSerialAlignments) {
    BigScan scan(1, 6, 240);
    RunOptions options;
    options.env = {{"KORVANEDIR", scan.home.path()}};
    const std::vector<std::string> args = {"-q", scan.home.file("lib/q0"), "-tlist", scan.home.file("lib"),
                                           scan.home.file("tlist"), "-print", "2"};
    std::vector<std::string> with_table = args;
    with_table.insert(with_table.end(), {"-hits", scan.home.file("serial.hits")});
    RunResult serial = run_program(korvane_bin(), with_table, options);
    ASSERT_EQ(serial.status, 0) << serial.err;
    EXPECT_EQ(split_lines(serial.out).size(), 6u * 4);
    const std::string serial_table = read_file(scan.home.file("serial.hits"));
    EXPECT_EQ(split_lines(serial_table).size(), 1u + 6);
    for (const std::string threads : {"2", "3"}) {
        options.env["OMP_NUM_THREADS"] = threads;
        with_table.back() = scan.home.file("omp.hits");
        RunResult omp = run_program(korvane_omp_bin(), with_table, options);
        EXPECT_EQ(omp.out, serial.out) << threads << " threads";
        EXPECT_EQ(read_file(scan.home.file("omp.hits")), serial_table) << threads << " threads";
    }
}

TEST(ScanResume, KilledScanLeavesNoPartialResultAndARerunCompletesIt) {
    BigScan scan(5, 40, 150);
    const std::string reference_dir = scan.home.file("reference");
    ASSERT_EQ(scan.run(korvane_bin(), reference_dir).status, 0);
    const auto reference = read_dir(reference_dir);
    ASSERT_EQ(reference.size(), 10u);

    // Start the same scan and kill it as soon as its first result file is complete.
    const std::string outdir = scan.home.file("killed");
    fs::create_directories(outdir);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setenv("KORVANEDIR", scan.home.path().c_str(), 1);
        setenv("KORVANE_KERNEL", "reference", 1);  // the slowest kernel (the same output): still running when killed
        no_leak_check_in_this_child();
        std::vector<std::string> a = scan.args;
        a.back() = outdir;
        std::vector<char*> argv{const_cast<char*>(KORVANE_BIN)};
        for (auto& s : a) argv.push_back(&s[0]);
        argv.push_back(nullptr);
        freopen("/dev/null", "w", stderr);
        execv(KORVANE_BIN, argv.data());
        _exit(127);
    }
    auto finals = [&] {
        int n = 0;
        for (const auto& entry : fs::directory_iterator(outdir))
            if (entry.path().extension() == ".out") n++;
        return n;
    };
    while (finals() == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the scan finished before it could be interrupted";

    auto interrupted = read_dir(outdir);
    int complete = 0;
    for (const auto& [name, text] : interrupted) {
        const size_t dot = name.rfind('.');
        const std::string suffix = name.substr(dot);
        if (suffix != ".out" && suffix != ".hits") continue;
        EXPECT_EQ(text, reference.at(name)) << name << " is under its final name but not whole";
        if (suffix != ".out") continue;
        complete++;
        // The hit table is renamed into place before its result file.
        const std::string table = name.substr(0, dot) + ".hits";
        EXPECT_TRUE(interrupted.count(table)) << name << " without " << table;
    }
    EXPECT_LT(complete, 5);

    RunResult rerun = scan.run(korvane_bin(), outdir);
    ASSERT_EQ(rerun.status, 0);
    EXPECT_NE(rerun.err.find("npdb: 40;"), std::string::npos);
    EXPECT_EQ(read_dir(outdir), reference) << "the rerun completes exactly the missing queries";
}

namespace {

// Starts the scan in the background; its messages are discarded.
pid_t start_scan(const BigScan& scan, const std::string& program, const std::string& outdir,
                 const std::string& threads = "1", bool killed = false) {
    fs::create_directories(outdir);
    pid_t pid = fork();
    if (pid != 0) return pid;
    if (killed) no_leak_check_in_this_child();
    setenv("KORVANEDIR", scan.home.path().c_str(), 1);
    setenv("OMP_NUM_THREADS", threads.c_str(), 1);
    std::vector<std::string> a = scan.args;
    a.back() = outdir;
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (auto& s : a) argv.push_back(&s[0]);
    argv.push_back(nullptr);
    freopen("/dev/null", "w", stderr);
    execv(program.c_str(), argv.data());
    _exit(127);
}

int wait_status(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Temporaries and claims: what a killed process may leave, until a later run removes it.
bool is_temporary(const std::string& name) {
    return name.find(".out.part.") != std::string::npos || name.find(".hits.part.") != std::string::npos ||
           name.find(".out.claim") != std::string::npos;
}

// Every result file of the directory is identical to the reference's; temporaries are
// allowed only when a killed process may have left them.
void expect_only_whole_results(const std::string& dir, const std::map<std::string, std::string>& reference,
                               bool temporaries_allowed = false) {
    for (const auto& [name, text] : read_dir(dir)) {
        if (temporaries_allowed && is_temporary(name)) continue;
        ASSERT_TRUE(reference.count(name)) << name << " left in " << dir;
        EXPECT_TRUE(text == reference.at(name)) << name << " is damaged";
    }
}

}  // namespace

// A malformed query fails alone: the others are done, whatever the threads, and the run
// ends with status 1 and the count of failed queries.
TEST(ScanThreads, AMalformedQueryFailsAloneWhateverTheThreads) {
    BigScan scan(8, 30, 120);
    scan.args.insert(scan.args.begin(), {"-print", "2"});
    const std::string reference_dir = scan.home.file("reference");
    ASSERT_EQ(scan.run(korvane_bin(), reference_dir).status, 0);
    const auto reference = read_dir(reference_dir);

    // One more query, whose profile breaks off in its third line.
    write_file(scan.home.file("lib/bad.inp"), "120 v2.0\n" + std::string(120, 'A') + "\n1 2 3\n");
    write_file(scan.home.file("qlist"), read_file(scan.home.file("qlist")) + "bad\n");
    for (const std::string threads : {"1", "2", "3"}) {
        for (int trial = 0; trial < 8; trial++) {
            const std::string outdir = scan.home.file("bad-" + threads + "-" + std::to_string(trial));
            RunResult r = scan.run(korvane_omp_bin(), outdir, threads);
            EXPECT_EQ(r.status, 1) << threads << " threads: " << r.err;
            const std::string last = "Error input: " + scan.home.file("lib/bad.inp") +
                                     "\n\n1 of 9 queries failed; rerun the same command to retry them\n";
            ASSERT_GE(r.err.size(), last.size());
            EXPECT_EQ(r.err.substr(r.err.size() - last.size()), last) << r.err;
            EXPECT_TRUE(read_dir(outdir) == reference) << "every other query done, nothing left of the bad one";
        }
    }
}

TEST(ScanResume, TwoScansOnOneDirectoryNeverDamageAResult) {
    BigScan scan(6, 30, 150);
    scan.args.insert(scan.args.begin(), {"-print", "2"});
    const std::string reference_dir = scan.home.file("reference");
    ASSERT_EQ(scan.run(korvane_bin(), reference_dir).status, 0);
    const auto reference = read_dir(reference_dir);
    ASSERT_EQ(reference.size(), 12u);

    std::mt19937 rng(7);
    for (int trial = 0; trial < 6; trial++) {
        const std::string outdir = scan.home.file("shared-" + std::to_string(trial));
        pid_t killed = start_scan(scan, korvane_bin(), outdir, "1", true);
        pid_t survivor = start_scan(scan, korvane_omp_bin(), outdir, "2");
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 400)(rng)));
        kill(killed, SIGKILL);
        wait_status(killed);
        EXPECT_EQ(wait_status(survivor), 0) << "trial " << trial;
        expect_only_whole_results(outdir, reference, true);
        int results = 0;
        for (const auto& entry : read_dir(outdir)) results += !is_temporary(entry.first);
        EXPECT_EQ(results, 12) << "the survivor completes every query and its hit table";

        // A later run removes what the killed scan left and finds nothing to do.
        RunResult rerun = scan.run(korvane_bin(), outdir);
        EXPECT_EQ(rerun.status, 0);
        EXPECT_EQ(rerun.err, "skipped 6 queries whose result files exist in " + outdir + "/\n");
        expect_only_whole_results(outdir, reference);
        EXPECT_EQ(read_dir(outdir).size(), 12u);
    }
}

// The result file marks a query done: a hit table without it (a scan killed between the
// two renames) is redone with its query, a stale table overwritten.
TEST(ScanResume, AHitTableWithoutItsResultFileIsRedoneWithItsQuery) {
    BigScan scan(3, 12, 80);
    const std::string reference_dir = scan.home.file("reference");
    ASSERT_EQ(scan.run(korvane_bin(), reference_dir).status, 0);
    const auto reference = read_dir(reference_dir);
    ASSERT_EQ(reference.size(), 6u);

    for (const std::string& program : {korvane_bin(), korvane_omp_bin()}) {
        const std::string outdir = scan.home.file("resumed");
        fs::remove_all(outdir);
        fs::create_directories(outdir);
        for (const auto& [name, text] : reference) write_file(outdir + "/" + name, text);
        fs::remove(outdir + "/q1.out");
        write_file(outdir + "/q1.hits", "a table of an earlier, interrupted run\n");
        RunResult r = scan.run(program, outdir, "2");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "skipped 2 queries whose result files exist in " + outdir + "/\nnpdb: 12; nres: 960\n");
        EXPECT_EQ(read_dir(outdir), reference) << program;
    }
}
