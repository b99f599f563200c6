// The settings of the option table on the command line: --prefilter, --kernel and --pack,
// each given as "--name VALUE" or "--name=VALUE", win over their environment variables
// (KORVANE_PREFILTER, KORVANE_KERNEL, KORVANE_TEMPLATE_PACK), which still work alone; bad
// values are named as they were given; --help shows every one of them; the ranks of a
// cluster run take them from the command line without any variable forwarded.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// The environment variables behind the option table. Each run removes them from its inherited
// environment and sets back only those a case asks for.
const std::vector<std::string> table_variables = {"KORVANE_PREFILTER", "KORVANE_KERNEL", "KORVANE_TEMPLATE_PACK"};

// A run of program with only the variables of env among the table's.
RunResult run_with(const std::string& program, const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env, const std::string& cwd = "") {
    RunOptions options;
    options.unset_env = table_variables;
    options.env = env;
    options.env["KORVANEDIR"] = bundled_dir();
    // A single OpenMP thread keeps each run independent of the machine's core count.
    options.env["OMP_NUM_THREADS"] = "1";
    // The working directory is given by the caller. scan_one runs inside its scratch directory.
    options.cwd = cwd;
    return run_program(program, args, options);
}

// The result of one run together with the files it left in its output directory, as read by
// read_dir.
struct Outcome {
    RunResult result;
    std::map<std::string, std::string> files;
};

// A scan of the example query d1cih against the standard library into a fresh directory.
Outcome scan_one(const ScratchDir& dir, const std::string& program, std::vector<std::string> args,
                 const std::map<std::string, std::string>& env) {
    // The output directory is emptied and recreated, so only files written by this run are
    // compared.
    const std::string out = dir.file("out");
    fs::remove_all(out);
    fs::create_directory(out);
    std::vector<std::string> all = {"-q", bundled("examples/queries/d1cih.inp"), "-type", "8", "-odir", out};
    all.insert(all.end(), args.begin(), args.end());
    Outcome o{run_with(program, all, env, dir.path()), {}};
    o.files = read_dir(out);
    return o;
}

// The first line of standard error in every scan of the bundled library.
const std::string library_line = "using standard structure lib: " + bundled("TPLlib/INPUT/all/") + " " +
                                 bundled("TPLlib/INPUT/list") + "\n";
// The second line: the bundled library holds 173 templates.
const std::string templates_line = "npdb: 173; nres: 41800\n";

// The line that a prefilter keeping n of the 173 templates adds after the template count.
std::string kept(int n) {
    return "prefilter: each query is aligned with the best " + std::to_string(n) +
           " of the 173 templates by a quick score\n";
}

}  // namespace

TEST(TableOptions, KernelOptionWinsOverItsVariable) {
    const std::string kernels = "(kernels: reference scalar avx2 avx512)\n";
    struct Case {
        std::vector<std::string> args;
        std::string variable;  // KORVANE_KERNEL, unset when empty
        int status;
        std::string out, err;
    };
    const std::string version = "korvane 1.0.0\n";
    // The option wins over the variable even when the variable names no kernel. When the option is
    // repeated, the last one is used. An unknown name is refused with its source as it was given,
    // either "--kernel=" or "KORVANE_KERNEL=", and names are matched case-sensitively.
    const std::vector<Case> cases = {
        {{"--kernel", "scalar", "--version"}, "reference", 0, version + "alignment kernel: scalar\n", ""},
        {{"--kernel=reference", "--version"}, "scalar", 0, version + "alignment kernel: reference\n", ""},
        {{"--version"}, "scalar", 0, version + "alignment kernel: scalar\n", ""},
        {{"--kernel", "reference", "--version"}, "sse9", 0, version + "alignment kernel: reference\n", ""},
        {{"--kernel", "sse9", "--kernel", "scalar", "--version"}, "", 0, version + "alignment kernel: scalar\n", ""},
        {{"--kernel", "sse9", "--version"}, "scalar", 1, "", "--kernel=sse9: no such kernel " + kernels},
        {{"--kernel=AVX2", "-q", "x"}, "", 1, "", "--kernel=AVX2: no such kernel " + kernels},
        {{"-q", "x"}, "sse9", 1, "", "KORVANE_KERNEL=sse9: no such kernel " + kernels},
        {{"-q", "x", "--kernel"}, "", 1, "", "option --kernel: missing value (see usage)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args) + " KORVANE_KERNEL=" + c.variable);
        std::map<std::string, std::string> env;
        // An empty variable field means the variable is left unset, not set to an empty string.
        if (!c.variable.empty()) env["KORVANE_KERNEL"] = c.variable;
        const RunResult r = run_with(korvane_bin(), c.args, env);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(TableOptions, PrefilterAndPackOptionsWinOverTheirVariables) {
    ScratchDir dir;
    write_file(dir.file("damaged.kpack"), "not a pack\n");
    const std::string damaged = dir.file("damaged.kpack");
    const std::string absent = dir.file("absent.kpack");
    // This is the baseline run, with no option and no variable. Every case that ends without a
    // prefilter must write exactly these files.
    const Outcome exhaustive = scan_one(dir, korvane_bin(), {}, {});
    ASSERT_EQ(exhaustive.result.status, 0) << exhaustive.result.err;
    ASSERT_EQ(exhaustive.result.err, library_line + templates_line);
    // The message for a pack path that does not exist. The scan then falls back to the .inp files,
    // so its results match the baseline.
    const std::string absent_line = "template pack " + absent + " not used (no such file); reading the .inp files\n";
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        int status;
        std::string err;  // the whole of standard error
    };
    // The bad variable value "lots" never causes a refusal when the option is given.
    // "--prefilter=" with an empty value counts as given: the variable is ignored and no prefilter
    // line appears. "--pack off" likewise silences any pack the variable names, including the
    // damaged one.
    const std::vector<Case> cases = {
        {{"--prefilter", "20"}, {{"KORVANE_PREFILTER", "lots"}}, 0, library_line + templates_line + kept(20)},
        {{"--prefilter=9"}, {}, 0, library_line + templates_line + kept(9)},
        {{}, {{"KORVANE_PREFILTER", "9"}}, 0, library_line + templates_line + kept(9)},
        {{"--prefilter", "off"}, {{"KORVANE_PREFILTER", "9"}}, 0, library_line + templates_line},
        {{"--prefilter", "lots"}, {{"KORVANE_PREFILTER", "9"}}, 1,
         "--prefilter=lots: expected auto, on, off, a count or a percentage such as 5%\n"},
        {{"--prefilter="}, {{"KORVANE_PREFILTER", "lots"}}, 0, library_line + templates_line},
        {{"--pack", absent}, {{"KORVANE_TEMPLATE_PACK", "off"}}, 0, library_line + absent_line + templates_line},
        {{"--pack=" + absent}, {}, 0, library_line + absent_line + templates_line},
        {{}, {{"KORVANE_TEMPLATE_PACK", absent}}, 0, library_line + absent_line + templates_line},
        {{"--pack", "off"}, {{"KORVANE_TEMPLATE_PACK", absent}}, 0, library_line + templates_line},
        {{"--pack", "off", "--prefilter", "9"}, {{"KORVANE_TEMPLATE_PACK", damaged}}, 0,
         library_line + templates_line + kept(9)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args) + " " + testing::PrintToString(c.env));
        const Outcome o = scan_one(dir, korvane_bin(), c.args, c.env);
        EXPECT_EQ(o.result.status, c.status);
        EXPECT_EQ(o.result.out, "");
        EXPECT_EQ(o.result.err, c.err);
        // A refused run must leave the output directory empty.
        if (c.status != 0) {
            EXPECT_TRUE(o.files.empty());
        } else if (c.err.find("prefilter:") == std::string::npos) {
            EXPECT_TRUE(o.files == exhaustive.files);
        }
    }
    // A damaged pack given by the option is the one opened, and named.
    const Outcome o = scan_one(dir, korvane_omp_bin(), {"--pack", damaged}, {{"KORVANE_TEMPLATE_PACK", absent}});
    EXPECT_EQ(o.result.status, 0);
    // rfind with position 0 checks only that standard error begins with this text. The reason
    // given inside the parentheses is not fixed by the test.
    EXPECT_EQ(o.result.err.rfind(library_line + "template pack " + damaged + " not used (", 0), 0u) << o.result.err;
    EXPECT_TRUE(o.files == exhaustive.files);
}

TEST(TableOptions, HelpShowsEveryOptionWithItsDefaultAndVariable) {
    const RunResult r = run_with(korvane_bin(), {"--help"}, {});
    EXPECT_EQ(r.status, 0);
    const std::vector<std::string> lines = split_lines(r.out);
    const std::vector<std::string> section = {
        "Scan settings (an option given wins over its environment variable):",
        "  --prefilter VALUE  scans: on, a count such as 500 or a share such as 5%: align",
        "                     each query only with the templates a quick score ranks best",
        "                     (off: every template; auto: on above 1,000 templates).",
        "                     Default: off.",
        "                     Environment: KORVANE_PREFILTER.",
        "  --kernel NAME      the alignment kernel, one of: reference scalar avx2 avx512",
        "                     (every kernel gives the same output; --version names it).",
        "                     Default: the fastest this processor runs.",
        "                     Environment: KORVANE_KERNEL.",
        "  --pack FILE        a template pack made by korvane_mkpack, or off: read the",
        "                     .inp files.",
        "                     Default: templates.kpack beside the templates.",
        "                     Environment: KORVANE_TEMPLATE_PACK.",
        "  --alignments N     scans: also write <query>.aln beside each result file,",
        "                     the alignments of the first N hits of the hit table, one",
        "                     tab-separated line each (0: no such file).",
        "                     Default: 0.",
        "",
    };
    const auto start = std::find(lines.begin(), lines.end(), section[0]);
    ASSERT_NE(start, lines.end()) << r.out;
    // The check that enough lines follow the heading comes before the comparison, so the slice
    // taken next never runs past the end of the output.
    ASSERT_GE(static_cast<size_t>(lines.end() - start), section.size());
    EXPECT_EQ(std::vector<std::string>(start, start + static_cast<long>(section.size())), section);
    EXPECT_NE(r.out.find("[--prefilter VALUE] [--kernel NAME] [--pack FILE] [--alignments N]\n"), std::string::npos);
    // The programs share the table.
    EXPECT_EQ(run_with(korvane_omp_bin(), {"--help"}, {}).out, r.out);
}

#ifdef KORVANE_MPI_BIN
TEST(TableOptions, ClusterRanksTakeTheOptionsWithoutForwardedVariables) {
    // Every rank chooses its block's templates with the option alone: the files and messages
    // of the serial program's run with the variable.
    ScratchDir dir;
    // The reference run is serial and sets the prefilter only through the variable.
    const Outcome single = scan_one(dir, korvane_bin(), {}, {{"KORVANE_PREFILTER", "9"}});
    ASSERT_EQ(single.result.status, 0) << single.result.err;
    std::vector<std::string> mpi_args = {"--oversubscribe", "-np", "3", KORVANE_MPI_BIN,
                                         "--prefilter", "9", "--kernel", "scalar"};
    const std::string out = dir.file("cluster");
    fs::create_directory(out);
    const std::vector<std::string> scan = {"-q", bundled("examples/queries/d1cih.inp"), "-type", "8",
                                           "-odir", out};
    mpi_args.insert(mpi_args.end(), scan.begin(), scan.end());
    const RunResult cluster = run_with(KORVANE_MPIEXEC, mpi_args,
                                       {{"OMPI_ALLOW_RUN_AS_ROOT", "1"}, {"OMPI_ALLOW_RUN_AS_ROOT_CONFIRM", "1"}});
    EXPECT_EQ(cluster.status, 0);
    EXPECT_EQ(cluster.err, single.result.err);
    EXPECT_TRUE(read_dir(out) == single.files);
    // The hit file has nine lines, the same number as the prefilter's count of 9.
    EXPECT_EQ(split_lines(single.files.at("d1cih.out")).size(), 9u);
}
#endif
