/*
 * Formats ranked hits as text in two shapes: a fixed-width table with one row per hit, and a short
 * summary of the best hits followed by any domain-level ones. Both pad template names to one width
 * from name_width so rows line up. Both build lines through formatted and take descriptions from
 * template_description. The conf column, the count of confident hits and the domain-level choice
 * all rest on the same confident test and threshold.
 */
#include "rank/hit_table.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "refdata/template_descriptions.h"

namespace {

// Template names are padded to the longest one, at least this wide.
const int min_name_width = 8;

// "first-last", 1-based, or "-" for none.
std::string range_text(int first, int last) {
    // A negative first marks a path with no residue of that protein; positions are 0-based, so
    // first 0 and last 9 print as "1-10".
    if (first < 0) return "-";
    return std::to_string(first + 1) + "-" + std::to_string(last + 1);
}

// A zero whole (no pairs, or a query of length 0) gives 0 instead of dividing by zero.
double percent(double part, double whole) { return whole > 0 ? 100.0 * part / whole : 0.0; }

int name_width(const std::vector<Hit>& hits) {
    size_t width = min_name_width;
    for (const Hit& h : hits) width = std::max(width, h.tpl_name.size());
    return static_cast<int>(width);
}

// The format attribute lets the compiler check each call's arguments against its format string.
std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatted(const char* format, ...) {
    va_list args, again;
    va_start(args, format);
    va_copy(again, args);
    // The first vsnprintf only measures, and it uses up args, hence the va_copy. The buffer keeps
    // one extra char for the terminating zero, which the final resize cuts off. A negative length
    // gives an empty string.
    const int n = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(n > 0 ? static_cast<size_t>(n) + 1 : 1, '\0');
    vsnprintf(&text[0], text.size(), format, again);
    va_end(again);
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return text;
}

// The columns tprob, exptm and tmsd: "-" for a calibration without them (format 1).
std::string quality_columns(const Hit& h) {
    // Three dashes in the widths of the numbers keep the later columns aligned for hits of a
    // format 1 calibration.
    if (!h.has_quality) return formatted("%5s %5s %5s", "-", "-", "-");
    return formatted("%5.1f %5.2f %5.2f", 100.0 * h.tpl_probability, h.expected_tm, h.tm_spread);
}

// The template-normalised probability reaches the threshold while the hit's own probability does
// not; hits without quality figures never qualify.
bool domain_level(const Hit& h, const ConfidenceParams& params) {
    return h.has_quality && h.tpl_probability >= params.confident && !confident(h, params);
}

// The first `shown` domain-level hits (the template's fold is found in part of the query,
// the query's fold is not confidently in the template), with their rank; "" for none.
std::string domain_level_summary(const std::vector<Hit>& ranked, const ConfidenceParams& params,
                                 const std::map<std::string, std::string>& descriptions, size_t shown) {
    std::string text;
    const int w = name_width(ranked);
    size_t listed = 0;
    for (size_t r = 0; r < ranked.size() && listed < shown; r++) {
        const Hit& h = ranked[r];
        if (!domain_level(h, params)) continue;
        // The heading goes out only before the first listed hit, so with none the result is empty.
        // The rank is r + 1 in the whole list and can skip numbers.
        if (listed++ == 0)
            text += formatted("  domain-level hits (the template's fold in part of the query, tprob %.0f%% or more):\n",
                              100.0 * params.confident);
        text += formatted("  %zu. %-*s %5.1f%%  tprob %5.1f%%  query %s  %s\n", r + 1, w, h.tpl_name.c_str(),
                          100.0 * h.probability, 100.0 * h.tpl_probability,
                          range_text(h.path.qfirst, h.path.qlast).c_str(),
                          template_description(descriptions, h.tpl_name).c_str());
    }
    return text;
}

}  // namespace

void write_hit_table(FILE* out, const std::vector<Hit>& ranked, int query_length,
                     const std::map<std::string, std::string>& descriptions, const ConfidenceParams& params) {
    const int w = name_width(ranked);
    fprintf(out, "%4s %-*s %5s %9s %7s %9s %5s %5s %11s %11s %5s %5s %5s %5s %5s %5s %4s %s\n", "rank", w, "template",
            "prob", "evalue", "z", "score", "pairs", "ident", "qrange", "trange", "qlen", "tlen", "qcov", "tprob",
            "exptm", "tmsd", "conf", "description");
    for (size_t r = 0; r < ranked.size(); r++) {
        const Hit& h = ranked[r];
        const LocalPath& p = h.path;
        // Span from the first to the last query residue of the path, gaps included: qfirst 9 and
        // qlast 58 give 50, so a 200-residue query prints qcov 25.0.
        const int covered = p.qfirst < 0 ? 0 : p.qlast - p.qfirst + 1;
        // One %s carries the three tprob, exptm and tmsd columns, matching the header's three %5s.
        fprintf(out, "%4zu %-*s %5.1f %9.2e %7.2f %9.1f %5d %5.1f %11s %11s %5d %5d %5.1f %s %4s %s\n", r + 1, w,
                h.tpl_name.c_str(), 100.0 * h.probability, h.evalue, h.z, h.score, p.pairs,
                percent(p.identical, p.pairs), range_text(p.qfirst, p.qlast).c_str(),
                range_text(p.tfirst, p.tlast).c_str(), query_length, h.tpl_length, percent(covered, query_length),
                quality_columns(h).c_str(), confident(h, params) ? "yes" : "no",
                template_description(descriptions, h.tpl_name).c_str());
    }
}

std::string hit_summary(const std::string& query_name, const std::vector<Hit>& ranked,
                        const ConfidenceParams& params,
                        const std::map<std::string, std::string>& descriptions, size_t shown) {
    // Counted over all ranked hits, not only the shown ones.
    const long sure = std::count_if(ranked.begin(), ranked.end(), [&](const Hit& h) { return confident(h, params); });
    std::string text = formatted("%s: %ld confident %s of %zu (probability of the same fold %.0f%% or more)\n",
                                 query_name.c_str(), sure, sure == 1 ? "hit" : "hits", ranked.size(),
                                 100.0 * params.confident);
    const int w = name_width(ranked);
    for (size_t r = 0; r < std::min(shown, ranked.size()); r++) {
        const Hit& h = ranked[r];
        const std::string tm = h.has_quality ? formatted("  TM %4.2f", h.expected_tm) : "";
        text += formatted("  %zu. %-*s %5.1f%%  E %8.2e%s  %s\n", r + 1, w, h.tpl_name.c_str(),
                          100.0 * h.probability, h.evalue, tm.c_str(),
                          template_description(descriptions, h.tpl_name).c_str());
    }
    // Domain-level hits have their own `shown` limit, so up to twice that many hit lines can
    // appear.
    return text + domain_level_summary(ranked, params, descriptions, shown);
}
