// Which alignment kernels this processor runs, and their names (as KORVANE_KERNEL and
// --version spell them).
#pragma once

#include <string>
#include <vector>

#include "align/alignment.h"

// "reference", "scalar", "avx2", "avx512".
const char* kernel_name(AlignKernel kernel);
// The kernel of that name; false when no kernel has it.
bool kernel_from_name(const std::string& name, AlignKernel& kernel);
// The processor (and its operating system) can run the kernel.
bool kernel_supported(AlignKernel kernel);
// The fastest kernel this processor runs.
AlignKernel fastest_kernel();
// Every kernel this processor runs, reference first.
std::vector<AlignKernel> supported_kernels();

// The kernel align_global runs in this process: the fastest one, unless the program chose
// another at start-up (use_kernel, before any alignment; KORVANE_KERNEL). A property of the
// process, like the processor it runs on, so it is not passed through every run.
void use_kernel(AlignKernel kernel);
AlignKernel kernel_in_use();
// The names of the kernels this processor runs, separated by blanks.
std::string supported_kernel_names();
