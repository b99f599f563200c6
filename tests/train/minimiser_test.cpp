// Direction-set minimiser: minima of known functions, reproducibility under one seed, the visiting order of the directions, and the line searches on their own.
#include "train/minimiser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// 1 + sum_j (j+1) * (x_j - (j+1)/2)^2 plus a coupling of neighbours; minimum value 1.
double shifted_quadratic(int n, const double* x) {
    double s = 1.0;
    for (int j = 0; j < n; ++j) s += (j + 1) * std::pow(x[j] - 0.5 * (j + 1), 2);
    for (int j = 0; j + 1 < n; ++j) s += 0.5 * (x[j] - 0.5 * (j + 1)) * (x[j + 1] - 0.5 * (j + 2));
    return s;
}

// Rosenbrock's valley lifted by 1, minimum 1 at (1, 1).
double rosenbrock(const double* x) {
    return 1.0 + 100.0 * std::pow(x[1] - x[0] * x[0], 2) + std::pow(1.0 - x[0], 2);
}

struct MinRun {
    std::vector<double> p;
    double fret = 0;
    int iterations = -1;
    int evaluations = 0;
    int next_draw = -1;  // the rand() draw that follows the run
};

MinRun minimise(int n, std::vector<double> start, const Objective& f, unsigned seed) {
    Random random(seed);
    MinRun run;
    run.p = start;
    Objective counted = [&](const double* x) {
        ++run.evaluations;
        return f(x);
    };
    run.iterations = powell_min(n, run.p.data(), 1.0, &run.fret, counted, random);
    run.next_draw = random.next_int();
    return run;
}

// The rand() value that follows `draws` draws after seeding with seed.
int rand_after(unsigned seed, int draws) {
    Random random(seed);
    for (int i = 0; i < draws; ++i) random.next_int();
    return random.next_int();
}

TEST(PowellMin, ReachesKnownMinima) {
    struct Case {
        std::string name;
        int n;
        Objective f;
        std::vector<double> start, minimum;
    };
    std::vector<Case> cases;
    for (int n : {1, 2, 6}) {
        // The coupling is centred on the same point, so the minimum is x_j = (j+1)/2.
        std::vector<double> m(n);
        for (int j = 0; j < n; ++j) m[j] = 0.5 * (j + 1);
        cases.push_back({"quadratic " + std::to_string(n), n,
                         [n](const double* x) { return shifted_quadratic(n, x); }, std::vector<double>(n, -2.0), m});
    }
    cases.push_back({"rosenbrock", 2, rosenbrock, {-1.2, 1.0}, {1.0, 1.0}});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MinRun run = minimise(c.n, c.start, c.f, 7);
        EXPECT_GE(run.iterations, 1);
        EXPECT_LT(run.iterations, 200);
        EXPECT_EQ(run.fret, c.f(run.p.data()));  // fret is the value at the final point
        EXPECT_NEAR(run.fret, 1.0, 1e-3);
        for (int j = 0; j < c.n; ++j) EXPECT_NEAR(run.p[j], c.minimum[j], 3e-2) << "coordinate " << j;
    }
}

TEST(PowellMin, SameSeedSameRun) {
    Objective f = [](const double* x) { return shifted_quadratic(6, x); };
    std::vector<double> start = {0.3, -1.0, 2.0, 0.0, 5.0, -2.5};
    MinRun first = minimise(6, start, f, 12345);
    MinRun second = minimise(6, start, f, 12345);
    EXPECT_EQ(first.iterations, second.iterations);
    EXPECT_EQ(first.evaluations, second.evaluations);
    EXPECT_EQ(first.p, second.p);  // bit for bit
    EXPECT_EQ(first.fret, second.fret);
}

TEST(PowellMin, ConsumesOneShuffleOfRandPerSweep) {
    // Every started sweep draws n-2 numbers (none for n = 1 and 2), nothing else does.
    const unsigned seed = 99;
    for (int n : {1, 2, 3, 6}) {
        SCOPED_TRACE(n);
        MinRun run = minimise(n, std::vector<double>(n, 0.0),
                              [n](const double* x) { return shifted_quadratic(n, x); }, seed);
        int next = run.next_draw;
        int draws = n >= 2 ? (run.iterations + 1) * (n - 2) : 0;
        EXPECT_EQ(next, rand_after(seed, draws));
    }
}

TEST(PowellMin, FirstSweepVisitsDirectionsInShuffledOrder) {
    // In the first sweep the directions are the unit vectors, so each evaluation off the
    // live point differs from it in exactly the coordinate of the current direction.
    const unsigned seed = 2024;
    for (int n : {1, 2, 3, 4, 6}) {
        SCOPED_TRACE(n);
        std::vector<int> expected(n);
        for (int k = 0; k < n; ++k) expected[k] = k;
        if (n == 6) {
            // Entries 1..4 shuffled with the seed's rand() values; entry 5 stays last.
            Random random(seed);
            for (int k = 1; k <= 4; ++k) std::swap(expected[k], expected[random.next_int() % (k + 1)]);
            ASSERT_NE(expected, (std::vector<int>{0, 1, 2, 3, 4, 5}));  // the seed does shuffle
        } else if (n > 2) {
            Random random(seed);
            for (int k = 1; k <= n - 2; ++k) std::swap(expected[k], expected[random.next_int() % (k + 1)]);
        }

        std::vector<double> p(n, 0.0);
        std::vector<int> visited;
        bool sweep_over = false;
        Objective f = [&](const double* x) {
            std::vector<int> moved;
            for (int j = 0; j < n; ++j)
                if (x[j] != p[j]) moved.push_back(j);
            if (moved.size() > 1) sweep_over = true;  // the extrapolated point ends the sweep
            if (!sweep_over && moved.size() == 1 && (visited.empty() || visited.back() != moved[0]))
                visited.push_back(moved[0]);
            return shifted_quadratic(n, x);
        };
        Random random(seed);
        double fret;
        powell_min(n, p.data(), 1.0, &fret, f, random);
        visited.resize(std::min<size_t>(visited.size(), n));
        EXPECT_EQ(visited, expected);
    }
}

TEST(PowellMin, FlatFunctionStopsAfterFirstSweep) {
    MinRun run = minimise(3, {1.0, 2.0, 3.0}, [](const double*) { return 4.0; }, 5);
    EXPECT_EQ(run.iterations, 0);
    EXPECT_EQ(run.fret, 4.0);
    // One start value, then per line three bracket points and brent's few stalled steps.
    EXPECT_LE(run.evaluations, 1 + 3 * 6);
}

TEST(PowellMin, ZeroValuesMeetTheConvergenceTest) {
    // fp = fret = 0 passes the test: there is no additive floor, and it uses <=.
    MinRun run = minimise(2, {0.0, 0.0}, [](const double*) { return 0.0; }, 5);
    EXPECT_EQ(run.iterations, 0);
    EXPECT_EQ(run.fret, 0.0);
}

TEST(PowellMin, StopsSilentlyAfter200Iterations) {
    // A parabolic valley that falls without end: every line has a minimum, but the
    // search creeps along the valley and never meets the convergence test.
    Objective valley = [](const double* x) { return std::pow(x[1] - x[0] * x[0], 2) - x[0]; };
    MinRun run;
    testing::internal::CaptureStderr();
    run = minimise(2, {0.0, 0.0}, valley, 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(run.iterations, 200);
    EXPECT_EQ(run.fret, valley(run.p.data()));
    EXPECT_GT(run.p[0], 10.0);
}

TEST(PowellMin, ObjectiveSeesTheLivePoint) {
    // The caller's array is moved during the search, not only at the end.
    std::vector<double> p = {4.0, -4.0};
    bool saw_move = false;
    Objective f = [&](const double* x) {
        if (p[0] != 4.0 || p[1] != -4.0) saw_move = true;
        return shifted_quadratic(2, x);
    };
    double fret;
    Random random(3);
    powell_min(2, p.data(), 1.0, &fret, f, random);
    EXPECT_TRUE(saw_move);
}

// Line searches on their own, on a line set up by hand.
struct LineSetup {
    std::vector<double> p, xit;
    Line line;
    LineSetup(std::vector<double> p0, std::vector<double> dir, const Objective& f)
        : p(p0), xit(dir), line{static_cast<int>(p.size()), p.data(), xit.data(), f} {}
};

TEST(LineSearch, LineValueUsesCurrentPointAndDirection) {
    Objective f = [](const double* x) { return 10.0 * x[0] + x[1]; };
    LineSetup line({1.0, 2.0}, {0.5, -1.0}, f);
    EXPECT_DOUBLE_EQ(line_value(line.line, 2.0), 10.0 * 2.0 + 0.0);
    line.p[0] = 0.0;  // the line refers to the live arrays
    line.xit[1] = 1.0;
    EXPECT_DOUBLE_EQ(line_value(line.line, 2.0), 10.0 * 1.0 + 4.0);
}

TEST(LineSearch, BracketMinReturnsAValidBracket) {
    struct Case {
        const char* name;
        double centre;  // minimum of (t - centre)^2 along the line
    };
    const Case cases[] = {{"inside", 0.4}, {"far right", 57.0}, {"left of start", -3.0},
                          {"far left", -300.0}, {"at zero", 0.0}, {"at one", 1.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double centre = c.centre;
        Objective f = [centre](const double* x) {
            return (x[0] - centre) * (x[0] - centre) + 0.25;
        };
        LineSetup line({0.0}, {1.0}, f);
        Bracket br = bracket_min(line.line, 0.0, 1.0);
        EXPECT_TRUE((br.a < br.b && br.b < br.c) || (br.c < br.b && br.b < br.a));
        EXPECT_LE(br.fb, br.fa);
        EXPECT_LE(br.fb, br.fc);
        EXPECT_DOUBLE_EQ(br.fa, line_value(line.line, br.a));
        EXPECT_DOUBLE_EQ(br.fb, line_value(line.line, br.b));
        EXPECT_DOUBLE_EQ(br.fc, line_value(line.line, br.c));
        EXPECT_LE(std::min(br.a, br.c), centre);
        EXPECT_GE(std::max(br.a, br.c), centre);
    }
}

TEST(LineSearch, BracketMinFirstSteps) {
    // Equal values at 0 and 1 are not swapped; the third point is golden-ratio beyond 1.
    std::vector<double> seen;
    Objective f = [&](const double* x) {
        seen.push_back(x[0]);
        return 1.0;
    };
    LineSetup line({0.0}, {1.0}, f);
    Bracket br = bracket_min(line.line, 0.0, 1.0);
    EXPECT_EQ(seen, (std::vector<double>{0.0, 1.0, 1.0 + 1.618034}));
    EXPECT_EQ(br.a, 0.0);
    EXPECT_EQ(br.b, 1.0);
    EXPECT_EQ(br.c, 1.0 + 1.618034);
}

TEST(LineSearch, BrentFindsParabolaMinimum) {
    std::vector<double> seen;
    LineFunction g = [&](double t) {
        seen.push_back(t);
        return (t - 0.3) * (t - 0.3) - 2.0;
    };
    LineMinimum m = brent(2.0, 0.0, -1.0, g, 1e-4);
    EXPECT_NEAR(m.xmin, 0.3, 1e-4);
    EXPECT_EQ(m.fmin, (m.xmin - 0.3) * (m.xmin - 0.3) - 2.0);
    EXPECT_LT(seen.size(), 20u);
    // The middle point first, then a golden-section step into the longer part [0, 2].
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0], 0.0);
    EXPECT_EQ(seen[1], 0.381966 * 2.0);
}

TEST(LineSearch, BrentStopsOnAPlateauByTheStallRule) {
    // Flat at zero on [0.5, 1.5]; shrinking the bracket to the tolerance would take some
    // twenty steps, the stall rule ends the search two steps after the values agree.
    int calls = 0;
    LineFunction g = [&](double t) {
        ++calls;
        return std::max(0.0, std::fabs(t - 1.0) - 0.5);
    };
    testing::internal::CaptureStderr();
    LineMinimum m = brent(0.0, 1.0, 3.0, g, 1e-4);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(m.fmin, 0.0);
    EXPECT_GE(m.xmin, 0.5);
    EXPECT_LE(m.xmin, 1.5);
    EXPECT_LE(calls, 6);
}

TEST(LineSearch, BrentWarnsAfter100Iterations) {
    // Values that fall at every call never stall, and a negative tolerance never lets
    // the bracket test pass: the loop runs out and warns, returning its best point.
    int calls = 0;
    LineFunction g = [&](double) { return -static_cast<double>(++calls); };
    testing::internal::CaptureStderr();
    LineMinimum m = brent(0.0, 1.0, 3.0, g, -1.0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Too many iterations in brent\n");
    EXPECT_EQ(calls, 101);
    EXPECT_EQ(m.fmin, -101.0);
}

TEST(LineSearch, LineMinMovesPointAndScalesDirection) {
    Objective f = [](const double* x) { return (x[0] - 2.0) * (x[0] - 2.0) + (x[1] + 2.0) * (x[1] + 2.0); };
    LineSetup line({0.0, 0.0}, {1.0, -0.5}, f);
    double fmin = line_min(line.line);
    // Minimum along (t, -t/2) at t = 2.4, value 0.8.
    EXPECT_NEAR(line.p[0], 2.4, 1e-3);
    EXPECT_NEAR(line.p[1], -1.2, 1e-3);
    EXPECT_DOUBLE_EQ(line.xit[0], line.p[0]);
    EXPECT_DOUBLE_EQ(line.xit[1], line.p[1]);
    EXPECT_NEAR(fmin, 0.8, 1e-6);
    EXPECT_DOUBLE_EQ(fmin, f(line.p.data()));
}

TEST(LineSearch, LineMinSkipsStepsBelowTheSmallestStep) {
    // The minimum lies 1e-10 away along the direction: the value found is returned, but
    // neither the point nor the direction changes.
    Objective f = [](const double* x) { return (x[0] - 1e-10) * (x[0] - 1e-10) * 1e20 + 3.0; };
    LineSetup line({0.0}, {1e-10}, f);
    double fmin = line_min(line.line);
    EXPECT_EQ(line.p[0], 0.0);
    EXPECT_EQ(line.xit[0], 1e-10);
    EXPECT_LT(fmin, f(line.p.data()));
    EXPECT_NEAR(fmin, 3.0, 1e-3);
}

TEST(PowellMin, NestedMinimisationsKeepTheirOwnState) {
    // An objective that runs a minimisation of its own leaves the outer one undisturbed.
    Objective inner = [](const double* x) { return (x[0] - 3.0) * (x[0] - 3.0); };
    Objective outer = [&](const double* x) {
        std::vector<double> q = {1.0};
        double fr;
        Random inner_random(1);
        powell_min(1, q.data(), 1.0, &fr, inner, inner_random);
        EXPECT_NEAR(q[0], 3.0, 1e-3);
        return (x[0] + 2.0) * (x[0] + 2.0);
    };
    std::vector<double> p = {1.0};
    double fret;
    Random random(5);
    powell_min(1, p.data(), 1.0, &fret, outer, random);
    EXPECT_NEAR(p[0], -2.0, 1e-3);
}

}  // namespace
