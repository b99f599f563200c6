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
#include "run/ordered_output.h"
#include "run/score_lines.h"

namespace {

// The pair's line, its alignment block (print level 4 and up) and its "Ratio:" line.
std::string pair_block(const Alignment& aln, const AlignCounts& counts, int print_level) {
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

double percent(double part, double whole) { return whole == 0.0 ? 0.0 : 100.0 * part / whole; }

}  // namespace

double calratio0(const BenchmarkSet& set, const Weights& w, const EnergyTables& energies,
                 const Verbosity& verbosity) {
    const int print_level = verbosity.print_level;
    const long npair = static_cast<long>(set.pairs.size());
    std::vector<double> score(static_cast<size_t>(npair), 0.0);
    std::vector<AlignCounts> counts(static_cast<size_t>(npair));

    Progress progress("pairs", verbosity.progress ? npair : 0, print_level >= 2);
    // The blocks come out in pair order, whichever thread finishes a pair first.
    OrderedOutput blocks(stdout, print_level >= 2 ? set.pairs.size() : 0);
    ParallelErrors errors;
#pragma omp parallel for schedule(dynamic, 1)
    for (long i = 0; i < npair; i++) errors.run([&] {
        const BenchmarkPair& pair = set.pairs[static_cast<size_t>(i)];
        Alignment aln;
        align_global(pair.query, pair.tpl, w, energies, aln);
        score[static_cast<size_t>(i)] =
            compare_alignment(pair.ref, aln.qpos, aln.tpos, counts[static_cast<size_t>(i)]);
        if (print_level >= 2) blocks.put(static_cast<size_t>(i), pair_block(aln, counts[static_cast<size_t>(i)], print_level));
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
        print_weights(stdout, w, "\n");
        check_written(stdout, "standard output");
    }
    return total;
}

