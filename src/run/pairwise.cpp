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
    std::string query_path = resolve_input_name(query);
    if (query_path == "not found") {
        report("file not exists: %s\n", query.c_str());
        return false;
    }
    const Proinp query_record(query_path, false, run.reading);
    Alignment aln;
    long missing = 0;
    for (const std::string& name : templates) {
        std::string path = resolve_input_name(name);
        if (path == "not found") {
            report("file not exists: %s\n", name.c_str());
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
