#include "output/claims.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utime.h>

#include "common/atomic_write.h"
#include "common/processes.h"

namespace {

const std::string claim_suffix = ".claim";

std::string this_host() {
    char buf[256] = {0};
    if (gethostname(buf, sizeof buf - 1) != 0 || !buf[0]) return "host";
    std::string name = buf;
    for (char& c : name)
        if (c <= ' ') c = '_';
    return name;
}

ClaimHolder parse_claim(const std::string& text) {
    ClaimHolder holder;
    std::istringstream in(text);
    in >> holder.host >> holder.pid >> holder.start;
    if (!in) return ClaimHolder{};
    long long ticks = -1;
    if (in >> ticks && ticks >= 0) holder.ticks = ticks;
    return holder;
}

// A claim file as read: its text and last touch, or why it could not be read.
struct ClaimRead {
    enum class State { read, gone, unreadable } state = State::gone;
    std::string text;
    time_t modified = 0;
    std::string reason;
    int error = 0;  // errno of an unreadable claim, when it has one
};

ClaimRead unreadable_claim(const std::string& reason, int error = 0) {
    ClaimRead r;
    r.state = ClaimRead::State::unreadable;
    r.reason = reason;
    r.error = error;
    return r;
}

// The whole content of a small claim file. Never blocks (a FIFO in its place is not
// opened for reading) and never follows a symbolic link: neither is a claim of a run.
ClaimRead read_claim(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? ClaimRead{} : unreadable_claim(strerror(errno), errno);
    if (!S_ISREG(st.st_mode)) return unreadable_claim("not a regular file");
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? ClaimRead{} : unreadable_claim(strerror(errno), errno);
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return unreadable_claim("not a regular file");
    }
    ClaimRead r;
    r.state = ClaimRead::State::read;
    r.modified = st.st_mtime;
    char buf[512];
    const ssize_t n = read(fd, buf, sizeof buf);
    close(fd);
    if (n < 0) return unreadable_claim(strerror(errno), errno);
    r.text.assign(buf, static_cast<size_t>(n));
    return r;
}

bool is_read(const ClaimRead& r) { return r.state == ClaimRead::State::read; }

// A claim of our own, read to release it. Out of descriptors is a moment's state (glibc's
// malloc itself opens a file for an instant on another thread), and a claim left behind
// would hold the query until this process has ended: so the read is tried again a while.
ClaimRead read_own_claim(const std::string& path) {
    ClaimRead found = read_claim(path);
    for (int attempt = 0; attempt < 100 && (found.error == EMFILE || found.error == ENFILE); attempt++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        found = read_claim(path);
    }
    return found;
}

// The holder a claim text names as a person reads it ("host1 process 1234"), "" for none.
std::string holder_description(const std::string& text) {
    const ClaimHolder holder = parse_claim(text);
    return holder.pid > 0 ? holder.host + " process " + std::to_string(holder.pid) : "";
}

// This process as a claim names it: its id and start.
std::string this_process() {
    const long pid = getpid();
    const long long ticks = process_start_ticks(pid);
    return std::to_string(pid) + (ticks >= 0 ? " " + std::to_string(ticks) : "");
}

enum class Created { yes, exists, impossible };

Created create_claim(const std::string& path, const std::string& text) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) return errno == EEXIST ? Created::exists : Created::impossible;
    const bool whole = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    (void)whole;  // a claim without its text is judged by its age alone
    return Created::yes;
}

// Takes an abandoned claim out of the way. Another run may have taken it over between our
// look and now: the claim is moved aside under a name of this process and removed only
// if it still is the one judged abandoned; a live claim moved by mistake is put back.
bool move_abandoned_claim(const std::string& path, const std::string& judged_text) {
    const std::string aside = temporary_name(path);  // removed by later runs if we die here
    if (rename(path.c_str(), aside.c_str()) != 0) return true;  // gone already: try again
    const ClaimRead moved = read_claim(aside);
    const bool same = is_read(moved) && moved.text == judged_text;
    if (!same && link(aside.c_str(), path.c_str()) != 0) {
        // Someone claimed meanwhile; both claims stand, the query may be done twice.
    }
    remove(aside.c_str());
    return same;
}

}  // namespace

std::string claim_file(const std::string& result) { return result + claim_suffix; }

bool claim_is_stale(const std::string& text, time_t modified, time_t now) {
    if (now - modified > claim_stale_seconds) return true;
    const ClaimHolder holder = parse_claim(text);
    if (holder.pid <= 0) return now - modified > claim_unwritten_seconds;
    if (holder.host != this_host()) return false;
    if (process_ended(holder.pid)) return true;
    // The id lives on in a process started later than the holder.
    if (holder.ticks < 0) return false;
    const long long ticks = process_start_ticks(holder.pid);
    return ticks >= 0 && ticks != holder.ticks;
}

int remove_stale_claims(const std::string& dir) {
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return 0;
    const std::string prefix = dir.empty() ? "" : (dir.back() == '/' ? dir : dir + "/");
    int removed = 0;
    const time_t now = time(nullptr);
    while (dirent* entry = readdir(d)) {
        const std::string name = entry->d_name;
        if (name.size() <= claim_suffix.size() ||
            name.compare(name.size() - claim_suffix.size(), claim_suffix.size(), claim_suffix) != 0)
            continue;
        const ClaimRead found = read_claim(prefix + name);
        if (!is_read(found) || !claim_is_stale(found.text, found.modified, now)) continue;
        removed += move_abandoned_claim(prefix + name, found.text);
    }
    closedir(d);
    return removed;
}

ClaimBook::ClaimBook(int refresh_seconds) {
    const auto start = std::chrono::system_clock::now().time_since_epoch();
    const std::string process = this_process();
    const size_t blank = process.find(' ');
    // "<host> <pid> <start> <ticks>"
    text_ = this_host() + " " + process.substr(0, blank) + " " +
            std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(start).count()) +
            (blank == std::string::npos ? "" : process.substr(blank)) + "\n";
    refresher_ = std::thread([this, refresh_seconds] { refresh_loop(refresh_seconds); });
}

ClaimBook::~ClaimBook() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    refresher_.join();
    const std::set<std::string> held = held_;
    for (const std::string& path : held) remove_if_ours(path);
}

ClaimBook::Attempt ClaimBook::try_claim(const std::string& result) {
    const std::string path = claim_file(result);
    Attempt attempt;
    // A few rounds: each failed round means another run moved or took the claim meanwhile.
    for (int round = 0; round < 4; round++) {
        const Created created = create_claim(path, text_);
        if (created == Created::impossible) return Attempt{Outcome::ours, "", ""};
        if (created == Created::yes) {
            list_for_removal_on_fatal_exit(path);
            std::lock_guard<std::mutex> lock(mutex_);
            held_.insert(path);
            return Attempt{Outcome::ours, "", ""};
        }
        const ClaimRead found = read_claim(path);
        if (found.state == ClaimRead::State::gone) continue;  // released meanwhile
        if (found.state == ClaimRead::State::unreadable) return Attempt{Outcome::unreadable, found.reason, ""};
        attempt.holder = holder_description(found.text);
        if (!claim_is_stale(found.text, found.modified, time(nullptr))) return attempt;
        if (!move_abandoned_claim(path, found.text)) return attempt;
    }
    return attempt;
}

void ClaimBook::release(const std::string& result) {
    const std::string path = claim_file(result);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (held_.erase(path) == 0) return;
    }
    remove_if_ours(path);
}

void ClaimBook::remove_if_ours(const std::string& path) const {
    // Never remove a claim that another run took over from us.
    const ClaimRead found = read_own_claim(path);
    if (is_read(found) && found.text == text_) remove(path.c_str());
    unlist_for_removal_on_fatal_exit(path);
}

void ClaimBook::refresh_loop(int refresh_seconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        wake_.wait_for(lock, std::chrono::seconds(refresh_seconds));
        if (stopping_) break;
        for (const std::string& path : held_) utime(path.c_str(), nullptr);
    }
}
