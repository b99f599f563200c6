// korvane --check-library: a library checked as a scan takes it, answered in lines
// "key<TAB>value" (templates, the prefilter a scan would use, the confident threshold), or
// refused with one message and status 1.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "test_support.h"

namespace fs = std::filesystem;

namespace {

RunResult check(const std::vector<std::string>& args, std::map<std::string, std::string> env = {}) {
    RunOptions options;
    options.env = std::move(env);
    // Each run reads the library named by KORVANEDIR unless the caller names another, so the case
    // with no directory argument checks the bundled library.
    if (!options.env.count("KORVANEDIR")) options.env["KORVANEDIR"] = bundled_dir();
    // KORVANE_PREFILTER is dropped from the inherited environment, so a value set in the shell
    // running the tests cannot change the prefilter line that is reported.
    options.unset_env = {"KORVANE_PREFILTER"};
    // When the caller sets KORVANE_PREFILTER itself, the removal list is emptied so that the given
    // value is not also listed for removal.
    if (options.env.count("KORVANE_PREFILTER")) options.unset_env.clear();
    std::vector<std::string> all = {"--check-library"};
    all.insert(all.end(), args.begin(), args.end());
    return run_program(korvane_bin(), all, options);
}

// Builds the exact expected output: five tab-separated lines in a fixed order, each ending in a
// newline. For example, facts("/x", 3, 0, "off") gives
// "library\t/x\ntemplates\t3\nmissing\t0\nprefilter\toff\nconfident\t0.90000000000000002\n".
std::string facts(const std::string& dir, size_t templates, size_t missing, const std::string& prefilter,
                  const std::string& confident = "0.90000000000000002") {
    return "library\t" + dir + "\ntemplates\t" + std::to_string(templates) + "\nmissing\t" +
           std::to_string(missing) + "\nprefilter\t" + prefilter + "\nconfident\t" + confident + "\n";
}

// A library of `names` list entries, all of them one template file (t.inp) but the names
// given as missing.
std::string library_of(const ScratchDir& scratch, const std::string& name, size_t names, size_t missing = 0) {
    const std::string dir = scratch.file(name);
    make_install_dir(dir);
    fs::create_directories(dir + "/TPLlib/INPUT/all");
    fs::copy_file(test_data("scan/t1.inp"), dir + "/TPLlib/INPUT/all/t.inp");
    std::string list = "# templates\n";
    // Names below `missing` become gone0, gone1 and so on, which have no file; every other name is
    // "t". For names 1003 and missing 3, the list holds gone0 to gone2 and then 1000 lines of "t".
    // The "# templates" heading is not counted, because a library of 1000 names reports 1000
    // templates.
    for (size_t k = 0; k < names; k++) list += k < missing ? "gone" + std::to_string(k) + "\n" : "t\n";
    write_file(dir + "/TPLlib/INPUT/list", list);
    return dir;
}

}  // namespace

TEST(LibraryCheck, TheBundledLibraryAndThePrefilterItWouldUse) {
    const std::string lib = bundled_dir();
    // Every line of the bundled list counts as a template here, so this expects that list to hold
    // only names.
    const size_t n = split_lines(read_file(lib + "/TPLlib/INPUT/list")).size();
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        std::string prefilter;
    };
    // A library of this size under "auto" resolves to "off", since auto only turns on above 1,000
    // templates. A count or a percentage is echoed as it was given, whether it came from the
    // option or from the variable.
    const std::vector<Case> cases = {
        {{lib}, {}, "off"},
        {{lib, "--prefilter", "auto"}, {}, "off"},
        {{"--prefilter=on", lib}, {}, "on"},
        {{lib, "--prefilter", "5%"}, {}, "5%"},
        {{lib}, {{"KORVANE_PREFILTER", "50"}}, "50"},
        {{}, {}, "off"},  // the library of KORVANEDIR
    };
    for (const Case& c : cases) {
        const RunResult r = check(c.args, c.env);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // The argument count is printed on failure to tell the cases apart.
        EXPECT_EQ(r.out, facts(lib, n, 0, c.prefilter)) << c.args.size();
    }
    // The OpenMP program reports the same lines as the serial program for the same library.
    EXPECT_EQ(run_program(korvane_omp_bin(), {"--check-library", lib}).out, facts(lib, n, 0, "off"));
}

TEST(LibraryCheck, AutoIsOnAboveAThousandTemplatesCountingThoseWithAFile) {
    ScratchDir scratch;
    // These two libraries sit on either side of the bound: 1000 stays off under auto and 1001
    // turns it on.
    const std::string small = library_of(scratch, "small", 1000), large = library_of(scratch, "large", 1001);
    // Here 1003 names are listed, but only the 1000 with a file count toward auto's bound, so auto
    // stays off and 3 are reported missing.
    const std::string holed = library_of(scratch, "holed", 1003, 3);
    EXPECT_EQ(check({small, "--prefilter", "auto"}).out, facts(small, 1000, 0, "off"));
    EXPECT_EQ(check({large, "--prefilter", "auto"}).out, facts(large, 1001, 0, "on"));
    EXPECT_EQ(check({holed}, {{"KORVANE_PREFILTER", "auto"}}).out, facts(holed, 1000, 3, "off"));
    // The threshold is written as the hexadecimal float 0x1p-1, which is exactly 0.5. It is
    // reported as "0.5", with no trailing digits, unlike 0.9.
    write_file(small + "/data/confidence.params",
               "format 1\ntop_n 10\nz_floor 25\nb0 -3.2\nb_z 0.16\nconfident 0x1p-1\n");
    EXPECT_EQ(check({small}).out, facts(small, 1000, 0, "off", "0.5"));
}

TEST(LibraryCheck, RefusalsNameTheFileWithStatusOne) {
    ScratchDir scratch;
    const std::string lib = library_of(scratch, "lib", 3);
    const std::string params = lib + "/data/confidence.params";
    // The intact calibration is saved before any case spoils the library. It is used to build the
    // malformed variant and to count its lines.
    const std::string good_params = read_file(params);
    struct Case {
        std::string what;
        std::function<void()> spoil;
        std::vector<std::string> args;
        std::string message;
    };
    // The --prefilter messages always quote the value in the "--name=value" form, even when it was
    // given as two separate arguments.
    const std::vector<Case> cases = {
        {"a count written with an exponent", [] {}, {lib, "--prefilter", "1e2"},
         "--prefilter=1e2: expected auto, on, off, a count or a percentage such as 5%"},
        {"a signed count", [] {}, {lib, "--prefilter=+5"},
         "--prefilter=+5: expected auto, on, off, a count or a percentage such as 5%"},
        {"a hexadecimal count", [] {}, {"--prefilter", "0x10", lib},
         "--prefilter=0x10: expected auto, on, off, a count or a percentage such as 5%"},
        {"two directories", [] {}, {lib, lib}, "option --check-library: expected a library directory and the "
                                               "settings' options, got '" + lib + "'"},
        {"another option", [] {}, {lib, "-type", "8"}, "option --check-library: expected a library directory and "
                                                       "the settings' options, got '-type'"},
        {"a file listed in the manifest missing",
         [&] { write_file(lib + "/TPLlib/MANIFEST", std::string(64, '0') + "  TPLlib/PDB/gone.pdb.gz\n"); }, {lib},
         "library " + lib + " is incomplete: TPLlib/PDB/gone.pdb.gz (listed in TPLlib/MANIFEST) is missing; "
         "rebuild it with tools/build-library"},
        {"a listed path with a NUL byte",
         [&] { fs::copy_file(test_data("manifest/path_with_nul.MANIFEST"), lib + "/TPLlib/MANIFEST"); }, {lib},
         "library " + lib + " is incomplete: a\\x00b (listed in TPLlib/MANIFEST) is missing; "
         "rebuild it with tools/build-library"},
        {"an escaped path with a line break, shown escaped",
         [&] { fs::copy_file(test_data("manifest/escaped_and_malformed.MANIFEST"), lib + "/TPLlib/MANIFEST"); },
         {lib},
         "library " + lib + " is incomplete: a\\x0ab\\c (listed in TPLlib/MANIFEST) is missing; "
         "rebuild it with tools/build-library"},
        {"a malformed manifest", [&] { write_file(lib + "/TPLlib/MANIFEST", "x\n"); }, {lib},
         "library " + lib + " has a malformed TPLlib/MANIFEST (line 1); rebuild it with tools/build-library"},
        {"no list", [&] { fs::remove(lib + "/TPLlib/INPUT/list"); }, {lib},
         lib + " is not a template library: TPLlib/INPUT/list is missing"},
        {"no BLOSUM file", [&] { fs::remove(lib + "/data/blosum62.qij"); }, {lib},
         lib + " is not a template library: data/blosum62.qij is missing"},
        {"no calibration", [&] { fs::remove(params); }, {lib},
         lib + " is not a template library: data/confidence.params is missing"},
        {"a malformed calibration", [&] { write_file(params, good_params + "confident 0.9 x\n"); }, {lib},
         "confidence parameters " + params + " line " + std::to_string(split_lines(good_params).size() + 1) +
             ": expected 'name value', got 'confident 0.9 x'"},
        {"an unusable calibration", [&] { write_file(params, "format 1\ntop_n 10\nz_floor 25\nb0 -3.2\nb_z 1e306\n"
                                                             "confident 0.9\n"); }, {lib},
         "confidence parameters " + params +
             " give a probability that is not a finite number to a hit of Z-score -10000"},
        {"no library", [] {}, {scratch.file("nothing")},
         scratch.file("nothing") + " is not a template library: TPLlib/INPUT/list is missing"},
    };
    // Each case begins from a fresh three-name library, so no spoil carries over into the next
    // case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The whole directory is removed first because a spoil may have deleted or replaced files
        // in it. The call that follows rebuilds it at the same path, since library_of returns
        // scratch.file("lib").
        fs::remove_all(lib);
        library_of(scratch, "lib", 3);
        c.spoil();
        const RunResult r = check(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        // A refusal is exactly one line on standard error, with nothing on standard output and
        // status 1.
        EXPECT_EQ(r.err, c.message + "\n");
    }
}

#ifdef KORVANE_MPI_BIN
// A check run by two MPI ranks must print its lines once, identical to the serial program's
// output, rather than once per rank.
TEST(LibraryCheck, ClusterProgramAnswersOnce) {
    const std::string lib = bundled_dir();
    const RunResult single = check({lib, "--prefilter", "auto"});
    ASSERT_EQ(single.status, 0) << single.err;
    RunOptions options;
    // These OpenMPI variables let mpiexec start when the tests run as root.
    options.env = {{"OMPI_ALLOW_RUN_AS_ROOT", "1"}, {"OMPI_ALLOW_RUN_AS_ROOT_CONFIRM", "1"}};
    const RunResult cluster = run_program(
        KORVANE_MPIEXEC, {"--oversubscribe", "-np", "2", KORVANE_MPI_BIN, "--check-library", lib, "--prefilter", "auto"},
        options);
    EXPECT_EQ(cluster.status, 0) << cluster.err;
    EXPECT_EQ(cluster.out, single.out);
}
#endif
