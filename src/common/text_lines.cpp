/*
 * Wraps a caller-owned stdio stream in one reused buffer that only grows. next reads whole lines
 * with getline, and next_piece reads bounded pieces with fgets. Both count each successful read as
 * a line and leave the buffer empty at end of file. limit, text, line and length then inspect
 * whatever the last read left.
 */
#include "common/text_lines.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/types.h>

#include "common/diagnostics.h"

TextLines::TextLines(FILE* in, const std::string& path, const char* what)
    : in_(in), path_(path), what_(what) {}

TextLines::~TextLines() { free(buf_); }

bool TextLines::next() {
    // Cleared first so that a failure which sets no errno is reported as EIO rather than as a
    // stale code.
    errno = 0;
    ssize_t n = getline(&buf_, &cap_, in_);
    if (n < 0) {
        length_ = 0;
        if (buf_) buf_[0] = '\0';
        if (ferror(in_) && !errors_end_)
            fatal_error("cannot read %s %s: %s", what_, path_.c_str(), strerror(errno ? errno : EIO));
        return false;
    }
    length_ = static_cast<size_t>(n);
    number_++;
    return true;
}

void TextLines::limit(size_t max) const {
    size_t n = length_;
    // The trailing newline is not counted against max, so a final line without one obeys the same
    // limit as any other.
    if (n > 0 && buf_[n - 1] == '\n') n--;
    if (n > max)
        fatal_error("line too long in %s line %d (at most %zu characters)", path_.c_str(), number_, max);
}

bool TextLines::next_piece(size_t size) {
    if (cap_ < size) {
        char* grown = static_cast<char*>(realloc(buf_, size));
        if (!grown) fatal_error("out of memory");
        buf_ = grown;
        cap_ = size;
    }
    errno = 0;
    if (!fgets(buf_, static_cast<int>(size), in_)) {
        length_ = 0;
        buf_[0] = '\0';
        if (ferror(in_) && !errors_end_)
            fatal_error("cannot read %s %s: %s", what_, path_.c_str(), strerror(errno ? errno : EIO));
        return false;
    }
    length_ = strlen(buf_);
    number_++;
    return true;
}

std::string TextLines::line() const {
    size_t n = length_;
    if (n > 0 && buf_[n - 1] == '\n') n--;
    return std::string(buf_ ? buf_ : "", n);
}
