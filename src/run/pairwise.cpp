#include "run/pairwise.h"

#include "align/align_pair.h"
#include "io/namelist.h"
#include "io/proinp.h"
#include "common/util.h"

void write_score_line(FILE* out, const Alignment& aln) {
    fputs(aln.tpl->name.c_str(), out);
    print_summary(out, aln);
    fputc('\n', out);
}

void report_missing_templates(long missing) {
    if (missing == 1) report("1 template not found\n");
    else if (missing > 1) report("%ld templates not found\n", missing);
}

bool align_pairwise(const std::vector<std::string>& templates, const std::string& query,
                    FILE* out) {
    std::string query_path = resolve_input_name(query);
    if (query_path == "not found") {
        report("file not exists: %s\n", query.c_str());
        return false;
    }
    const Proinp query_record(query_path, false);
    Alignment aln;
    long missing = 0;
    for (const std::string& name : templates) {
        std::string path = resolve_input_name(name);
        if (path == "not found") {
            report("file not exists: %s\n", name.c_str());
            missing++;
            continue;
        }
        const Proinp tpl(path, true);
        if (tpl.nres < 1) continue;
        aln.query = &query_record;
        aln.tpl = &tpl;
        align_global(aln);
        write_score_line(out, aln);
        if (print_level >= 2) print_alignment(aln, out);
        aln.tpl = nullptr;
    }
    report_missing_templates(missing);
    return missing < static_cast<long>(templates.size());
}
