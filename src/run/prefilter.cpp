/*
 * Decides which templates of a library a query is aligned with, using a cheap score that adds two
 * best ungapped diagonal segments: the query's PSSM against the template's residues, and the
 * template's PSSM against the query's residues. parse_prefilter turns the KORVANE_PREFILTER value
 * into settings, and prefilter_settings parses that value once per process. prefilter_kept turns
 * the settings into a template count. prefilter_choice scores every template in parallel, ranks
 * them and marks the kept ones with 1.
 */
#include "run/prefilter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "common/diagnostics.h"

namespace {

// The best ungapped local segment of a profile against residues: over every diagonal, the
// best sum of columns[residue[j]][i] along i - j = const, restarting at 0. columns has a row
// of length m per residue type (20 rows); unknown residues score 0.
int best_diagonal_segment(const std::vector<int16_t>* columns, int m, const ResidueRow& residues) {
    // An empty profile or residue list gives 0, the lowest score a scored template can get.
    if (m <= 0 || residues.empty()) return 0;
    const size_t width = static_cast<size_t>(m);
    // Both rows carry a leading slot that stays 0, so previous[i] is the same diagonal's cell for
    // query position i-1, and a diagonal starting at query 0 begins from 0.
    std::vector<int16_t> zeros(width, 0), previous(width + 1, 0), current(width + 1, 0);
    int16_t best = 0;
    for (const int16_t type : residues) {
        // Residue types outside 0..19 read a zero row, so a segment passes through them unchanged.
        const int16_t* score = type >= 0 && type < 20 ? columns[type].data() : zeros.data();
        // current[i + 1]: the segment ending at query i, template residue j.
        size_t i = 0;
#ifdef __SSE2__
        const __m128i zero = _mm_setzero_si128();
        __m128i best_lanes = _mm_setzero_si128();
        for (; i + 8 <= width; i += 8) {
            const __m128i diagonal = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&previous[i]));
            const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(score + i));
            // The saturating add caps a segment at 32767, as the scalar tail does, and taking the
            // max with zero restarts the segment.
            const __m128i h = _mm_max_epi16(_mm_adds_epi16(diagonal, s), zero);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(&current[i + 1]), h);
            best_lanes = _mm_max_epi16(best_lanes, h);
        }
        // The eight lane maxima are folded into best once per residue.
        int16_t lanes[8];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), best_lanes);
        for (const int16_t v : lanes) best = std::max(best, v);
#endif
        // Handles the last width % 8 columns, or every column without SSE2. The clamp matches
        // saturation: 32760 + 20 gives 32767.
        for (; i < width; i++) {
            const int sum = std::max(static_cast<int>(previous[i]) + score[i], 0);
            current[i + 1] = static_cast<int16_t>(std::min(sum, 32767));
            best = std::max(best, current[i + 1]);
        }
        // The row just filled becomes the diagonal predecessor for the next residue.
        std::swap(previous, current);
    }
    return best;
}

}  // namespace

bool parse_prefilter(const std::string& value, PrefilterSettings& settings, std::string& error) {
    // Every parse starts from the defaults, so "on" keeps count 50 and percent 3.
    settings = PrefilterSettings();
    if (value.empty() || value == "off") return true;
    settings.on = true;
    if (value == "on") return true;
    const bool percent = value.back() == '%';
    const std::string number = percent ? value.substr(0, value.size() - 1) : value;
    char* end = nullptr;
    const double v = strtod(number.c_str(), &end);
    // The whole text, minus any '%', must parse as a finite number: "5%" gives 5, while "5x" and
    // "%" fail.
    const bool whole = !number.empty() && *end == '\0' && std::isfinite(v);
    if (percent && whole && v > 0 && v <= 100) {
        settings.percent = v;
        return true;
    }
    // A count must be a whole number from 1 to 1e9. percent is zeroed so the share cannot raise
    // the count: "200" keeps exactly 200, and "2.5" is rejected.
    if (!percent && whole && v >= 1 && v <= 1e9 && v == std::floor(v)) {
        settings.count = static_cast<long>(v);
        settings.percent = 0;
        return true;
    }
    error = "KORVANE_PREFILTER=" + value + ": expected on, off, a count or a percentage such as 5%";
    return false;
}

const PrefilterSettings& prefilter_settings() {
    static const PrefilterSettings settings = [] {
        const char* value = getenv("KORVANE_PREFILTER");
        PrefilterSettings s;
        std::string error;
        if (!parse_prefilter(value ? value : "", s, error)) fatal_error("%s", error.c_str());
        return s;
    }();
    return settings;
}

size_t prefilter_kept(size_t library_size, const PrefilterSettings& settings) {
    // Example: 10000 templates at 3% gives 300, and the larger of 300 and 50 is 300. A library of
    // 40 is capped at 40.
    const double share = std::ceil(static_cast<double>(library_size) * settings.percent / 100.0);
    const size_t kept = std::max(static_cast<size_t>(settings.count), static_cast<size_t>(share));
    return std::min(kept, library_size);
}

int prefilter_score(const Proinp& query, const Proinp& tpl) {
    return best_diagonal_segment(query.pssm, query.nres, tpl.seq) + best_diagonal_segment(tpl.pssm, tpl.nres, query.seq);
}

std::vector<char> prefilter_choice(const Proinp& query, const TemplateLibrary& library,
                                   const PrefilterSettings& settings) {
    const size_t n = library.size();
    const size_t kept = prefilter_kept(n, settings);
    if (!settings.on || kept >= n) return {};
    // Templates without residues keep -1, so they rank below every scored template, whose scores
    // are at least 0.
    std::vector<int> scores(n, -1);
    const long count = static_cast<long>(n);
    ParallelErrors errors;
#pragma omp parallel
    {
        // library.get fills this buffer, so each thread needs its own.
        Proinp packed;  // this thread's copy of a packed template
#pragma omp for schedule(dynamic, 64)
        for (long k = 0; k < count; k++) errors.run([&] {
            const size_t t = static_cast<size_t>(k);
            if (library.nres(t) > 0) scores[t] = prefilter_score(query, library.get(t, packed));
        });
    }
    errors.finish();
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    // The stable sort in descending order keeps library order among equal scores.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return scores[a] > scores[b]; });
    std::vector<char> chosen(n, 0);
    for (size_t r = 0; r < kept; r++) chosen[order[r]] = 1;
    return chosen;
}
