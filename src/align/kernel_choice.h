// The kernel this process aligns with (the kernels themselves: align/kernel_table.h).
#pragma once

#include "align/kernel_table.h"

// The kernel align_global runs in this process: the fastest one, unless the program chose
// another at start-up (use_kernel, before any alignment; KORVANE_KERNEL). A property of the
// process, like the processor it runs on, so it is not passed through every run.
void use_kernel(AlignKernel kernel);
AlignKernel kernel_in_use();
