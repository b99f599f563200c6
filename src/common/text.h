// Small helpers for text: base names of paths, numbers and words of a line.
#pragma once

#include <string>
#include <vector>

// The text after the last "/" of a path (the whole path when it has none).
std::string base_name(const std::string& path);

// Parses whitespace-separated numbers from the start of text until the first token that
// does not parse (a token such as "12abc" yields 12 and ends the scan).
std::vector<double> parse_doubles(const char* text);
std::vector<long> parse_longs(const char* text);

// The whitespace-separated words of text.
std::vector<std::string> split_words(const char* text);

// "1 query", "3 queries": a count with the word that fits it.
std::string plural(long n, const char* one, const char* many);
