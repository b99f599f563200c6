#include "train/train.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "align/align_pair.h"
#include "common/atomic_write.h"
#include "eval/benchmark.h"
#include "train/minimiser.h"
#include "io/namelist.h"
#include "run/pairwise.h"
#include "common/progress.h"
#include "io/proinp.h"
#include "common/util.h"

// ---------------------------------------------------------------------------
// Library scan: one result file per query, resumable.
//
// A query's lines are written to a temporary of this process ("<result file>.part.
// <host>.<pid>") and renamed to the result file only when complete, so a result file
// under its final name is always whole, also when two scans share the directory; a
// run killed mid-query leaves only a temporary, which never counts as done and is
// removed by a later run.
// ---------------------------------------------------------------------------

namespace {

bool has_inp_suffix(const std::string& name) {
    return name.size() > 4 && name.compare(name.size() - 4, 4, ".inp") == 0;
}

// The classic shuffle with the C generator; unseeded here, so the order is the
// same on every run for the same list.
void shuffle_queries(std::vector<std::string>& queries) {
    for (size_t i = 1; i < queries.size(); i++) {
        size_t r = static_cast<size_t>(rand()) % (i + 1);
        std::swap(queries[i], queries[r]);
    }
}

// Writes the query's result through a temporary of this process; false if the query
// cannot be read or the file could not be written completely (nothing is left under
// the final name then, so a later run does the query).
bool write_result_file(const std::string& query, const std::string& path) {
    if (resolve_input_name(query) == "not found") {
        report("file not exists: %s\n", query.c_str());
        return false;
    }
    std::string error = write_atomically(path, [&](FILE* out) { scan_query(query, out); });
    if (error.empty()) return true;
    report("cannot write %s: %s\n", path.c_str(), error.c_str());
    report("fail to write file: %s\n", path.c_str());
    return false;
}

std::string plural(long n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Entries that map to a result file already claimed by an earlier entry of the
// reordered list are dropped, so no result file is written twice in one run.
std::vector<char> first_claims(const std::vector<std::string>& results) {
    std::vector<char> claimed(results.size(), 0);
    std::set<std::string> seen;
    for (size_t i = 0; i < results.size(); i++) claimed[i] = seen.insert(results[i]).second;
    return claimed;
}

}  // namespace

std::string result_file(const std::string& outdir, const std::string& query) {
    std::string base = base_name(query);
    if (has_inp_suffix(base)) base.resize(base.size() - 4);
    return outdir + base + ".out";
}

int load_template_library(const std::vector<std::string>& templates) {
    int missing = 0;
    for (const std::string& name : templates) {
        std::string path = resolve_input_name(name);
        if (path == "not found") {
            report("file not exists: %s\n", name.c_str());
            missing++;
            continue;
        }
        proinp_list.emplace_back(path, true);
    }
    long total_residues = 0;
    for (const Proinp& p : proinp_list) total_residues += p.nres;
    report("npdb: %d; nres: %ld\n", static_cast<int>(proinp_list.size()), total_residues);
    if (proinp_list.empty()) {
        report_missing_templates(missing);
        exit(1);
    }
    return missing;
}

void scan_query(const std::string& query, FILE* out) {
    std::string path = resolve_input_name(query);
    if (path == "not found") {
        report("file not exists: %s\n", query.c_str());
        return;
    }
    const Proinp query_record(path, false);
    Alignment aln;
    aln.query = &query_record;
    for (const Proinp& tpl : proinp_list) {
        if (tpl.nres <= 0) continue;
        aln.tpl = &tpl;
        align_global(aln);
        write_score_line(out, aln);
        if (print_level >= 2) print_alignment(aln, out);
    }
}

int align_scanlist(const std::vector<std::string>& templates,
                   const std::vector<std::string>& query_names, const std::string& outdir) {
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

    const int missing_templates = load_template_library(templates);

    long todo = 0;
    for (long i = 0; i < n; i++) todo += claimed[i] && !file_exists(results[i]);
    std::vector<char> failed(queries.size(), 0);
    Progress progress("queries", todo);
    ParallelErrors errors;
#pragma omp parallel for schedule(dynamic, 1)
    for (long i = 0; i < n; i++) {
        errors.run([&] {
            if (!claimed[i] || file_exists(results[i])) return;
            if (!write_result_file(queries[i], results[i])) failed[i] = 1;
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

// ---------------------------------------------------------------------------
// Pair-list evaluation: every benchmark pair aligned under one weight vector and
// compared with its reference alignment.
// ---------------------------------------------------------------------------

namespace {

// The pair's line, its alignment block (print level 4 and up) and its "Ratio:" line,
// formatted in memory so that one write puts the block out whole: blocks of pairs
// finished by concurrent threads never interleave.
void write_pair_block(const Alignment& aln, const AlignCounts& counts) {
    char* text = nullptr;
    size_t size = 0;
    FILE* mem = open_memstream(&text, &size);
    if (!mem) fatal_error("out of memory");
    const char* qname = aln.query->name.c_str();
    const char* tname = aln.tpl->name.c_str();
    fprintf(mem, "%s %s ", qname, tname);
    print_summary(mem, aln);
    fputc('\n', mem);
    if (print_level >= 4) print_alignment(aln, mem);
    fprintf(mem, "Ratio: %s %s %d %d\n", qname, tname, counts.nexact, counts.nshift4);
    fclose(mem);
    fwrite(text, 1, size, stdout);
    free(text);
}

double percent(double part, double whole) { return whole == 0.0 ? 0.0 : 100.0 * part / whole; }

}  // namespace

double calratio0(const double* w) {
    for (int i = 0; i < nweights; i++) weights[i] = w[i];
    const long npair = static_cast<long>(refalign_list.size());
    std::vector<double> score(static_cast<size_t>(npair), 0.0);
    std::vector<AlignCounts> counts(static_cast<size_t>(npair));

    Progress progress("pairs", npair, print_level >= 2);
    ParallelErrors errors;
#pragma omp parallel for schedule(dynamic, 1)
    for (long i = 0; i < npair; i++) errors.run([&] {
        Alignment aln;
        aln.query = &proinp_list[static_cast<size_t>(2 * i)];
        aln.tpl = &proinp_list[static_cast<size_t>(2 * i + 1)];
        align_global(aln);
        const Refalign& ref = refalign_list[static_cast<size_t>(i)];
        score[static_cast<size_t>(i)] =
            compare_alignment(ref, aln.qpos, aln.tpos, counts[static_cast<size_t>(i)]);
        if (print_level >= 2) write_pair_block(aln, counts[static_cast<size_t>(i)]);
        progress.step();
    });
    errors.finish();

    // Sums in pair order after the loop: the result does not depend on the schedule.
    double total = 0.0, nexact_ratio = 0.0;
    long nref = 0, nexact = 0, nshift4 = 0;
    for (long i = 0; i < npair; i++) {
        const AlignCounts& c = counts[static_cast<size_t>(i)];
        total += score[static_cast<size_t>(i)];
        nref += c.nref;
        nexact += c.nexact;
        nshift4 += c.nshift4;
        // A pair without reference pairs counts as reproducing none of them.
        nexact_ratio += c.nref == 0 ? 0.0 : static_cast<double>(c.nexact) / c.nref;
    }
    if (print_level != 0) {
        printf("%.1f %.1f %.1f %.1f ", total, percent(nexact, nref),
               percent(nexact_ratio, npair), percent(nshift4, nref));
        print_weights(nweights, weights, "\n");
        check_written(stdout, "standard output");
    }
    return total;
}

// ---------------------------------------------------------------------------
// Weight training: restarts of the minimiser on the negated total score, each
// starting inside a box around the previous restart's result.
// ---------------------------------------------------------------------------

namespace {

const int training_restarts = 400;

}  // namespace

double train_objective(const double* x) {
    // Counted over the whole run, across restarts: only every tenth evaluation writes
    // its summary line, and no evaluation writes per-pair blocks.
    static int evaluations = 0;
    if (evaluations % 10 == 0) {
        print_level = 1;
        evaluations = 0;
    } else {
        print_level = 0;
    }
    evaluations++;
    return -calratio0(x);
}

void train_weights() {
    double lo[max_weights], hi[max_weights], x[max_weights];
    for (int j = 0; j < max_weights; j++) {
        lo[j] = 0.0;
        hi[j] = 1.0;
        x[j] = 0.0;
    }
    Progress progress("restarts", training_restarts, true);
    for (int restart = 0; restart < training_restarts; restart++) {
        for (int j = 0; j < nweights; j++) x[j] = lo[j] + drand48() * (hi[j] - lo[j]);
        double minimum;
        powell_min(nweights, x, 1.0, &minimum, train_objective);

        // The evaluation's summary line completes the "Min: " line.
        fputs("Min: ", stdout);
        print_level = 1;
        calratio0(x);

        // The next start is drawn within half the result's magnitude of it.
        for (int j = 0; j < nweights; j++) {
            lo[j] = x[j] - std::fabs(x[j]) / 2;
            hi[j] = x[j] + std::fabs(x[j]) / 2;
        }
        progress.step();
    }
}
