// Powell's direction-set method. Differences from the textbook version, all deliberate:
// the directions of a sweep are visited in a shuffled order (the newest one last), the
// convergence test is purely relative, line steps below 1e-9 are not taken, and brent
// also stops when its function values stall and only warns when it runs out of steps.
#include "train/minimiser.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

namespace {

// Once 200 sweeps have passed without meeting the convergence test, powell_min stops and returns
// with p at the last point reached.
const int max_outer_iterations = 200;
const double convergence_tolerance = 1e-4;
const double line_tolerance = 1e-4;
// line_min leaves p and xit as they are when a step's largest coordinate change is below this.
const double smallest_step = 1e-9;
const double golden_growth = 1.618034;
// A parabolic guess may reach at most 100 times (c - b) beyond b.
const double parabola_growth_limit = 100.0;
const double parabola_denominator_floor = 1e-8;
// Brent's golden step covers this fraction of the larger part of the bracket.
const double golden_section = 0.381966;
const double brent_absolute_tolerance = 1e-9;
const double stall_threshold = 1e-9;
const int max_brent_iterations = 100;

double sqr(double v) { return v * v; }

// Identity order with entries 1 .. n-2 shuffled by rand() draws; entry n-1 never moves.
void shuffle_order(int n, std::vector<int>& order, Random& random) {
    // Each r lies in 0..k, so entry k swaps only with itself or an earlier entry. Because k stops
    // at n - 2, entry n - 1 never moves, and for n <= 2 no draws are made.
    for (int k = 0; k < n; ++k) order[k] = k;
    for (int k = 1; k <= n - 2; ++k) {
        int r = random.next_int() % (k + 1);
        std::swap(order[k], order[r]);
    }
}

}  // namespace

double line_value(const Line& s, double t) {
    assert(s.p != nullptr && s.xit != nullptr);
    std::vector<double> q(s.n);
    // For example, p = {1, 2}, xit = {0.5, 0} and t = 2 give q = {2, 2}.
    for (int j = 0; j < s.n; ++j) q[j] = s.p[j] + t * s.xit[j];
    return s.f(q.data());
}

Bracket bracket_min(const Line& line, double a, double b) {
    double fa = line_value(line, a);
    double fb = line_value(line, b);
    // After the swap the function descends from a to b (fb <= fa), so the search extends past b.
    if (fb > fa) {
        std::swap(a, b);
        std::swap(fa, fb);
    }
    // The first guess lies beyond b by the golden ratio: a = 0 and b = 1 give c = 2.618.
    double c = b + golden_growth * (b - a);
    double fc = line_value(line, c);
    // The loop runs while the values keep falling toward c. Each pass tries the vertex of the
    // parabola through a, b and c.
    while (fb > fc) {
        double r = (b - a) * (fb - fc);
        double q = (b - c) * (fb - fa);
        // Parabolic extrapolation; the denominator keeps its sign but never nears zero.
        double sign = (q - r >= 0) ? 1.0 : -1.0;
        double u = b - ((b - c) * q - (b - a) * r) /
                           (2.0 * sign * std::max(std::fabs(q - r), parabola_denominator_floor));
        double ulim = b + parabola_growth_limit * (c - b);
        double fu;
        // u lies strictly between b and c, so either it closes a bracket or the code falls back to
        // a golden step past c.
        if ((b - u) * (u - c) > 0) {
            fu = line_value(line, u);
            if (fu < fc) {
                a = b;
                b = u;
                fa = fb;
                fb = fu;
                break;
            } else if (fu > fb) {
                c = u;
                fc = fu;
                break;
            }
            u = c + golden_growth * (c - b);
            fu = line_value(line, u);
        } else if ((c - u) * (u - ulim) > 0) {
            fu = line_value(line, u);
            if (fu < fc) {
                b = c;
                c = u;
                u = c + golden_growth * (c - b);
                fb = fc;
                fc = fu;
                fu = line_value(line, u);
            }
        } else if ((u - ulim) * (ulim - c) >= 0) {
            u = ulim;
            fu = line_value(line, u);
        } else {
            u = c + golden_growth * (c - b);
            fu = line_value(line, u);
        }
        // The oldest point is dropped and the triple moves on toward lower values.
        a = b;
        b = c;
        c = u;
        fa = fb;
        fb = fc;
        fc = fu;
    }
    return Bracket{a, b, c, fa, fb, fc};
}

LineMinimum brent(double a0, double b0, double c0, const LineFunction& g, double tol) {
    double a = std::min(a0, c0);
    double b = std::max(a0, c0);
    // x holds the best point so far, w the second best, and v the previous w. The parabolic fit
    // uses all three.
    double x = b0, w = b0, v = b0;
    double fx = g(b0);
    double fw = fx, fv = fx;
    double e = 0.0, d = 0.0;
    int stall = 0;
    for (int iter = 0; iter < max_brent_iterations; ++iter) {
        double xm = (a + b) / 2;
        double tol1 = tol * std::fabs(x) + brent_absolute_tolerance;
        double tol2 = 2.0 * tol1;
        // Brent stops once the bracket's half-width around x is within tol2.
        if (std::fabs(x - xm) <= tol2 - (b - a) / 2) return LineMinimum{fx, x};
        // Two iterations in a row whose last two values agree: the function is flat here.
        if (iter > 0 && std::fabs(fw - fv) < stall_threshold) {
            if (++stall >= 2) return LineMinimum{fx, x};
        } else {
            stall = 0;
        }
        bool golden = true;
        if (std::fabs(e) > tol1) {
            double r = (x - w) * (fx - fv);
            double q = (x - v) * (fx - fw);
            double pp = (x - v) * q - (x - w) * r;
            q = 2.0 * (q - r);
            if (q > 0) pp = -pp;
            q = std::fabs(q);
            double etemp = e;
            e = d;
            // The parabolic step is rejected when it is not less than half the step before last or
            // when it leaves (a, b). A golden step is taken instead.
            if (!(std::fabs(pp) >= std::fabs(q * etemp / 2) || pp <= q * (a - x) || pp >= q * (b - x))) {
                golden = false;
                d = pp / q;
                double u = x + d;
                // This keeps u at least tol2 from either end of the bracket.
                if (u - a < tol2 || b - u < tol2) d = (xm - x >= 0) ? tol1 : -tol1;
            }
        }
        if (golden) {
            e = (x >= xm) ? a - x : b - x;
            d = golden_section * e;
        }
        double u;
        // A step is never shorter than tol1, so u never repeats x.
        if (std::fabs(d) >= tol1) u = x + d;
        else u = (d >= 0) ? x + tol1 : x - tol1;
        double fu = g(u);
        // u is the new best point, and the bracket shrinks to the side of x where u lies.
        if (fu <= fx) {
            if (u >= x) a = x;
            else b = x;
            v = w;
            w = x;
            x = u;
            fv = fw;
            fw = fx;
            fx = fu;
        } else {
            if (u < x) a = u;
            else b = u;
            if (fu <= fw || w == x) {
                v = w;
                fv = fw;
                w = u;
                fw = fu;
            } else if (fu <= fv || v == x || v == w) {
                v = u;
                fv = fu;
            }
        }
    }
    // The best point found so far is still returned.
    fputs("Too many iterations in brent\n", stderr);
    return LineMinimum{fx, x};
}

double line_min(const Line& line) {
    // The bracket starts at t = 0, which is the point p itself, and t = 1, one full step along
    // xit.
    Bracket br = bracket_min(line, 0.0, 1.0);
    LineMinimum m = brent(br.a, br.b, br.c, [&line](double t) { return line_value(line, t); },
                          line_tolerance);
    const int n = line.n;
    double* const p = line.p;
    double* const xit = line.xit;
    double longest = 0.0;
    for (int j = 0; j < n; ++j) longest = std::max(longest, std::fabs(xit[j]));
    // The move is judged by its largest coordinate change: xmin = 1e-6 with a longest component of
    // 1e-4 gives 1e-10, so p stays.
    if (std::fabs(m.xmin * longest) >= smallest_step) {
        for (int j = 0; j < n; ++j) {
            xit[j] = m.xmin * xit[j];
            p[j] = p[j] + xit[j];
        }
    }
    // fmin is returned even when p was not moved.
    return m.fmin;
}

int powell_min(int n, double* p, double scale, double* fret, const Objective& f, Random& random) {
    // Direction k is column k: component j of direction k is xi[j * n + k].
    std::vector<double> xi(static_cast<size_t>(n) * n, 0.0);
    for (int j = 0; j < n; ++j) xi[static_cast<size_t>(j) * n + j] = scale;
    std::vector<double> pt(n), ptt(n), xit(n);
    std::vector<int> order(n);
    // line points at p and the xit buffer, so every line_min sees the direction copied in just
    // before it and moves p in place.
    const Line line{n, p, xit.data(), f};

    *fret = f(p);
    for (int j = 0; j < n; ++j) pt[j] = p[j];

    int iter = 0;
    for (; iter < max_outer_iterations; ++iter) {
        double fp = *fret;
        shuffle_order(n, order, random);
        double del = 0.0;
        int ibig = 0;
        for (int i = 0; i < n; ++i) {
            int k = order[i];
            for (int j = 0; j < n; ++j) xit[j] = xi[static_cast<size_t>(j) * n + k];
            double fptt = *fret;
            *fret = line_min(line);
            // del and ibig record the single largest decrease of the sweep and the direction that
            // gave it.
            if (std::fabs(fptt - *fret) > del) {
                del = std::fabs(fptt - *fret);
                ibig = k;
            }
        }
        if (2.0 * std::fabs(fp - *fret) <= convergence_tolerance * (std::fabs(fp) + std::fabs(*fret))) break;

        // Extrapolate along the sweep's net displacement.
        for (int j = 0; j < n; ++j) {
            // ptt = p + (p - pt) extrapolates the sweep. xit becomes the net displacement, and pt
            // becomes the start of the next sweep.
            ptt[j] = 2.0 * p[j] - pt[j];
            xit[j] = p[j] - pt[j];
            pt[j] = p[j];
        }
        double fptt = f(ptt.data());
        if (fptt < fp) {
            // The new direction is adopted only if the extrapolated point improves on fp and this
            // quantity is negative.
            double t = 2.0 * (fp - 2.0 * *fret + fptt) * sqr(fp - *fret - del) - del * sqr(fp - fptt);
            if (t < 0) {
                // The net displacement replaces the direction of largest decrease.
                *fret = line_min(line);
                for (int j = 0; j < n; ++j) {
                    xi[static_cast<size_t>(j) * n + ibig] = xi[static_cast<size_t>(j) * n + n - 1];
                    xi[static_cast<size_t>(j) * n + n - 1] = xit[j];
                }
            }
        }
    }

    // iter counts the sweeps before the one that met the convergence test, or 200 if none did.
    return iter;
}
