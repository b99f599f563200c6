/*
 * Reproduces two random streams from one seed. uniform() advances a 48-bit linear congruential
 * state, and next_int() advances an additive ring of 31 words that the constructor fills and then
 * runs 310 times. The two streams share no state, so their calls may interleave in any order
 * without changing either sequence.
 */
#include "common/random.h"

namespace {

const uint64_t lcg_multiplier = 0x5DEECE66DULL;
const uint64_t lcg_increment = 0xB;
const uint64_t lcg_mask = (1ULL << 48) - 1;

}  // namespace

Random::Random(unsigned long seed) {
    const uint32_t low = static_cast<uint32_t>(seed & 0xffffffffUL);
    lcg_ = (static_cast<uint64_t>(low) << 16) | 0x330E;

    // srandom: the ring filled by the minimal standard generator (16807 x mod 2^31 - 1,
    // Schrage's way, on the seed as a signed 32-bit word), then 310 numbers discarded.
    int32_t word = static_cast<int32_t>(low == 0 ? 1 : low);
    state_[0] = static_cast<uint32_t>(word);
    for (int i = 1; i < degree; ++i) {
        // These two constants are the quotient and remainder of 2147483647 by 16807 (16807 *
        // 127773 + 2836 = 2147483647), which keeps each intermediate product small.
        const int64_t hi = word / 127773;
        const int64_t lo = word % 127773;
        int64_t next = 16807 * lo - 2836 * hi;
        if (next < 0) next += 2147483647;
        word = static_cast<int32_t>(next);
        state_[i] = static_cast<uint32_t>(word);
    }
    front_ = separation;
    rear_ = 0;
    for (int i = 0; i < 10 * degree; ++i) next_int();
}

double Random::uniform() {
    lcg_ = (lcg_multiplier * lcg_ + lcg_increment) & lcg_mask;
    return static_cast<double>(lcg_) / static_cast<double>(1ULL << 48);
}

int Random::next_int() {
    state_[front_] += state_[rear_];
    // The sum wraps modulo 2^32 and its low bit is dropped, so every result lies in 0 to 2^31 - 1.
    const uint32_t value = state_[front_] >> 1;
    if (++front_ == degree) front_ = 0;
    if (++rear_ == degree) rear_ = 0;
    return static_cast<int>(value);
}
