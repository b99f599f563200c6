// Claims on the queries of a scan, so that several runs sharing one output directory (a
// job array, a second scan started by mistake, the ranks of a cluster job) do each query
// once. A claim is a file "<result file>.claim" created with O_EXCL before the query is
// aligned and removed once its result file is in place; it holds the host, process id and
// process start of its holder, and its holder touches it every claim_refresh_seconds while
// it works. A claim counts as abandoned, and is taken over, when its holder ran on this
// host and no longer runs (its id ended, or belongs to a process started since, as a rerun
// that is process 1 of a container like the killed run), or when it has not been touched
// for claim_stale_seconds (a holder on another host that died). A claim file that holds no
// text is abandoned after claim_unwritten_seconds. A claim that cannot be read (another
// user's, or not a regular file) is never waited for: its query is given up.
#pragma once

#include <condition_variable>
#include <ctime>
#include <mutex>
#include <set>
#include <string>
#include <thread>

constexpr int claim_refresh_seconds = 60;
constexpr int claim_stale_seconds = 600;
// A claim without its text (its holder was killed between creating and writing it) is
// abandoned once it is this old.
constexpr int claim_unwritten_seconds = 3;

// The claim file of a result file: "<result>.claim".
std::string claim_file(const std::string& result);

// The text of a claim: "<host> <pid> <start> <ticks>\n"; start tells two claim books of
// one process apart, ticks is when the process started (process_start_ticks), which tells
// it from a later process with the same id. Claims of earlier versions have no ticks.
struct ClaimHolder {
    std::string host;
    long pid = 0;
    std::string start;
    long long ticks = -1;  // -1: not known
};

// Whether a claim with this text, last touched at modified, is abandoned at time now.
bool claim_is_stale(const std::string& text, time_t modified, time_t now);

// Removes, in directory dir, the abandoned claims (left by killed runs once their query
// is done, or not). Returns how many were removed.
int remove_stale_claims(const std::string& dir);

// The claims one run holds. claim and release are safe from any thread; a background
// thread touches the claims held every refresh seconds; the destructor releases every
// claim still held.
class ClaimBook {
public:
    explicit ClaimBook(int refresh_seconds = claim_refresh_seconds);
    ~ClaimBook();
    ClaimBook(const ClaimBook&) = delete;
    ClaimBook& operator=(const ClaimBook&) = delete;

    enum class Outcome { ours, held, unreadable };
    struct Attempt {
        Outcome outcome = Outcome::held;
        std::string reason;  // why the claim could not be read
        std::string holder;  // who holds it ("host1 process 1234"), when it is held and says so
    };
    // Claims the query of this result file: ours; held when another run holds a live
    // claim on it; unreadable when its claim file cannot be read (another user's, a FIFO,
    // a symbolic link), which nothing here can judge. A claim file that cannot be created
    // at all (a read-only directory) does not stop the query: ours, and the write of the
    // result reports the problem.
    Attempt try_claim(const std::string& result);
    // try_claim's outcome is ours.
    bool claim(const std::string& result) { return try_claim(result).outcome == Outcome::ours; }
    // Gives up the claim on this result file (once the result is in place, or failed).
    void release(const std::string& result);

private:
    void refresh_loop(int refresh_seconds);
    void remove_if_ours(const std::string& path) const;

    std::string text_;  // what this run writes into its claims
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::set<std::string> held_;  // claim files
    std::thread refresher_;
};
