/*
 * Aligns one query globally with each named template in turn, writing a score line per template to
 * out and, at print level 2 or more, the alignment too. The query record is read once and shared
 * by every pass.
 */
#include "pairwise.h"

#include "align_pair.h"
#include "namelist.h"
#include "proinp.h"
#include "util.h"

void write_score_line(FILE* out, const Alignment& aln) {
    fputs(aln.tpl->name.c_str(), out);
    print_summary(out, aln);
    fputc('\n', out);
}

void align_pairwise(const std::vector<std::string>& templates, const std::string& query,
                    FILE* out) {
    std::string query_path = resolve_input_name(query);
    // An unresolvable query is reported and nothing is written.
    if (query_path == "not found") {
        report("file not exists: %s\n", query.c_str());
        return;
    }
    const Proinp query_record(query_path, false);
    Alignment aln;
    for (const std::string& name : templates) {
        std::string path = resolve_input_name(name);
        if (path == "not found") {
            report("file not exists: %s\n", name.c_str());
            continue;
        }
        const Proinp tpl(path, true);
        // Empty templates are passed over without a score line.
        if (tpl.nres < 1) continue;
        aln.query = &query_record;
        aln.tpl = &tpl;
        align_global(aln);
        write_score_line(out, aln);
        if (print_level >= 2) print_alignment(aln, out);
        aln.tpl = nullptr;
    }
}
