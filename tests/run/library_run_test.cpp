// The library run types end to end: pairwise run, library scan, all-against-all.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// The exact line that the all-against-all runs (run type 5) must write to standard output; both of
// those tests compare against it.
const std::string default_weights_line = " 14.7692 0.690558 -1.52489 1.04064 0.230063 3.20777\n";

// Each test gets a fresh scratch home made into an install directory, plus an empty "out"
// directory inside it for -odir scans; lib points at the shared scan test data, whose tlist the
// tests expect to name t1 to t4 in that order.
struct LibraryFixture {
    ScratchDir home;
    std::string lib = test_data("scan");
    std::string out;

    LibraryFixture() {
        make_install_dir(home.path());
        out = home.file("out");
        fs::create_directory(out);
    }

    // env is taken by value and KORVANEDIR is set after the move, so a caller can add variables
    // such as OMP_NUM_THREADS but cannot point the program at another home; the working directory
    // is the home too, so relative paths like "res" or "nodir/res" resolve inside the scratch
    // directory.
    RunResult run(const std::vector<std::string>& args, const std::string& program = korvane_bin(),
                  std::map<std::string, std::string> env = {}) const {
        RunOptions options;
        options.env = std::move(env);
        options.env["KORVANEDIR"] = home.path();
        options.cwd = home.path();
        return run_program(program, args, options);
    }

    // Tests pass names both with and without ".inp" (q1 and q1.inp), so the program's handling of
    // both forms is exercised through this helper.
    std::string inp(const std::string& name) const { return lib + "/" + name; }
};

// A line of the pairwise run or of a result file: name and the seven summary values.
void expect_score_line(const std::string& line, const std::string& name) {
    // %63s below keeps the name within this 64-byte buffer.
    char tname[64];
    double score;
    int ncol, nterm, cterm, qstart, qend, nident;
    char rest;
    // Exactly 8 conversions must succeed: the trailing %c matches any character left after the
    // eighth field, even a blank, since %c skips no whitespace, so trailing text gives 9 and
    // fails.
    ASSERT_EQ(sscanf(line.c_str(), "%63s %lf %d %d %d %d %d %d%c", tname, &score, &ncol, &nterm,
                     &cterm, &qstart, &qend, &nident, &rest),
              8)
        << line;
    EXPECT_EQ(tname, name);
    // Scores are expected to be zero or negative and every line to cover at least one column.
    EXPECT_LE(score, 0.0);
    EXPECT_GT(ncol, 0);
    // Printing the parsed fields back with single blanks and one decimal must give the same text,
    // so "t1 -12.3 10 0 0 1 10 9" passes but "-12.30" or a doubled blank would not.
    char rebuilt[256];
    snprintf(rebuilt, sizeof rebuilt, "%s %.1f %d %d %d %d %d %d", tname, score, ncol, nterm, cterm,
             qstart, qend, nident);
    EXPECT_EQ(line, rebuilt) << "fields are separated by single blanks";
}

}  // namespace

TEST(PairwiseRun, OneTemplateGivesOneScoreLine) {
    LibraryFixture f;
    // One query against one template: a single score line and nothing at all on standard error.
    RunResult r = f.run({"-q", f.inp("q1"), "-t", f.inp("t1.inp")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    auto lines = split_lines(r.out);
    ASSERT_EQ(lines.size(), 1u);
    expect_score_line(lines[0], "t1");
}

TEST(PairwiseRun, MissingTemplateDuplicatesAndListOrder) {
    LibraryFixture f;
    // Single names come first, in command order, then the list; the duplicate t2 is scored twice
    // and the missing template is reported but does not fail the run.
    RunResult r = f.run({"-q", f.inp("q1"), "-t", f.inp("t2"), "-t", f.inp("nothere"), "-t",
                         f.inp("t2"), "-tlist", f.lib, f.lib + "/tlist"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "file not exists: " + f.inp("nothere") + "\n1 template not found\n");
    auto lines = split_lines(r.out);
    // Six lines: t2, t2 from the two -t flags, then t1 to t4 from the list; nothereabout is
    // skipped.
    ASSERT_EQ(lines.size(), 6u);
    const char* expected_names[] = {"t2", "t2", "t1", "t2", "t3", "t4"};
    for (size_t i = 0; i < lines.size(); i++) expect_score_line(lines[i], expected_names[i]);
    EXPECT_EQ(lines[0], lines[1]);
    EXPECT_EQ(lines[0], lines[3]);
}

TEST(PairwiseRun, OutputFileDashAndMissingQuery) {
    LibraryFixture f;
    RunResult plain = f.run({"-q", f.inp("q2"), "-tlist", f.lib, f.lib + "/tlist"});
    // An output name of "--" means standard output, so its text must equal the run without -o.
    RunResult dash = f.run({"-q", f.inp("q2"), "-tlist", f.lib, f.lib + "/tlist", "-o", "--"});
    RunResult file = f.run({"-q", f.inp("q2"), "-tlist", f.lib, f.lib + "/tlist", "-o", "res"});
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(dash.out, plain.out);
    // With -o res the output goes to res in the working directory (the scratch home) and nothing
    // to standard output.
    EXPECT_EQ(file.out, "");
    EXPECT_EQ(read_file(f.home.file("res")), plain.out);

    // A missing query fails the run with status 1 and no output.
    RunResult missing = f.run({"-q", "nothere", "-t", f.inp("t1")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "file not exists: nothere\n");

    // When every template is missing the run fails, after one message per name and a plural count.
    RunResult no_template = f.run({"-q", f.inp("q2"), "-t", "gone1", "-t", "gone2"});
    EXPECT_EQ(no_template.status, 1);
    EXPECT_EQ(no_template.out, "");
    EXPECT_EQ(no_template.err, "file not exists: gone1\nfile not exists: gone2\n2 templates not found\n");

    // nodir does not exist under the home, so the output file cannot be opened and the run fails.
    RunResult unwritable = f.run({"-q", f.inp("q2"), "-t", f.inp("t1"), "-o", "nodir/res"});
    EXPECT_EQ(unwritable.status, 1);
    EXPECT_EQ(unwritable.out, "");
    EXPECT_EQ(unwritable.err, "Warning, Fail to open file: nodir/res\n");
}

TEST(PairwiseRun, PrintLevelTwoAddsTheAlignmentBlock) {
    LibraryFixture f;
    // At print level 2 each template takes four lines: the score line, a "> query template"
    // header, the gapped query row and the gapped template row, so two templates give 8 lines.
    RunResult r = f.run({"-q", f.inp("q1"), "-t", f.inp("t1"), "-t", f.inp("t4"), "-print", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto lines = split_lines(r.out);
    ASSERT_EQ(lines.size(), 8u);
    expect_score_line(lines[0], "t1");
    EXPECT_EQ(lines[1], "> q1 t1");
    expect_score_line(lines[4], "t4");
    EXPECT_EQ(lines[5], "> q1 t4");
    for (int block : {2, 6}) {
        ASSERT_EQ(lines[block].size(), lines[block + 1].size());
        std::string query_residues, template_residues;
        for (char c : lines[block]) if (c != '-') query_residues += c;
        for (char c : lines[block + 1]) if (c != '-') template_residues += c;
        EXPECT_EQ(query_residues, "MKVLAEHGGLLKEW");
        EXPECT_EQ(template_residues, block == 2 ? "MKVLAEHHGLLKEW" : "ACDWYTTVKV");
    }
}

TEST(LibraryScan, ResultFilesHoldThePairwiseLinesOfEachQuery) {
    LibraryFixture f;
    // Run type 8 with -odir writes one .out and one .hits per query and nothing to standard
    // output; standard error only reports the library size.
    RunResult r = f.run({"-qlist", f.lib, f.lib + "/qlist", "-tlist", f.lib, f.lib + "/tlist",
                         "-odir", f.out, "-type", "8"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "npdb: 4; nres: 53\n");
    auto files = read_dir(f.out);
    ASSERT_EQ(files.size(), 6u);
    for (const char* q : {"q1", "q2", "q3"}) {
        const std::string hits = f.home.file(std::string(q) + ".hits");
        // Each query is rerun as a pairwise run with -hits; its standard output and hit file must
        // match what the scan wrote, so the scan is the pairwise run repeated per query.
        RunResult pairwise = f.run({"-q", f.inp(q), "-tlist", f.lib, f.lib + "/tlist", "-hits", hits});
        EXPECT_EQ(files[std::string(q) + ".out"], pairwise.out) << q;
        EXPECT_EQ(split_lines(pairwise.out).size(), 4u);
        EXPECT_EQ(files[std::string(q) + ".hits"], read_file(hits)) << q;
        // With four templates the hit table has five lines.
        EXPECT_EQ(split_lines(read_file(hits)).size(), 5u) << "a header and a line per template";
    }
}

TEST(LibraryScan, RerunWithEveryResultPresentLoadsNothing) {
    LibraryFixture f;
    std::vector<std::string> args = {"-qlist", f.lib, f.lib + "/qlist", "-tlist", f.lib,
                                     f.lib + "/tlist", "-odir", f.out};
    ASSERT_EQ(f.run(args).status, 0);
    auto first = read_dir(f.out);
    // The changed q2.out shows whether a rerun rewrites results that are already present.
    write_file(f.out + "/q2.out", "kept as it is\n");
    RunResult again = f.run(args);
    EXPECT_EQ(again.status, 0);
    // All three results exist, so the rerun loads no library (no npdb line) and leaves every file
    // as it was, judged by presence and not by content.
    EXPECT_EQ(again.err, "skipped 3 queries whose result files exist in " + f.out + "/\n");
    auto second = read_dir(f.out);
    EXPECT_EQ(second["q2.out"], "kept as it is\n");
    EXPECT_EQ(second["q1.out"], first["q1.out"]);

    // Only q3.out is removed while q3.hits stays; the rerun loads the library again and redoes
    // just q3, bringing the file count back to six.
    fs::remove(f.out + "/q3.out");
    RunResult third = f.run(args);
    EXPECT_EQ(third.err, "skipped 2 queries whose result files exist in " + f.out + "/\nnpdb: 4; nres: 53\n");
    EXPECT_EQ(read_file(f.out + "/q3.out"), first["q3.out"]);
    EXPECT_EQ(read_dir(f.out).size(), 6u);
}

TEST(LibraryScan, MissingQueryFailsTheRunLeavesNoResultAndARerunCompletesIt) {
    LibraryFixture f;
    // The same steps run for the serial and the OpenMP program; out and the absent directory are
    // reset at the top of each pass so the first run starts clean.
    for (const std::string& program : {korvane_bin(), korvane_omp_bin()}) {
        fs::remove_all(f.out);
        fs::create_directory(f.out);
        fs::remove_all(f.home.file("absent"));
        std::vector<std::string> args = {"-q", f.inp("q1"), "-q", "absent/qx.inp", "-q", f.inp("q3"),
                                         "-tlist", f.lib, f.lib + "/tlist", "-odir", f.out, "-print", "2"};
        RunResult r = f.run(args, program, {{"OMP_NUM_THREADS", "2"}});
        EXPECT_EQ(r.status, 1);
        // The library is loaded before the missing query is found; the run goes on with q1 and q3
        // and ends with status 1 and a count of the failures.
        EXPECT_EQ(r.err, "npdb: 4; nres: 53\nfile not exists: absent/qx.inp\n"
                         "1 of 3 queries failed; rerun the same command to retry them\n");
        auto files = read_dir(f.out);
        ASSERT_EQ(files.size(), 4u) << "no result file or hit table for the missing query";
        RunResult pairwise = f.run({"-q", f.inp("q1"), "-tlist", f.lib, f.lib + "/tlist", "-print", "2"});
        EXPECT_EQ(files["q1.out"], pairwise.out);
        // Four templates at print level 2 give 4 × 4 = 16 lines.
        EXPECT_EQ(split_lines(files["q1.out"]).size(), 16u);

        // The path fixed, the rerun does the query left out and nothing else.
        fs::create_directory(f.home.file("absent"));
        // The result name comes from the query path, so absent/qx.inp gives qx.out and qx.hits
        // whatever the file holds; here it is given q2's contents.
        fs::copy_file(f.inp("q2.inp"), f.home.file("absent/qx.inp"));
        r = f.run(args, program);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "skipped 2 queries whose result files exist in " + f.out + "/\nnpdb: 4; nres: 53\n");
        files = read_dir(f.out);
        ASSERT_EQ(files.size(), 6u);
        EXPECT_EQ(split_lines(files["qx.out"]).size(), 16u);
        EXPECT_EQ(split_lines(files["qx.hits"]).size(), 5u);

        // A third run finds all three results and changes nothing.
        r = f.run(args, program);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "skipped 3 queries whose result files exist in " + f.out + "/\n");
        EXPECT_EQ(read_dir(f.out), files);
    }
}

TEST(LibraryScan, EntriesMappingToOneResultFileAreWrittenOnce) {
    LibraryFixture f;
    // q1 (a path without .inp) and q1.inp both map to q1.out.
    for (const std::string& program : {korvane_bin(), korvane_omp_bin()}) {
        fs::remove_all(f.out);
        fs::create_directory(f.out);
        // Both entries name one result file; it must hold a single score line and the hit table a
        // header plus one hit, not the pair twice, with one and with two threads.
        RunResult r = f.run({"-q", f.inp("q1"), "-q", f.inp("q1.inp"), "-t", f.inp("t1"), "-odir",
                             f.out},
                            program, {{"OMP_NUM_THREADS", "2"}});
        ASSERT_EQ(r.status, 0) << r.err;
        auto files = read_dir(f.out);
        ASSERT_EQ(files.size(), 2u);
        EXPECT_EQ(split_lines(files["q1.out"]).size(), 1u);
        EXPECT_EQ(split_lines(files["q1.hits"]).size(), 2u);
    }
}

TEST(LibraryScan, ProbeFailureStopsBeforeTheLibraryIsLoaded) {
    LibraryFixture f;
    // No file can be created below /proc/self, not even by root.
    RunResult r = f.run({"-q", f.inp("q1"), "-t", f.inp("t1"), "-odir", "/proc/self", "-type", "8"});
    EXPECT_EQ(r.status, 1);
    const std::string path = "/proc/self/q1.out";
    // The program first tries a temporary file named after the result with ".part." and a suffix
    // the test does not fix, so only this prefix is compared.
    const std::string warning = "Warning, Fail to open file: " + path + ".part.";
    EXPECT_EQ(r.err.compare(0, warning.size(), warning), 0) << r.err;
    // The failure line is followed by an empty line, and no npdb line appears anywhere.
    EXPECT_TRUE(r.err.find("\nfail to write file: " + path + "\n\n") != std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("npdb"), std::string::npos) << r.err;
}

TEST(LibraryScan, AResultThatCannotBeWrittenDoesNotCostTheOthers) {
    LibraryFixture f;
    // A result name that fits the file system, whose temporary name does not.
    const std::string long_name(250, 'q');
    // 250 'q's plus ".out" is 254 characters, within the usual 255-byte limit for one name on
    // Linux file systems; the query is named without ".inp" on the command line.
    fs::copy_file(f.inp("q2.inp"), f.home.file(long_name + ".inp"));
    for (const std::string& program : {korvane_bin(), korvane_omp_bin()}) {
        RunResult r = f.run({"-q", f.inp("q1"), "-q", f.home.file(long_name), "-q", f.inp("q3"), "-t",
                             f.inp("t1"), "-odir", f.out},
                            program, {{"OMP_NUM_THREADS", "2"}});
        EXPECT_EQ(r.status, 1);
        const std::string failed = f.out + "/" + long_name + ".out";
        // The long result fails with ENAMETOOLONG's message and the run ends with status 1, while
        // q1 and q3 still get their results.
        EXPECT_NE(r.err.find("cannot write " + failed + ": File name too long\nfail to write file: " +
                             failed + "\n"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(read_dir(f.out).size(), 4u) << "q1 and q3 done, nothing else left";
        for (const char* file : {"q1.out", "q1.hits", "q3.out", "q3.hits"}) {
            EXPECT_TRUE(path_exists(f.out + "/" + file)) << file;
            // Removing the finished results lets the next program redo q1 and q3 instead of
            // skipping them.
            fs::remove(f.out + "/" + file);
        }
    }
}

TEST(LibraryScan, AHitTableThatCannotBeWrittenLeavesItsQueryUndone) {
    LibraryFixture f;
    for (const std::string& program : {korvane_bin(), korvane_omp_bin()}) {
        fs::remove_all(f.out);
        // A directory sits where q2's hit table must go.
        fs::create_directories(f.out + "/q2.hits");  // no file can take its place
        RunResult r = f.run({"-q", f.inp("q1"), "-q", f.inp("q2"), "-t", f.inp("t1"), "-odir", f.out}, program,
                            {{"OMP_NUM_THREADS", "2"}});
        EXPECT_EQ(r.status, 1);
        const std::string failed = f.out + "/q2.hits";
        // The failed hit table costs q2 its .out as well: a query counts as done only when both
        // files are written, so no partial result makes a rerun skip it.
        EXPECT_EQ(r.err, "npdb: 1; nres: 14\ncannot write " + failed + ": Is a directory\nfail to write file: " +
                             failed + "\n1 of 2 queries failed; rerun the same command to retry them\n");
        auto files = read_dir(f.out);
        EXPECT_EQ(files.size(), 3u) << "q1 done and the directory; for q2 neither a result file nor a temporary";
        EXPECT_TRUE(files.count("q1.out") && files.count("q1.hits"));

        // The way cleared, the rerun does q2.
        fs::remove(f.out + "/q2.hits");
        r = f.run({"-q", f.inp("q1"), "-q", f.inp("q2"), "-t", f.inp("t1"), "-odir", f.out}, program);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_dir(f.out).size(), 4u);
    }
}

TEST(LibraryScan, EmptyLibraryStops) {
    LibraryFixture f;
    // With its only template missing the library is empty (npdb 0), and the scan stops with status
    // 1 rather than writing empty results.
    RunResult empty = f.run({"-q", f.inp("q1"), "-q", f.inp("q2"), "-t", "nothing", "-odir", f.out});
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.err, "file not exists: nothing\nnpdb: 0; nres: 0\n1 template not found\n");
    EXPECT_EQ(empty.out, "");
}

TEST(LibraryScan, RunTypeMinusNineTakesItsParameterAndScans) {
    LibraryFixture f;
    // Run type -9 consumes the argument after it as its parameter and then scans like type 8,
    // writing one .out and one .hits.
    RunResult r = f.run({"-type", "-9", "ignored", "-q", f.inp("q1"), "-t", f.inp("t3"), "-odir", f.out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    auto files = read_dir(f.out);
    ASSERT_EQ(files.size(), 2u);
    expect_score_line(split_lines(files["q1.out"]).at(0), "t3");
    EXPECT_EQ(split_lines(files["q1.hits"]).size(), 2u);
}

TEST(AllAgainstAll, PrintsTheWeightsAndScansTheListAgainstItself) {
    LibraryFixture f;
    // Type 5 takes the template list as its queries too; "-q ignored" names no file, yet the run
    // succeeds, so -q is not read.
    RunResult r = f.run({"-type", "5", "-tlist", f.lib, f.lib + "/tlist", "-odir", f.out, "-q", "ignored"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, default_weights_line);
    auto files = read_dir(f.out);
    // Four templates give eight files, each .out listing all four templates in list order.
    ASSERT_EQ(files.size(), 8u);
    for (const char* t : {"t1", "t2", "t3", "t4"}) {
        EXPECT_EQ(split_lines(files[std::string(t) + ".hits"]).size(), 5u);
        auto lines = split_lines(files[std::string(t) + ".out"]);
        ASSERT_EQ(lines.size(), 4u);
        expect_score_line(lines[0], "t1");
        expect_score_line(lines[3], "t4");
    }
}

TEST(StandardLibrary, UsedWhenNoTemplateIsNamed) {
    LibraryFixture f;
    // The standard library lives under KORVANEDIR in TPLlib/INPUT, with "all/" holding the .inp
    // files and "list" naming them.
    std::string lib_dir = f.home.path() + "/TPLlib/INPUT/all/";
    fs::create_directories(lib_dir);
    for (const char* t : {"t2.inp", "t4.inp"}) fs::copy_file(f.inp(t), lib_dir + t);
    write_file(f.home.path() + "/TPLlib/INPUT/list", "t4\nt2\n");

    RunResult pairwise = f.run({"-q", f.inp("q2")});
    ASSERT_EQ(pairwise.status, 0) << pairwise.err;
    EXPECT_EQ(pairwise.err, "using standard structure lib: " + lib_dir + " " + f.home.path() +
                                "/TPLlib/INPUT/list\n");
    auto lines = split_lines(pairwise.out);
    // Only the two listed templates are scored, in the order of the list file (t4 before t2).
    ASSERT_EQ(lines.size(), 2u);
    expect_score_line(lines[0], "t4");
    expect_score_line(lines[1], "t2");

    // Without -odir the all-against-all writes into "out" under the scratch home, which is both
    // KORVANEDIR and the working directory.
    RunResult all = f.run({"-type", "5"});
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(all.out, default_weights_line);
    EXPECT_TRUE(path_exists(f.home.path() + "/out/t4.out"));

    // Without the list file there is no template at all, and the run fails with a message followed
    // by the usage text, which is cut off before comparing.
    fs::remove(f.home.path() + "/TPLlib/INPUT/list");
    RunResult none = f.run({"-q", f.inp("q2")});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err.substr(0, none.err.find("Usage")),
              "using standard structure lib: " + lib_dir + " " + f.home.path() +
                  "/TPLlib/INPUT/list\nNo Template file\n");
}

TEST(LibraryScan, NoQueryNames) {
    LibraryFixture f;
    // The query list file nolist does not exist, so there are no query names and the run fails
    // before any scan.
    RunResult r = f.run({"-t", f.inp("t1"), "-type", "8", "-qlist", f.lib, "nolist"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.substr(0, r.err.find("Usage")), "No query file\n");
}

TEST(PairwiseRun, SecondTemplateListReplacesTheFirstAndSingleNamesComeFirst) {
    LibraryFixture f;
    write_file(f.home.file("other"), "t1\n");
    // The first -tlist (naming only t1) is replaced by the second, and the -t name is scored
    // before the list even though it comes after the first -tlist; the trailing "/" on the
    // directory is accepted.
    RunResult r = f.run({"-tlist", f.home.path(), f.home.file("other"), "-t", f.inp("t4"), "-q",
                         f.inp("q3"), "-tlist", f.lib + "/", f.lib + "/tlist"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto lines = split_lines(r.out);
    ASSERT_EQ(lines.size(), 5u);
    const char* expected_names[] = {"t4", "t1", "t2", "t3", "t4"};
    for (size_t i = 0; i < lines.size(); i++) expect_score_line(lines[i], expected_names[i]);
}

TEST(OutputErrors, AnOutputThatCannotBeWrittenFailsTheRun) {
    LibraryFixture f;
    const std::string set = test_data("train/inp");
    // A weights file for the -type -2 case, which reads the training set.
    write_file(f.home.file("weights"), "1 1 1 1 1 1\n");
    // Writing to /dev/full fails with ENOSPC, so any case whose standard output is /dev/full must
    // report this and exit with status 1.
    const std::string full = "cannot write standard output: No space left on device\n";
    struct Case {
        std::vector<std::string> args;
        std::string stdout_file, err;
    };
    // Cases cover print level 2, -o naming /dev/full with a normal standard output, -o "--", the
    // all-against-all, the -type -2 run (after it has loaded its set) and --version.
    const std::vector<Case> cases = {
        {{"-q", f.inp("q1"), "-tlist", f.lib, f.lib + "/tlist", "-print", "2"}, "/dev/full", full},
        {{"-q", f.inp("q1"), "-tlist", f.lib, f.lib + "/tlist", "-o", "/dev/full"}, "",
         "cannot write /dev/full: No space left on device\n"},
        {{"-q", f.inp("q1"), "-tlist", f.lib, f.lib + "/tlist", "-o", "--"}, "/dev/full", full},
        {{"-tlist", f.lib, f.lib + "/tlist", "-type", "5", "-odir", f.out}, "/dev/full", full},
        {{"-tlist", set, set + "/pairs", "-type", "-2", f.home.file("weights")}, "/dev/full",
         "npdb: 4; nres: 30\n" + full},
        {{"--version"}, "/dev/full", full},
    };
    for (const Case& c : cases) {
        for (const std::string& program : {korvane_bin(), korvane_omp_bin()}) {
            RunOptions options;
            options.env["KORVANEDIR"] = f.home.path();
            options.cwd = f.home.path();
            options.stdout_file = c.stdout_file;
            RunResult r = run_program(program, c.args, options);
            EXPECT_EQ(r.status, 1) << c.args[1];
            EXPECT_EQ(r.err, c.err) << c.args[1];
        }
    }
    // The all-against-all case fails while printing its weights line, before any result file is
    // written.
    EXPECT_TRUE(read_dir(f.out).empty()) << "the all-against-all stops before its scan";
}

TEST(LibraryScan, TemplatesReadOverThreadsReportInListOrder) {
    // The library is read over threads; its messages, and the error that stops the run,
    // come out as from a serial reading, whatever the thread count.
    LibraryFixture f;
    // A template file whose contents are not a protein, so reading it fails.
    write_file(f.home.file("broken.inp"), "12\nnot a protein\n");
    const std::string lib = f.home.file("lib");
    fs::create_directory(lib);
    for (const char* t : {"t1", "t2", "t3", "t4"}) fs::copy_file(f.inp(std::string(t) + ".inp"), lib + "/" + t + ".inp");
    fs::copy_file(f.home.file("broken.inp"), lib + "/broken.inp");
    const struct {
        std::string what, list;
    } cases[] = {
        {"missing templates", "gone1\nt1\ngone2\nt2\nt3\ngone3\nt4\n"},
        {"a broken template after a missing one", "t1\ngone1\nt2\nbroken\nt3\ngone2\nt4\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(lib + "/list", c.list);
        const std::vector<std::string> args = {"-qlist", f.lib, f.lib + "/qlist", "-tlist", lib, lib + "/list",
                                               "-odir", f.out, "-quiet"};
        // The serial program's status, output, messages and files are the reference for every
        // threaded run.
        const RunResult serial = f.run(args);
        const auto serial_files = read_dir(f.out);
        EXPECT_NE(serial.err.find("gone1\n"), std::string::npos) << serial.err;
        for (const char* threads : {"2", "3"}) {
            // Four rounds for each thread count give scheduling chances to reorder output; out is
            // emptied first so no query is skipped as already done.
            for (int round = 0; round < 4; round++) {
                fs::remove_all(f.out);
                fs::create_directory(f.out);
                const RunResult parallel = f.run(args, korvane_omp_bin(), {{"OMP_NUM_THREADS", threads}});
                EXPECT_EQ(parallel.status, serial.status) << threads;
                EXPECT_EQ(parallel.out, serial.out) << threads;
                EXPECT_EQ(parallel.err, serial.err) << threads;
                EXPECT_TRUE(read_dir(f.out) == serial_files) << threads;
            }
        }
        // Emptied so that the next case's serial run starts without results and does not skip its
        // queries.
        fs::remove_all(f.out);
        fs::create_directory(f.out);
    }
}
