// The energy of one query residue set against one template residue (lower is better),
// and the binning of predicted against observed features that both the scorer and the
// statistics of the prediction library use. Defined here, inline, because the pair-cost
// fill calls it for every cell.
#pragma once

#include <cmath>
#include <cstdlib>

#include "common/protein.h"
#include "refdata/reference_data.h"
#include "score/weights.h"

constexpr int undefined_angle = -1;  // the observed angle is undefined (360 or more)
constexpr int beyond_bins = -2;      // a difference the table has no bin for

// Bin of the difference of a predicted and an observed torsion angle: the absolute
// difference folded round the circle (once) into 0..180 degrees, in steps of 10, 180
// itself in bin 17; undefined_angle or beyond_bins otherwise.
inline int angle_bin(int pred, int obs) {
    if (obs >= 360) return undefined_angle;
    double d = std::fabs(static_cast<double>(pred - obs)) / 10.0;
    double t = std::fabs(36.0 - d) < d ? std::fabs(36.0 - d) : d;
    int b = static_cast<int>(t);
    if (b > 18) return beyond_bins;
    return b > 17 ? 17 : b;  // exactly 180 degrees
}

// The largest predicted torsion angle, in absolute value, that has a bin against every
// observed angle from -180 to 180 (a difference of 550 degrees or more has none).
constexpr int max_binned_prediction = 369;

// Bin of an accessibility difference: steps of 5, everything from 95 up in bin 19.
inline int asa_bin(int pred, int obs) {
    int b = static_cast<int>(std::fabs(static_cast<double>(pred - obs)) / 5.0);
    return b >= 19 ? 19 : b;
}

// Ends the program: a torsion-angle difference beyond the table.
[[noreturn]] void angle_beyond_table(int angle, int i, int j, int predicted, int observed);

// Energy of a predicted against an observed torsion angle (0 phi, 1 psi).
inline double angle_term(int angle, const Proinp& query, int i, const Proinp& tpl, int j,
                         const EnergyTables& e) {
    const int predicted = query.feat_pred[angle][i];
    const int observed = tpl.feat_obs[angle][j];
    const int b = angle_bin(predicted, observed);
    if (b == undefined_angle) return 0.0;
    if (b == beyond_bins) angle_beyond_table(angle, i, j, predicted, observed);
    return e.phipsi[angle][query.conf_pred[angle + 1][i]][b];
}

// Energy of query residue i opposite template residue j.
inline double score_pair(const Proinp& query, int i, const Proinp& tpl, int j, const Weights& w,
                         const EnergyTables& e) {
    // Profile term: each product in int, subtracted as a double, in residue-type order.
    double p = 0.0;
    for (int k = 0; k < 20; k++) {
        p -= static_cast<double>(query.prof[k][i] * tpl.pssm[k][j]);
        p -= static_cast<double>(query.pssm[k][i] * tpl.prof[k][j]);
    }
    p /= 200.0;

    const int observed_ss = tpl.ss_obs[j];
    if (observed_ss < 0) return p + w.offset;  // no observed structure: library terms off

    const double s = w.ss * e.ss[query.conf_pred[0][i]][query.ss_pred[i]][observed_ss];
    const double f = angle_term(0, query, i, tpl, j, e);
    const double y = angle_term(1, query, i, tpl, j, e);

    double a = 0.0;  // an unknown residue type has no accessibility row
    const int type = query.seq[i];
    if (type >= 0) a = e.asa[type][asa_bin(query.feat_pred[2][i], tpl.feat_obs[2][j])];

    return w.asa * a + (w.phipsi * (y + f) + (s + p)) + w.offset;
}
