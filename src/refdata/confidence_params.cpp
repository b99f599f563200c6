#include "refdata/confidence_params.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "common/diagnostics.h"
#include "common/text.h"
#include "common/text_lines.h"

namespace {

const char* const what = "confidence parameters";
const size_t max_line = 200;
const char* const names[] = {"format", "top_n", "z_floor", "b0", "b_z", "confident"};

bool known_name(const std::string& name) {
    for (const char* n : names)
        if (name == n) return true;
    return false;
}

// The whole word as a finite decimal number, or NaN.
double finite_value(const std::string& word) {
    char* end = nullptr;
    const double v = strtod(word.c_str(), &end);
    if (end == word.c_str() || *end != '\0' || !std::isfinite(v)) return NAN;
    return v;
}

// name -> value of every "name value" line, each name checked at its line.
std::map<std::string, double> read_values(TextLines& lines, const std::string& path) {
    std::map<std::string, double> values;
    while (lines.next()) {
        lines.limit(max_line);
        const std::string text = lines.line();
        if (text.empty() || text[0] == '#') continue;
        const std::vector<std::string> words = split_words(text.c_str());
        const int at = lines.number();
        if (words.size() != 2)
            fatal_error("%s %s line %d: expected 'name value', got '%s'", what, path.c_str(), at, text.c_str());
        const std::string& name = words[0];
        if (!known_name(name)) fatal_error("%s %s line %d: unknown name '%s'", what, path.c_str(), at, name.c_str());
        if (values.count(name)) fatal_error("%s %s line %d: '%s' given twice", what, path.c_str(), at, name.c_str());
        const double v = finite_value(words[1]);
        if (std::isnan(v))
            fatal_error("%s %s line %d: '%s' is not a finite number", what, path.c_str(), at, words[1].c_str());
        values[name] = v;
    }
    return values;
}

void require(bool ok, const std::string& path, const char* message) {
    if (!ok) fatal_error("%s %s: %s", what, path.c_str(), message);
}

ConfidenceParams checked_params(const std::map<std::string, double>& values, const std::string& path) {
    for (const char* n : names)
        if (!values.count(n)) fatal_error("%s %s: no value of '%s'", what, path.c_str(), n);
    require(values.at("format") == 1.0, path, "format must be 1");
    const double top_n = values.at("top_n");
    require(top_n >= 1.0 && top_n <= 1e6 && top_n == std::floor(top_n), path,
            "top_n must be a whole number from 1 to 1000000");
    ConfidenceParams p;
    p.top_n = static_cast<int>(top_n);
    p.z_floor = values.at("z_floor");
    require(p.z_floor > 0.0, path, "z_floor must be positive");
    p.b0 = values.at("b0");
    p.b_z = values.at("b_z");
    p.confident = values.at("confident");
    require(p.confident >= 0.0 && p.confident <= 1.0, path, "confident must be a probability from 0 to 1");
    return p;
}

}  // namespace

ConfidenceParams read_confidence_params(const std::string& path) {
    // Closed also when a message ends the read by an exception (CatchFatalErrors).
    std::unique_ptr<FILE, int (*)(FILE*)> in(fopen(path.c_str(), "r"), fclose);
    if (!in) fatal_error("cannot read %s %s: %s", what, path.c_str(), strerror(errno));
    TextLines lines(in.get(), path, what);
    return checked_params(read_values(lines, path), path);
}
