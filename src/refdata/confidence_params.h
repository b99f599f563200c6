// The calibration of the confidence of a hit (data/confidence.params, fitted by
// tools/fit-confidence): how many top hits get a measured null alignment, the floor under
// the null score and the logistic model from Z-score to probability.
#pragma once

#include <string>

struct ConfidenceParams {
    int top_n = 10;           // hits whose null score is measured, best first
    double z_floor = 25.0;    // floor of the null score under the square root of the Z-score
    double b0 = 0.0;          // probability = 1 / (1 + exp(-(b0 + b_z * Z)))
    double b_z = 0.0;
    double confident = 0.9;   // a hit is confident from this probability (0..1) on
};

// Reads a parameter file: '#' lines are comments, empty lines are skipped, every other
// line is "name value"; each of format (must be 1), top_n, z_floor, b0, b_z and
// confident occurs exactly once. Anything else stops the program with a message naming
// the file (and the line).
ConfidenceParams read_confidence_params(const std::string& path);
