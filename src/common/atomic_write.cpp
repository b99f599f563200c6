#include "common/atomic_write.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "common/diagnostics.h"
#include "common/processes.h"

namespace {

const char* const temporary_marker = ".part.";

std::mutex unfinished_mutex;
std::set<std::string>& unfinished() {
    static std::set<std::string>* paths = new std::set<std::string>;  // never destroyed:
    return *paths;                                                     // used during exit
}

// Host names may hold characters that do not belong in a file name.
std::string host_name() {
    char buf[256] = {0};
    if (gethostname(buf, sizeof buf - 1) != 0 || !buf[0]) return "host";
    std::string name = buf;
    for (char& c : name)
        if (c == '/' || c == '.' || c <= ' ') c = '_';
    return name;
}

const std::string& this_host() {
    static const std::string host = host_name();
    return host;
}

// Keeps the temporary listed for removal on a fatal exit while it exists.
class TemporaryFile {
public:
    explicit TemporaryFile(std::string path) : path_(std::move(path)) {
        std::lock_guard<std::mutex> lock(unfinished_mutex);
        unfinished().insert(path_);
    }
    ~TemporaryFile() {
        if (!kept_) remove(path_.c_str());
        std::lock_guard<std::mutex> lock(unfinished_mutex);
        unfinished().erase(path_);
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    void keep() { kept_ = true; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    bool kept_ = false;
};

std::string reason(int err) { return strerror(err != 0 ? err : EIO); }

// The time the machine booted, in seconds since the epoch (the "btime" line of
// /proc/stat); -1 when it is not known.
long long boot_time() {
    FILE* in = fopen("/proc/stat", "re");
    if (!in) return -1;
    long long seconds = -1;
    char line[256];
    while (fgets(line, sizeof line, in))
        if (sscanf(line, "btime %lld", &seconds) == 1) break;
    fclose(in);
    return seconds;
}

// Flushes and closes stream; "" or the reason of the first failure.
std::string finish_stream(FILE* stream, bool sync) {
    int err = 0;
    if (fflush(stream) != 0 || ferror(stream)) err = errno != 0 ? errno : EIO;
    if (!err && sync && fsync(fileno(stream)) != 0 && errno != EINVAL) err = errno;
    if (fclose(stream) != 0 && !err) err = errno != 0 ? errno : EIO;
    return err ? reason(err) : "";
}

std::string directory_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The new name must survive a crash of the machine, not only of the process.
void sync_directory(const std::string& dir) {
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

std::string write_directly(const std::string& path, const std::function<void(FILE*)>& write) {
    FILE* out = fopen(path.c_str(), "w");
    if (!out) return reason(errno);
    try {
        write(out);
    } catch (...) {
        fclose(out);
        throw;
    }
    return finish_stream(out, false);
}

std::string write_to_stdout(const std::function<void(FILE*)>& write) {
    write(stdout);
    if (fflush(stdout) != 0 || ferror(stdout)) return reason(errno);
    return "";
}

}  // namespace

std::string temporary_name(const std::string& path) {
    return path + temporary_marker + this_host() + "." + std::to_string(getpid());
}

std::string write_atomically(const std::string& path, const std::function<void(FILE*)>& write,
                             const std::function<void()>& before_rename) {
    const auto then = [&](std::string error) {
        if (error.empty() && before_rename) before_rename();
        return error;
    };
    if (path == "--") return then(write_to_stdout(write));
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) return reason(EISDIR);
        return then(write_directly(path, write));
    }
    TemporaryFile tmp(temporary_name(path));
    FILE* out = fopen(tmp.path().c_str(), "w");
    if (!out) return reason(errno);
    try {
        write(out);
    } catch (...) {
        fclose(out);
        throw;
    }
    std::string error = finish_stream(out, true);
    if (!error.empty()) return error;
    if (before_rename) before_rename();
    if (rename(tmp.path().c_str(), path.c_str()) != 0) return reason(errno);
    tmp.keep();
    sync_directory(directory_of(path));
    return "";
}

namespace {

bool in_progress_here(const std::string& path) {
    std::lock_guard<std::mutex> lock(unfinished_mutex);
    return unfinished().count(path) > 0;
}

// Whether the temporary at path, written by process pid of host, is abandoned: its writer
// on this host has ended, or is another process now (one that started after the file was
// last written, or this process, which is not writing it); a temporary of another host is
// judged by its age alone.
bool temporary_abandoned(const std::string& path, const std::string& host, long pid) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (host != this_host()) return time(nullptr) - st.st_mtime > abandoned_temporary_seconds;
    if (pid == getpid()) return !in_progress_here(path);
    if (process_ended(pid)) return true;
    const long long started = process_start_ticks(pid);
    const long long boot = boot_time();
    const long ticks_per_second = sysconf(_SC_CLK_TCK);
    if (started < 0 || boot < 0 || ticks_per_second <= 0) return false;
    // A margin for the boot time, which is whole seconds.
    return boot + started / ticks_per_second > static_cast<long long>(st.st_mtime) + 2;
}

}  // namespace

int remove_stale_temporaries(const std::string& dir) {
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return 0;
    const std::string prefix = dir.empty() ? "" : (dir.back() == '/' ? dir : dir + "/");
    int removed = 0;
    while (dirent* entry = readdir(d)) {
        const std::string name = entry->d_name;
        // "<file>.part.<host>.<pid>": the host without dots, the pid in digits.
        const size_t at = name.rfind(temporary_marker);
        if (at == std::string::npos) continue;
        const std::string writer = name.substr(at + strlen(temporary_marker));
        const size_t dot = writer.find('.');
        if (dot == 0 || dot == std::string::npos) continue;
        const std::string host = writer.substr(0, dot), digits = writer.substr(dot + 1);
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9) continue;
        const long pid = strtol(digits.c_str(), nullptr, 10);
        if (pid <= 0 || !temporary_abandoned(prefix + name, host, pid)) continue;
        if (remove((prefix + name).c_str()) == 0) removed++;
    }
    closedir(d);
    return removed;
}

void remove_unfinished_temporaries() {
    std::lock_guard<std::mutex> lock(unfinished_mutex);
    for (const std::string& path : unfinished()) remove(path.c_str());
}

void list_for_removal_on_fatal_exit(const std::string& path) {
    std::lock_guard<std::mutex> lock(unfinished_mutex);
    unfinished().insert(path);
}

void unlist_for_removal_on_fatal_exit(const std::string& path) {
    std::lock_guard<std::mutex> lock(unfinished_mutex);
    unfinished().erase(path);
}
