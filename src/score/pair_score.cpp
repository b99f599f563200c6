#include "score/pair_score.h"

#include <cmath>
#include <cstdlib>

#include "common/diagnostics.h"

int angle_bin(int pred, int obs) {
    if (obs >= 360) return undefined_angle;
    double d = std::fabs(static_cast<double>(pred - obs)) / 10.0;
    double t = std::fabs(36.0 - d) < d ? std::fabs(36.0 - d) : d;
    int b = static_cast<int>(t);
    if (b > 18) return beyond_bins;
    return b > 17 ? 17 : b;  // exactly 180 degrees
}

int asa_bin(int pred, int obs) {
    int b = static_cast<int>(std::fabs(static_cast<double>(pred - obs)) / 5.0);
    return b >= 19 ? 19 : b;
}

namespace {

// Energy of a predicted against an observed torsion angle (0 phi, 1 psi).
double angle_term(int angle, const Proinp& query, int i, const Proinp& tpl, int j,
                  const EnergyTables& e) {
    const int predicted = query.feat_pred[angle][i];
    const int observed = tpl.feat_obs[angle][j];
    const int b = angle_bin(predicted, observed);
    if (b == undefined_angle) return 0.0;
    if (b == beyond_bins) {
        const double d = std::abs(predicted - observed) / 10.0;
        fatal_error("Error phipsi: %d %d %d %f %f %f\n", angle, i, j, static_cast<double>(predicted),
                    static_cast<double>(observed), std::fmin(d, std::abs(36 - d)));
    }
    return e.phipsi[angle][query.conf_pred[angle + 1][i]][b];
}

}  // namespace

double score_pair(const Proinp& query, int i, const Proinp& tpl, int j, const Weights& w,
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
