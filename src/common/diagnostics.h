// How the program reports: fatal errors (also from inside parallel loops), whole-line
// messages on standard error, opening files by name ("--" for the standard streams),
// checked output, and the answers to --help and --version.
#pragma once

#include <atomic>
#include <cstdio>
#include <mutex>
#include <new>
#include <string>

// What fatal_error throws where the process cannot simply exit: inside a parallel
// region (other threads are still working on shared data) or under CatchFatalErrors.
// The message is complete, with its final line end.
struct FatalError {
    std::string message;
};

// Writes the formatted message and one "\n" to standard error (one write), removes the
// temporaries of unfinished atomic writes and exits with 1. Inside a parallel region, or
// while a CatchFatalErrors object lives on this thread, it throws FatalError instead.
[[noreturn]] void fatal_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Ends the program as fatal_error does, with a message that is already formatted.
[[noreturn]] void fatal_exit(const std::string& message);

// While an object lives, fatal_error on this thread throws FatalError (for callers that
// turn errors into return values, such as fuzzing harnesses and tests).
class CatchFatalErrors {
public:
    CatchFatalErrors();
    ~CatchFatalErrors();
    CatchFatalErrors(const CatchFatalErrors&) = delete;
    CatchFatalErrors& operator=(const CatchFatalErrors&) = delete;
};

// The first fatal error of the iterations of a parallel loop. Each iteration runs its
// body through run(); once one has failed, the remaining iterations do nothing. After
// the loop, on the initial thread, finish() ends the program with the recorded message.
class ParallelErrors {
public:
    template <class Body>
    void run(Body&& body) {
        if (stopped()) return;
        try {
            body();
        } catch (const FatalError& e) {
            record(e.message);
        } catch (const std::bad_alloc&) {  // where no caller knew more to say
            record("out of memory\n");
        }
    }
    bool stopped() const;
    void finish();

private:
    void record(const std::string& message);
    std::atomic<bool> stopped_{false};
    std::mutex mutex_;
    std::string message_;
};

// While an object lives, what report writes on this thread is kept in the object instead
// of going to standard error (for work done in parallel whose messages must come out in
// the order of a serial run).
class CapturedReports {
public:
    CapturedReports();
    ~CapturedReports();
    CapturedReports(const CapturedReports&) = delete;
    CapturedReports& operator=(const CapturedReports&) = delete;
    const std::string& text() const { return text_; }

private:
    std::string text_;
    std::string* outer_;
};

// Writes the formatted text to standard error with a single write call, so lines of
// concurrent threads never interleave.
void report(const char* format, ...) __attribute__((format(printf, 1, 2)));

// text as it may go into a message: the control characters but the tab (C0, DEL and C1),
// the line and paragraph separators, the bidirectional marks and overrides as \xHH or
// \uHHHH, and bytes that are not UTF-8 as \xHH, so that a name read from a file can neither
// break a message's line nor move the terminal's cursor.
std::string shown(const std::string& text);

// Opens path with a C stdio mode; "--" is standard input for "r..." modes and standard
// output for "w..." modes. On failure writes "Warning, Fail to open file: <path>" and
// returns nullptr. The caller closes the stream.
FILE* openfile(const std::string& path, const char* mode);

// Flushes an output stream and ends the program with "cannot write <name>: <reason>" if
// anything written to it was lost (full disk, closed pipe).
void check_written(FILE* out, const std::string& name);

// When the command line holds -h or --help, writes help to standard output; with -v or
// --version, "korvane X.Y.Z" and the lines of version_details after it; then exits with 0.
// Otherwise returns.
void answer_help_or_version(int argc, char** argv, const std::string& help, const std::string& version_details = "");
