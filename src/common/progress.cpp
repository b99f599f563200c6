/*
 * Draws one self-overwriting status line on standard error and lets other writers to standard
 * error blank it first. A Progress decides once, at construction, whether it is shown, then
 * registers itself in shown_meter and draws. step counts units from any thread and redraws at most
 * every half second. clear and the destructor blank the line. meter_running marks that an outer
 * meter exists, so nested meters stay hidden.
 */
#include "common/progress.h"

#include <cstdio>
#include <unistd.h>

namespace {

// The one terminal line's bookkeeping, which every message to standard error consults
// (clear_progress_line): meters are made and destroyed on the initial thread only.
bool meter_running = false;
// Atomic so that clear_progress_line can load it while the initial thread sets or resets it.
std::atomic<Progress*> shown_meter{nullptr};

// Redrawing more often than this only costs time.
const double redraw_interval = 0.5;

double seconds_between(std::chrono::steady_clock::time_point a,
                       std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

}  // namespace

bool stderr_is_terminal() { return isatty(STDERR_FILENO) != 0; }

std::string format_duration(double seconds) {
    // Rounds to the nearest second and treats negative input as zero: 3724.6 becomes 3725, printed
    // as 1:02:05, and 65 prints 1:05.
    long s = seconds < 0 ? 0 : static_cast<long>(seconds + 0.5);
    char text[32];
    if (s >= 3600) snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

Progress::Progress(const std::string& what, long total, bool writes_stdout)
    : shown_(false), outermost_(!meter_running), what_(what), total_(total) {
    meter_running = true;
    // A nested meter, or a total of 0 as the quiet setting gives, still counts in step but never
    // draws.
    shown_ = outermost_ && total > 0 && stderr_is_terminal() &&
             !(writes_stdout && isatty(STDOUT_FILENO));
    start_ = last_draw_ = std::chrono::steady_clock::now();
    if (!shown_) return;
    shown_meter = this;
    draw(0);
}

Progress::~Progress() {
    if (shown_) shown_meter = nullptr;
    clear();
    if (outermost_) meter_running = false;
}

void Progress::step() {
    long done = ++done_;
    if (!shown_) return;
    auto now = std::chrono::steady_clock::now();
    // A thread that finds another one drawing skips this redraw instead of waiting, since its unit
    // is already counted in done_.
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return;
    // Reaching the total bypasses the half-second throttle, so the final count is drawn unless
    // another thread holds the lock at that moment.
    if (done < total_ && seconds_between(last_draw_, now) < redraw_interval) return;
    last_draw_ = now;
    draw(done);
}

void Progress::draw(long done) {
    const double elapsed = seconds_between(start_, std::chrono::steady_clock::now());
    std::string line = "korvane: " + std::to_string(done) + "/" + std::to_string(total_) + " " +
                       what_ + ", " + format_duration(elapsed) + " elapsed";
    if (done > 0 && done < total_)
        line += ", about " + format_duration(elapsed * (total_ - done) / done) + " left";
    std::string text = "\r" + line;
    // Pads with blanks up to the previous width, so a shorter line fully covers a longer one left
    // by the last draw.
    if (line.size() < width_) text += std::string(width_ - line.size(), ' ');
    width_ = line.size();
    fputs(text.c_str(), stderr);
    fflush(stderr);
}

void Progress::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!shown_ || width_ == 0) return;
    fprintf(stderr, "\r%s\r", std::string(width_, ' ').c_str());
    fflush(stderr);
    width_ = 0;
}

void clear_progress_line() {
    if (Progress* meter = shown_meter.load()) meter->clear();
}
