// Processors without the vector kernels: kernel_supported never offers them.
#include <cstdlib>

#include "align/vector_kernel.h"

void vector_dp_avx2(const VectorDpInput&, VectorDpOutput&) { std::abort(); }
void vector_dp_avx512(const VectorDpInput&, VectorDpOutput&) { std::abort(); }
