#include "run/pairwise.h"

#include "common/diagnostics.h"
#include "io/namelist.h"
#include "io/proinp.h"
#include "run/score_lines.h"

void report_missing_templates(long missing) {
    if (missing == 1) report("1 template not found\n");
    else if (missing > 1) report("%ld templates not found\n", missing);
}

bool align_pairwise(const std::vector<std::string>& templates, const std::string& query,
                    FILE* out, const RunContext& run) {
    const std::string query_path = find_protein_file(query);
    if (query_path.empty()) return false;
    const Proinp query_record(query_path, false, run.reading);
    Alignment aln;
    long missing = 0;
    for (const std::string& name : templates) {
        const std::string path = find_protein_file(name);
        if (path.empty()) {
            missing++;
            continue;
        }
        const Proinp tpl(path, true, run.reading);
        if (tpl.nres < 1) continue;
        align_and_write(query_record, tpl, run.model, run.verbosity.print_level, aln, out);
    }
    report_missing_templates(missing);
    return missing < static_cast<long>(templates.size());
}
