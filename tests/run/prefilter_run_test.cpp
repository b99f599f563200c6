// Scans with the prefilter end to end: each query aligned with the templates the quick
// score ranks best, their score lines as an exhaustive scan writes them, the hit table over
// them, the same files from every program; the prefilter off, or keeping the whole library,
// changes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// Queries and the standard library come from the bundled example data.
const std::string queries = bundled("examples/queries");

// The result of one run together with every file it left in its output directory, keyed by name.
struct Scan {
    RunResult result;
    std::map<std::string, std::string> files;
};

// Each call creates dir/name as the -odir target and sets KORVANEDIR to the bundled directory, so
// with no -t the standard library is used; a name reused without removing its directory would make
// the program skip queries whose results exist.
Scan scan(const ScratchDir& dir, const std::string& name, const std::string& program, std::vector<std::string> args,
          std::map<std::string, std::string> env) {
    const std::string out = dir.file(name);
    fs::create_directory(out);
    args.insert(args.end(), {"-odir", out});
    RunOptions options;
    options.env = std::move(env);
    options.env["KORVANEDIR"] = bundled_dir();
    Scan s{run_program(program, args, options), {}};
    s.files = read_dir(out);
    return s;
}

// Four queries from the bundled list, scanned with run type 8.
const std::vector<std::string> four_queries = {"-qlist", queries, queries + "/list", "-type", "8"};
// Every bundled scan must begin its standard error with these lines: the standard library used and
// its 173 templates.
const std::string library_lines = "using standard structure lib: " + bundled("TPLlib/INPUT/all/") + " " +
                                  bundled("TPLlib/INPUT/list") + "\nnpdb: 173; nres: 41800\n";

// The template column of the first hit of a hit table.
std::string first_hit(const std::string& table) {
    // Tables with fewer than two lines, so with no hit row, give "".
    const std::vector<std::string> lines = split_lines(table);
    if (lines.size() < 2) return "";
    const std::string row = lines[1];
    // Skips leading blanks, the first column and the blanks after it; for a row "  1 d1abc -30.5"
    // start lands on 'd' and "d1abc" is returned.
    const size_t start = row.find_first_not_of(' ', row.find(' ', row.find_first_not_of(' ')));
    return row.substr(start, row.find(' ', start) - start);
}

}  // namespace

TEST(PrefilterRun, KeptTemplatesAreAlignedAsInTheExhaustiveScan) {
    ScratchDir dir;
    // The serial run with no prefilter is the reference.
    const Scan exhaustive = scan(dir, "all", korvane_bin(), four_queries, {});
    ASSERT_EQ(exhaustive.result.status, 0) << exhaustive.result.err;
    const Scan filtered = scan(dir, "twenty", korvane_omp_bin(), four_queries,
                               {{"KORVANE_PREFILTER", "20"}, {"OMP_NUM_THREADS", "2"}});
    EXPECT_EQ(filtered.result.status, 0);
    EXPECT_EQ(filtered.result.err,
              library_lines + "prefilter: each query is aligned with the best 20 of the 173 templates by a quick score\n");
    ASSERT_EQ(filtered.files.size(), exhaustive.files.size());
    for (const auto& [name, text] : filtered.files) {
        SCOPED_TRACE(name);
        const std::vector<std::string> lines = split_lines(text);
        const std::vector<std::string> all = split_lines(exhaustive.files.at(name));
        if (name.size() > 4 && name.substr(name.size() - 4) == ".out") {
            // Score lines of 20 templates, each as the exhaustive scan wrote it, in library order.
            EXPECT_EQ(lines.size(), 20u);
            // std::includes, with positions in the exhaustive file as the order, checks that the
            // 20 lines occur unchanged and in the same order within the exhaustive lines.
            EXPECT_TRUE(std::includes(all.begin(), all.end(), lines.begin(), lines.end(),
                                      [&](const std::string& a, const std::string& b) {
                                          return std::find(all.begin(), all.end(), a) <
                                                 std::find(all.begin(), all.end(), b);
                                      }));
        } else {
            // The hit table covers only the kept templates, yet its best hit must match the
            // exhaustive one.
            EXPECT_EQ(lines.size(), 21u) << "a header and 20 hits";
            EXPECT_EQ(first_hit(text), first_hit(exhaustive.files.at(name))) << "the same best hit";
        }
    }
}

TEST(PrefilterRun, OffOrKeepingTheWholeLibraryChangesNothing) {
    ScratchDir dir;
    const Scan exhaustive = scan(dir, "all", korvane_bin(), four_queries, {});
    struct Case {
        std::string value, message;
    };
    // Each value either turns the prefilter off (off, empty, or auto with 173 templates) or keeps
    // at least the whole library (173, on, 100%), so the files must equal the exhaustive ones;
    // only the kept counts at or above 173 add a message.
    const std::vector<Case> cases = {
        {"off", ""},
        {"", ""},
        {"auto", ""},
        {"173", "prefilter: all 173 templates are aligned (the prefilter keeps 173)\n"},
        {"on", "prefilter: all 173 templates are aligned (the prefilter keeps 200)\n"},
        {"100%", "prefilter: all 173 templates are aligned (the prefilter keeps 200)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const Scan s = scan(dir, "case", korvane_bin(), four_queries, {{"KORVANE_PREFILTER", c.value}});
        EXPECT_EQ(s.result.status, 0);
        EXPECT_EQ(s.result.err, library_lines + c.message);
        EXPECT_TRUE(s.files == exhaustive.files);
        // Removed so that the next case rescans every query instead of skipping them.
        fs::remove_all(dir.file("case"));
    }
}

TEST(PrefilterRun, AutoTurnsItOnAboveAThousandTemplates) {
    // Lists naming one small template 1000 and 1001 times: the scan decides by the size of
    // the library it read.
    ScratchDir dir;
    make_install_dir(dir.path());
    for (const int n : {1000, 1001}) {
        SCOPED_TRACE(n);
        std::string list;
        for (int k = 0; k < n; k++) list += "t1\n";
        write_file(dir.file("list"), list);
        const std::string out = dir.file("out" + std::to_string(n));
        fs::create_directory(out);
        RunOptions options;
        options.env["KORVANEDIR"] = dir.path();
        const std::string lib = test_data("scan");
        const RunResult r = run_program(korvane_bin(), {"-quiet", "-q", lib + "/q1", "-tlist", lib, dir.file("list"),
                                                        "-type", "8", "-odir", out, "--prefilter", "auto"},
                                        options);
        EXPECT_EQ(r.status, 0);
        // t1 has 14 residues, so n copies give 14·n residues.
        const std::string loaded = "npdb: " + std::to_string(n) + "; nres: " + std::to_string(14 * n) + "\n";
        // At 1000 templates auto leaves the prefilter off; at 1001 it keeps 200, given here as
        // --prefilter and not as an environment variable.
        EXPECT_EQ(r.err, n > 1000 ? loaded + "prefilter: each query is aligned with the best 200 of the 1001 "
                                             "templates by a quick score\n"
                                  : loaded);
        // Each copy of t1 is scored separately, giving 1000 lines, or 200 once filtered.
        EXPECT_EQ(split_lines(read_file(out + "/q1.out")).size(), n > 1000 ? 200u : 1000u);
    }
}

TEST(PrefilterRun, AMalformedValueStopsTheRun) {
    ScratchDir dir;
    for (const std::string& program : {korvane_bin(), korvane_omp_bin()}) {
        // An unparsable value fails both programs before any result file is written.
        const Scan s = scan(dir, "out", program, four_queries, {{"KORVANE_PREFILTER", "lots"}});
        EXPECT_EQ(s.result.status, 1);
        EXPECT_EQ(s.result.err, "KORVANE_PREFILTER=lots: expected auto, on, off, a count or a percentage such as 5%\n");
        EXPECT_TRUE(s.files.empty());
    }
}

#ifdef KORVANE_MPI_BIN
TEST(PrefilterRun, ClusterRanksChooseAsOneProgramDoes) {
    // One query, so the ranks share its templates in blocks: each block keeps what the
    // whole library's ranking keeps.
    ScratchDir dir;
    write_file(dir.file("one"), "d1cih\n");
    // The alignments of the top hits come out the same too.
    const std::vector<std::string> args = {"-qlist", queries, dir.file("one"), "-type", "8", "--alignments", "4"};
    const std::map<std::string, std::string> env = {{"KORVANE_PREFILTER", "9"}, {"OMP_NUM_THREADS", "1"}};
    const Scan single = scan(dir, "single", korvane_bin(), args, env);
    ASSERT_EQ(single.result.status, 0) << single.result.err;
    // Three ranks on one host; mpi_args run the MPI program through the launcher.
    std::vector<std::string> mpi_args = {"--oversubscribe", "-np", "3", KORVANE_MPI_BIN};
    mpi_args.insert(mpi_args.end(), args.begin(), args.end());
    std::map<std::string, std::string> mpi_env = env;
    // These two variables let Open MPI's launcher start when the tests run as root.
    mpi_env["OMPI_ALLOW_RUN_AS_ROOT"] = "1";
    mpi_env["OMPI_ALLOW_RUN_AS_ROOT_CONFIRM"] = "1";
    const Scan cluster = scan(dir, "cluster", KORVANE_MPIEXEC, mpi_args, mpi_env);
    EXPECT_EQ(cluster.result.status, 0);
    EXPECT_EQ(cluster.result.err, single.result.err);
    // The ranks' combined standard error and files must equal the single program's exactly.
    EXPECT_TRUE(cluster.files == single.files);
    EXPECT_EQ(split_lines(single.files.at("d1cih.out")).size(), 9u);
    EXPECT_EQ(split_lines(single.files.at("d1cih.aln")).size(), 5u);
}
#endif
