// Random reproduces the C library's drand48() and rand() streams number for number.
#include "common/random.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(Random, SameNumbersAsTheCLibrary) {
    // 0 (rand takes it as 1), small, the largest -seed, seeds with the top bit of 32 set
    // and with bits above 32, which both libraries drop.
    const unsigned long seeds[] = {0, 1, 2, 42, 12345, 2147483647UL, 2147483648UL, 4294967295UL,
                                   (1UL << 40) + 7, 1765640000UL};
    for (unsigned long seed : seeds) {
        Random random(seed);
        srand48(static_cast<long>(seed));
        srand(static_cast<unsigned>(seed));
        for (int i = 0; i < 2000; i++) {
            // drawn interleaved, as the training draws them
            ASSERT_EQ(random.uniform(), drand48()) << "seed " << seed << " draw " << i;
            ASSERT_EQ(random.next_int(), rand()) << "seed " << seed << " draw " << i;
        }
    }
}

TEST(Random, StreamsAreIndependent) {
    // Draws of one stream leave the other where it was.
    Random a(7), b(7);
    for (int i = 0; i < 100; i++) a.uniform();
    for (int i = 0; i < 50; i++) EXPECT_EQ(a.next_int(), b.next_int());
    for (int i = 0; i < 100; i++) b.uniform();
    EXPECT_EQ(a.uniform(), b.uniform());
}
