// Weight training: restarts of the minimiser on the negated total score of the
// benchmark set, each starting inside a box around the previous restart's result.
#include "train/training.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <utility>

#include "common/progress.h"
#include "eval/evaluate.h"
#include "train/minimiser.h"

namespace {

const int training_restarts = 400;

}  // namespace

TrainingObjective::TrainingObjective(const BenchmarkSet& set, const EnergyTables& energies)
    : TrainingObjective(set, local_pair_aligner(set, energies)) {}

TrainingObjective::TrainingObjective(const BenchmarkSet& set, PairAligner aligner)
    : set_(set), aligner_(std::move(aligner)) {}

double TrainingObjective::operator()(const double* x) {
    // Counted over the whole training, across restarts: only every tenth evaluation
    // writes its summary line, and no evaluation writes per-pair blocks.
    Verbosity verbosity;
    verbosity.print_level = evaluations_ % 10 == 0 ? 1 : 0;
    verbosity.progress = false;
    if (evaluations_ % 10 == 0) evaluations_ = 0;
    evaluations_++;
    return -calratio0(set_, weights_from_array(x), aligner_, verbosity);
}

void train_weights(const BenchmarkSet& set, const EnergyTables& energies, Random& random, bool show_progress) {
    train_weights(set, local_pair_aligner(set, energies), random, show_progress);
}

void train_weights(const BenchmarkSet& set, const PairAligner& aligner, Random& random, bool show_progress) {
    double lo[weight_count], hi[weight_count], x[weight_count];
    for (int j = 0; j < weight_count; j++) {
        lo[j] = 0.0;
        hi[j] = 1.0;
        x[j] = 0.0;
    }
    TrainingObjective objective(set, aligner);
    Verbosity summary;
    summary.progress = false;
    Progress progress("restarts", show_progress ? training_restarts : 0, true);
    for (int restart = 0; restart < training_restarts; restart++) {
        for (int j = 0; j < weight_count; j++) x[j] = lo[j] + random.uniform() * (hi[j] - lo[j]);
        double minimum;
        powell_min(weight_count, x, 1.0, &minimum, std::ref(objective), random);

        // The evaluation's summary line completes the "Min: " line.
        fputs("Min: ", stdout);
        calratio0(set, weights_from_array(x), aligner, summary);

        // The next start is drawn within half the result's magnitude of it.
        for (int j = 0; j < weight_count; j++) {
            lo[j] = x[j] - std::fabs(x[j]) / 2;
            hi[j] = x[j] + std::fabs(x[j]) / 2;
        }
        progress.step();
    }
}
