/*
 * Formats messages and sends them to standard error, to a per-thread capture buffer, or into a
 * fatal exit. Two thread-local values steer this: captured_reports diverts output into a
 * CapturedReports string, and catching_depth, like an OpenMP parallel region, makes fatal errors
 * throw FatalError. ParallelErrors keeps the first such error of a loop and passes it to
 * fatal_exit afterwards. It also answers --help and --version and escapes text for display.
 */
#include "common/diagnostics.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstdint>
#include <cstring>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "common/atomic_write.h"
#include "common/progress.h"

namespace {

std::string vformat(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    // A va_list can be walked only once, so a copy measures the length (n excludes the null), and
    // args fills a buffer one byte longer.
    int n = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n < 0) return std::string();
    std::string text(static_cast<size_t>(n) + 1, '\0');
    vsnprintf(&text[0], text.size(), format, args);
    text.resize(static_cast<size_t>(n));
    return text;
}

thread_local std::string* captured_reports = nullptr;

void write_stderr(const std::string& text) {
    if (captured_reports) {
        *captured_reports += text;
        return;
    }
    clear_progress_line();
    fwrite(text.data(), 1, text.size(), stderr);
    fflush(stderr);
}

}  // namespace

namespace {

thread_local int catching_depth = 0;

bool fatal_errors_throw() {
    if (catching_depth > 0) return true;
#ifdef _OPENMP
    if (omp_in_parallel()) return true;
#endif
    return false;
}

}  // namespace

void fatal_exit(const std::string& message) {
    if (fatal_errors_throw()) throw FatalError{message};
    // The exit path removes unfinished temporaries and flushes stdout, so pending output comes out
    // before the message.
    remove_unfinished_temporaries();
    fflush(stdout);
    if (captured_reports) {  // what was held back comes out first
        // The pointer is cleared first, so write_stderr sends the held text to standard error
        // rather than back into the same buffer.
        const std::string held = *captured_reports;
        captured_reports = nullptr;
        write_stderr(held);
    }
    write_stderr(message);
    exit(1);
}

void fatal_error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args);
    va_end(args);
    fatal_exit(text + "\n");
}

CatchFatalErrors::CatchFatalErrors() { catching_depth++; }
CatchFatalErrors::~CatchFatalErrors() { catching_depth--; }

CapturedReports::CapturedReports() : outer_(captured_reports) { captured_reports = &text_; }

CapturedReports::~CapturedReports() { captured_reports = outer_; }

bool ParallelErrors::stopped() const { return stopped_.load(); }

void ParallelErrors::record(const std::string& message) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the first message is kept. The mutex stops a later recorder from overwriting it, while
    // stopped_ lets run skip iterations without locking.
    if (!stopped_.load()) message_ = message;
    stopped_.store(true);
}

void ParallelErrors::finish() {
    // Called outside a parallel region with no CatchFatalErrors alive, fatal_exit exits instead of
    // throwing again.
    if (stopped_.load()) fatal_exit(message_);
}

void report(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args);
    va_end(args);
    write_stderr(text);
}

FILE* openfile(const std::string& path, const char* mode) {
    FILE* stream = nullptr;
    if (path == "--") stream = (mode[0] == 'r') ? stdin : (mode[0] == 'w' ? stdout : nullptr);
    else stream = fopen(path.c_str(), mode);
    if (!stream) report("Warning, Fail to open file: %s\n", path.c_str());
    return stream;
}

void check_written(FILE* out, const std::string& name) {
    bool lost = fflush(out) != 0 || ferror(out);
    if (!lost) return;
    int err = errno != 0 ? errno : EIO;
    fatal_error("cannot write %s: %s", name.c_str(), strerror(err));
}

// The name a program was started by, without its directory: each tool names itself.
static std::string program_name(const char* path) {
    const std::string text = path ? path : "korvane";
    // Without a slash, npos + 1 wraps to 0 and the whole text is kept; "/usr/bin/korvane" gives
    // "korvane".
    return text.substr(text.find_last_of('/') + 1);
}

void answer_help_or_version(int argc, char** argv, const std::string& help, const std::string& version_details) {
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") fputs(help.c_str(), stdout);
        else if (arg == "-v" || arg == "--version")
            printf("%s %s\n%s", program_name(argv[0]).c_str(), KORVANE_VERSION, version_details.c_str());
        else continue;
        check_written(stdout, "standard output");
        exit(0);
    }
}

namespace {

// Length of the UTF-8 sequence at text[i] and its code point; 0 when the bytes there are
// not one (a stray byte, a cut sequence, an overlong or surrogate form).
size_t utf8_sequence(const std::string& text, size_t i, uint32_t& code) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    // The lead byte sets the length: 0xxxxxxx 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4. A
    // continuation byte or 0xf8 and above gives 0. 0x7f >> length then masks the payload bits,
    // 0x1f for length 2.
    size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : (lead >> 3) == 0x1e ? 4 : 0;
    if (length == 0 || i + length > text.size()) return 0;
    code = length == 1 ? lead : lead & (0x7f >> length);
    for (size_t k = 1; k < length; k++) {
        const unsigned char next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xc0) != 0x80) return 0;
        code = (code << 6) | (next & 0x3f);
    }
    static const uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
    // least rejects overlong forms: 0xc0 0x80 decodes to 0, below 0x80, so it returns 0.
    if (code < least[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
    return length;
}

bool unshowable(uint32_t code) {
    return (code < 0x20 && code != '\t') || (code >= 0x7f && code <= 0x9f) || code == 0x61c || code == 0x200e ||
           code == 0x200f || (code >= 0x2028 && code <= 0x202e) || (code >= 0x2066 && code <= 0x2069);
}

}  // namespace

std::string shown(const std::string& text) {
    std::string out;
    char escape[12];
    for (size_t i = 0; i < text.size();) {
        uint32_t code = 0;
        const size_t length = utf8_sequence(text, i, code);
        if (length == 0) {
            // Each invalid byte is escaped alone and decoding retries at the next byte, so every
            // byte of a cut sequence shows.
            snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(text[i]));
            out += escape;
            i++;
            continue;
        }
        if (unshowable(code)) {
            snprintf(escape, sizeof escape, code < 0x100 ? "\\x%02x" : "\\u%04x", code);
            out += escape;
        } else {
            out.append(text, i, length);
        }
        i += length;
    }
    return out;
}
