// Pair-list evaluation: every benchmark pair aligned under one weight vector and
// compared with its reference alignment.
#include "eval/evaluate.h"

#include <cstdio>
#include <string>
#include <vector>

#include "align/alignment.h"
#include "common/diagnostics.h"
#include "common/progress.h"
#include "eval/accuracy.h"
#include "output/ordered_output.h"
#include "run/score_lines.h"

namespace {

// The pair's line, its alignment block (print level 4 and up) and its "Ratio:" line.
std::string pair_block(const Alignment& aln, const AlignCounts& counts, int print_level) {
    // The block is built as a string, not written to standard output directly, so that pairs
    // finished on different threads can be put out in pair order later.
    return text_of([&](FILE* out) {
        const char* qname = aln.query->name.c_str();
        const char* tname = aln.tpl->name.c_str();
        fprintf(out, "%s %s ", qname, tname);
        print_summary(out, aln);
        fputc('\n', out);
        if (print_level >= 4) print_alignment(aln, out);
        fprintf(out, "Ratio: %s %s %d %d\n", qname, tname, counts.nexact, counts.nshift4);
    });
}

// A zero whole gives 0.0 rather than a division by zero, as when no pair has reference pairs.
double percent(double part, double whole) { return whole == 0.0 ? 0.0 : 100.0 * part / whole; }

}  // namespace

PairOutcome evaluate_pair(const BenchmarkPair& pair, const Weights& w, const EnergyTables& energies,
                          int print_level) {
    PairOutcome outcome;
    Alignment aln;
    align_global(pair.query, pair.tpl, w, energies, aln);
    outcome.score = compare_alignment(pair.ref, aln.qpos, aln.tpos, outcome.counts);
    // Formatting is skipped below level 2, where the block is never printed.
    if (print_level >= 2) outcome.block = pair_block(aln, outcome.counts, print_level);
    return outcome;
}

void evaluate_pairs(const BenchmarkSet& set, const std::vector<size_t>& which, const Weights& w,
                    const EnergyTables& energies, int print_level, const PairSink& sink) {
    // The loop index is a signed long. With dynamic scheduling in chunks of one, each free thread
    // takes the next single pair.
    const long n = static_cast<long>(which.size());
    ParallelErrors errors;
#pragma omp parallel for schedule(dynamic, 1)
    for (long k = 0; k < n; k++) errors.run([&] {
        const size_t i = which[static_cast<size_t>(k)];
        sink(i, evaluate_pair(set.pairs[i], w, energies, print_level));
    });
    errors.finish();
}

PairAligner local_pair_aligner(const BenchmarkSet& set, const EnergyTables& energies) {
    std::vector<size_t> all(set.pairs.size());
    for (size_t i = 0; i < all.size(); i++) all[i] = i;
    // all is copied into the returned aligner, but set and energies are captured by reference and
    // must outlive it.
    return [&set, &energies, all](const Weights& w, int print_level, const PairSink& sink) {
        evaluate_pairs(set, all, w, energies, print_level, sink);
    };
}

double calratio0(const BenchmarkSet& set, const Weights& w, const EnergyTables& energies,
                 const Verbosity& verbosity) {
    return calratio0(set, w, local_pair_aligner(set, energies), verbosity);
}

double calratio0(const BenchmarkSet& set, const Weights& w, const PairAligner& aligner, const Verbosity& verbosity) {
    const int print_level = verbosity.print_level;
    const long npair = static_cast<long>(set.pairs.size());
    std::vector<double> score(static_cast<size_t>(npair), 0.0);
    std::vector<AlignCounts> counts(static_cast<size_t>(npair));

    // A total of 0 hides the meter when progress is off. Printing blocks to a standard output that
    // is a terminal hides it as well.
    Progress progress("pairs", verbosity.progress ? npair : 0, print_level >= 2);
    // The blocks come out in pair order, whoever finishes a pair first.
    OrderedOutput blocks(stdout, print_level >= 2 ? set.pairs.size() : 0);
    // The sink may run on several threads at once. Each call writes only slot i of score and
    // counts, and progress.step may be called from several threads.
    aligner(w, print_level, [&](size_t i, PairOutcome outcome) {
        score[i] = outcome.score;
        counts[i] = outcome.counts;
        if (print_level >= 2) blocks.put(i, std::move(outcome.block));
        progress.step();
    });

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
        // The second figure pools all reference pairs, the third averages per-pair ratios: pairs
        // with 9 of 10 and 0 of 2 exact give 75.0 pooled but 45.0 averaged.
        printf("%.1f %.1f %.1f %.1f ", total, percent(nexact, nref),
               percent(nexact_ratio, npair), percent(nshift4, nref));
        print_weights(stdout, w, "\n");
        check_written(stdout, "standard output");
    }
    // Only the summed score is returned; the percentages are printed, not kept.
    return total;
}

