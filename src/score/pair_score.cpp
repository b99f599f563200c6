/*
 * Ends the program on a torsion-angle difference the table cannot bin, printing both angles and
 * the folded difference in tens of degrees.
 */
#include "score/pair_score.h"

#include "common/diagnostics.h"

void angle_beyond_table(int angle, int i, int j, int predicted, int observed) {
    const double d = std::abs(predicted - observed) / 10.0;
    fatal_error("Error phipsi: %d %d %d %f %f %f\n", angle, i, j, static_cast<double>(predicted),
                static_cast<double>(observed), std::fmin(d, std::abs(36 - d)));
}
