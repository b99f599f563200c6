// Claims on the queries of a scan: when a claim counts as abandoned, what one run's claims
// do to another's, and plain korvane processes sharing one output directory end to end.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utime.h>

#include "common/processes.h"
#include "output/claims.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

std::string host() {
    char buf[256] = {0};
    gethostname(buf, sizeof buf - 1);
    return buf;
}

// The pid of a process that has ended.
long dead_pid() {
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

std::string claim_text(const std::string& on_host, long pid) { return on_host + " " + std::to_string(pid) + " 1\n"; }

void set_age(const std::string& path, int seconds) {
    const time_t then = time(nullptr) - seconds;
    struct utimbuf times = {then, then};
    ASSERT_EQ(utime(path.c_str(), &times), 0);
}

}  // namespace

TEST(Claims, StaleWhenItsHolderOnThisHostIsGoneOrWhenNotTouchedForLong) {
    const time_t now = time(nullptr);
    const time_t old = now - claim_stale_seconds - 1;
    const long self = getpid();
    const long gone = dead_pid();
    struct Row {
        std::string text;
        time_t modified;
        bool stale;
    };
    const std::vector<Row> rows = {
        {claim_text(host(), self), now, false},          // a live holder here
        {claim_text(host(), gone), now, true},           // its holder here has ended
        {claim_text("elsewhere", gone), now, false},     // another host: cannot tell, trusted
        {claim_text("elsewhere", gone), old, true},      // ... until it is not touched for long
        {claim_text(host(), self), old, true},           // a holder that stopped touching it
        {"", now, false},                                // not written yet
        {"", now - claim_unwritten_seconds - 1, true},   // never written: its holder was killed
    };
    for (const Row& row : rows) EXPECT_EQ(claim_is_stale(row.text, row.modified, now), row.stale) << row.text;
}

// A claim names its holder's start, so an id that lives on in a later process (a rerun
// that is process 1 of its container, as the killed run was) does not keep it.
TEST(Claims, StaleWhenItsHolderIdBelongsToALaterProcess) {
    const time_t now = time(nullptr);
    const long self = getpid();
    const long long started = process_start_ticks(self);
    ASSERT_GE(started, 0);
    const auto text = [&](const std::string& on_host, long long ticks) {
        return on_host + " " + std::to_string(self) + " 1 " + std::to_string(ticks) + "\n";
    };
    struct Row {
        std::string text;
        bool stale;
    };
    const std::vector<Row> rows = {
        {text(host(), started), false},         // this very process
        {text(host(), started + 1), true},      // an earlier process with this id
        {text("elsewhere", started + 1), false},  // another host's process: cannot tell
    };
    for (const Row& row : rows) EXPECT_EQ(claim_is_stale(row.text, now, now), row.stale) << row.text;

    ScratchDir dir;
    ClaimBook book;
    ASSERT_TRUE(book.claim(dir.file("q.out")));
    const std::string written = read_file(claim_file(dir.file("q.out")));
    const std::string ending = " " + std::to_string(started) + "\n";
    ASSERT_GT(written.size(), ending.size());
    EXPECT_EQ(written.substr(written.size() - ending.size()), ending) << "the claim ends with its holder's start";
    EXPECT_EQ(std::count(written.begin(), written.end(), ' '), 3) << written;
}

// A claim file that cannot be read names no holder to wait for: the query is given up at
// once, with the reason, and nothing blocks on it (a FIFO is never opened to read).
TEST(Claims, AClaimThatCannotBeReadIsGivenUpNotWaitedFor) {
    ScratchDir dir;
    struct Row {
        std::string what, reason;
        std::function<void(const std::string&)> make;
    };
    std::vector<Row> rows = {
        {"a FIFO", "not a regular file", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }},
        {"a dangling symbolic link", "not a regular file", [](const std::string& p) { fs::create_symlink("/nonexistent/x", p); }},
        {"a directory", "not a regular file", [](const std::string& p) { fs::create_directory(p); }},
    };
    if (geteuid() != 0)  // root reads every file
        rows.push_back({"another user's claim", "Permission denied", [](const std::string& p) {
                            write_file(p, claim_text(host(), getpid()));
                            fs::permissions(p, fs::perms::owner_write);
                        }});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string result = dir.file("q.out");
        row.make(claim_file(result));
        EXPECT_EQ(remove_stale_claims(dir.path()), 0);
        ClaimBook book;
        const ClaimBook::Attempt attempt = book.try_claim(result);
        EXPECT_EQ(attempt.outcome, ClaimBook::Outcome::unreadable);
        EXPECT_EQ(attempt.reason, row.reason);
        EXPECT_TRUE(fs::exists(fs::symlink_status(claim_file(result)))) << "another's file is left alone";
        fs::remove_all(claim_file(result));
    }
}

TEST(Claims, OneHolderAtATimeAndAbandonedClaimsAreTakenOver) {
    ScratchDir dir;
    const std::string result = dir.file("q.out");
    {
        ClaimBook first, second;
        EXPECT_TRUE(first.claim(result));
        EXPECT_EQ(read_file(claim_file(result)).substr(0, host().size() + 1), host() + " ");
        EXPECT_FALSE(second.claim(result)) << "held by a live run";
        first.release(result);
        EXPECT_FALSE(path_exists(claim_file(result)));
        EXPECT_TRUE(second.claim(result));
    }
    EXPECT_FALSE(path_exists(claim_file(result))) << "the book gives up what it still holds";

    for (const std::string& abandoned : {claim_text(host(), dead_pid()), claim_text("elsewhere", 1)}) {
        write_file(claim_file(result), abandoned);
        set_age(claim_file(result), abandoned.rfind("elsewhere", 0) == 0 ? claim_stale_seconds + 5 : 0);
        ClaimBook book;
        EXPECT_TRUE(book.claim(result)) << abandoned;
        EXPECT_NE(read_file(claim_file(result)), abandoned);
        book.release(result);
        // Nothing left aside either.
        EXPECT_TRUE(read_dir(dir.path()).empty());
    }
}

TEST(Claims, AReleaseNeverRemovesAClaimAnotherRunTookOver) {
    ScratchDir dir;
    const std::string result = dir.file("q.out");
    ClaimBook book;
    ASSERT_TRUE(book.claim(result));
    write_file(claim_file(result), claim_text("elsewhere", 7));
    book.release(result);
    EXPECT_EQ(read_file(claim_file(result)), claim_text("elsewhere", 7));
}

TEST(Claims, TheHolderKeepsItsClaimFresh) {
    ScratchDir dir;
    const std::string result = dir.file("q.out");
    ClaimBook book(1);
    ASSERT_TRUE(book.claim(result));
    set_age(claim_file(result), 3 * claim_stale_seconds);
    struct stat st;
    for (int tries = 0; tries < 100; tries++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_EQ(stat(claim_file(result).c_str(), &st), 0);
        if (time(nullptr) - st.st_mtime < claim_stale_seconds) break;
    }
    EXPECT_LT(time(nullptr) - st.st_mtime, claim_stale_seconds);
}

TEST(Claims, RemoveStaleClaimsSparesLiveOnesAndOtherFiles) {
    ScratchDir dir;
    write_file(dir.file("a.out.claim"), claim_text(host(), dead_pid()));
    write_file(dir.file("b.out.claim"), claim_text(host(), getpid()));
    write_file(dir.file("c.out"), claim_text(host(), dead_pid()));
    EXPECT_EQ(remove_stale_claims(dir.path()), 1);
    EXPECT_FALSE(path_exists(dir.file("a.out.claim")));
    EXPECT_TRUE(path_exists(dir.file("b.out.claim")));
    EXPECT_TRUE(path_exists(dir.file("c.out")));
}

// ---------------------------------------------------------------------------
// End to end: plain korvane processes on one output directory.
// ---------------------------------------------------------------------------

namespace {

const std::string bundled_data = bundled_dir();

RunOptions bundled() {
    RunOptions options;
    options.env = {{"KORVANEDIR", bundled_data}, {"OMP_NUM_THREADS", "1"}};
    return options;
}

// The first templates of the bundled library as queries against the whole library.
struct SharedScan {
    ScratchDir dir;
    std::vector<std::string> args;
    std::map<std::string, std::string> reference;

    explicit SharedScan(size_t queries) {
        std::ifstream in(bundled_data + "/TPLlib/INPUT/list");
        std::string names, line;
        for (size_t n = 0; n < queries && std::getline(in, line); n++) names += line + "\n";
        write_file(dir.file("list"), names);
        args = {"-qlist", bundled_data + "/TPLlib/INPUT/all", dir.file("list"), "-type", "8", "-odir"};
        RunResult single = run(dir.file("reference"));
        EXPECT_EQ(single.status, 0) << single.err;
        reference = read_dir(dir.file("reference"));
    }

    std::vector<std::string> args_for(const std::string& outdir) const {
        fs::create_directories(outdir);
        std::vector<std::string> a = args;
        a.push_back(outdir);
        return a;
    }

    RunResult run(const std::string& outdir) const { return run_program(korvane_bin(), args_for(outdir), bundled()); }
};

// The number a message of the form "<N> queries <rest>" reports, 0 without one.
long reported(const std::string& err, const std::string& before, const std::string& rest) {
    std::smatch m;
    if (!std::regex_search(err, m, std::regex(before + "(\\d+) quer(y|ies) " + rest))) return 0;
    return std::stol(m[1]);
}

}  // namespace

TEST(SharedOutput, ThreeProcessesDoEveryQueryExactlyOnce) {
    const long n = 18;
    SharedScan scan(n);
    const std::string outdir = scan.dir.file("shared");
    std::vector<RunResult> runs(3);
    std::vector<std::thread> starters;
    for (RunResult& r : runs) starters.emplace_back([&] { r = scan.run(outdir); });
    for (std::thread& t : starters) t.join();

    long done = 0;
    for (const RunResult& r : runs) {
        EXPECT_EQ(r.status, 0) << r.err;
        // Each process did the queries it neither found done at its start nor left to another.
        done += n - reported(r.err, "skipped ", "whose result files exist") -
                reported(r.err, "", "(was|were) done by another run");
    }
    EXPECT_EQ(done, n) << runs[0].err << runs[1].err << runs[2].err;
    EXPECT_TRUE(read_dir(outdir) == scan.reference) << "whole results, no claim left";
}

TEST(SharedOutput, AQueryAnotherRunHoldsIsWaitedForAndAnAbandonedOneTakenOver) {
    SharedScan scan(4);
    const std::string outdir = scan.dir.file("out");
    fs::create_directories(outdir);
    ASSERT_FALSE(scan.reference.empty()) << "the reference scan failed";
    const std::string first = scan.reference.begin()->first;  // "<name>.hits"
    const std::string name = first.substr(0, first.rfind('.'));
    const std::string claim = outdir + "/" + name + ".out.claim";

    // A live holder (this test) finishes the query while the scan waits for it.
    write_file(claim, claim_text(host(), getpid()));
    RunResult waited;
    std::thread scan_thread([&] { waited = scan.run(outdir); });
    const auto others_done = [&] {
        int n = 0;
        for (const auto& entry : fs::directory_iterator(outdir)) n += entry.path().extension() == ".out";
        return n == 3;
    };
    while (!others_done()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    write_file(outdir + "/" + name + ".hits", scan.reference.at(name + ".hits"));
    write_file(outdir + "/" + name + ".out", scan.reference.at(name + ".out"));
    fs::remove(claim);
    scan_thread.join();
    EXPECT_EQ(waited.status, 0);
    EXPECT_NE(waited.err.find("waiting for 1 query that another run holds in " + outdir + "/: " + name +
                              " (claimed by " + host() + " process " + std::to_string(getpid()) +
                              "); a claim is taken over once its holder has ended or has not touched it for "
                              "10 minutes\n"),
              std::string::npos)
        << waited.err;
    EXPECT_EQ(split_lines(waited.err).back(), "1 query was done by another run working in " + outdir + "/");
    EXPECT_TRUE(read_dir(outdir) == scan.reference);

    // A claim whose holder was killed is taken over at once.
    fs::remove(outdir + "/" + name + ".out");
    write_file(claim, claim_text(host(), dead_pid()));
    RunResult taken = scan.run(outdir);
    EXPECT_EQ(taken.status, 0);
    EXPECT_EQ(taken.err.find("done by another run"), std::string::npos) << taken.err;
    EXPECT_TRUE(read_dir(outdir) == scan.reference);
}

// A claim that cannot be read (a FIFO: opening it to read would block) fails its query at
// once, with the reason; the others are done and a rerun retries it once it is gone.
TEST(SharedOutput, AClaimThatCannotBeReadFailsItsQueryAtOnce) {
    ScratchDir home;
    make_install_dir(home.path());
    const std::string lib = test_data("scan"), outdir = home.file("out");
    fs::create_directory(outdir);
    const std::vector<std::string> args = {"-q", lib + "/q1", "-q", lib + "/q2", "-t", lib + "/t1", "-odir", outdir};
    ASSERT_EQ(mkfifo((outdir + "/q1.out.claim").c_str(), 0644), 0);
    for (const std::string& program : {korvane_bin(), korvane_omp_bin()}) {
        RunOptions options;
        options.env = {{"KORVANEDIR", home.path()}, {"OMP_NUM_THREADS", "2"}};
        options.kill_after_seconds = 60;  // a run that waits for the FIFO fails the test
        const RunResult r = run_program(program, args, options);
        EXPECT_EQ(r.status, 1) << program;
        EXPECT_EQ(r.err, "npdb: 1; nres: 14\ncannot read claim " + outdir +
                             "/q1.out.claim: not a regular file; its query is left undone (remove the claim if no "
                             "run is working on it)\n1 of 2 queries failed; rerun the same command to retry them\n")
            << program;
        EXPECT_TRUE(path_exists(outdir + "/q2.out") && !path_exists(outdir + "/q1.out")) << program;
        fs::remove(outdir + "/q2.out");
    }
    fs::remove(outdir + "/q1.out.claim");
    RunOptions options;
    options.env["KORVANEDIR"] = home.path();
    EXPECT_EQ(run_program(korvane_bin(), args, options).status, 0);
    EXPECT_EQ(read_dir(outdir).size(), 4u);
}

// A rerun with the killed run's process id (as process 1 of a container) takes the claim
// that run left over at once: the claim names the start of its holder.
TEST(SharedOutput, ARerunWithTheKilledRunsProcessIdTakesItsClaimOverAtOnce) {
    ScratchDir home;
    make_install_dir(home.path());
    const std::string lib = test_data("scan"), outdir = home.file("out");
    fs::create_directory(outdir);
    const std::string claim = outdir + "/q1.out.claim";
    const std::vector<std::string> args = {"-q", lib + "/q1", "-q", lib + "/q2", "-t", lib + "/t1", "-odir", outdir};
    const std::string err_path = home.file("err");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The claim of an earlier process with this id; then this process becomes the rerun.
        const long long started = process_start_ticks(getpid());
        write_file(claim, host() + " " + std::to_string(getpid()) + " 1 " + std::to_string(started - 1) + "\n");
        setenv("KORVANEDIR", home.path().c_str(), 1);
        if (!freopen(err_path.c_str(), "w", stderr)) _exit(126);
        alarm(60);  // a rerun that waits for its own claim fails the test
        std::vector<char*> argv{const_cast<char*>(KORVANE_BIN)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(KORVANE_BIN, argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file(err_path), "npdb: 1; nres: 14\n");
    EXPECT_EQ(read_dir(outdir).size(), 4u) << "both queries done, the claim gone";
}
