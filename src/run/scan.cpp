#include "run/scan.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <thread>
#include <utility>
#ifdef _OPENMP
#include <omp.h>
#endif

#include "common/diagnostics.h"
#include "common/progress.h"
#include "io/proinp.h"
#include "output/ordered_output.h"
#include "prefilter/prefilter.h"
#include "run/scan_steps.h"
#include "run/score_lines.h"

// Library scan: one result file and one hit table per query, resumable.
//
// A query's lines are written to a temporary of this process ("<result file>.part.
// <host>.<pid>") and renamed to the result file only when complete, so a result file
// under its final name is always whole, also when two scans share the directory; a
// run killed mid-query leaves only a temporary, which never counts as done and is
// removed by a later run. A query is claimed before it is aligned (output/claims.h), so
// runs sharing the directory do each query once.

namespace {

// Whether the threads share the templates of one query at a time rather than taking whole
// queries each. Whole queries leave threads idle at the end of the run (about half a query
// each), shared templates cost a little per query (its reading, ranking and files, done by
// one thread, and a wait for the last template): so share when the queries are few. On the
// bundled library with 2 threads sharing was 7% faster for 8 queries and even for 24 and 48.
bool split_over_templates(long queries_to_do) {
#ifdef _OPENMP
    const long threads = omp_get_max_threads();
#else
    const long threads = 1;
#endif
    return threads > 1 && queries_to_do < 16 * threads;
}

}  // namespace

std::string result_file(const std::string& outdir, const std::string& query) {
    return outdir + protein_name(query) + ".out";
}

std::string hit_table_file(const std::string& outdir, const std::string& query) {
    return outdir + protein_name(query) + ".hits";
}

std::string alignment_file(const std::string& outdir, const std::string& query) {
    return outdir + protein_name(query) + ".aln";
}

std::vector<Hit> scan_query(const Proinp& query_record, const TemplateLibrary& library, const RunContext& run,
                            FILE* out, bool split, const std::vector<char>& chosen) {
    return scan_templates(query_record, library, 0, library.size(), run, out, split, chosen);
}

std::vector<Hit> scan_templates(const Proinp& query_record, const TemplateLibrary& library, size_t first,
                                size_t last, const RunContext& run, FILE* out, [[maybe_unused]] bool split,
                                const std::vector<char>& chosen) {
    const long n = static_cast<long>(last - first);
    std::vector<Hit> hits(last - first);
    std::vector<char> aligned(last - first, 0);
    OrderedOutput output(out, last - first);
    ParallelErrors errors;
#pragma omp parallel if (split)
    {
        Alignment aln;  // this thread's scratch
        Proinp packed;  // and its copy of a packed template
#pragma omp for schedule(dynamic, 1)
        for (long t = 0; t < n; t++) errors.run([&] {
            const size_t at = static_cast<size_t>(t), k = first + at;
            if (library.nres(k) <= 0 || (!chosen.empty() && !chosen[k])) return output.put(at, "");
            std::string text = text_of([&](FILE* to) {
                align_and_write(query_record, library.get(k, packed), run.model, run.verbosity.print_level, aln, to);
            });
            hits[at] = hit_of(aln, k);
            aligned[at] = 1;
            output.put(at, std::move(text));
        });
    }
    errors.finish();
    std::vector<Hit> in_order;
    for (size_t at = 0; at < hits.size(); at++)
        if (aligned[at]) in_order.push_back(std::move(hits[at]));
    return in_order;
}

int align_scanlist(const std::vector<std::string>& templates,
                   const std::vector<std::string>& query_names, const std::string& outdir,
                   const RunContext& run, Random& random) {
    const ScanPlan plan = plan_scan(query_names, outdir, random);
    // Nothing to do when every result exists: not even the library is loaded.
    if (plan.todo.empty()) return 0;

    int missing_templates = 0;
    const TemplateLibrary library = load_templates(templates, run.template_pack, run.reading, missing_templates);
    report_prefilter(library.size(), run.prefilter);

    const long todo = static_cast<long>(plan.todo.size());
    Progress progress("queries", run.verbosity.progress ? todo : 0);
    const bool split = split_over_templates(todo);
    ClaimBook claims;
    QueryDispenser dispenser(plan, claims);
    ParallelErrors errors;
    // Each thread takes the next query, one at a time, until none is left.
#pragma omp parallel if (!split)
    errors.run([&] {
        size_t i = 0;
        for (QueryDispenser::Next next; (next = dispenser.next(i)) != QueryDispenser::Next::finished && !errors.stopped();) {
            if (next == QueryDispenser::Next::wait) {
                std::this_thread::sleep_for(std::chrono::milliseconds(QueryDispenser::wait_milliseconds));
                continue;
            }
            dispenser.stored(store_query(plan, i, make_query_files(plan.queries[i], library, run, split), claims));
            progress.step();
        }
    });
    errors.finish();
    return finish_scan(plan, dispenser.tally(), missing_templates);
}
