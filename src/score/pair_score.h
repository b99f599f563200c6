// The energy of one query residue set against one template residue (lower is better),
// and the binning of predicted against observed features that both the scorer and the
// statistics of the prediction library use.
#pragma once

#include "io/proinp.h"
#include "refdata/reference_data.h"
#include "score/weights.h"

constexpr int undefined_angle = -1;  // the observed angle is undefined (360 or more)
constexpr int beyond_bins = -2;      // a difference the table has no bin for

// Bin of the difference of a predicted and an observed torsion angle: the absolute
// difference folded round the circle (once) into 0..180 degrees, in steps of 10, 180
// itself in bin 17; undefined_angle or beyond_bins otherwise.
int angle_bin(int pred, int obs);

// Bin of an accessibility difference: steps of 5, everything from 95 up in bin 19.
int asa_bin(int pred, int obs);

// Energy of query residue i opposite template residue j.
double score_pair(const Proinp& query, int i, const Proinp& tpl, int j, const Weights& w,
                  const EnergyTables& e);
