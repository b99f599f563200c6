// The AVX-512 kernel's recurrences with VNNI's dot products (compiled with
// -mavx512vnni besides the AVX-512 kernel's flags): the profile sums' multiply-adds in one
// instruction each; every value the same.
#define KORVANE_AVX512_VNNI 1
#include "vector_dp_avx512.cpp"
