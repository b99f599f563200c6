#include "run/scan.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <thread>
#include <utility>
#ifdef _OPENMP
#include <omp.h>
#endif

#include "common/atomic_write.h"
#include "io/namelist.h"
#include "rank/hit_table.h"
#include "run/hit_output.h"
#include "run/ordered_output.h"
#include "run/pairwise.h"
#include "common/progress.h"
#include "io/proinp.h"
#include "common/diagnostics.h"
#include "common/text.h"
#include "run/score_lines.h"
#include "score/pair_score.h"

// Library scan: one result file and one hit table per query, resumable.
//
// A query's lines are written to a temporary of this process ("<result file>.part.
// <host>.<pid>") and renamed to the result file only when complete, so a result file
// under its final name is always whole, also when two scans share the directory; a
// run killed mid-query leaves only a temporary, which never counts as done and is
// removed by a later run. A query is claimed before it is aligned (run/claims.h), so
// runs sharing the directory do each query once.

namespace {

// The classic shuffle with the C generator's rand() stream; main starts it unseeded (seed
// 1) for a scan, so the order is the same on every run for the same list.
void shuffle_queries(std::vector<std::string>& queries, Random& random) {
    for (size_t i = 1; i < queries.size(); i++) {
        size_t r = static_cast<size_t>(random.next_int()) % (i + 1);
        std::swap(queries[i], queries[r]);
    }
}

// The null scores the hit table of query will measure (the reversed query against the
// templates of its best hits), by library position: aligned beforehand, over threads when
// split, because the ranking asks for them one at a time.
std::map<size_t, double> measured_null_scores(const Proinp& query, std::vector<Hit> hits,
                                              const TemplateLibrary& library, const RunContext& run,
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
            Proinp scratch;
            scores[static_cast<size_t>(r)] = alignment_score(reversed, library.get(source, scratch), run.model);
        });
        errors.finish();
    }
    std::map<size_t, double> by_source;
    for (long r = 0; r < measured; r++) by_source[hits[static_cast<size_t>(r)].source] = scores[static_cast<size_t>(r)];
    return by_source;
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

// Why the result file of a query is not renamed into place: its hit table could not be
// written (thrown out of the result file's write, which then removes its temporary).
struct HitTableNotWritten {};

// Claims query i of the plan: held also when its result file has appeared meanwhile.
ClaimBook::Attempt claim_query(const ScanPlan& plan, size_t i, ClaimBook& claims) {
    if (file_exists(plan.results[i])) return ClaimBook::Attempt{};
    const ClaimBook::Attempt attempt = claims.try_claim(plan.results[i]);
    // Done by another run between our look and our claim.
    if (attempt.outcome != ClaimBook::Outcome::ours || !file_exists(plan.results[i])) return attempt;
    claims.release(plan.results[i]);
    return ClaimBook::Attempt{};
}

// "q1 (claimed by host1 process 1234)" for the first few of the queries waited for.
std::string waited_queries(const ScanPlan& plan, const std::vector<size_t>& waiting,
                           const std::map<size_t, std::string>& holders) {
    const size_t shown = 3;
    std::string text;
    for (size_t k = 0; k < waiting.size() && k < shown; k++) {
        const size_t i = waiting[k];
        const auto holder = holders.find(i);
        text += (k ? ", " : "") + protein_name(plan.queries[i]) +
                (holder == holders.end() || holder->second.empty() ? "" : " (claimed by " + holder->second + ")");
    }
    if (waiting.size() > shown) text += " and " + std::to_string(waiting.size() - shown) + " more";
    return text;
}

// Stops with a message when a predicted torsion angle of the query has no bin against some
// template angle from -180 to 180: every library would end the scan at this query.
void check_predicted_angles(const Proinp& query, const std::string& path) {
    const char* const names[2] = {"phi", "psi"};
    for (int angle = 0; angle < 2; angle++)
        for (int i = 0; i < query.nres; i++) {
            const int value = query.feat_pred[angle][static_cast<size_t>(i)];
            if (std::abs(value) <= max_binned_prediction) continue;
            fatal_error("bad predicted %s %d of residue %d in %s (expected %d to %d)\nError input: %s\n",
                        names[angle], value, i + 1, path.c_str(), -max_binned_prediction, max_binned_prediction,
                        path.c_str());
        }
}

void report_write_failure(const std::string& path, const std::string& error) {
    report("cannot write %s: %s\n", path.c_str(), error.c_str());
    report("fail to write file: %s\n", path.c_str());
}

std::string text_file(const std::string& path, const std::string& text) {
    return write_atomically(path, [&](FILE* out) { fwrite(text.data(), 1, text.size(), out); });
}

}  // namespace

std::string result_file(const std::string& outdir, const std::string& query) {
    return outdir + protein_name(query) + ".out";
}

std::string hit_table_file(const std::string& outdir, const std::string& query) {
    return outdir + protein_name(query) + ".hits";
}

std::vector<Proinp> load_template_library(const std::vector<std::string>& templates,
                                          const ProinpReading& reading, int& missing, bool quiet) {
    // Read over threads; each template's messages, and the error that stops the run, come
    // out afterwards in list order, as from a reading one by one.
    struct Loaded {
        bool found = false, failed = false;
        Proinp protein;
        std::string messages, error;
    };
    std::vector<Loaded> loaded(templates.size());
    const long n = static_cast<long>(templates.size());
#pragma omp parallel for schedule(dynamic, 4)
    for (long k = 0; k < n; k++) {
        Loaded& l = loaded[static_cast<size_t>(k)];
        CapturedReports messages;
        try {
            CatchFatalErrors catching;
            const std::string path = find_protein_file(templates[static_cast<size_t>(k)]);
            if (!path.empty()) {
                if (read_proinp(l.protein, path, true, reading) < 0) stop_unreadable_protein(path);
                l.found = true;
            }
        } catch (const FatalError& e) {
            l.failed = true;
            l.error = e.message;
        }
        l.messages = messages.text();
    }
    std::vector<Proinp> library;
    missing = 0;
    for (Loaded& l : loaded) {
        if (!l.messages.empty()) report("%s", l.messages.c_str());
        if (l.failed) fatal_exit(l.error);
        if (l.found) library.push_back(std::move(l.protein));
        else missing++;
    }
    long total_residues = 0;
    for (const Proinp& p : library) total_residues += p.nres;
    if (!quiet) report("npdb: %d; nres: %ld\n", static_cast<int>(library.size()), total_residues);
    if (library.empty()) {
        report_missing_templates(missing);
        exit(1);
    }
    return library;
}

std::vector<Hit> scan_query(const Proinp& query_record, const TemplateLibrary& library, const RunContext& run,
                            FILE* out, bool split) {
    return scan_templates(query_record, library, 0, library.size(), run, out, split);
}

std::vector<Hit> scan_templates(const Proinp& query_record, const TemplateLibrary& library, size_t first,
                                size_t last, const RunContext& run, FILE* out, [[maybe_unused]] bool split) {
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
            if (library.nres(k) <= 0) return output.put(at, "");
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

bool read_scan_query(const std::string& name, const ProinpReading& reading, Proinp& query, std::string& messages) {
    CapturedReports captured;
    const std::string path = find_protein_file(name);
    bool usable = !path.empty();
    if (usable) {
        int outcome = -1;
        try {
            CatchFatalErrors catching;
            outcome = read_proinp(query, path, false, reading);
        } catch (const FatalError& e) {
            report("%s", e.message.c_str());  // some format checks name no file ("unknown SS")
        }
        try {
            CatchFatalErrors catching;
            if (outcome < 0) stop_unreadable_protein(path);
            check_predicted_angles(query, path);
        } catch (const FatalError& e) {
            report("%s", e.message.c_str());
            usable = false;
        }
    }
    messages = captured.text();
    return usable;
}

QueryFiles make_query_files(const std::string& query, const TemplateLibrary& library, const RunContext& run,
                            bool split) {
    Proinp query_record;
    std::string messages;
    if (!read_scan_query(query, run.reading, query_record, messages)) {
        QueryFiles failed;
        failed.messages = std::move(messages);
        return failed;
    }
    std::vector<Hit> hits;
    std::string result = text_of([&](FILE* out) { hits = scan_query(query_record, library, run, out, split); });
    QueryFiles files = finish_query_files(query_record, std::move(result), std::move(hits), library, run, split);
    files.messages = std::move(messages);
    return files;
}

QueryFiles finish_query_files(const Proinp& query_record, std::string result, std::vector<Hit> hits,
                              const TemplateLibrary& library, const RunContext& run, bool split) {
    QueryFiles files;
    files.found = true;
    files.result = std::move(result);
    std::map<size_t, double> null_scores = measured_null_scores(query_record, hits, library, run, split);
    const NullAligner align_null = [&](const Proinp&, size_t source) { return null_scores.at(source); };
    const std::vector<Hit> ranked = ranked_with_confidence(std::move(hits), query_record, align_null, run.hits.confidence);
    files.hit_table = text_of([&](FILE* out) { write_hit_table(out, ranked, query_record.nres, run.hits.descriptions); });
    if (run.hits.summary)
        files.summary = hit_summary(query_record.name, ranked, run.hits.confidence, run.hits.descriptions);
    return files;
}

bool store_query(const ScanPlan& plan, size_t i, const QueryFiles& files, ClaimBook& claims) {
    if (!files.messages.empty()) report("%s", files.messages.c_str());
    bool stored = false;
    if (files.found) {
        // The hit table is complete before the result file, which marks the query done,
        // gets its name.
        std::string hits_error;
        std::string error;
        try {
            error = write_atomically(
                plan.results[i], [&](FILE* out) { fwrite(files.result.data(), 1, files.result.size(), out); },
                [&] {
                    hits_error = text_file(plan.hit_tables[i], files.hit_table);
                    if (!hits_error.empty()) throw HitTableNotWritten{};
                });
            if (!error.empty()) report_write_failure(plan.results[i], error);
            stored = error.empty();
        } catch (const HitTableNotWritten&) {
            report_write_failure(plan.hit_tables[i], hits_error);
        }
    }
    claims.release(plan.results[i]);
    if (stored && !files.summary.empty()) report("%s", files.summary.c_str());
    return stored;
}

ScanPlan plan_scan(const std::vector<std::string>& queries, const std::string& outdir, Random& random) {
    ScanPlan plan;
    plan.outdir = outdir;
    plan.queries = queries;
    shuffle_queries(plan.queries, random);
    const size_t n = plan.queries.size();
    if (n == 0) return plan;

    // What scans killed while writing left behind is of no use to anyone.
    remove_stale_temporaries(outdir);
    remove_stale_claims(outdir);

    for (const std::string& q : plan.queries) {
        plan.results.push_back(result_file(outdir, q));
        plan.hit_tables.push_back(hit_table_file(outdir, q));
    }
    const std::vector<char> claimed = first_claims(plan.results);
    long skipped = 0;
    for (size_t i = 0; i < n; i++) {
        if (!claimed[i]) continue;
        if (file_exists(plan.results[i])) skipped++;
        else plan.todo.push_back(i);
    }
    if (skipped > 0)
        report("skipped %s whose result files exist in %s\n",
               plural(skipped, "query", "queries").c_str(), outdir.c_str());
    if (plan.todo.empty()) return plan;

    // Probe through the temporary name: the final name never holds an unfinished file,
    // not even for the instant of the probe.
    const std::string& first = plan.results[plan.todo.front()];
    const std::string probe_path = temporary_name(first);
    FILE* probe = openfile(probe_path, "w");
    if (!probe) fatal_error("fail to write file: %s\n", first.c_str());
    fclose(probe);
    remove(probe_path.c_str());
    return plan;
}

QueryDispenser::QueryDispenser(const ScanPlan& plan, ClaimBook& claims) : plan_(plan), claims_(claims) {}

QueryDispenser::Next QueryDispenser::next(size_t& i) {
    std::lock_guard<std::mutex> lock(mutex_);
    while (next_ < plan_.todo.size()) {
        i = plan_.todo[next_++];
        if (offer(i)) return Next::query;
    }
    if (waiting_.empty()) return Next::finished;
    announce_wait();
    const auto now = std::chrono::steady_clock::now();
    if (now - last_look_ < std::chrono::milliseconds(wait_milliseconds)) return Next::wait;
    last_look_ = now;
    if (take_waiting(i)) return Next::query;
    return waiting_.empty() ? Next::finished : Next::wait;
}

// Tries to claim query i: true when it is ours; otherwise it is counted as done elsewhere,
// given up (its claim cannot be read), or waited for.
bool QueryDispenser::offer(size_t i) {
    const ClaimBook::Attempt attempt = claim_query(plan_, i, claims_);
    if (attempt.outcome == ClaimBook::Outcome::ours) return true;
    if (attempt.outcome == ClaimBook::Outcome::unreadable) {
        report("cannot read claim %s: %s; its query is left undone (remove the claim if no run is working on it)\n",
               claim_file(plan_.results[i]).c_str(), attempt.reason.c_str());
        tally_.failed++;
    } else if (file_exists(plan_.results[i])) {
        tally_.elsewhere++;
    } else {
        waiting_.push_back(i);
        holders_[i] = attempt.holder;
    }
    return false;
}

// Says once what the run waits for, and how long at most.
void QueryDispenser::announce_wait() {
    if (announced_) return;
    announced_ = true;
    const long n = static_cast<long>(waiting_.size());
    report("waiting for %s that %s in %s: %s; a claim is taken over once its holder has ended or has not "
           "touched it for %d minutes\n",
           plural(n, "query", "queries").c_str(), n == 1 ? "another run holds" : "other runs hold",
           plan_.outdir.c_str(), waited_queries(plan_, waiting_, holders_).c_str(), claim_stale_seconds / 60);
}

// Looks again at the queries other runs held: drops those now done or given up, claims
// the first whose claim was given up or abandoned.
bool QueryDispenser::take_waiting(size_t& i) {
    std::vector<size_t> waited = std::exchange(waiting_, {});
    for (size_t k = 0; k < waited.size(); k++) {
        if (!offer(waited[k])) continue;
        i = waited[k];
        waiting_.insert(waiting_.end(), waited.begin() + static_cast<long>(k) + 1, waited.end());
        return true;
    }
    return false;
}

void QueryDispenser::stored(bool ok) {
    std::lock_guard<std::mutex> lock(mutex_);
    tally_.failed += !ok;
}

ScanTally QueryDispenser::tally() {
    std::lock_guard<std::mutex> lock(mutex_);
    return tally_;
}

int finish_scan(const ScanPlan& plan, const ScanTally& tally, int missing_templates) {
    // Claims that runs killed after their last result left behind, and temporaries of
    // writers that were still ending when this run began (the ranks of a killed job).
    remove_stale_claims(plan.outdir);
    remove_stale_temporaries(plan.outdir);
    report_missing_templates(missing_templates);
    if (tally.elsewhere > 0)
        report("%s done by another run working in %s\n",
               plural(tally.elsewhere, "query was", "queries were").c_str(), plan.outdir.c_str());
    if (tally.failed == 0) return 0;
    report("%ld of %s failed; rerun the same command to retry them\n", tally.failed,
           plural(static_cast<long>(plan.queries.size()), "query", "queries").c_str());
    return 1;
}

bool several_threads() {
#ifdef _OPENMP
    return omp_get_max_threads() > 1;
#else
    return false;
#endif
}

int align_scanlist(const std::vector<std::string>& templates,
                   const std::vector<std::string>& query_names, const std::string& outdir,
                   const RunContext& run, Random& random) {
    const ScanPlan plan = plan_scan(query_names, outdir, random);
    // Nothing to do when every result exists: not even the library is loaded.
    if (plan.todo.empty()) return 0;

    int missing_templates = 0;
    const TemplateLibrary library = load_templates(templates, run.reading, missing_templates);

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
