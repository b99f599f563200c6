// The six scoring weights: gap costs, the offset of every pair energy and the weights of
// the three structural terms.
#pragma once

#include <cstdio>

constexpr int weight_count = 6;

struct Weights {
    double gap_open_factor = 14.7692;  // opening a gap costs gap_open_factor * gap_extend
    double gap_extend = 0.690558;
    double offset = -1.52489;          // added to every pair energy
    double ss = 1.04064;               // secondary structure
    double phipsi = 0.230063;          // torsion angles phi and psi
    double asa = 3.20777;              // solvent accessibility
};

// The weights in file order (the order of weight-set files, summary lines and the
// minimiser's vector), and back.
void weights_to_array(const Weights& w, double* values);
Weights weights_from_array(const double* values);

// Writes each weight as " %g", then tail, to out.
void print_weights(FILE* out, const Weights& w, const char* tail);
