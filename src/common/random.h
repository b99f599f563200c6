// The random numbers of a run, from one object that holds all their state: the streams of
// the C library's drand48() and rand() (glibc), number for number, as srand48(seed) and
// srand(seed) would start them. The training draws its starting weights from the first
// and the minimiser its order of directions from the second; the scan orders its queries
// with the second.
#pragma once

#include <cstdint>

class Random {
public:
    // Both streams seeded with seed (its low 32 bits, as srand48 and srand take it).
    explicit Random(unsigned long seed);

    // The next number of the drand48() stream: uniform in [0, 1), a multiple of 2^-48.
    double uniform();

    // The next number of the rand() stream: 0 to 2^31 - 1.
    int next_int();

private:
    // drand48: x <- (0x5DEECE66D x + 0xB) mod 2^48.
    uint64_t lcg_ = 0;
    // rand: glibc's additive feedback generator of degree 31 (TYPE_3), state[i] +=
    // state[i - 31 + 3] over a ring of 31 words, the sum shifted right by one.
    static constexpr int degree = 31;
    static constexpr int separation = 3;
    uint32_t state_[degree] = {};
    int front_ = separation;
    int rear_ = 0;
};
