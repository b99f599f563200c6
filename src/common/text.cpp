#include "common/text.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

std::string base_name(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<double> parse_doubles(const char* text) {
    std::vector<double> values;
    const char* p = text;
    for (;;) {
        char* end = nullptr;
        double v = strtod(p, &end);
        if (end == p) break;
        values.push_back(v);
        p = end;
    }
    return values;
}

namespace {

// strtol's reading of a number (base 10), without its locale look-ups, which made reading a
// template library slow: blanks as isspace in the C locale, a sign, digits; a value out of
// range saturates at LONG_MIN or LONG_MAX, all its digits consumed. Returns null when there
// is no number at p.
const char* read_long(const char* p, long& value) {
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) p++;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') p++;
    if (*p < '0' || *p > '9') return nullptr;
    const unsigned long limit = negative ? 0UL - static_cast<unsigned long>(LONG_MIN) : static_cast<unsigned long>(LONG_MAX);
    unsigned long magnitude = 0;
    bool saturated = false;
    for (; *p >= '0' && *p <= '9'; p++) {
        const unsigned long digit = static_cast<unsigned long>(*p - '0');
        if (saturated || magnitude > (limit - digit) / 10) saturated = true;
        else magnitude = magnitude * 10 + digit;
    }
    if (saturated) value = negative ? LONG_MIN : LONG_MAX;
    else value = negative ? static_cast<long>(0UL - magnitude) : static_cast<long>(magnitude);
    return p;
}

}  // namespace

std::vector<long> parse_longs(const char* text) {
    std::vector<long> values;
    long v = 0;
    for (const char* p = text; (p = read_long(p, v)) != nullptr;) values.push_back(v);
    return values;
}

std::vector<std::string> split_words(const char* text) {
    std::vector<std::string> words;
    const char* p = text;
    for (;;) {
        while (*p && isspace(static_cast<unsigned char>(*p))) p++;
        if (!*p) break;
        const char* start = p;
        while (*p && !isspace(static_cast<unsigned char>(*p))) p++;
        words.emplace_back(start, p);
    }
    return words;
}

std::string plural(long n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}
