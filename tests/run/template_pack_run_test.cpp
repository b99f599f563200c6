// Scans with a template pack end to end: korvane_mkpack makes it, the scans find it beside
// the templates (or through KORVANE_TEMPLATE_PACK) and write the same bytes as without it;
// a pack that cannot be used is named with the reason and the .inp files are read.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <regex>
#include <fcntl.h>
#include <sys/stat.h>
#include <utime.h>

#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// Holds the bundled templates and their name list, which each PackedLibrary copies into its own
// scratch directory.
const std::string bundled_input = bundled("TPLlib/INPUT");
const std::string queries = bundled("examples/queries");

// A copy of the bundled templates in a scratch directory, packed there by korvane_mkpack.
struct PackedLibrary {
    // The scratch directory holding the install data, the copied templates, the list, the pack and
    // each run's output; ScratchDir removes all of it when the library goes out of scope.
    ScratchDir home;
    // dir holds the copied .inp files and the pack beside them, list is the copied name list, and
    // pack is where korvane_mkpack writes when no -o is given.
    std::string dir, list, pack;

    // Installs the data files that KORVANEDIR must point to, copies the templates and the list,
    // then packs them; the expected message checks that mkpack found every listed template and
    // wrote the pack to the path kept in pack.
    PackedLibrary() {
        make_install_dir(home.path());
        dir = home.file("all");
        fs::copy(bundled_input + "/all", dir);
        list = home.file("list");
        fs::copy_file(bundled_input + "/list", list);
        pack = dir + "/templates.kpack";
        const RunResult made = mkpack({"-tlist", dir, list});
        EXPECT_EQ(made.status, 0) << made.err;
        EXPECT_EQ(made.err, "packed 173 templates (41800 residues) into " + dir + "/templates.kpack\n");
    }

    // KORVANEDIR goes to home only when the caller's env lacks the key, so a caller that passes it
    // empty (the "no KORVANEDIR" case) keeps the empty value.
    RunResult mkpack(const std::vector<std::string>& args, std::map<std::string, std::string> env = {}) const {
        RunOptions options;
        options.env = std::move(env);
        if (!options.env.count("KORVANEDIR")) options.env["KORVANEDIR"] = home.path();
        return run_program(tool_bin("korvane_mkpack"), args, options);
    }

    // A run in a fresh output directory: its status, streams and files.
    struct Outcome {
        RunResult result;
        std::map<std::string, std::string> files;
    };
    // Makes out_name under home, appends -odir pointing there, always sets KORVANEDIR to home and
    // runs from home; the files are read after run_program has waited for the child, so they are
    // complete.
    Outcome run(const std::string& program, std::vector<std::string> args, std::map<std::string, std::string> env,
                const std::string& out_name) const {
        const std::string out = home.file(out_name);
        // create_directory leaves an existing directory and its files in place, so the caller must
        // remove the directory between runs of the same name, or stale files would join the
        // comparison.
        fs::create_directory(out);
        args.insert(args.end(), {"-odir", out});
        RunOptions options;
        options.env = std::move(env);
        options.env["KORVANEDIR"] = home.path();
        options.cwd = home.path();
        Outcome o{run_program(program, args, options), {}};
        o.files = read_dir(out);
        return o;
    }
};

// The arguments of the "four queries" cases: the library's list against the queries in
// examples/queries/list.
std::vector<std::string> scan_of_four(const PackedLibrary& lib) {
    return {"-tlist", lib.dir, lib.list, "-qlist", queries, queries + "/list", "-type", "8"};
}

// The run with the pack writes what the run without it writes, byte for byte; its
// standard error differs by `message` alone (a line, or nothing).
void expect_same_run(const PackedLibrary& lib, const std::string& program, const std::vector<std::string>& args,
                     std::map<std::string, std::string> env, const std::string& message, const std::string& what) {
    // The baseline is the caller's environment with KORVANE_TEMPLATE_PACK set to off, so a case
    // that names a pack in env has that name overridden only for this run.
    std::map<std::string, std::string> off = env;
    off["KORVANE_TEMPLATE_PACK"] = "off";
    const auto without = lib.run(program, args, off, "without");
    const auto with = lib.run(program, args, env, "with");
    // Removed so the next call can make "without" and "with" afresh; see run.
    fs::remove_all(lib.home.file("without"));
    fs::remove_all(lib.home.file("with"));
    EXPECT_EQ(without.result.status, 0) << what << without.result.err;
    EXPECT_EQ(with.result.status, without.result.status) << what;
    EXPECT_EQ(with.result.out, without.result.out) << what;
    EXPECT_EQ(with.files, without.files) << what;
    // Without this check, two runs that both wrote nothing would pass as equal.
    EXPECT_FALSE(without.files.empty()) << what;
    std::string err = with.result.err;
    // Only the first occurrence of message is cut out. If the pack run printed the "not used" line
    // once before the baseline text, the rest equals the baseline; a second copy of the line would
    // remain and fail the comparison below. An empty message means using the pack must add nothing
    // to standard error.
    if (!message.empty()) {
        const size_t at = err.find(message);
        // ASSERT_NE returns from this helper only, so the calling test goes on to its next case.
        ASSERT_NE(at, std::string::npos) << what << ": " << err;
        err.erase(at, message.size());
    }
    EXPECT_EQ(err, without.result.err) << what;
}

// Sets the access and modification times to the same value; the tests pass a fixed time far from
// the copy's own so the file no longer matches the stamp stored in the pack.
void set_mtime(const std::string& path, time_t when) {
    struct utimbuf times = {when, when};
    ASSERT_EQ(utime(path.c_str(), &times), 0);
}

}  // namespace

TEST(TemplatePackRun, ScansWithThePackWriteTheSameBytes) {
    // One library serves every case, since none of these runs changes the templates, the list or
    // the pack.
    const PackedLibrary lib;
    // A dozen templates of the library for the all-against-all.
    std::ofstream(lib.home.file("dozen")) << "1a0lA\n1a5iA\n1a63A\n# comment\n\n1a7gE\n1a8oA\n1adzA\n"
                                          << "1amhA\n1ao5A\n1au8A\n1azzA\n1b0fA\n1b8pA\n";
    struct Case {
        const char* what;
        std::string program;
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
    };
    // The cases cover the plain, OpenMP, all-against-all, missing-template, named-pack and
    // prefiltered runs; each is compared with its run without the pack.
    std::vector<Case> cases = {
        {"four queries", korvane_bin(), scan_of_four(lib), {}},
        {"four queries on two threads", korvane_omp_bin(), scan_of_four(lib), {{"OMP_NUM_THREADS", "2"}}},
        {"one query on two threads, alignments printed", korvane_omp_bin(),
         {"-tlist", lib.dir, lib.list, "-q", queries + "/1a5zA.inp", "-q", queries + "/d1cih.inp", "-type", "8", "-print", "2"},
         {{"OMP_NUM_THREADS", "2"}}},
        {"all-against-all of a dozen", korvane_bin(), {"-tlist", lib.dir, lib.home.file("dozen"), "-type", "5"}, {}},
        {"a list naming a missing template", korvane_bin(),
         {"-tlist", lib.dir, lib.list, "-t", lib.dir + "/no_such", "-q", queries + "/2hhbB.inp", "-type", "8"}, {}},
        {"the pack named explicitly", korvane_bin(), scan_of_four(lib), {{"KORVANE_TEMPLATE_PACK", lib.pack}}},
        {"four queries prefiltered (the quick score reads the pack's rows in place)", korvane_omp_bin(),
         scan_of_four(lib), {{"KORVANE_PREFILTER", "20"}, {"OMP_NUM_THREADS", "2"}}},
    };
#ifdef KORVANE_MPI_BIN
    // The program here is the MPI launcher, with its own options, then the korvane_mpi binary,
    // then the scan's arguments; the environment lets Open MPI run as root.
    cases.push_back({"korvane_mpi", KORVANE_MPIEXEC,
                     [&] {
                         std::vector<std::string> a = {"--oversubscribe", "-np", "2", KORVANE_MPI_BIN};
                         for (const std::string& s : scan_of_four(lib)) a.push_back(s);
                         return a;
                     }(),
                     {{"OMP_NUM_THREADS", "1"}, {"OMPI_ALLOW_RUN_AS_ROOT", "1"}, {"OMPI_ALLOW_RUN_AS_ROOT_CONFIRM", "1"}}});
#endif
    // An empty message: with a usable pack, standard error must be exactly that of the run without
    // it.
    for (const Case& c : cases) expect_same_run(lib, c.program, c.args, c.env, "", c.what);
}

// Each case damages or changes a fresh library after it was packed, then checks that the scan
// names the reason once and still writes what the run reading only .inp files writes.
TEST(TemplatePackRun, PacksThatCannotBeUsedAreNamedAndTheInpFilesRead) {
    struct Case {
        const char* what;
        // Runs after mkpack, so the pack predates the change.
        std::function<void(PackedLibrary&)> change;
        std::vector<std::string> extra_args;
        std::map<std::string, std::string> env;
        // Built from the library, since every path in the message lies in that case's own scratch
        // directory.
        std::function<std::string(const PackedLibrary&)> message;
    };
    const std::vector<Case> cases = {
        {"a template changed", [](PackedLibrary& l) { set_mtime(l.dir + "/1a5iA.inp", 1000000000); }, {}, {},
         [](const PackedLibrary& l) {
             return "template pack " + l.pack + " not used (" + l.dir + "/1a5iA.inp changed since it was made); "
                    "reading the .inp files\n";
         }},
        {"a template rewritten with its size and modification time put back",
         [](PackedLibrary& l) {
             // Replaces one residue letter in place, keeping the size, and then restores both
             // times, so only the bytes differ from what the pack recorded; the expected message
             // shows the change is found from the content.
             const std::string path = l.dir + "/1a5iA.inp";
             struct stat before;
             ASSERT_EQ(stat(path.c_str(), &before), 0);
             std::string text = read_file(path);
             text[text.find("\nTCGL") + 1] = 'S';  // the first residue, T, made S
             write_file(path, text);
             // utimensat takes access then modification time, and with timespec it restores them
             // to the nanosecond, which utime could not.
             const struct timespec times[2] = {before.st_atim, before.st_mtim};
             ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
         },
         {}, {},
         [](const PackedLibrary& l) {
             return "template pack " + l.pack + " not used (" + l.dir + "/1a5iA.inp changed since it was made); "
                    "reading the .inp files\n";
         }},
        {"a missing template listed first, then a changed one: each name is looked up and reported once",
         [](PackedLibrary& l) {
             // The missing name prepended gives its own report in both runs, so it cancels in the
             // comparison and only the pack line remains as the difference.
             write_file(l.list, "missing1\n" + read_file(l.list));
             set_mtime(l.dir + "/1a5iA.inp", 1000000000);
         },
         {}, {},
         [](const PackedLibrary& l) {
             return "template pack " + l.pack + " not used (" + l.dir + "/1a5iA.inp changed since it was made); "
                    "reading the .inp files\n";
         }},
        {"a template whose status changed but not its bytes: the pack is used",
         [](PackedLibrary& l) { fs::permissions(l.dir + "/1a5iA.inp", fs::perms::owner_exec, fs::perm_options::add); },
         {}, {}, [](const PackedLibrary&) { return std::string(); }},
        {"a template added",
         [](PackedLibrary& l) {
             // A copy of 1a5iA under a new name, listed at the end; the pack holds no record of
             // that name.
             fs::copy_file(l.dir + "/1a5iA.inp", l.dir + "/new1.inp");
             std::ofstream(l.list, std::ios::app) << "new1\n";
         },
         {}, {},
         [](const PackedLibrary& l) {
             return "template pack " + l.pack + " not used (it holds no template new1); reading the .inp files\n";
         }},
        {"the pack truncated", [](PackedLibrary& l) { fs::resize_file(l.pack, fs::file_size(l.pack) - 100); }, {}, {},
         [](const PackedLibrary& l) {
             // The pack's size after the cut; the header still gives the size before it, 100 bytes
             // more.
             const std::string size = std::to_string(fs::file_size(l.pack));
             return "template pack " + l.pack + " not used (truncated or damaged: " + size + " bytes, its header says " +
                    std::to_string(fs::file_size(l.pack) + 100) + "); reading the .inp files\n";
         }},
        {"not a pack", [](PackedLibrary& l) { write_file(l.pack, "1a0lA\n"); }, {}, {},
         [](const PackedLibrary& l) {
             // A text file in the pack's place.
             return "template pack " + l.pack + " not used (not a korvane template pack); reading the .inp files\n";
         }},
        {"a -seqonly scan", [](PackedLibrary&) {}, {"-seqonly"}, {},
         [](const PackedLibrary& l) {
             // Nothing is changed; -seqonly alone makes the scan's reading settings differ from
             // those the pack was made with.
             return "template pack " + l.pack +
                    " not used (made with other reading settings: -seqonly, or another data/blosum62.qij); "
                    "reading the .inp files\n";
         }},
        {"a named pack that does not exist", [](PackedLibrary&) {}, {}, {{"KORVANE_TEMPLATE_PACK", "/nonexistent/p.kpack"}},
         [](const PackedLibrary&) {
             // Unlike a pack simply absent beside the templates, a pack named through
             // KORVANE_TEMPLATE_PACK that does not exist is reported.
             return std::string("template pack /nonexistent/p.kpack not used (no such file); reading the .inp files\n");
         }},
        {"damaged rows: that template alone is read from its file",
         [](PackedLibrary& l) {
             // Flips one bit 3 bytes before the end of the pack, inside the rows of the template
             // packed last; the header and index still check out.
             std::string bytes = read_file(l.pack);
             bytes[bytes.size() - 3] ^= 0x40;
             write_file(l.pack, bytes);
         },
         {}, {},
         [](const PackedLibrary& l) {
             // The last line of the list names the template whose rows end the pack, so only that
             // one is read from its .inp file and the rest still come from the pack.
             const std::string last = split_lines(read_file(l.list)).back();
             return "template pack " + l.pack + ": the rows of " + last + " are damaged; reading " + l.dir + "/" +
                    last + ".inp\n";
         }},
    };
    for (const Case& c : cases) {
        // A fresh library for each case, since change alters it.
        PackedLibrary lib;
        c.change(lib);
        std::vector<std::string> args = {"-tlist", lib.dir, lib.list, "-q", queries + "/d1cih.inp", "-type", "8"};
        args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());
        // The same single-query scan for every case, with any extra arguments appended.
        expect_same_run(lib, korvane_bin(), args, c.env, c.message(lib), c.what);
#ifdef KORVANE_MPI_BIN
        // Said once, by the leader, however many ranks read the library.
        if (c.what == cases.front().what) {
            // Three ranks each read the library, yet expect_same_run removes one copy of the
            // message only, so a second rank's report would make standard error differ from the
            // baseline.
            std::vector<std::string> mpi = {"--oversubscribe", "-np", "3", KORVANE_MPI_BIN};
            mpi.insert(mpi.end(), args.begin(), args.end());
            std::map<std::string, std::string> env = {
                {"OMP_NUM_THREADS", "1"}, {"OMPI_ALLOW_RUN_AS_ROOT", "1"}, {"OMPI_ALLOW_RUN_AS_ROOT_CONFIRM", "1"}};
            expect_same_run(lib, KORVANE_MPIEXEC, mpi, env, c.message(lib), "korvane_mpi: a template changed");
        }
#endif
    }
}

TEST(TemplatePackRun, MkpackReportsWhatItPackedAndRefusesWhatItCannot) {
    PackedLibrary lib;
    // Two known templates with a missing name between them.
    std::ofstream(lib.home.file("some")) << "1a0lA\nmissing1\n1a5iA\n";
    const RunResult some = lib.mkpack({"-tlist", lib.dir, lib.home.file("some"), "-o", lib.home.file("some.kpack")});
    EXPECT_EQ(some.status, 0);
    // mkpack still succeeds, reports the missing name first, then packs the two it found, 244 +
    // 265 = 509 residues, and counts the one not found.
    EXPECT_EQ(some.err, "file not exists: " + lib.dir + "/missing1\npacked 2 templates (" +
                            std::to_string(244 + 265) + " residues) into " + lib.home.file("some.kpack") +
                            " (1 template not found)\n");

    // FASTA text under a .inp name, to be refused by the reader.
    write_file(lib.home.file("fasta.inp"), ">x\nACDEFGHIKL\n");
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        // The whole expected standard error, except for the usage case, where it is a prefix.
        std::string err_start;
    };
    const std::vector<Case> cases = {
        {"a template that is no .inp file", {"-t", lib.dir + "/1a0lA", "-t", lib.home.file("fasta.inp"), "-o", lib.home.file("x.kpack")},
         {}, "no residue count in " + lib.home.file("fasta.inp") + " line 1\n" + lib.home.file("fasta.inp") +
                 " looks like a FASTA file; make a .inp with korvane_mkinp (see README, Preparing inputs)\n"
                 "Error input: " + lib.home.file("fasta.inp") + "\n\n"},  // as korvane ends on it
        {"nothing to pack", {"-t", lib.home.file("none"), "-o", lib.home.file("x.kpack")}, {},
         "file not exists: " + lib.home.file("none") + "\nno template to pack (1 template not found)\n"},
        {"an unwritable output", {"-t", lib.dir + "/1a0lA", "-o", lib.home.file("no/dir/x.kpack")}, {},
         "cannot write " + lib.home.file("no/dir/x.kpack") + ": No such file or directory\n"},
        {"an unknown option", {"-x"}, {}, "Usage: korvane_mkpack"},
        {"a list that does not exist", {"-tlist", lib.dir, lib.home.file("nolist")}, {},
         "cannot read " + lib.home.file("nolist") + "\n"},
        {"no KORVANEDIR", {"-t", lib.dir + "/1a0lA"}, {{"KORVANEDIR", ""}}, "KORVANEDIR not defined\n"},
    };
    for (const Case& c : cases) {
        const RunResult r = lib.mkpack(c.args, c.env);
        // Every refused case ends with status 1.
        EXPECT_EQ(r.status, 1) << c.what;
        // Whole messages, but for the usage text's first line.
        if (c.err_start.rfind("Usage", 0) == 0) EXPECT_EQ(r.err.rfind(c.err_start, 0), 0u) << c.what << ": " << r.err;
        else EXPECT_EQ(r.err, c.err_start) << c.what;
        // Several cases point -o at x.kpack; a refused run must leave no file there, partial or
        // whole.
        EXPECT_FALSE(path_exists(lib.home.file("x.kpack"))) << c.what;
    }
    // The usage text goes to standard output here and the status is 0, unlike the unknown-option
    // case.
    const RunResult help = lib.mkpack({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: korvane_mkpack", 0), 0u);
    const RunResult version = lib.mkpack({"--version"});
    EXPECT_EQ(version.status, 0);
    // Accepts either program name followed by a three-part version number and a newline.
    EXPECT_TRUE(std::regex_match(version.out, std::regex("korvane(_mkpack)? [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << version.out;
}
