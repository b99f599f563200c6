/*
 * Builds a query's pair-score rows once, then scores each template by its best ungapped diagonal
 * segment: SSE2 vectors where compiled in, a plain loop otherwise, both giving the same value. The
 * settings code parses a prefilter value, decides auto by library size and turns count and share
 * into a kept number. prefilter_choice joins both parts: it settles the settings, scores the
 * non-empty templates in parallel and marks the best kept ones.
 */
#include "prefilter/prefilter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "common/diagnostics.h"

namespace {

constexpr int16_t same_class_bonus = 2;  // a query position predicted in the template residue's observed class
constexpr int16_t score_ceiling = 32767;

// Out-of-range types fold into row 20 and unknown classes into column 3, so any residue lands in
// one of the 84 rows; e.g. type 5 with class 1 gives row 21.
int table_row(int16_t type, int16_t observed) {
    const int t = type >= 0 && type < 20 ? type : 20;
    const int c = observed >= 0 && observed < 3 ? observed : 3;
    return t * 4 + c;
}

}  // namespace

// Each entry is the query's PSSM value for the row's type (0 for the unknown type), plus 2 where
// the query's predicted class equals the row's observed class and minus 2 where it differs; e.g.
// PSSM 3 with prediction 1 gives 5 in class 1, 1 in class 2 and 3 in column 3.
PrefilterQuery prefilter_query(const Proinp& query) {
    PrefilterQuery q;
    q.length = query.nres;
    const size_t m = static_cast<size_t>(std::max(query.nres, 0));
    q.rows.assign(21 * 4 * m, 0);
    for (int type = 0; type < 21; type++)
        for (int observed = 0; observed < 4; observed++) {
            int16_t* row = &q.rows[static_cast<size_t>(table_row(static_cast<int16_t>(type), static_cast<int16_t>(observed))) * m];
            for (size_t i = 0; i < m; i++) {
                int v = type < 20 ? query.pssm[type][i] : 0;
                // Positions past the end of ss_pred count as unpredicted and get no bonus either
                // way.
                const int predicted = i < query.ss_pred.size() ? query.ss_pred[i] : -1;
                if (observed < 3 && predicted >= 0 && predicted < 3)
                    v += predicted == observed ? same_class_bonus : -same_class_bonus;
                row[i] = static_cast<int16_t>(std::clamp(v, -32768, 32767));
            }
        }
    return q;
}

const int16_t* PrefilterQuery::row(int16_t type, int16_t observed) const {
    return &rows[static_cast<size_t>(table_row(type, observed)) * static_cast<size_t>(length)];
}

namespace {

int16_t observed_class(const TemplateLibrary::Residues& tpl, size_t j) { return tpl.ss_obs ? tpl.ss_obs[j] : -1; }

}  // namespace

// Keeps two rows of the diagonal table: current[i + 1] extends previous[i], the segment ending one
// residue earlier on the same diagonal, and restarts at 0 when the sum turns negative. Slot 0 of
// both rows stays 0, so a diagonal starting at query position 0 begins fresh. E.g. pair scores 3,
// -5, 4 along one diagonal give 3, 0, 4, and the best is 4.
int prefilter_score_scalar(const PrefilterQuery& query, const TemplateLibrary::Residues& tpl) {
    const size_t m = static_cast<size_t>(std::max(query.length, 0));
    if (m == 0 || tpl.nres <= 0) return 0;
    std::vector<int16_t> previous(m + 1, 0), current(m + 1, 0);
    int best = 0;
    for (size_t j = 0; j < static_cast<size_t>(tpl.nres); j++) {
        const int16_t* score = query.row(tpl.seq[j], observed_class(tpl, j));
        for (size_t i = 0; i < m; i++) {
            const int sum = std::max(static_cast<int>(previous[i]) + score[i], 0);
            current[i + 1] = static_cast<int16_t>(std::min(sum, static_cast<int>(score_ceiling)));
            best = std::max(best, static_cast<int>(current[i + 1]));
        }
        std::swap(previous, current);
    }
    return best;
}

// Handles eight query positions per step. A saturating add followed by a max with zero equals the
// scalar clamp, since previous holds no negative value. Positions left after the last full group
// of eight use the scalar formula, and their best is merged with the lane maxima after the last
// row.
int prefilter_score(const PrefilterQuery& query, const TemplateLibrary::Residues& tpl) {
#ifndef __SSE2__
    return prefilter_score_scalar(query, tpl);
#else
    const size_t m = static_cast<size_t>(std::max(query.length, 0));
    if (m == 0 || tpl.nres <= 0) return 0;
    // current[i + 1]: the best segment ending at query i and this template residue, along
    // its diagonal; 16-bit sums saturate at the ceiling, as the scalar ones are clamped.
    std::vector<int16_t> previous(m + 1, 0), current(m + 1, 0);
    const __m128i zero = _mm_setzero_si128();
    __m128i best_lanes = zero;
    int16_t best = 0;
    for (size_t j = 0; j < static_cast<size_t>(tpl.nres); j++) {
        const int16_t* score = query.row(tpl.seq[j], observed_class(tpl, j));
        size_t i = 0;
        for (; i + 8 <= m; i += 8) {
            const __m128i diagonal = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&previous[i]));
            const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(score + i));
            const __m128i h = _mm_max_epi16(_mm_adds_epi16(diagonal, s), zero);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(&current[i + 1]), h);
            best_lanes = _mm_max_epi16(best_lanes, h);
        }
        for (; i < m; i++) {
            const int sum = std::max(static_cast<int>(previous[i]) + score[i], 0);
            current[i + 1] = static_cast<int16_t>(std::min(sum, static_cast<int>(score_ceiling)));
            best = std::max(best, current[i + 1]);
        }
        std::swap(previous, current);
    }
    int16_t lanes[8];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), best_lanes);
    for (const int16_t v : lanes) best = std::max(best, v);
    return best;
#endif
}

namespace {

bool all_digits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// A whole count without sign or leading zero, of at most ten digits.
bool count_text(const std::string& text) { return all_digits(text) && text[0] != '0' && text.size() <= 10; }

// Digits with an optional fraction ("5", "0.5", ".5"), no sign, exponent or blank.
bool decimal_text(const std::string& text) {
    // Only the first point splits the text, so '1.2.3' fails in the fraction; '5.' fails because
    // the fraction needs digits, while '.5' passes with an empty whole part.
    const size_t point = text.find('.');
    if (point == std::string::npos) return all_digits(text);
    const std::string whole = text.substr(0, point), fraction = text.substr(point + 1);
    return (whole.empty() || all_digits(whole)) && all_digits(fraction);
}

}  // namespace

// settings starts from the defaults, so nothing from an earlier call survives. A count sets
// percent to 0 so the count alone decides; a percentage keeps the default count as a floor, e.g.
// '1%' of 5,000 templates keeps 200, not 50. A malformed value resets settings before the error is
// written.
bool parse_prefilter(const std::string& value, PrefilterSettings& settings, std::string& error,
                     const std::string& source) {
    settings = PrefilterSettings();
    if (value.empty() || value == "off") return true;
    if (value == "auto") {
        settings.automatic = true;
        return true;
    }
    settings.on = true;
    if (value == "on") return true;
    const bool percent = value.back() == '%';
    const std::string number = percent ? value.substr(0, value.size() - 1) : value;
    if (percent && decimal_text(number)) {
        const double v = strtod(number.c_str(), nullptr);
        if (v > 0 && v <= 100) {
            settings.percent = v;
            return true;
        }
    }
    // count_text allows at most ten digits, which strtod reads exactly; the 1e9 bound then rejects
    // ten-digit counts above one billion.
    if (!percent && count_text(number)) {
        const double v = strtod(number.c_str(), nullptr);
        if (v <= 1e9) {
            settings.count = static_cast<long>(v);
            settings.percent = 0;
            return true;
        }
    }
    settings = PrefilterSettings();
    error = source + "=" + value + ": expected auto, on, off, a count or a percentage such as 5%";
    return false;
}

PrefilterSettings prefilter_in_use(const PrefilterSettings& settings, size_t library_size) {
    PrefilterSettings used = settings;
    if (settings.automatic) used.on = library_size > prefilter_auto_templates;
    used.automatic = false;
    return used;
}

namespace {

// The larger of the count and the share of the library, which may exceed the library.
size_t wanted(size_t library_size, const PrefilterSettings& settings) {
    // E.g. 10,000 templates at 3% give a share of 300, above the default count of 200, so 300 are
    // wanted; 1,000 templates give 30, so 200.
    const double share = std::ceil(static_cast<double>(library_size) * settings.percent / 100.0);
    return std::max(static_cast<size_t>(settings.count), static_cast<size_t>(share));
}

}  // namespace

size_t prefilter_kept(size_t library_size, const PrefilterSettings& settings) {
    return std::min(wanted(library_size, settings), library_size);
}

void report_prefilter(size_t library_size, const PrefilterSettings& asked) {
    const PrefilterSettings settings = prefilter_in_use(asked, library_size);
    if (!settings.on) return;
    const size_t kept = prefilter_kept(library_size, settings);
    if (kept >= library_size)
        report("prefilter: all %zu templates are aligned (the prefilter keeps %zu)\n", library_size,
               wanted(library_size, settings));
    else
        report("prefilter: each query is aligned with the best %zu of the %zu templates by a quick score\n", kept,
               library_size);
}

int prefilter_score(const Proinp& query, const Proinp& tpl) {
    return prefilter_score(prefilter_query(query), TemplateLibrary::residues_of(tpl));
}

std::vector<char> prefilter_choice(const Proinp& query, const TemplateLibrary& library,
                                   const PrefilterSettings& asked) {
    const size_t n = library.size();
    const PrefilterSettings settings = prefilter_in_use(asked, n);
    const size_t kept = prefilter_kept(n, settings);
    if (!settings.on || kept >= n) return {};
    const PrefilterQuery table = prefilter_query(query);
    // Templates without residues keep -1, below any computed score (which is at least 0), so they
    // sort last.
    std::vector<int> scores(n, -1);
    const long count = static_cast<long>(n);
    // An exception may not leave an OpenMP region, so each iteration runs through errors, and
    // errors.finish handles what was caught once the loop is over.
    ParallelErrors errors;
#pragma omp parallel
    {
        std::vector<int16_t> buffer;  // this thread's rows of a packed template
#pragma omp for schedule(dynamic, 64)
        // Dynamic chunks of 64 spread templates of uneven length over the threads; each iteration
        // writes only its own scores slot.
        for (long k = 0; k < count; k++) errors.run([&] {
            const size_t t = static_cast<size_t>(k);
            if (library.nres(t) > 0) scores[t] = prefilter_score(table, library.residues(t, buffer));
        });
    }
    errors.finish();
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    // Sorting stably by descending score keeps library order among equal scores, so ties go to the
    // earlier template.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return scores[a] > scores[b]; });
    std::vector<char> chosen(n, 0);
    for (size_t r = 0; r < kept; r++) chosen[order[r]] = 1;
    return chosen;
}
