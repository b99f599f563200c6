// Powell's direction-set minimisation with golden/parabolic bracketing and Brent
// line searches. Works on any objective of n doubles; knows nothing of weights.
// Each minimisation keeps its own state; the objective is any callable, with state of its
// own if it likes.
#pragma once

#include <functional>

#include "common/random.h"

using Objective = std::function<double(const double*)>;
using LineFunction = std::function<double(double)>;

struct Bracket {
    double a, b, c;
    double fa, fb, fc;
};

struct LineMinimum {
    double fmin;
    double xmin;
};

// Minimises f from p (n doubles, updated in place throughout the search) with initial
// directions scale times the unit vectors. Stores the value at the final point in *fret
// and returns the completed outer iterations (0..200). Each sweep visits the directions
// in an order shuffled with random's rand() stream (n - 2 draws a sweep); the newest
// direction always comes last.
int powell_min(int n, double* p, double scale, double* fret, const Objective& f, Random& random);

// The line the searches work on: the live point p and direction xit (n doubles each,
// owned by the caller), so the searches always see their current values.
struct Line {
    int n;
    double* p;
    double* xit;
    Objective f;
};

// Minimises the objective along p + t*xit. When the step t*xit reaches 1e-9 in some
// coordinate, xit becomes that step and p moves by it; otherwise both stay. Returns the
// value found at the line minimum.
double line_min(const Line& line);

// Brackets a minimum of line_value starting from the abscissae a and b: the returned b
// lies between a and c, and fb is no higher than fa and fc.
Bracket bracket_min(const Line& line, double a, double b);

// Brent's method on g inside the bracket (a, b, c). Stops at the relative tolerance tol,
// when the function values stall for two iterations, or after 100 iterations with
// "Too many iterations in brent" on standard error.
LineMinimum brent(double a, double b, double c, const LineFunction& g, double tol);

// The objective at p + t*xit.
double line_value(const Line& line, double t);
