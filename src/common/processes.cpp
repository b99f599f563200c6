#include "common/processes.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/types.h>

namespace {

// The fields of /proc/<pid>/stat after the command name (which may hold blanks and
// parentheses, so the fields start after its last ')'); "" when there is no such file.
std::string stat_fields(long pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    FILE* in = fopen(path.c_str(), "re");
    if (!in) return "";
    char buf[1024];
    const size_t n = fread(buf, 1, sizeof buf - 1, in);
    fclose(in);
    buf[n] = '\0';
    const char* end_of_name = strrchr(buf, ')');
    return end_of_name ? std::string(end_of_name + 1) : "";
}

}  // namespace

long long process_start_ticks(long pid) {
    if (pid <= 0) return -1;
    const std::string fields = stat_fields(pid);
    // After the name: state (field 3) ... starttime (field 22), the 20th from here.
    const char* p = fields.c_str();
    for (int field = 3; field < 22; field++) {
        p += strspn(p, " ");
        p += strcspn(p, " ");
    }
    char* end = nullptr;
    const long long ticks = strtoll(p, &end, 10);
    return end == p ? -1 : ticks;
}

bool process_ended(long pid) {
    if (pid <= 0) return false;
    if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return true;
    const std::string fields = stat_fields(pid);
    const size_t state = fields.find_first_not_of(' ');
    return state != std::string::npos && (fields[state] == 'Z' || fields[state] == 'X');
}
