/*
 * Aligns one query with each named template and writes every alignment to out. When a hits path is
 * given, it also collects one hit per aligned template and writes the ranked hit table.
 * template_paths grows in step with hits, so a hit's source index finds its template file again.
 */
#include "run/pairwise.h"

#include "common/diagnostics.h"
#include "io/namelist.h"
#include "io/proinp.h"
#include "run/detail/hit_output.h"
#include "run/score_lines.h"
#include "templates/load_templates.h"

namespace {

void write_pairwise_hits(const std::string& hits_path, const Proinp& query, std::vector<Hit> hits,
                         const std::vector<std::string>& template_paths, const RunContext& run) {
    // The null aligner loads the template afresh from its path on every call, so the reversed
    // query can be scored against it.
    const NullAligner align_null = [&](const Proinp& reversed, size_t source) {
        return alignment_score(reversed, load_proinp(template_paths[source], true, run.reading), run.model);
    };
    std::string error;
    const std::vector<Hit> ranked = write_hit_table_file(hits_path, query, std::move(hits), align_null, run, error);
    if (!error.empty()) fatal_error("cannot write %s: %s", hits_path.c_str(), error.c_str());
    show_hit_summary(query, ranked, run);
}

}  // namespace

bool align_pairwise(const std::vector<std::string>& templates, const std::string& query,
                    FILE* out, const std::string& hits_path, const RunContext& run) {
    const std::string query_path = find_protein_file(query);
    if (query_path.empty()) return false;
    const Proinp query_record = load_proinp(query_path, false, run.reading);
    Alignment aln;
    long missing = 0;
    std::vector<Hit> hits;
    std::vector<std::string> template_paths;
    for (const std::string& name : templates) {
        const std::string path = find_protein_file(name);
        if (path.empty()) {
            missing++;
            continue;
        }
        const Proinp tpl = load_proinp(path, true, run.reading);
        // A template with no residues is skipped but is not counted as missing.
        if (tpl.nres < 1) continue;
        align_and_write(query_record, tpl, run.model, run.verbosity.print_level, aln, out);
        if (hits_path.empty()) continue;
        hits.push_back(hit_of(aln, template_paths.size()));
        template_paths.push_back(path);
    }
    report_missing_templates(missing);
    // The run is done when at least one named template was found; for example, 3 names with 3
    // missing gives false and no hit table.
    const bool done = missing < static_cast<long>(templates.size());
    if (done && !hits_path.empty()) write_pairwise_hits(hits_path, query_record, std::move(hits), template_paths, run);
    return done;
}
