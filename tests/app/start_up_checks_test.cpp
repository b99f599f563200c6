// What the programs check before any work: a thread count the OpenMP runtime can start,
// and a library that holds every file its MANIFEST lists.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// The test data directory holding the query q1 and the template t1 used by both tests.
const std::string lib = test_data("scan");

// The OpenMPI root permissions are added to every run, because the MPI program may be among those
// tested.
RunOptions with_env(std::map<std::string, std::string> env) {
    RunOptions options;
    options.env = std::move(env);
    options.env["OMPI_ALLOW_RUN_AS_ROOT"] = "1";
    options.env["OMPI_ALLOW_RUN_AS_ROOT_CONFIRM"] = "1";
    return options;
}

struct Program {
    std::string name, path;
};

std::vector<Program> programs() {
    // The programs are started directly, without a launcher.
    std::vector<Program> all = {{"korvane", KORVANE_BIN}, {"korvane_omp", KORVANE_OMP_BIN}};
#ifdef KORVANE_MPI_BIN
    all.push_back({"korvane_mpi", KORVANE_MPI_BIN});  // a job of one rank, started without mpirun
#endif
    return all;
}

// The run's standard error is the program's own: what OpenMPI adds after a failed rank
// (MPI_Abort's notice, its error log) is left out.
RunResult run(const Program& p, const std::vector<std::string>& args, const RunOptions& options) {
    RunResult r = run_program(p.path, args, options);
    // When the MPI program fails, only standard error up to and including its first newline is
    // kept.
    if (p.name == "korvane_mpi" && r.status != 0) r.err = r.err.substr(0, r.err.find('\n') + 1);
    return r;
}

}  // namespace

TEST(StartUpChecks, ThreadCountsBeyondTheBoundAreRefused) {
    ScratchDir home;
    make_install_dir(home.path());
    const std::vector<std::string> args = {"-q", lib + "/q1", "-t", lib + "/t1"};
    struct Case {
        std::string threads;
        int status;
        std::string err;
    };
    // 1024 threads is still allowed and 1025 is refused. In the list form "2,100000", a single
    // entry over the bound refuses the whole value, and the message quotes the variable as it was
    // set.
    const std::vector<Case> cases = {
        {"2", 0, ""},
        {"1024", 0, ""},
        {"1025", 1, "OMP_NUM_THREADS=1025: too many threads (at most 1024)\n"},
        {"100000", 1, "OMP_NUM_THREADS=100000: too many threads (at most 1024)\n"},
        {"2,100000", 1, "OMP_NUM_THREADS=2,100000: too many threads (at most 1024)\n"},
    };
    for (const Program& p : programs()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(p.name + " OMP_NUM_THREADS=" + c.threads);
            const RunResult r = run(p, args, with_env({{"KORVANEDIR", home.path()}, {"OMP_NUM_THREADS", c.threads}}));
            // korvane runs no threads and never reads the variable.
            const bool refused = c.status != 0 && p.name != "korvane";
            EXPECT_EQ(r.status != 0, refused);
            EXPECT_EQ(r.err, refused ? c.err : "");
            if (!refused) {
                // A successful run prints one line on standard output.
                EXPECT_EQ(split_lines(r.out).size(), 1u);
            }
        }
    }
}

TEST(StartUpChecks, ALibraryMissingAFileItsManifestListsIsRefused) {
    ScratchDir home;
    make_install_dir(home.path());
    // This builds a minimal library by hand: one template, t1, and a list that names it.
    fs::create_directories(home.file("TPLlib/INPUT/all"));
    fs::copy_file(lib + "/t1.inp", home.file("TPLlib/INPUT/all/t1.inp"));
    write_file(home.file("TPLlib/INPUT/list"), "t1\n");
    // Test data in sha256sum's format listing files of the library. The second case writes it in
    // as the library's MANIFEST.
    const std::string manifest = read_file(test_data("manifest/MANIFEST"));
    const std::vector<std::string> args = {"-q", lib + "/q1"};
    // The message begins with the program's name. The OpenMP program reports itself as "korvane",
    // and only the MPI program uses its own name.
    const auto incomplete = [&](const std::string& program, const std::string& path) {
        return program + ": library " + home.path() + " is incomplete: " + path +
               " (listed in TPLlib/MANIFEST) is missing; rebuild it with tools/build-library\n";
    };
    struct Case {
        std::string what;
        std::function<void()> change;
        std::string path;  // reported missing, "" when the run goes on
    };
    const std::string t1 = home.file("TPLlib/INPUT/all/t1.inp");
    // The changes build on one another and are never undone, so the order matters. The MANIFEST
    // written in the second case stays for the later ones, t1 is renamed before a directory takes
    // its path, and with two listed files gone, the first one listed is still the one reported.
    const std::vector<Case> cases = {
        {"a library made by hand, without a MANIFEST", [] {}, ""},
        {"every listed file there", [&] { write_file(home.file("TPLlib/MANIFEST"), manifest); }, ""},
        {"a template gone", [&] { fs::rename(t1, t1 + ".away"); }, "TPLlib/INPUT/all/t1.inp"},
        {"a directory in place of a template", [&] { fs::create_directory(t1); }, "TPLlib/INPUT/all/t1.inp"},
        {"the prediction library gone too: the first listed is named",
         [&] { fs::rename(home.file("data/dphipsiss_pred"), home.file("dphipsiss_pred")); }, "TPLlib/INPUT/all/t1.inp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        for (const Program& p : programs()) {
            SCOPED_TRACE(p.name);
            const RunResult r = run(p, args, with_env({{"KORVANEDIR", home.path()}, {"OMP_NUM_THREADS", "1"}}));
            if (c.path.empty()) {
                EXPECT_EQ(r.status, 0) << r.err;
                EXPECT_EQ(split_lines(r.out).size(), 1u);
            } else {
                EXPECT_NE(r.status, 0);
                EXPECT_EQ(r.out, "");
                EXPECT_EQ(r.err, incomplete(p.name == "korvane_mpi" ? "korvane_mpi" : "korvane", c.path));
            }
        }
    }
    // A MANIFEST that is not in sha256sum's format is refused as well.
    const std::string blosum_line = split_lines(manifest)[2];
    write_file(home.file("TPLlib/MANIFEST"), blosum_line + "\nTPLlib/INPUT/list\n");
    // Only the serial program is run here, and it must exit with status 1.
    const RunResult r = run(programs()[0], args, with_env({{"KORVANEDIR", home.path()}}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "korvane: library " + home.path() +
                         " has a malformed TPLlib/MANIFEST (line 2); rebuild it with tools/build-library\n");
}
