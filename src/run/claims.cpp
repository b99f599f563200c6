#include "run/claims.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include "common/atomic_write.h"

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
    if (!in) holder = ClaimHolder{};
    return holder;
}

// The whole content of a small file, or false when it cannot be read (it has gone).
bool read_small_file(const std::string& path, std::string& text, time_t& modified) {
    FILE* in = fopen(path.c_str(), "r");
    if (!in) return false;
    struct stat st;
    if (fstat(fileno(in), &st) != 0) {
        fclose(in);
        return false;
    }
    modified = st.st_mtime;
    char buf[512];
    text.assign(buf, fread(buf, 1, sizeof buf, in));
    fclose(in);
    return true;
}

bool process_gone(long pid) { return pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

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
    std::string text;
    time_t modified = 0;
    const bool same = read_small_file(aside, text, modified) && text == judged_text;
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
    return holder.host == this_host() && process_gone(holder.pid);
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
        std::string text;
        time_t modified = 0;
        if (!read_small_file(prefix + name, text, modified) || !claim_is_stale(text, modified, now)) continue;
        removed += move_abandoned_claim(prefix + name, text);
    }
    closedir(d);
    return removed;
}

ClaimBook::ClaimBook(int refresh_seconds) {
    const auto start = std::chrono::system_clock::now().time_since_epoch();
    text_ = this_host() + " " + std::to_string(getpid()) + " " +
            std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(start).count()) + "\n";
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

bool ClaimBook::claim(const std::string& result) {
    const std::string path = claim_file(result);
    // A few rounds: each failed round means another run moved or took the claim meanwhile.
    for (int round = 0; round < 4; round++) {
        const Created created = create_claim(path, text_);
        if (created == Created::impossible) return true;
        if (created == Created::yes) {
            list_for_removal_on_fatal_exit(path);
            std::lock_guard<std::mutex> lock(mutex_);
            held_.insert(path);
            return true;
        }
        std::string text;
        time_t modified = 0;
        if (!read_small_file(path, text, modified)) continue;  // released meanwhile
        if (!claim_is_stale(text, modified, time(nullptr))) return false;
        if (!move_abandoned_claim(path, text)) return false;
    }
    return false;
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
    std::string text;
    time_t modified = 0;
    // Never remove a claim that another run took over from us.
    if (read_small_file(path, text, modified) && text == text_) remove(path.c_str());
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
