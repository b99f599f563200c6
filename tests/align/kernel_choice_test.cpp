// The alignment kernel of a run: chosen with KORVANE_KERNEL, shown by --version, and
// without any effect on what the programs write. Every kernel this processor runs and the
// OpenMP program on 1, 2 and 3 threads give the reference kernel's output byte for byte.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "align/kernel_choice.h"
#include "test_support.h"

namespace {

// One way of running korvane: a program, a kernel (empty: the default) and a thread count.
struct Variant {
    std::string what;
    std::string program;
    std::string kernel;
    std::string threads;
};

std::vector<Variant> variants() {
    std::vector<Variant> found;
    for (AlignKernel kernel : supported_kernels())
        if (kernel != AlignKernel::reference) found.push_back({kernel_name(kernel), korvane_bin(), kernel_name(kernel), "1"});
    for (const char* threads : {"1", "2", "3"})
        found.push_back({std::string("korvane_omp on ") + threads + " threads", korvane_omp_bin(), "", threads});
    return found;
}

RunResult run_with(const Variant& v, const std::vector<std::string>& args) {
    RunOptions options;
    options.env["KORVANEDIR"] = bundled_dir();
    if (!v.kernel.empty()) options.env["KORVANE_KERNEL"] = v.kernel;
    else options.unset_env.push_back("KORVANE_KERNEL");
    options.env["OMP_NUM_THREADS"] = v.threads;
    return run_program(v.program, args, options);
}

// Everything a run leaves: standard output, standard error and the files it wrote.
struct Outputs {
    int status = -1;
    std::string out, err;
    std::map<std::string, std::string> files;
};

// The runs compared: a scan with alignments and hit tables, the all-against-all, the
// weight-set evaluation with per-pair blocks, and a short training with a fixed seed.
std::vector<std::pair<std::string, std::vector<std::string>>> workloads(const std::string& odir) {
    const std::string data = bundled_dir();
    const std::string train = test_data("train/inp");
    return {
        {"scan", {"-q", data + "/examples/queries/1a5zA.inp", "-q", data + "/examples/queries/d1cih.inp",
                  "-type", "9", "-print", "2", "-odir", odir}},
        {"all against all", {"-tlist", test_data("scan"), test_data("scan/tlist"), "-type", "5", "-print", "2", "-odir", odir}},
        {"weight sets", {"-tlist", data + "/benchmark/inp", data + "/benchmark/pairs", "-type", "-3",
                         data + "/benchmark/default.weights", "-print", "4"}},
        {"training", {"-tlist", train, train + "/pairs", "-type", "2", "-seed", "7"}},
    };
}

Outputs run_workload(const Variant& v, const std::vector<std::string>& args, const ScratchDir& odir) {
    Outputs o;
    RunResult r = run_with(v, args);
    o.status = r.status;
    // The training log starts with the command line: the program's own name aside
    o.out = r.out;
    for (size_t at; (at = o.out.find(v.program)) != std::string::npos;) o.out.replace(at, v.program.size(), "PROGRAM");
    o.err = r.err;
    o.files = read_dir(odir.path());
    return o;
}

}  // namespace

TEST(KernelChoice, VersionNamesTheKernelAndBadChoicesStop) {
    for (AlignKernel kernel : supported_kernels()) {
        const Variant v{"", korvane_bin(), kernel_name(kernel), "1"};
        RunResult r = run_with(v, {"--version"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.substr(r.out.find('\n') + 1), std::string("alignment kernel: ") + kernel_name(kernel) + "\n");
    }
    RunResult fastest = run_with({"", korvane_omp_bin(), "", "1"}, {"--version"});
    EXPECT_EQ(fastest.out.substr(fastest.out.find('\n') + 1),
              std::string("alignment kernel: ") + kernel_name(fastest_kernel()) + "\n");

    struct Case {
        std::string kernel, err;
    };
    std::vector<Case> cases = {
        {"sse9", "KORVANE_KERNEL=sse9: no such kernel (kernels: reference scalar avx2 avx512)\n"},
        {"AVX2", "KORVANE_KERNEL=AVX2: no such kernel (kernels: reference scalar avx2 avx512)\n"},
    };
    for (const KernelRow& row : kernel_table())
        if (!row.supported())
            cases.push_back({row.name, std::string("KORVANE_KERNEL=") + row.name + ": this processor cannot run it (it runs: " +
                                           supported_kernel_names() + ")\n"});
    for (const Case& c : cases) {
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"--version"}, {"-q", "x"}}) {
            RunResult r = run_with({"", korvane_bin(), c.kernel, "1"}, args);
            EXPECT_EQ(r.status, 1) << c.kernel;
            EXPECT_EQ(r.out, "") << c.kernel;
            EXPECT_EQ(r.err, c.err) << c.kernel;
        }
    }
}

TEST(KernelChoice, EveryKernelAndThreadCountWritesTheReferenceOutput) {
    const Variant reference{"reference", korvane_bin(), "reference", "1"};
    const size_t count = workloads("").size();
    for (size_t k = 0; k < count; k++) {
        ScratchDir expected_dir;
        const auto [what, args] = workloads(expected_dir.path())[k];
        SCOPED_TRACE(what);
        const Outputs expected = run_workload(reference, args, expected_dir);
        ASSERT_EQ(expected.status, 0) << expected.err;
        ASSERT_FALSE(expected.out.empty() && expected.files.empty());
        for (const Variant& v : variants()) {
            SCOPED_TRACE(v.what);
            ScratchDir dir;
            const Outputs got = run_workload(v, workloads(dir.path())[k].second, dir);
            EXPECT_EQ(got.status, expected.status);
            EXPECT_TRUE(got.out == expected.out) << "standard output differs";
            EXPECT_EQ(got.err, expected.err);
            EXPECT_TRUE(got.files == expected.files) << "result files differ";
        }
    }
}
