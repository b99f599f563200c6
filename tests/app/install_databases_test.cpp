// korvane-databases is an entry script over the Python package: installed, and in the build
// tree, it finds the package beside it and carries the programs' version.
#include <gtest/gtest.h>

#include "test_support.h"

TEST(Install, InstalledDatabasesFindsItsPackage) {
    ScratchDir prefix;
    // The build directory and prefix are passed as $0 and $1 so the shell quotes them. Install
    // output is discarded, so install.err holds only errors.
    RunResult install = run_program("/bin/sh", {"-c", "cmake --install \"$0\" --prefix \"$1\" > /dev/null",
                                                KORVANE_TOOL_DIR, prefix.path()});
    ASSERT_EQ(install.status, 0) << install.err;
    const std::string installed = prefix.file("bin/korvane-databases");
    const std::string built = std::string(KORVANE_TOOL_DIR) + "/korvane-databases";
    const std::string source = source_dir() + "/tools/korvane-databases";
    EXPECT_TRUE(path_exists(prefix.file("share/korvane/python/korvane/databases/main.py")));

    RunOptions no_home;
    // Without KORVANEDIR or PYTHONPATH, each copy of the script must find its Python package from
    // where it sits.
    no_home.unset_env.push_back("KORVANEDIR");
    no_home.unset_env.push_back("PYTHONPATH");
    const std::string korvane_version = run_program(korvane_bin(), {"--version"}).out;
    // korvane --version prints "korvane X.Y.Z\n" and then a kernel line. Starting at position 8,
    // just after "korvane ", the length find('\n')-7 keeps the trailing newline. For "korvane
    // 1.2.3\n", find gives 13, so the length is 6 and the result is "1.2.3\n".
    const std::string version = "korvane-databases " + korvane_version.substr(8, korvane_version.find('\n') - 7);
    // The source-tree script's help and list output are the reference for the installed and built
    // copies.
    const RunResult source_help = run_program(source, {"--help"}, no_home);
    const RunResult source_list = run_program(source, {"--list"}, no_home);
    ASSERT_EQ(source_help.status, 0) << source_help.err;
    ASSERT_EQ(source_list.status, 0) << source_list.err;
    EXPECT_EQ(split_lines(source_help.out).at(0),
              "korvane-databases: downloads a standard structure set and builds a korvane library of it.");
    EXPECT_EQ(run_program(source, {"--version"}, no_home).out, version);
    for (const std::string& program : {installed, built}) {
        EXPECT_EQ(run_program(program, {"--version"}, no_home).out, version) << program;
        RunResult help = run_program(program, {"--help"}, no_home);
        EXPECT_EQ(help.status, 0) << program << ": " << help.err;
        // The installed and build-tree scripts must match the source script's output exactly.
        EXPECT_EQ(help.out, source_help.out) << program;
        EXPECT_EQ(run_program(program, {"--list"}, no_home).out, source_list.out) << program;
        // An unknown set name is refused with status 1, and the message lists every known set.
        RunResult refused = run_program(program, {"nope", prefix.file("lib")}, no_home);
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.err, "korvane-databases: unknown set nope; known: pdb-30, pdb-40, pdb-70, scope-2.08-40, "
                               "scope-2.08-95\n");
    }
}
