// The one line source of every text reader: whole lines of any length with their numbers
// (a line beyond a format's limit is reported with its file and number instead of being
// cut into pieces that read as lines of their own), or, for the formats whose readers
// have always read fixed-size pieces, the pieces fgets would give.
#pragma once

#include <cstdio>
#include <string>

class TextLines {
public:
    // what describes the file in messages ("weight-set file"); the stream stays the
    // caller's to close.
    TextLines(FILE* in, const std::string& path, const char* what);
    ~TextLines();
    TextLines(const TextLines&) = delete;
    TextLines& operator=(const TextLines&) = delete;

    // From now on a read error counts as the end of the file (for readers whose callers
    // report a file that ends too early in their own words).
    void treat_errors_as_end() { errors_end_ = true; }

    // Reads the next line; false at end of file. A read error (such as a directory given
    // as the file) stops with "cannot read <what> <path>: <reason>".
    bool next();
    // Reads at most size - 1 characters, up to and including the next newline, as fgets
    // does; false at end of file. Each piece counts as one line.
    bool next_piece(size_t size);
    // Stops with "line too long in <path> line <n> (at most <max> characters)" when the
    // current line holds more than max characters before its line end.
    void limit(size_t max) const;

    // The current line as read, its newline included; text() ends at a NUL byte.
    const char* text() const { return buf_ ? buf_ : ""; }
    size_t length() const { return length_; }
    // The current line without its newline.
    std::string line() const;
    int number() const { return number_; }

private:
    FILE* in_;
    std::string path_;
    const char* what_;
    char* buf_ = nullptr;
    size_t cap_ = 0;
    size_t length_ = 0;
    int number_ = 0;
    bool errors_end_ = false;
};
