/*
 * Builds the text of the alignments file. Each of the first count ranked hits is aligned globally
 * again with its template from the library. It becomes one tab-separated line with its 1-based
 * local-path ranges and the two rows of the whole alignment.
 */
#include "run/detail/alignment_file.h"

#include "run/score_lines.h"

namespace {

// "first-last", 1-based, or "-" for none, as the hit table writes a range.
std::string range_text(int first, int last) {
    // A negative first marks a hit without a local path; otherwise first 0, last 9 gives "1-10".
    if (first < 0) return "-";
    return std::to_string(first + 1) + "-" + std::to_string(last + 1);
}

}  // namespace

std::string alignment_file_text(const Proinp& query, const std::vector<Hit>& ranked, size_t count,
                                const TemplateLibrary& library, const ScoringModel& model) {
    std::string text = "rank\ttemplate\tqrange\ttrange\tquery_row\ttemplate_row\n";
    Alignment aln;
    Proinp scratch;
    for (size_t r = 0; r < count && r < ranked.size(); r++) {
        const Hit& h = ranked[r];
        align_global(query, library.get(h.source, scratch), model.weights, *model.energies, aln);
        const AlignmentRows rows = alignment_rows(aln);
        text += std::to_string(r + 1) + "\t" + h.tpl_name + "\t" + range_text(h.path.qfirst, h.path.qlast) + "\t" +
                range_text(h.path.tfirst, h.path.tlast) + "\t" + rows.query + "\t" + rows.tpl + "\n";
    }
    return text;
}
