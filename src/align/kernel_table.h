// The alignment kernels, one row each: from this table come the dispatch of align_with,
// the names KORVANE_KERNEL and --version use, the choice of the fastest kernel and the
// kernels the tests and benchmarks run.
#pragma once

#include <string>
#include <vector>

#include "align/alignment.h"
#include "align/detail/vector_kernel.h"

struct KernelRow {
    AlignKernel kind;
    const char* name;        // as KORVANE_KERNEL and --version spell it
    bool (*supported)();     // the processor (and its operating system) can run it
    // The kernel's vector recurrence; null for the reference kernel (the staged recurrence)
    // and the scalar kernel (the packed recurrence in plain code).
    VectorDp vector_dp;
    // The doubles of its vectors, the lanes its recurrence stripes the query residues over
    // (0 without a vector recurrence).
    int vector_lanes;
    // Where the processor has an extension the kernel uses when it can (avx512: VNNI), the
    // recurrence above is the one with it, and this the one without (for the tests, which
    // hold both to the same results); null otherwise.
    VectorDp vector_dp_without;
};

// Every kernel, slowest first: the reference kernel first, the fastest kernel a processor
// runs is the last one it supports.
const std::vector<KernelRow>& kernel_table();
// The row of a kernel (every kind has one).
const KernelRow& kernel_row(AlignKernel kernel);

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
// The names of every kernel, and of the kernels this processor runs, separated by blanks.
std::string all_kernel_names();
std::string supported_kernel_names();
