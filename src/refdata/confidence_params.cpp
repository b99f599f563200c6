/*
 * Reads a calibration file of "name value" lines into ConfidenceParams in two passes. read_values
 * first collects every line into a name-to-value map and stops at the line of any fault: a line
 * that is not two words, an unknown name, a name given twice, or a value that is not a finite
 * number. checked_params then compares the map with the declared format, requiring each of its
 * names and forbidding those of later formats, checks the ranges and copies the values into the
 * struct. read_confidence_params opens the file, runs both passes and records the path for later
 * messages.
 */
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

// Opening words of every message, so that each fault names the kind of file as well as its path.
const char* const what = "confidence parameters";
const size_t max_line = 200;
// The names of format 1, then those format 2 adds, then those format 3 adds.
const char* const format1_names[] = {"format", "top_n", "z_floor", "b0", "b_z", "confident"};
const char* const format2_names[] = {"b_zcov",  "b_cov",    "b_idq",    "dom_b0",    "dom_ztcov", "dom_tcov",
                                     "dom_idq", "dom_idt", "tm_b0",    "tm_prob",  "tm_cov",    "tm_idq",    "tmsd_b0",
                                     "tmsd_prob", "tmsd_cov", "tmsd_idq", "tmsd_min", "null_mu",   "null_beta"};
const char* const format3_names[] = {"b_sqzcov", "dom_sqztcov"};

// Accepts a name of any format; whether the name belongs to the file's declared format is checked
// later, in checked_params, once "format" is known.
bool known_name(const std::string& name) {
    for (const char* n : format1_names)
        if (name == n) return true;
    for (const char* n : format2_names)
        if (name == n) return true;
    for (const char* n : format3_names)
        if (name == n) return true;
    return false;
}

// The whole word as a finite decimal number, or NaN.
double finite_value(const std::string& word) {
    char* end = nullptr;
    const double v = strtod(word.c_str(), &end);
    // The whole word must be used: "1.5x" stops strtod at 'x' and "" leaves end at the start, so
    // both give NaN, as do "inf" and "nan", which parse but are not finite.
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
        // Tested before storing, so the message gives the line of the second occurrence.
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

// The fields format 2 adds, checked.
void read_format2_fields(const std::map<std::string, double>& values, const std::string& path, ConfidenceParams& p) {
    // Set for formats 2 and 3 alike, since format 3 only adds the two square-root terms.
    p.has_quality = true;
    p.b_zcov = values.at("b_zcov");
    p.b_cov = values.at("b_cov");
    p.b_idq = values.at("b_idq");
    p.dom_b0 = values.at("dom_b0");
    p.dom_ztcov = values.at("dom_ztcov");
    p.dom_tcov = values.at("dom_tcov");
    p.dom_idq = values.at("dom_idq");
    p.dom_idt = values.at("dom_idt");
    p.tm_b0 = values.at("tm_b0");
    p.tm_prob = values.at("tm_prob");
    p.tm_cov = values.at("tm_cov");
    p.tm_idq = values.at("tm_idq");
    p.tmsd_b0 = values.at("tmsd_b0");
    p.tmsd_prob = values.at("tmsd_prob");
    p.tmsd_cov = values.at("tmsd_cov");
    p.tmsd_idq = values.at("tmsd_idq");
    p.tmsd_min = values.at("tmsd_min");
    require(p.tmsd_min >= 0.0, path, "tmsd_min must not be negative");
    p.null_mu = values.at("null_mu");
    p.null_beta = values.at("null_beta");
    // null_beta is the scale of the extreme-value null, so zero or a negative value is refused.
    require(p.null_beta > 0.0, path, "null_beta must be positive");
}

ConfidenceParams checked_params(const std::map<std::string, double>& values, const std::string& path) {
    if (!values.count("format")) fatal_error("%s %s: no value of 'format'", what, path.c_str());
    const double format = values.at("format");
    // An exact comparison of doubles: "2" and "2.0" pass, while 2.5 is refused.
    require(format == 1.0 || format == 2.0 || format == 3.0, path, "format must be 1, 2 or 3");
    for (const char* n : format1_names)
        if (!values.count(n)) fatal_error("%s %s: no value of '%s'", what, path.c_str(), n);
    for (const char* n : format2_names) {
        // Formats 2 and 3 need every name of this list; format 1 must have none of them.
        if (format >= 2.0 && !values.count(n)) fatal_error("%s %s: no value of '%s'", what, path.c_str(), n);
        if (format == 1.0 && values.count(n))
            fatal_error("%s %s: '%s' is not a field of format 1", what, path.c_str(), n);
    }
    for (const char* n : format3_names) {
        if (format == 3.0 && !values.count(n)) fatal_error("%s %s: no value of '%s'", what, path.c_str(), n);
        // Here format is 1 or 2, so the int cast in the message is exact.
        if (format < 3.0 && values.count(n))
            fatal_error("%s %s: '%s' is not a field of format %d", what, path.c_str(), n, static_cast<int>(format));
    }
    const double top_n = values.at("top_n");
    // The whole-number and range test comes before the cast to int, so the cast is exact; for
    // example, 10.5 or 0 is refused.
    require(top_n >= 1.0 && top_n <= 1e6 && top_n == std::floor(top_n), path,
            "top_n must be a whole number from 1 to 1000000");
    ConfidenceParams p;
    p.format = static_cast<int>(format);
    p.top_n = static_cast<int>(top_n);
    p.z_floor = values.at("z_floor");
    // z_floor is the least value under the square root of Z = (S - N) / sqrt(max(N, z_floor)), so
    // it must be above zero.
    require(p.z_floor > 0.0, path, "z_floor must be positive");
    p.b0 = values.at("b0");
    p.b_z = values.at("b_z");
    p.confident = values.at("confident");
    require(p.confident >= 0.0 && p.confident <= 1.0, path, "confident must be a probability from 0 to 1");
    if (format >= 2.0) read_format2_fields(values, path, p);
    if (format == 3.0) {
        p.b_sqzcov = values.at("b_sqzcov");
        p.dom_sqztcov = values.at("dom_sqztcov");
    }
    return p;
}

}  // namespace

ConfidenceParams read_confidence_params(const std::string& path) {
    // Closed also when a message ends the read by an exception (CatchFatalErrors).
    std::unique_ptr<FILE, int (*)(FILE*)> in(fopen(path.c_str(), "r"), fclose);
    if (!in) fatal_error("cannot read %s %s: %s", what, path.c_str(), strerror(errno));
    TextLines lines(in.get(), path, what);
    // The whole file is read before any check of format, so a faulty line is reported with its
    // number first; a missing or misplaced name is found only after the last line.
    ConfidenceParams params = checked_params(read_values(lines, path), path);
    params.path = path;
    return params;
}
