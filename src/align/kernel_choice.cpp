/*
 * Keeps the process-wide kernel choice in an atomic; the initial -1 makes kernel_in_use fall back
 * to fastest_kernel.
 */
#include "align/kernel_choice.h"

#include <atomic>

namespace {

std::atomic<int> chosen_kernel{-1};  // -1: the fastest

}  // namespace

void use_kernel(AlignKernel kernel) { chosen_kernel.store(static_cast<int>(kernel), std::memory_order_relaxed); }

AlignKernel kernel_in_use() {
    const int chosen = chosen_kernel.load(std::memory_order_relaxed);
    return chosen < 0 ? fastest_kernel() : static_cast<AlignKernel>(chosen);
}
