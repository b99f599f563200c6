// The steps of a library scan that every way of sharing it out takes: the plan, the
// files of one query, their storing, the dispenser of queries and the closing report.
#include "run/scan_steps.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <utility>
#ifdef _OPENMP
#include <omp.h>
#endif

#include "common/atomic_write.h"
#include "common/diagnostics.h"
#include "common/text.h"
#include "io/namelist.h"
#include "output/ordered_output.h"
#include "prefilter/prefilter.h"
#include "rank/hit_table.h"
#include "run/detail/alignment_file.h"
#include "run/detail/hit_output.h"
#include "run/scan.h"
#include "score/pair_score.h"
#include "templates/load_templates.h"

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

// Why the result file of a query is not renamed into place: its hit table or alignments
// file could not be written (thrown out of the result file's write, which then removes its
// temporary).
struct CompanionNotWritten {
    std::string path, error;
};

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
    const std::vector<char> chosen = prefilter_choice(query_record, library, run.prefilter);
    std::vector<Hit> hits;
    std::string result =
        text_of([&](FILE* out) { hits = scan_query(query_record, library, run, out, split, chosen); });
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
    // E-values count every template the query could have met, also those the prefilter
    // passed over.
    const std::vector<Hit> ranked =
        ranked_with_confidence(std::move(hits), query_record, align_null, run.hits.confidence, library.alignable());
    files.hit_table = text_of([&](FILE* out) { write_hit_table(out, ranked, query_record.nres, run.hits.descriptions, run.hits.confidence); });
    if (run.alignments > 0)
        files.alignments = alignment_file_text(query_record, ranked, run.alignments, library, run.model);
    if (run.hits.summary)
        files.summary = hit_summary(query_record.name, ranked, run.hits.confidence, run.hits.descriptions);
    return files;
}

bool store_query(const ScanPlan& plan, size_t i, const QueryFiles& files, ClaimBook& claims) {
    if (!files.messages.empty()) report("%s", files.messages.c_str());
    bool stored = false;
    if (files.found) {
        // The hit table and the alignments file are complete before the result file, which
        // marks the query done, gets its name.
        const auto write_companion = [](const std::string& path, const std::string& text) {
            const std::string error = text_file(path, text);
            if (!error.empty()) throw CompanionNotWritten{path, error};
        };
        std::string error;
        try {
            error = write_atomically(
                plan.results[i], [&](FILE* out) { fwrite(files.result.data(), 1, files.result.size(), out); },
                [&] {
                    write_companion(plan.hit_tables[i], files.hit_table);
                    if (!files.alignments.empty()) write_companion(plan.alignment_files[i], files.alignments);
                });
            if (!error.empty()) report_write_failure(plan.results[i], error);
            stored = error.empty();
        } catch (const CompanionNotWritten& e) {
            report_write_failure(e.path, e.error);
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
        plan.alignment_files.push_back(alignment_file(outdir, q));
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
