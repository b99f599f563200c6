#include "fuzz_support.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "common/diagnostics.h"

namespace {

struct AssertionFailure {
    std::string message;
};

// exit() inside a reader jumps back to run_guarded; everywhere else (libFuzzer itself)
// it is the real exit.
jmp_buf exit_jump;
bool in_reader = false;
bool assertions_refuse = false;

// Streams the reader opened and has not closed. A reader that refuses its input leaves
// its file open (in the programs, the error ends the process); the harness closes it.
constexpr int max_streams = 16;
FILE* reader_streams[max_streams];
int nstreams = 0;

void close_reader_streams();

bool verbose() {
    static const bool on = getenv("KORVANE_FUZZ_VERBOSE") != nullptr;
    return on;
}

void remove_fuzz_dir() {
    std::error_code ignored;
    std::filesystem::remove_all(fuzz_dir(), ignored);
}

}  // namespace

extern "C" {

[[noreturn]] void __real_exit(int status);
FILE* __real_fopen(const char* path, const char* mode);
int __real_fclose(FILE* stream);

FILE* __wrap_fopen(const char* path, const char* mode) {
    FILE* stream = __real_fopen(path, mode);
    if (stream && in_reader) {
        if (nstreams == max_streams) abort();  // a reader with that many files is a finding
        reader_streams[nstreams++] = stream;
    }
    return stream;
}

int __wrap_fclose(FILE* stream) {
    for (int k = 0; k < nstreams; k++)
        if (reader_streams[k] == stream) reader_streams[k] = reader_streams[--nstreams];
    return __real_fclose(stream);
}

[[noreturn]] void __wrap_exit(int status) {
    if (in_reader) longjmp(exit_jump, 1);
    __real_exit(status);
}

// Replaces glibc's handler (see assert_throws.h).
void __assert_fail(const char* assertion, const char* file, unsigned int line,
                   const char* function) {
    std::string message = std::string(file) + ":" + std::to_string(line) + ": " + function +
                          ": assertion " + assertion + " failed\n";
    if (in_reader && assertions_refuse) throw AssertionFailure{message};
    fputs(message.c_str(), stderr);
    abort();
}

void __assert_perror_fail(int errnum, const char* file, unsigned int line, const char* function) {
    __assert_fail(strerror(errnum), file, line, function);
}

}  // extern "C"

const std::string& fuzz_dir() {
    static const std::string dir = [] {
        const char* tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/korvane-fuzz.XXXXXX";
        if (!mkdtemp(&pattern[0])) {
            perror("mkdtemp");
            abort();
        }
        return pattern;
    }();
    static const bool cleanup = atexit(remove_fuzz_dir) == 0;
    (void)cleanup;
    return dir;
}

std::string write_input(const uint8_t* data, size_t size, const std::string& name) {
    std::string path = fuzz_dir() + "/" + name;
    FILE* out = fopen(path.c_str(), "wb");
    if (!out || fwrite(data, 1, size, out) != size || fclose(out) != 0) {
        perror(path.c_str());
        abort();
    }
    return path;
}

void assertions_refuse_input() { assertions_refuse = true; }

void run_guarded(const std::function<void()>& reader) {
    // Made before setjmp, so a jump out of the reader does not skip its destructor.
    CatchFatalErrors guard;
    in_reader = true;
    if (setjmp(exit_jump) == 0) {
        try {
            reader();
        } catch (const FatalError& e) {
            if (verbose()) fputs(e.message.c_str(), stderr);
        } catch (const AssertionFailure& e) {
            if (verbose()) fputs(e.message.c_str(), stderr);
        }
    } else if (verbose()) {
        fputs("exit() called inside the reader\n", stderr);
    }
    in_reader = false;
    close_reader_streams();
}

namespace {

void close_reader_streams() {
    while (nstreams > 0) __real_fclose(reader_streams[--nstreams]);
}

}  // namespace

std::string source_path(const std::string& relative) {
    return std::string(KORVANE_SOURCE_DIR) + "/" + relative;
}
