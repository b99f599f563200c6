#include "run/scan.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#ifdef _OPENMP
#include <omp.h>
#endif

#include "common/atomic_write.h"
#include "io/namelist.h"
#include "run/hit_output.h"
#include "run/ordered_output.h"
#include "run/pairwise.h"
#include "common/progress.h"
#include "io/proinp.h"
#include "common/diagnostics.h"
#include "common/text.h"
#include "run/score_lines.h"

// Library scan: one result file and one hit table per query, resumable.
//
// A query's lines are written to a temporary of this process ("<result file>.part.
// <host>.<pid>") and renamed to the result file only when complete, so a result file
// under its final name is always whole, also when two scans share the directory; a
// run killed mid-query leaves only a temporary, which never counts as done and is
// removed by a later run.

namespace {

// The classic shuffle with the C generator; unseeded here, so the order is the
// same on every run for the same list.
void shuffle_queries(std::vector<std::string>& queries) {
    for (size_t i = 1; i < queries.size(); i++) {
        size_t r = static_cast<size_t>(rand()) % (i + 1);
        std::swap(queries[i], queries[r]);
    }
}

// Why the result file of a query is not renamed into place: its hit table could not be
// written (thrown out of the result file's write, which then removes its temporary).
struct HitTableNotWritten {};

// The null scores the hit table of query will measure (the reversed query against the
// templates of its best hits), by library position: aligned beforehand, over threads when
// split, because the ranking asks for them one at a time.
std::map<size_t, double> measured_null_scores(const Proinp& query, std::vector<Hit> hits,
                                              const std::vector<Proinp>& library, const RunContext& run,
                                              [[maybe_unused]] bool split) {
    rank_hits(hits);
    const long measured = static_cast<long>(measured_null_count(hits.size(), run.hits.confidence));
    std::vector<double> scores(static_cast<size_t>(measured), 0.0);
    if (measured > 0) {
        const Proinp reversed = reversed_query(query);
        ParallelErrors errors;
#pragma omp parallel for schedule(dynamic, 1) if (split)
        for (long r = 0; r < measured; r++) errors.run([&] {
            const size_t source = hits[static_cast<size_t>(r)].source;
            scores[static_cast<size_t>(r)] = alignment_score(reversed, library[source], run.model);
        });
        errors.finish();
    }
    std::map<size_t, double> by_source;
    for (long r = 0; r < measured; r++) by_source[hits[static_cast<size_t>(r)].source] = scores[static_cast<size_t>(r)];
    return by_source;
}

// Writes the query's hit table, then its result file, each through a temporary of this
// process. The hit table is complete before the result file gets its final name, so a
// run killed in between leaves no result file and a later run redoes the query whole
// (overwriting the hit table). False if the query cannot be read or a file could not be
// written completely. split: the templates are aligned by all threads.
bool write_result_file(const std::string& query, const std::string& path, const std::string& hits_path,
                       const std::vector<Proinp>& library, const RunContext& run, bool split) {
    const std::string input = find_protein_file(query);
    if (input.empty()) return false;
    const Proinp query_record(input, false, run.reading);
    std::map<size_t, double> null_scores;
    const NullAligner align_null = [&](const Proinp&, size_t source) { return null_scores.at(source); };
    std::vector<Hit> ranked;
    std::string hits_error;
    std::string error;
    try {
        error = write_atomically(path, [&](FILE* out) {
            std::vector<Hit> hits = scan_query(query_record, library, run, out, split);
            null_scores = measured_null_scores(query_record, hits, library, run, split);
            ranked = write_hit_table_file(hits_path, query_record, std::move(hits), align_null, run, hits_error);
            if (!hits_error.empty()) throw HitTableNotWritten{};
        });
    } catch (const HitTableNotWritten&) {
        report("cannot write %s: %s\n", hits_path.c_str(), hits_error.c_str());
        report("fail to write file: %s\n", hits_path.c_str());
        return false;
    }
    if (error.empty()) {
        show_hit_summary(query_record, ranked, run);
        return true;
    }
    report("cannot write %s: %s\n", path.c_str(), error.c_str());
    report("fail to write file: %s\n", path.c_str());
    return false;
}

// Entries that map to a result file already claimed by an earlier entry of the
// reordered list are dropped, so no result file is written twice in one run.
std::vector<char> first_claims(const std::vector<std::string>& results) {
    std::vector<char> claimed(results.size(), 0);
    std::set<std::string> seen;
    for (size_t i = 0; i < results.size(); i++) claimed[i] = seen.insert(results[i]).second;
    return claimed;
}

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

std::vector<Proinp> load_template_library(const std::vector<std::string>& templates,
                                          const ProinpReading& reading, int& missing) {
    std::vector<Proinp> library;
    missing = 0;
    for (const std::string& name : templates) {
        const std::string path = find_protein_file(name);
        if (path.empty()) {
            missing++;
            continue;
        }
        library.emplace_back(path, true, reading);
    }
    long total_residues = 0;
    for (const Proinp& p : library) total_residues += p.nres;
    report("npdb: %d; nres: %ld\n", static_cast<int>(library.size()), total_residues);
    if (library.empty()) {
        report_missing_templates(missing);
        exit(1);
    }
    return library;
}

std::vector<Hit> scan_query(const Proinp& query_record, const std::vector<Proinp>& library, const RunContext& run,
                            FILE* out, [[maybe_unused]] bool split) {
    const long n = static_cast<long>(library.size());
    std::vector<Hit> hits(library.size());
    std::vector<char> aligned(library.size(), 0);
    OrderedOutput output(out, library.size());
    ParallelErrors errors;
#pragma omp parallel if (split)
    {
        Alignment aln;  // this thread's scratch
#pragma omp for schedule(dynamic, 1)
        for (long t = 0; t < n; t++) errors.run([&] {
            const size_t k = static_cast<size_t>(t);
            if (library[k].nres <= 0) return output.put(k, "");
            std::string text = text_of([&](FILE* to) {
                align_and_write(query_record, library[k], run.model, run.verbosity.print_level, aln, to);
            });
            hits[k] = hit_of(aln, k);
            aligned[k] = 1;
            output.put(k, std::move(text));
        });
    }
    errors.finish();
    std::vector<Hit> in_order;
    for (size_t k = 0; k < hits.size(); k++)
        if (aligned[k]) in_order.push_back(std::move(hits[k]));
    return in_order;
}

int align_scanlist(const std::vector<std::string>& templates,
                   const std::vector<std::string>& query_names, const std::string& outdir,
                   const RunContext& run) {
    std::vector<std::string> queries = query_names;
    shuffle_queries(queries);
    const long n = static_cast<long>(queries.size());
    if (n == 0) return 0;

    // Temporaries of scans killed while writing are of no use to anyone.
    remove_stale_temporaries(outdir);

    std::vector<std::string> results;
    for (const std::string& q : queries) results.push_back(result_file(outdir, q));
    const std::vector<char> claimed = first_claims(results);

    // Nothing to do when every result exists: not even the library is loaded.
    long first_missing = -1, skipped = 0;
    for (long i = 0; i < n; i++) {
        if (!claimed[i]) continue;
        if (file_exists(results[i])) skipped++;
        else if (first_missing < 0) first_missing = i;
    }
    if (skipped > 0)
        report("skipped %s whose result files exist in %s\n",
               plural(skipped, "query", "queries").c_str(), outdir.c_str());
    if (first_missing < 0) return 0;

    // Probe through the temporary name: the final name never holds an unfinished file,
    // not even for the instant of the probe.
    const std::string probe_path = temporary_name(results[first_missing]);
    FILE* probe = openfile(probe_path, "w");
    if (!probe) fatal_error("fail to write file: %s\n", results[first_missing].c_str());
    fclose(probe);
    remove(probe_path.c_str());

    int missing_templates = 0;
    const std::vector<Proinp> library = load_template_library(templates, run.reading, missing_templates);

    long todo = 0;
    for (long i = 0; i < n; i++) todo += claimed[i] && !file_exists(results[i]);
    std::vector<char> failed(queries.size(), 0);
    Progress progress("queries", run.verbosity.progress ? todo : 0);
    const bool split = split_over_templates(todo);
    ParallelErrors errors;
#pragma omp parallel for schedule(dynamic, 1) if (!split)
    for (long i = 0; i < n; i++) {
        errors.run([&] {
            if (!claimed[i] || file_exists(results[i])) return;
            if (!write_result_file(queries[i], results[i], hit_table_file(outdir, queries[i]), library, run, split))
                failed[i] = 1;
            progress.step();
        });
    }
    errors.finish();

    report_missing_templates(missing_templates);
    long nfailed = 0;
    for (char f : failed) nfailed += f;
    if (nfailed == 0) return 0;
    report("%ld of %s failed; rerun the same command to retry them\n", nfailed,
           plural(n, "query", "queries").c_str());
    return 1;
}
