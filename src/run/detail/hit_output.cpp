/*
 * Turns a query's raw hits into its hit table. ranked_with_confidence orders them and sets their
 * confidence, the table is written through write_atomically, and the same ranked hits feed the
 * terminal summary.
 */
#include "run/detail/hit_output.h"

#include "common/atomic_write.h"
#include "common/diagnostics.h"
#include "rank/hit_table.h"

double alignment_score(const Proinp& query, const Proinp& tpl, const ScoringModel& model) {
    Alignment aln;
    align_global(query, tpl, model.weights, *model.energies, aln);
    return aln.score;
}

std::vector<Hit> write_hit_table_file(const std::string& path, const Proinp& query, std::vector<Hit> hits,
                                      const NullAligner& align_null, const RunContext& run, std::string& error) {
    std::vector<Hit> ranked = ranked_with_confidence(std::move(hits), query, align_null, run.hits.confidence);
    // The ranked hits are returned even when the write failed, so the caller decides from error
    // whether to stop.
    error = write_atomically(path, [&](FILE* out) { write_hit_table(out, ranked, query.nres, run.hits.descriptions, run.hits.confidence); });
    return ranked;
}

void show_hit_summary(const Proinp& query, const std::vector<Hit>& ranked, const RunContext& run) {
    if (!run.hits.summary) return;
    report("%s", hit_summary(query.name, ranked, run.hits.confidence, run.hits.descriptions).c_str());
}
