// What the scan does with inputs it cannot use: a query that cannot be found, read or
// aligned fails alone (the others are done, the run ends with status 1 and the count, a
// rerun retries only it); a template that exists but cannot be read is an error of the
// run, named with its reason, never a template silently left out; running out of memory
// is a message naming what was being done.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <unistd.h>

#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// Limits on the address space or on descriptors leave the sanitizers no room for their own
// (shadow memory, report files): the tests of such limits are for the plain builds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

const std::string lib = test_data("scan");
const std::string count_line = " failed; rerun the same command to retry them\n";

// The lines of a fixture .inp file.
std::vector<std::string> fixture_lines(const std::string& name) { return split_lines(read_file(lib + "/" + name)); }

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// q1.inp with line `number` (1-based) replaced.
std::string q1_with(int number, const std::string& line) {
    std::vector<std::string> lines = fixture_lines("q1.inp");
    lines[static_cast<size_t>(number - 1)] = line;
    return joined(lines);
}

struct Home {
    ScratchDir dir;
    Home() { make_install_dir(dir.path()); }

    RunResult run(const std::string& program, const std::vector<std::string>& args, RunOptions options = {}) const {
        options.env["KORVANEDIR"] = dir.path();
        options.kill_after_seconds = 120;
        if (program != KORVANE_BIN && program != KORVANE_OMP_BIN) {
            options.env["OMPI_ALLOW_RUN_AS_ROOT"] = "1";
            options.env["OMPI_ALLOW_RUN_AS_ROOT_CONFIRM"] = "1";
        }
        return run_program(program, args, options);
    }
};

// The programs that scan, each with the arguments that start it: korvane, korvane_omp on
// two threads, and korvane_mpi on two ranks when it is built.
struct Scanner {
    std::string name, program;
    std::vector<std::string> before;
    std::string threads;
};

std::vector<Scanner> scanners() {
    std::vector<Scanner> all = {{"korvane", KORVANE_BIN, {}, "1"}, {"korvane_omp", KORVANE_OMP_BIN, {}, "2"}};
#ifdef KORVANE_MPI_BIN
    all.push_back({"korvane_mpi", KORVANE_MPIEXEC, {"--oversubscribe", "-np", "2", KORVANE_MPI_BIN}, "1"});
#endif
    return all;
}

// A bad query: its file and what the scan says of it.
struct BadQuery {
    std::string what, name, text;
    std::string message;  // the whole report of the query, {} standing for its path
};

std::string with_path(std::string text, const std::string& path) {
    for (size_t at; (at = text.find("{}")) != std::string::npos;) text.replace(at, 2, path);
    return text;
}

}  // namespace

TEST(ScanFailures, ABadQueryFailsAloneAndARerunRetriesOnlyIt) {
    Home home;
    const std::string bad_dir = home.dir.file("bad");
    fs::create_directory(bad_dir);
    std::vector<BadQuery> bad = {
        {"profile cut short", "short.inp", joined({"14 v2.0", "MKVLAEHGGLLKEW", "1 1 1"}),
         "wrong number: 14 3\n1 1 1\nError input: {}\n\n"},
        {"unknown secondary-structure letter", "letter.inp", q1_with(43, "CHHHXHHCCHHHHC"),
         "unknown SS: X\n\nError input: {}\n\n"},
        {"confidence that is not a digit", "digit.inp", q1_with(47, "4998869796754a"),
         "bad confidence digit 'a' in {} line 47\n\nError input: {}\n\n"},
        {"predicted phi beyond every template", "phi.inp",
         q1_with(44, "-81 -50 -55 -46 -47 -63 -71 -76 -78 -51 -45 -74 -56 999"),
         "bad predicted phi 999 of residue 14 in {} (expected -369 to 369)\nError input: {}\n\n"},
        {"a FASTA file", "seq.inp", ">q\nMKVLAEHGGLLKEW\n",
         "no residue count in {} line 1\n{} looks like a FASTA file; make a .inp with korvane_mkinp (see README, "
         "Preparing inputs)\nError input: {}\n\n"},
        {"a symbolic link to itself", "loop.inp", "", "cannot read {}: Too many levels of symbolic links\n"
                                                      "Error input: {}\n\n"},
        {"a file that does not exist", "absent.inp", "", "file not exists: {}\n"},
    };
    if (geteuid() != 0)  // root reads every file
        bad.push_back({"a file without read permission", "locked.inp", read_file(lib + "/q2.inp"),
                       "cannot read {}: Permission denied\nError input: {}\n\n"});
    std::vector<std::string> args;
    for (const char* good : {"q1", "q2", "q3"}) args.insert(args.end(), {"-q", lib + "/" + good});
    for (const BadQuery& b : bad) {
        const std::string path = bad_dir + "/" + b.name;
        if (b.name == "loop.inp") fs::create_symlink(path, path);
        else if (b.name != "absent.inp") write_file(path, b.text);
        if (b.name == "locked.inp") fs::permissions(path, fs::perms::none);
        args.insert(args.end(), {"-q", path});
    }
    args.insert(args.end(), {"-tlist", lib, lib + "/tlist", "-print", "2", "-odir"});
    const std::string failed = std::to_string(bad.size()) + " of " + std::to_string(bad.size() + 3) + " queries";

    // The good queries alone.
    const std::string reference_dir = home.dir.file("reference");
    fs::create_directory(reference_dir);
    std::vector<std::string> good_args(args.begin(), args.begin() + 6);
    good_args.insert(good_args.end(), {"-tlist", lib, lib + "/tlist", "-print", "2", "-odir", reference_dir});
    ASSERT_EQ(home.run(KORVANE_BIN, good_args).status, 0);
    const auto reference = read_dir(reference_dir);
    ASSERT_EQ(reference.size(), 6u);

    for (const Scanner& scanner : scanners()) {
        SCOPED_TRACE(scanner.name);
        const std::string outdir = home.dir.file("out-" + scanner.name);
        fs::create_directory(outdir);
        std::vector<std::string> run_args = scanner.before;
        run_args.insert(run_args.end(), args.begin(), args.end());
        run_args.push_back(outdir);
        RunOptions options;
        options.env["OMP_NUM_THREADS"] = scanner.threads;
        for (int round = 0; round < 2; round++) {  // the run, then its rerun
            SCOPED_TRACE(round == 0 ? "first run" : "rerun");
            const RunResult r = home.run(scanner.program, run_args, options);
            EXPECT_EQ(r.status, 1);
            // (mpirun adds its own report after a rank ended with status 1.)
            const std::string err = r.err.substr(0, r.err.find("-----------"));
            for (const BadQuery& b : bad)
                EXPECT_NE(err.find(with_path(b.message, bad_dir + "/" + b.name)), std::string::npos) << b.what << "\n" << err;
            const std::string last = failed + count_line;
            ASSERT_GE(err.size(), last.size()) << err;
            EXPECT_EQ(err.substr(err.size() - last.size()), last) << err;
            if (round == 1) {
                EXPECT_EQ(err.rfind("skipped 3 queries whose result files exist in " + outdir + "/\n", 0), 0u) << err;
            }
            EXPECT_TRUE(read_dir(outdir) == reference) << "the good queries done, nothing of the bad ones";
        }
    }
}

TEST(ScanFailures, ATemplateThatExistsButCannotBeReadIsAnErrorOfTheRun) {
    Home home;
    struct Case {
        std::string what, name, reason;
    };
    std::vector<Case> cases = {
        {"a symbolic link to itself", "loop", "Too many levels of symbolic links"},
        {"a name too long for the file system", std::string(300, 'n'), "File name too long"},
    };
    if (geteuid() != 0) cases.push_back({"a file without read permission", "locked", "Permission denied"});
    const std::string tdir = home.dir.file("templates");
    fs::create_directory(tdir);
    for (const char* t : {"t1", "t2", "t3"}) fs::copy_file(lib + "/" + t + ".inp", tdir + "/" + t + ".inp");
    fs::create_symlink(tdir + "/loop", tdir + "/loop");
    write_file(tdir + "/locked.inp", read_file(lib + "/t4.inp"));
    fs::permissions(tdir + "/locked.inp", fs::perms::none);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(tdir + "/list", "t1\nt2\n" + c.name + "\nt3\n");
        const std::string path = tdir + "/" + c.name + (c.name == "locked" ? ".inp" : "");
        const std::string message = "cannot read " + path + ": " + c.reason + "\nError input: " + path + "\n\n";
        const std::string outdir = home.dir.file("out");
        fs::remove_all(outdir);
        fs::create_directory(outdir);
        const std::vector<std::string> scan = {"-qlist", lib, lib + "/qlist", "-tlist", tdir, tdir + "/list", "-odir",
                                               outdir};
        for (const std::string& program : {korvane_bin(), korvane_omp_bin()}) {
            RunOptions options;
            options.env["OMP_NUM_THREADS"] = "3";
            const RunResult r = home.run(program, scan, options);
            EXPECT_EQ(r.status, 1) << program;
            EXPECT_EQ(r.err, message) << program;
            EXPECT_TRUE(read_dir(outdir).empty()) << program << ": no result over part of the library";
        }
        const RunResult pairwise = home.run(korvane_bin(), {"-q", lib + "/q1", "-tlist", tdir, tdir + "/list"});
        EXPECT_EQ(pairwise.status, 1);
        EXPECT_EQ(pairwise.err, message);
    }
}

// With one descriptor beyond the standard streams, threads reading the library at once
// may run out of them, and so may the writing of a query's files while another thread
// holds a descriptor for an instant (glibc's malloc opens a file of /proc once). Each is
// reported as what it is and fails the run or the query; the files that are left are
// whole, and no claim or temporary is.
TEST(ScanFailures, RunningOutOfDescriptorsIsNeverATemplateLeftOut) {
    if (sanitized) GTEST_SKIP() << "a sanitizer build needs descriptors of its own";
    Home home;
    const std::string tdir = home.dir.file("templates");
    fs::create_directory(tdir);
    std::string list;
    for (int k = 0; k < 60; k++) {
        const std::string name = "t" + std::to_string(k);
        write_file(tdir + "/" + name + ".inp", synthetic_inp(30, 300 + k, true));
        list += name + "\n";
    }
    write_file(tdir + "/list", list);
    const auto scan = [&](const std::string& outdir, long open_files_limit) {
        fs::create_directory(outdir);
        RunOptions options;
        options.env["OMP_NUM_THREADS"] = "3";
        options.open_files_limit = open_files_limit;
        return home.run(korvane_omp_bin(),
                        {"-q", lib + "/q1", "-q", lib + "/q2", "-tlist", tdir, tdir + "/list", "-odir", outdir},
                        options);
    };
    const std::string whole_dir = home.dir.file("whole");
    ASSERT_EQ(scan(whole_dir, 0).status, 0);
    const auto whole = read_dir(whole_dir);
    ASSERT_EQ(whole.size(), 4u);
    for (int round = 0; round < 4; round++) {
        const std::string outdir = home.dir.file("out" + std::to_string(round));
        const RunResult r = scan(outdir, 4);
        EXPECT_EQ(r.err.find("file not exists"), std::string::npos) << r.err;
        const auto left = read_dir(outdir);
        if (r.status == 0) {
            EXPECT_EQ(r.err, "npdb: 60; nres: 1800\n");
            EXPECT_TRUE(left == whole);
            continue;
        }
        EXPECT_EQ(r.status, 1);
        for (const std::string& line : split_lines(r.err)) {
            if (line.find("Too many open files") != std::string::npos) continue;
            const bool expected = line.empty() || line == "npdb: 60; nres: 1800" ||
                                  line.rfind("Error input: ", 0) == 0 || line.rfind("fail to write file: ", 0) == 0 ||
                                  line.find("queries failed; rerun the same command") != std::string::npos;
            EXPECT_TRUE(expected) << line << "\nin\n" << r.err;
        }
        EXPECT_NE(r.err.find(": Too many open files\n"), std::string::npos) << r.err;
        for (const auto& [name, text] : left) {
            const auto found = whole.find(name);
            EXPECT_TRUE(found != whole.end() && found->second == text) << name << " is not whole\n" << r.err;
        }
    }
}

TEST(ScanFailures, RunningOutOfMemoryNamesTheAlignment) {
    if (sanitized) GTEST_SKIP() << "a sanitizer build reserves far more address space than the limit";
    Home home;
    const int n = 12000;  // 144 million cells: more than any kernel can hold in the limit below
    write_file(home.dir.file("bigq.inp"), synthetic_inp(n, 1, false));
    write_file(home.dir.file("bigt.inp"), synthetic_inp(n, 2, true));
    const std::string message = "out of memory while aligning bigq with bigt (12000 x 12000)\n";
    const std::string outdir = home.dir.file("out");
    fs::create_directory(outdir);
    struct Case {
        std::string what, program;
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"pairwise run", korvane_bin(), {"-q", home.dir.file("bigq"), "-t", home.dir.file("bigt")}, message},
        {"scan", korvane_bin(), {"-q", home.dir.file("bigq"), "-t", home.dir.file("bigt"), "-type", "8", "-odir", outdir},
         "npdb: 1; nres: 12000\n" + message},
        {"scan on two threads", korvane_omp_bin(),
         {"-q", home.dir.file("bigq"), "-t", home.dir.file("bigt"), "-type", "8", "-odir", outdir},
         "npdb: 1; nres: 12000\n" + message},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunOptions options;
        options.env["OMP_NUM_THREADS"] = "2";
        options.address_space_mib = 120;
        const RunResult r = home.run(c.program, c.args, options);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_TRUE(read_dir(outdir).empty());
    }
}

TEST(ScanFailures, TooLittleAddressSpaceForTheThreadsEndsWithAMessageAndNoClaim) {
    if (sanitized) GTEST_SKIP() << "a sanitizer build reserves far more address space than the limit";
    Home home;
    // Every limit from one in which not even the threads start to one in which the scan
    // completes: each failure on the way (the threads, the OpenMP runtime, the library, the
    // alignment) is a whole message of its own and status 1, never an abort.
    const std::regex failure("(cannot start the 2 threads of this run: .*; ask for fewer \\(OMP_NUM_THREADS\\) or allow "
                             "it more memory|cannot start a thread: .*|out of memory( while .*)?|"
                             "libgomp: Thread creation failed: .*)");
    int failed = 0, completed = 0;
    for (long mib = 10; mib <= 60; mib += 2) {
        SCOPED_TRACE(std::to_string(mib) + " MiB");
        const std::string outdir = home.dir.file("out" + std::to_string(mib));
        fs::create_directory(outdir);
        RunOptions options;
        options.env["OMP_NUM_THREADS"] = "2";
        options.address_space_mib = mib;
        const RunResult r = home.run(korvane_omp_bin(),
                                     {"-tlist", bundled("TPLlib/INPUT/all"), bundled("TPLlib/INPUT/list"),
                                      "-q", bundled("examples/queries/d1cih.inp"), "-type", "8", "-odir", outdir},
                                     options);
        const std::vector<std::string> lines = split_lines(r.err);
        if (r.status == 0) {
            completed++;
            EXPECT_TRUE(path_exists(outdir + "/d1cih.out"));
            continue;
        }
        failed++;
        EXPECT_EQ(r.status, 1) << r.err;
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(std::regex_match(lines.back(), failure)) << r.err;
        EXPECT_TRUE(read_dir(outdir).empty()) << "a claim or a temporary left behind";
    }
    EXPECT_GT(failed, 0);
    EXPECT_GT(completed, 0);
}
