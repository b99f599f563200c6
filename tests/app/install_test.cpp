// cmake --install gives a working installation: the programs find the data installed
// beside them without KORVANEDIR, and scan exactly as from the source tree; programs built
// in the source tree's build/ find its bundled data (share/korvane) the same way.
#include <gtest/gtest.h>

#include <filesystem>

#include "test_support.h"

namespace fs = std::filesystem;

TEST(Install, InstalledProgramsRunTheDemoScanWithoutKorvanedir) {
    ScratchDir prefix;
    RunResult install = run_program("/bin/sh", {"-c", "cmake --install \"$0\" --prefix \"$1\" > /dev/null",
                                                KORVANE_TOOL_DIR, prefix.path()});
    ASSERT_EQ(install.status, 0) << install.err;
    const std::string share = prefix.file("share/korvane");
    for (const char* path : {"bin/korvane", "bin/korvane_omp", "bin/korvane_mkinp", "bin/korvane_mkpredlib",
                             "bin/korvane-search",
                             "share/korvane/data/blosum62.qij", "share/korvane/data/dphipsiss_pred",
                             "share/korvane/data/confidence.params", "share/korvane/TPLlib/INPUT/list",
                             "share/korvane/TPLlib/sources.tsv", "share/korvane/examples/queries/list",
                             "share/doc/korvane/README.md", "share/doc/korvane/docs/search.md",
                             "share/doc/korvane/docs/libraries.md"})
        EXPECT_TRUE(path_exists(prefix.file(path))) << path;

    ScratchDir installed_out, source_out;
    const std::string queries = share + "/examples/queries";
    RunOptions no_home;
    no_home.unset_env.push_back("KORVANEDIR");
    RunResult installed = run_program(prefix.file("bin/korvane_omp"),
                                      {"-qlist", queries, queries + "/list", "-type", "8", "-odir",
                                       installed_out.path()},
                                      no_home);
    ASSERT_EQ(installed.status, 0) << installed.err;
    EXPECT_EQ(installed.err, "using standard structure lib: " + share + "/TPLlib/INPUT/all/ " + share +
                                 "/TPLlib/INPUT/list\nnpdb: 173; nres: 41800\n");

    RunOptions source_home;
    source_home.env["KORVANEDIR"] = bundled_dir();
    const std::string source_queries = bundled("examples/queries");
    RunResult from_source = run_program(korvane_omp_bin(),
                                        {"-qlist", source_queries, source_queries + "/list", "-type", "8",
                                         "-odir", source_out.path()},
                                        source_home);
    ASSERT_EQ(from_source.status, 0) << from_source.err;
    auto files = read_dir(installed_out.path());
    EXPECT_EQ(files.size(), 8u);  // a result file and a hit table per query
    EXPECT_EQ(files, read_dir(source_out.path()));

    // A program with no data beside it still needs KORVANEDIR.
    ScratchDir elsewhere;
    RunResult no_data = run_program(copy_without_data(korvane_bin(), elsewhere.path()), {"-q", "x"}, no_home);
    EXPECT_EQ(no_data.status, 1);
    EXPECT_EQ(no_data.err, "KORVANEDIR not defined\n");
}

// A program in build/ of a source tree uses the tree's bundled data without KORVANEDIR and
// scans as with KORVANEDIR naming them (the tree here: build/ with a copy of the program,
// share/ linked to the source tree's).
TEST(Install, BuildTreeProgramsUseTheBundledDataWithoutKorvanedir) {
    ScratchDir tree, tree_out, source_out;
    fs::create_directories(tree.file("build"));
    const std::string program = tree.file("build/korvane_omp");
    fs::copy_file(korvane_omp_bin(), program);
    fs::create_directory_symlink(source_dir() + "/share", tree.file("share"));
    const std::string queries = bundled("examples/queries");
    const std::vector<std::string> scan = {"-qlist", queries, queries + "/list", "-type", "8", "-odir"};

    RunOptions no_home;
    no_home.unset_env.push_back("KORVANEDIR");
    std::vector<std::string> args = scan;
    args.push_back(tree_out.path());
    RunResult from_tree = run_program(program, args, no_home);
    ASSERT_EQ(from_tree.status, 0) << from_tree.err;
    const std::string share = tree.file("share/korvane");
    EXPECT_EQ(from_tree.err, "using standard structure lib: " + share + "/TPLlib/INPUT/all/ " + share +
                                 "/TPLlib/INPUT/list\nnpdb: 173; nres: 41800\n");

    RunOptions home;
    home.env["KORVANEDIR"] = bundled_dir();
    args.back() = source_out.path();
    RunResult with_home = run_program(korvane_omp_bin(), args, home);
    ASSERT_EQ(with_home.status, 0) << with_home.err;
    EXPECT_EQ(read_dir(tree_out.path()), read_dir(source_out.path()));
}

// The installed korvane-search finds the programs beside it and the data installed with them,
// and carries the programs' version.
TEST(Install, InstalledSearchRunsWithoutKorvanedir) {
    ScratchDir prefix, out;
    RunResult install = run_program("/bin/sh", {"-c", "cmake --install \"$0\" --prefix \"$1\" > /dev/null",
                                                KORVANE_TOOL_DIR, prefix.path()});
    ASSERT_EQ(install.status, 0) << install.err;
    const std::string search = prefix.file("bin/korvane-search");
    const std::string korvane_version = run_program(korvane_bin(), {"--version"}).out;
    EXPECT_EQ(run_program(search, {"--version"}).out,
              "korvane-search " + korvane_version.substr(8, korvane_version.find('\n') - 7));

    RunOptions installed;
    installed.unset_env.push_back("KORVANEDIR");
    installed.env["XDG_CACHE_HOME"] = out.file("cache");
    installed.env["PATH"] = "/usr/bin:/bin";
    RunResult run = run_program(search, {test_data("search/no_homologue.fasta"), "-o", out.file("result"),
                                         "--top", "1"}, installed);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string share = prefix.file("share/korvane");
    EXPECT_EQ(run.err, "korvane-search: signal_peptide: psiblast found no homologue in " + share +
                           "/TPLlib/seqdb.fasta: profile from the sequence alone (BLOSUM62)\n");
    EXPECT_EQ(split_lines(run.out).at(0).rfind("signal_peptide: 24 residues, no homologue: BLOSUM62 profile; ", 0), 0u)
        << run.out;
    EXPECT_TRUE(path_exists(out.file("result/signal_peptide/model_1.pdb")));
    // The report page holds the 3D viewer that the installed report package finds.
    const std::string page = read_file(out.file("result/signal_peptide/report.html"));
    const std::string viewer = read_file(share + "/tools/vendor/3Dmol-min.js");
    EXPECT_NE(page.find(viewer.substr(viewer.size() - 2000)), std::string::npos);
    EXPECT_EQ(page.find("was not found: no 3D view"), std::string::npos);
    // The installed report program, in share/korvane/tools/, makes the same page from the
    // data installed around it when neither --library nor KORVANEDIR names them.
    const std::string report_dir = out.file("result/signal_peptide");
    RunResult report = run_program("/usr/bin/python3", {share + "/tools/korvane_report.py", report_dir}, installed);
    EXPECT_EQ(report.status, 0) << report.err;
    EXPECT_EQ(report.out, report_dir + "/report.html\n");
    EXPECT_TRUE(read_file(report_dir + "/report.html") == page) << "the page differs from korvane-search's";

    // The Python package of the programs is installed with the data, and they find it.
    for (const char* module : {"__init__.py", "common/files.py", "common/formats.py", "common/structures.py"})
        EXPECT_TRUE(path_exists(share + "/python/korvane/" + module)) << module;
    for (const char* file : {"model/promod3_child.py", "report/report.css", "report/sort.js", "report/viewer.js"})
        EXPECT_TRUE(path_exists(share + "/python/korvane/" + file)) << file;
    for (const char* script : {"build_library.py", "korvane_model.py", "korvane_report.py"}) {
        RunResult help = run_program("/usr/bin/python3", {share + "/tools/" + script, "--help"}, installed);
        EXPECT_EQ(help.status, 0) << script << ": " << help.err;
    }
    // fit-confidence (build-library --recalibrate runs it) finds its modules of the package too.
    RunResult fit = run_program("/usr/bin/python3", {share + "/tools/fit-confidence", "--self-test"}, installed);
    EXPECT_EQ(fit.status, 0) << fit.err;
    EXPECT_EQ(fit.out, "self-test passed\n");
}
