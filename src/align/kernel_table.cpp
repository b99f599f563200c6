/*
 * Lists every alignment kernel in one table and answers look-ups by kind or name, support checks
 * and name lists from it. Each row's support check asks the running processor. Reference and
 * scalar come first and the vector kernels after them, and the last supported row is taken as the
 * fastest, so the order of rows matters. Without KORVANE_VECTOR_KERNELS every processor check is
 * false and every vector recurrence is null.
 */
#include "align/kernel_table.h"

#include <cassert>

// The vector recurrences, each in a file of its own (src/align/kernels/), compiled for its
// instruction set only where the processor family has it (KORVANE_VECTOR_KERNELS).
void vector_dp_avx2(const VectorDpInput& in, VectorDpOutput& out);
void vector_dp_avx512(const VectorDpInput& in, VectorDpOutput& out);
void vector_dp_avx512_vnni(const VectorDpInput& in, VectorDpOutput& out);

namespace {

#if defined(KORVANE_VECTOR_KERNELS)
// __builtin_cpu_supports asks the running processor, so a vector kernel is offered only where it
// can run.
#define KORVANE_CPU_HAS(feature) __builtin_cpu_supports(feature)
#define KORVANE_VECTOR_DP(function) function
#else
#define KORVANE_CPU_HAS(feature) false
#define KORVANE_VECTOR_DP(function) nullptr
#endif

bool always() { return true; }
// The avx2 kernel also needs FMA.
bool runs_avx2() { return KORVANE_CPU_HAS("avx2") && KORVANE_CPU_HAS("fma"); }
bool runs_avx512() {
    return KORVANE_CPU_HAS("avx512f") && KORVANE_CPU_HAS("avx512bw") && KORVANE_CPU_HAS("avx512dq") &&
           KORVANE_CPU_HAS("avx2") && KORVANE_CPU_HAS("bmi2");
}

// AVX-512 with VNNI: the avx512 kernel's profile sums in one instruction a product pair.
bool runs_avx512_vnni() { return runs_avx512() && KORVANE_CPU_HAS("avx512vnni"); }

}  // namespace

const std::vector<KernelRow>& kernel_table() {
    // Built once, on the first call. The avx512 row picks its recurrence then: with VNNI it runs
    // the VNNI recurrence and keeps the plain one beside it; otherwise it runs the plain one with
    // nothing beside it.
    static const std::vector<KernelRow> rows = {
        {AlignKernel::reference, "reference", always, nullptr, 0, nullptr},
        {AlignKernel::scalar, "scalar", always, nullptr, 0, nullptr},
        {AlignKernel::avx2, "avx2", runs_avx2, KORVANE_VECTOR_DP(vector_dp_avx2), 4, nullptr},
        runs_avx512_vnni()
            ? KernelRow{AlignKernel::avx512, "avx512", runs_avx512, KORVANE_VECTOR_DP(vector_dp_avx512_vnni), 8,
                        KORVANE_VECTOR_DP(vector_dp_avx512)}
            : KernelRow{AlignKernel::avx512, "avx512", runs_avx512, KORVANE_VECTOR_DP(vector_dp_avx512), 8, nullptr},
    };
    return rows;
}

const KernelRow& kernel_row(AlignKernel kernel) {
    for (const KernelRow& row : kernel_table())
        if (row.kind == kernel) return row;
    // Reached only for a kind without a row; without assertions the reference row is returned.
    assert(!"every kernel has a row");
    return kernel_table().front();
}

const char* kernel_name(AlignKernel kernel) { return kernel_row(kernel).name; }

// Names must match exactly; kernel is left unchanged when no row has the name.
bool kernel_from_name(const std::string& name, AlignKernel& kernel) {
    for (const KernelRow& row : kernel_table()) {
        if (name == row.name) {
            kernel = row.kind;
            return true;
        }
    }
    return false;
}

bool kernel_supported(AlignKernel kernel) { return kernel_row(kernel).supported(); }

AlignKernel fastest_kernel() {
    // Computed once. Reference and scalar are always supported, so the list is never empty.
    static const AlignKernel fastest = supported_kernels().back();
    return fastest;
}

std::vector<AlignKernel> supported_kernels() {
    std::vector<AlignKernel> kernels;
    for (const KernelRow& row : kernel_table())
        if (row.supported()) kernels.push_back(row.kind);
    return kernels;
}

namespace {

// Names are joined by single spaces in table order.
std::string names_of(bool only_supported) {
    std::string names;
    for (const KernelRow& row : kernel_table())
        if (!only_supported || row.supported()) names += (names.empty() ? "" : " ") + std::string(row.name);
    return names;
}

}  // namespace

std::string all_kernel_names() { return names_of(false); }

std::string supported_kernel_names() { return names_of(true); }
