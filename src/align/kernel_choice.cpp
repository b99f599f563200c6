#include "align/kernel_choice.h"

#include <atomic>

namespace {

const struct {
    AlignKernel kernel;
    const char* name;
} kernel_names[] = {
    {AlignKernel::reference, "reference"},
    {AlignKernel::scalar, "scalar"},
    {AlignKernel::avx2, "avx2"},
    {AlignKernel::avx512, "avx512"},
};

std::atomic<int> chosen_kernel{-1};  // -1: the fastest

}  // namespace

const char* kernel_name(AlignKernel kernel) {
    for (const auto& k : kernel_names)
        if (k.kernel == kernel) return k.name;
    return "?";
}

bool kernel_from_name(const std::string& name, AlignKernel& kernel) {
    for (const auto& k : kernel_names) {
        if (name == k.name) {
            kernel = k.kernel;
            return true;
        }
    }
    return false;
}

bool kernel_supported(AlignKernel kernel) {
    switch (kernel) {
    case AlignKernel::reference:
    case AlignKernel::scalar:
        return true;
#if defined(KORVANE_VECTOR_KERNELS)
    case AlignKernel::avx2:
        return __builtin_cpu_supports("avx2");
    case AlignKernel::avx512:
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx2") &&
               __builtin_cpu_supports("bmi2");
#else
    case AlignKernel::avx2:
    case AlignKernel::avx512:
        return false;
#endif
    }
    return false;
}

AlignKernel fastest_kernel() {
    static const AlignKernel fastest = [] {
        for (AlignKernel k : {AlignKernel::avx512, AlignKernel::avx2})
            if (kernel_supported(k)) return k;
        return AlignKernel::scalar;
    }();
    return fastest;
}

std::vector<AlignKernel> supported_kernels() {
    std::vector<AlignKernel> kernels;
    for (const auto& k : kernel_names)
        if (kernel_supported(k.kernel)) kernels.push_back(k.kernel);
    return kernels;
}

void use_kernel(AlignKernel kernel) { chosen_kernel.store(static_cast<int>(kernel), std::memory_order_relaxed); }

AlignKernel kernel_in_use() {
    const int chosen = chosen_kernel.load(std::memory_order_relaxed);
    return chosen < 0 ? fastest_kernel() : static_cast<AlignKernel>(chosen);
}

std::string supported_kernel_names() {
    std::string names;
    for (AlignKernel kernel : supported_kernels()) names += (names.empty() ? "" : " ") + std::string(kernel_name(kernel));
    return names;
}
