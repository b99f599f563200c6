// parse_longs reads whole numbers exactly as a loop over strtol (base 10, C locale) does,
// the reader every row of a .inp file goes through.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "common/text.h"

namespace {

std::vector<long> with_strtol(const char* text) {
    std::vector<long> values;
    for (const char* p = text;;) {
        char* end = nullptr;
        errno = 0;
        const long v = strtol(p, &end, 10);
        if (end == p) break;
        values.push_back(v);
        p = end;
    }
    return values;
}

}  // namespace

TEST(ParseLongs, ReadsAsStrtolDoes) {
    const std::vector<std::string> cases = {
        "", "   ", "1 2 3", "  -7\t+8\n9\r10\v11\f12", "12abc 5", "abc 5", "- 5", "+", "-", "--3",
        "3-4", "007 -0 +0", "9223372036854775807 -9223372036854775808",
        "9223372036854775808 -9223372036854775809 99999999999999999999999 -1",
        "1.5 2", "0x1F", "  \t", "5\xb0 6", "32767 -32768 2147483648",
    };
    for (const std::string& text : cases) EXPECT_EQ(parse_longs(text.c_str()), with_strtol(text.c_str())) << text;

    // Random strings over the characters that matter.
    const std::string alphabet = " \t\n\v\f\r+-0123456789x.e";
    std::mt19937 rng(5);
    for (int n = 0; n < 20000; n++) {
        std::string text;
        const size_t length = rng() % 40;
        for (size_t k = 0; k < length; k++) text += alphabet[rng() % alphabet.size()];
        ASSERT_EQ(parse_longs(text.c_str()), with_strtol(text.c_str())) << text;
    }
}
