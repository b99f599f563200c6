// Line-by-line reading of text input for formats with a line limit: whole lines are read
// whatever their length, so a line beyond the limit is reported with its file and number
// instead of being cut into pieces that read as lines of their own.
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

    // Reads the next line; false at end of file. A read error (such as a directory given
    // as the file) stops with "cannot read <what> <path>: <reason>".
    bool next();
    // Stops with "line too long in <path> line <n> (at most <max> characters)" when the
    // current line holds more than max characters before its line end.
    void limit(size_t max) const;

    // The current line as read, its newline included; text() ends at a NUL byte.
    const char* text() const { return buf_ ? buf_ : ""; }
    size_t length() const { return length_; }
    int number() const { return number_; }

private:
    FILE* in_;
    std::string path_;
    const char* what_;
    char* buf_ = nullptr;
    size_t cap_ = 0;
    size_t length_ = 0;
    int number_ = 0;
};
