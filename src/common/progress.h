// One self-rewriting progress line on standard error for long runs: done/total,
// elapsed time and an estimate of the time left. Shown only when standard error is a
// terminal and the run did not ask for quiet (the caller then counts to a total of 0: its
// Verbosity's progress, from -quiet in main), so logs and result files never see it.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

// Whether standard error is a terminal: the test behind the progress line, also used for
// other text meant only for a person watching.
bool stderr_is_terminal();

class Progress {
public:
    // what names the units counted ("queries", "pairs"); total may be 0. A run that
    // writes to standard output while the meter runs shows it only when standard output
    // is not the same terminal. Only the outermost meter of nested ones is shown.
    Progress(const std::string& what, long total, bool writes_stdout = false);
    ~Progress();  // clears the line
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // One more unit done; safe to call from several threads.
    void step();
    // Blanks the line (see clear_progress_line).
    void clear();

private:
    void draw(long done);

    bool shown_;
    bool outermost_;
    std::string what_;
    long total_;
    std::atomic<long> done_{0};
    std::mutex mutex_;
    std::chrono::steady_clock::time_point start_, last_draw_;
    size_t width_ = 0;
};

// Clears the progress line, if one is shown, before other text goes to standard error;
// the meter draws itself again at its next step.
void clear_progress_line();

// "1:05" or "2:03:04".
std::string format_duration(double seconds);
