#include "common/text.h"

#include <cctype>
#include <cerrno>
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

std::vector<long> parse_longs(const char* text) {
    std::vector<long> values;
    const char* p = text;
    for (;;) {
        char* end = nullptr;
        errno = 0;
        long v = strtol(p, &end, 10);
        if (end == p) break;
        values.push_back(v);
        p = end;
    }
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
