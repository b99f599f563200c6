// Powell's direction-set minimisation with golden/parabolic bracketing and Brent
// line searches. Works on any objective of n doubles; knows nothing of weights.
#pragma once

#include <functional>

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

// Minimises f from p (updated in place); returns the completed outer iterations (0..200).
int powell_min(int n, double* p, double scale, double* fret, const Objective& f);

double line_min(double* p, double* xit);
Bracket bracket_min(double a, double b);
LineMinimum brent(double a, double b, double c, const LineFunction& g, double tol);
double line_value(double t);
