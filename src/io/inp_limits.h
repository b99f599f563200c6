// The range of the numbers in a .inp number row. The protein reader stores them as 16-bit
// signed integers and refuses anything beyond; the preparation tools check what they
// write against the same limits, so korvane reads every file they make.
#pragma once

#include <cstdint>

constexpr long inp_number_min = INT16_MIN;
constexpr long inp_number_max = INT16_MAX;

inline bool inp_number_fits(long v) { return v >= inp_number_min && v <= inp_number_max; }

// Rows written with the sign inverted (profile scores in the v2.0 layout): the value and its
// negation must both fit, so the reader gets the value back exactly.
constexpr long inp_negated_min = -inp_number_max;
constexpr long inp_negated_max = inp_number_max;

inline bool inp_negated_number_fits(long v) { return v >= inp_negated_min && v <= inp_negated_max; }
