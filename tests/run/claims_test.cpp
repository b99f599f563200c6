// Claims on the queries of a scan: when a claim counts as abandoned, what one run's claims
// do to another's, and plain korvane processes sharing one output directory end to end.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utime.h>

#include "run/claims.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// Reads this machine's name into a zeroed buffer, passing one byte less than its size so a
// truncated name still ends in a terminator; claim texts carry this name as their first word.
std::string host() {
    char buf[256] = {0};
    gethostname(buf, sizeof buf - 1);
    return buf;
}

// The pid of a process that has ended.
long dead_pid() {
    // The child exits at once and the parent reaps it, so once this returns no running process has
    // the returned pid (unless the system hands it out again).
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

// Claim text as these tests write it: host, pid and a final field always 1, space separated and
// ending in a newline.
std::string claim_text(const std::string& on_host, long pid) { return on_host + " " + std::to_string(pid) + " 1\n"; }

// Sets both the access and modification times to `seconds` ago; staleness is judged by the
// modification time. The ASSERT only returns from this helper, not from the calling test.
void set_age(const std::string& path, int seconds) {
    const time_t then = time(nullptr) - seconds;
    struct utimbuf times = {then, then};
    ASSERT_EQ(utime(path.c_str(), &times), 0);
}

}  // namespace

// Each row pairs a claim's text and modification time with the staleness expected. A dead pid
// counts only on this host, since a pid can be checked only here; age counts for any host.
TEST(Claims, StaleWhenItsHolderOnThisHostIsGoneOrWhenNotTouchedForLong) {
    const time_t now = time(nullptr);
    // One second past the staleness limit, so age alone makes a claim stale.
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
    // The claim text is streamed so that a failing row can be told apart.
    for (const Row& row : rows) EXPECT_EQ(claim_is_stale(row.text, row.modified, now), row.stale) << row.text;
}

TEST(Claims, OneHolderAtATimeAndAbandonedClaimsAreTakenOver) {
    ScratchDir dir;
    const std::string result = dir.file("q.out");
    {
        // Both books live in this inner scope so that their destructors run before the check after
        // it.
        ClaimBook first, second;
        EXPECT_TRUE(first.claim(result));
        // The claim file starts with this host's name followed by a space.
        EXPECT_EQ(read_file(claim_file(result)).substr(0, host().size() + 1), host() + " ");
        EXPECT_FALSE(second.claim(result)) << "held by a live run";
        first.release(result);
        EXPECT_FALSE(path_exists(claim_file(result)));
        EXPECT_TRUE(second.claim(result));
    }
    // `second` still held the claim when the scope ended, so its destructor removed the file.
    EXPECT_FALSE(path_exists(claim_file(result))) << "the book gives up what it still holds";

    // Two abandoned claims: this host with a dead pid, stale at any age, and another host, which
    // must also be aged past the limit.
    for (const std::string& abandoned : {claim_text(host(), dead_pid()), claim_text("elsewhere", 1)}) {
        write_file(claim_file(result), abandoned);
        // `rfind(..., 0) == 0` is a starts-with test: the other host's claim is aged
        // claim_stale_seconds + 5, this host's claim keeps the current time.
        set_age(claim_file(result), abandoned.rfind("elsewhere", 0) == 0 ? claim_stale_seconds + 5 : 0);
        ClaimBook book;
        EXPECT_TRUE(book.claim(result)) << abandoned;
        // Taking over rewrites the file with the new holder's own text.
        EXPECT_NE(read_file(claim_file(result)), abandoned);
        book.release(result);
        // Nothing left aside either.
        EXPECT_TRUE(read_dir(dir.path()).empty());
    }
}

// The file is overwritten after the claim is made, so release must compare the file's text with
// its own and leave the file when they differ.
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
    // The book is built with 1; the test then checks that the claim file's modification time is
    // renewed while the claim is held.
    ClaimBook book(1);
    ASSERT_TRUE(book.claim(result));
    // Backdated to three times the limit; the loop then polls every 50 ms, up to 100 times (about
    // 5 seconds), until the time is recent again.
    set_age(claim_file(result), 3 * claim_stale_seconds);
    struct stat st;
    for (int tries = 0; tries < 100; tries++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_EQ(stat(claim_file(result).c_str(), &st), 0);
        if (time(nullptr) - st.st_mtime < claim_stale_seconds) break;
    }
    // Checked once more after the loop, so a time that was never renewed fails here.
    EXPECT_LT(time(nullptr) - st.st_mtime, claim_stale_seconds);
}

// Only files ending in .claim whose text is stale are removed: a.out.claim (dead pid) goes,
// b.out.claim (this live process) stays, and c.out stays despite stale text. The count returned is
// 1.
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

// Root of the source tree, used both as KORVANEDIR and to find the bundled library.
const std::string repo = source_dir();

RunOptions bundled() {
    RunOptions options;
    // One OpenMP thread per process, so the three processes in a test run beside each other.
    options.env = {{"KORVANEDIR", repo}, {"OMP_NUM_THREADS", "1"}};
    return options;
}

// The first templates of the bundled library as queries against the whole library.
struct SharedScan {
    ScratchDir dir;
    std::vector<std::string> args;
    std::map<std::string, std::string> reference;

    // Writes the first `queries` names of the library list as the query list, then runs korvane
    // once into "reference"; that directory's contents are the expected result of any shared run.
    explicit SharedScan(size_t queries) {
        std::ifstream in(repo + "/TPLlib/INPUT/list");
        std::string names, line;
        for (size_t n = 0; n < queries && std::getline(in, line); n++) names += line + "\n";
        write_file(dir.file("list"), names);
        // The arguments stop at "-odir" so that args_for can append the output directory.
        args = {"-qlist", repo + "/TPLlib/INPUT/all", dir.file("list"), "-type", "8", "-odir"};
        RunResult single = run(dir.file("reference"));
        EXPECT_EQ(single.status, 0) << single.err;
        reference = read_dir(dir.file("reference"));
    }

    // Creates the directory first, then returns the arguments with it as the value of -odir.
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
    // `before` and `rest` are regex text, so `rest` may hold alternatives such as "(was|were)".
    // For example "skipped 5 queries whose result files exist" gives 5.
    std::smatch m;
    // With no match the count is 0, meaning the message was not printed.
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
    // Three threads start the three processes together on the same output directory; each thread
    // fills its own slot of `runs`.
    for (RunResult& r : runs) starters.emplace_back([&] { r = scan.run(outdir); });
    for (std::thread& t : starters) t.join();

    // With n = 18, a run reporting "skipped 4 queries whose result files exist" and "6 queries
    // were done by another run" did 18 - 4 - 6 = 8.
    long done = 0;
    for (const RunResult& r : runs) {
        EXPECT_EQ(r.status, 0) << r.err;
        // Each process did the queries it neither found done at its start nor left to another.
        done += n - reported(r.err, "skipped ", "whose result files exist") -
                reported(r.err, "", "(was|were) done by another run");
    }
    // The per-run counts must add up to 18: no query done twice and none missed.
    EXPECT_EQ(done, n) << runs[0].err << runs[1].err << runs[2].err;
    // Equal to the single run's directory, so no partial result and no .claim file is left.
    EXPECT_TRUE(read_dir(outdir) == scan.reference) << "whole results, no claim left";
}

TEST(SharedOutput, AQueryAnotherRunHoldsIsWaitedForAndAnAbandonedOneTakenOver) {
    SharedScan scan(4);
    const std::string outdir = scan.dir.file("out");
    fs::create_directories(outdir);
    // The reference map is sorted and its first key is a .hits file, so stripping the extension
    // gives a query name.
    const std::string first = scan.reference.begin()->first;  // "<name>.hits"
    const std::string name = first.substr(0, first.rfind('.'));
    // The claim file is the query's result file name with ".claim" appended.
    const std::string claim = outdir + "/" + name + ".out.claim";

    // A live holder (this test) finishes the query while the scan waits for it.
    write_file(claim, claim_text(host(), getpid()));
    RunResult waited;
    std::thread scan_thread([&] { waited = scan.run(outdir); });
    // Of the 4 queries, 3 are free; when their 3 .out files exist, the scan is left waiting only
    // on the held one.
    const auto others_done = [&] {
        int n = 0;
        for (const auto& entry : fs::directory_iterator(outdir)) n += entry.path().extension() == ".out";
        return n == 3;
    };
    while (!others_done()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Writes the held query's results as a holder would, then drops the claim; the scan then finds
    // the result and counts the query as done by another run.
    write_file(outdir + "/" + name + ".hits", scan.reference.at(name + ".hits"));
    write_file(outdir + "/" + name + ".out", scan.reference.at(name + ".out"));
    fs::remove(claim);
    scan_thread.join();
    EXPECT_EQ(waited.status, 0);
    // Only the last line of standard error is compared.
    EXPECT_EQ(split_lines(waited.err).back(), "1 query was done by another run working in " + outdir + "/");
    EXPECT_TRUE(read_dir(outdir) == scan.reference);

    // A claim whose holder was killed is taken over at once.
    fs::remove(outdir + "/" + name + ".out");
    // A claim from this host with a dead pid is stale at once, so the scan takes it over without
    // waiting.
    write_file(claim, claim_text(host(), dead_pid()));
    RunResult taken = scan.run(outdir);
    EXPECT_EQ(taken.status, 0);
    // No "done by another run" message shows that the scan did the query itself.
    EXPECT_EQ(taken.err.find("done by another run"), std::string::npos) << taken.err;
    EXPECT_TRUE(read_dir(outdir) == scan.reference);
}
