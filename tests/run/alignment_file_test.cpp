// The alignments file of a scan (--alignments N, <query>.aln): whole lines against the
// hit table and the alignments -print 2 writes, the same bytes from every program, none
// by default, a file that cannot be written failing its query.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// The .aln file starts with this tab-separated header. Each following line holds rank, template,
// the two ranges from the hit table and the two aligned rows.
const std::string aln_header = "rank\ttemplate\tqrange\ttrange\tquery_row\ttemplate_row";

struct Home {
    ScratchDir dir;
    std::string lib = test_data("scan");
    Home() {
        // Each Home has its own installation and an empty out directory for result files.
        make_install_dir(dir.path());
        fs::create_directory(dir.file("out"));
    }
    RunResult run(const std::string& program, std::vector<std::string> args) const {
        RunOptions options;
        // KORVANEDIR points the program at this installation. The working directory is the scratch
        // directory, so "-odir out" writes into dir/out. OMP_NUM_THREADS sets two OpenMP threads.
        options.env["KORVANEDIR"] = dir.path();
        options.env["OMP_NUM_THREADS"] = "2";
        options.cwd = dir.path();
        return run_program(program, args, options);
    }
    // A scan of the queries of the test library against its templates into out/.
    RunResult scan(const std::string& program, const std::vector<std::string>& extra) const {
        std::vector<std::string> args = {"-quiet", "-qlist", lib, lib + "/qlist", "-tlist", lib, lib + "/tlist",
                                         "-type", "8", "-odir", "out"};
        // Options a test passes are appended after the shared ones.
        args.insert(args.end(), extra.begin(), extra.end());
        return run(program, args);
    }
};

std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> w;
    // Runs of blanks are skipped, and the last word ends at npos, which also ends the loop. For
    // example, "  1 t1  x" gives 1, t1 and x. Tabs are not separators.
    for (size_t at = 0; (at = line.find_first_not_of(' ', at)) != std::string::npos;) {
        const size_t end = line.find(' ', at);
        w.push_back(line.substr(at, end - at));
        at = end;
    }
    return w;
}

// Template name -> its query and template rows, from a pairwise run with -print 2.
std::map<std::string, std::pair<std::string, std::string>> printed_rows(const std::string& out) {
    std::map<std::string, std::pair<std::string, std::string>> rows;
    const std::vector<std::string> lines = split_lines(out);
    // Output is read in blocks of four lines. The first word of a block's first line is the
    // template name, and its third and fourth lines are the query and template rows. An incomplete
    // final block is ignored.
    for (size_t i = 0; i + 3 < lines.size(); i += 4) rows[words(lines[i])[0]] = {lines[i + 2], lines[i + 3]};
    return rows;
}

}  // namespace

TEST(AlignmentFile, LinesOfTheTopHitsInTableOrderWithTheRowsOfPrint2) {
    Home h;
    const RunResult r = h.scan(korvane_bin(), {"--alignments", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string query : {"q1", "q2", "q3"}) {
        SCOPED_TRACE(query);
        const RunResult pairwise = h.run(korvane_bin(), {"-quiet", "-q", h.lib + "/" + query, "-tlist", h.lib,
                                                         h.lib + "/tlist", "-print", "2"});
        ASSERT_EQ(pairwise.status, 0) << pairwise.err;
        const auto rows = printed_rows(pairwise.out);
        const std::vector<std::string> table = split_lines(read_file(h.dir.file("out/" + query + ".hits")));
        // The table must hold its header line plus at least the three hits expected in the file.
        ASSERT_GE(table.size(), 4u);
        std::vector<std::string> expected = {aln_header};
        for (size_t k = 1; k <= 3; k++) {
            const std::vector<std::string> w = words(table[k]);
            const auto& [qrow, trow] = rows.at(w[1]);
            // Words 8 and 9 of a hit line are taken as the query and template ranges. Each
            // expected line is built from the table and the -print 2 rows, never from the
            // alignment file itself.
            expected.push_back(w[0] + "\t" + w[1] + "\t" + w[8] + "\t" + w[9] + "\t" + qrow + "\t" + trow);
        }
        // The file must hold exactly the header and the top three hits, in table order.
        EXPECT_EQ(split_lines(read_file(h.dir.file("out/" + query + ".aln"))), expected);
    }
}

TEST(AlignmentFile, EveryHitWhenFewerNoneByDefaultAndTheSameFromEveryProgram) {
    Home h;
    ASSERT_EQ(h.scan(korvane_bin(), {}).status, 0);
    // Without --alignments, no .aln file is written for any query.
    for (const auto& [name, text] : read_dir(h.dir.file("out")))
        EXPECT_EQ(name.find(".aln"), std::string::npos) << "no alignments file by default";
    fs::remove_all(h.dir.file("out"));
    fs::create_directory(h.dir.file("out"));
    ASSERT_EQ(h.scan(korvane_bin(), {"--alignments=0"}).status, 0);
    EXPECT_FALSE(path_exists(h.dir.file("out/q1.aln")));

    fs::remove_all(h.dir.file("out"));
    fs::create_directory(h.dir.file("out"));
    ASSERT_EQ(h.scan(korvane_bin(), {"--alignments", "100"}).status, 0);
    const auto serial = read_dir(h.dir.file("out"));
    // A count above the number of hits writes every hit, and q2 has four.
    EXPECT_EQ(split_lines(serial.at("q2.aln")).size(), 5u) << "a header and the four templates";
    fs::remove_all(h.dir.file("out"));
    fs::create_directory(h.dir.file("out"));
    const RunResult omp = h.scan(korvane_omp_bin(), {"--alignments", "100"});
    ASSERT_EQ(omp.status, 0) << omp.err;
    // The OpenMP build must write the same file names with the same bytes as the serial build.
    EXPECT_TRUE(read_dir(h.dir.file("out")) == serial);
}

TEST(AlignmentFile, BadCountsAreRefusedAndAnUnwritableFileFailsItsQuery) {
    Home h;
    struct Case {
        std::string value, message;
    };
    const std::vector<Case> cases = {
        {"x", "option --alignments: expected a whole number, got 'x'\n"},
        {"-1", "option --alignments: expected a whole number from 0 to 2147483647, got '-1'\n"},
        {"", "option --alignments: expected a whole number, got ''\n"},
    };
    for (const Case& c : cases) {
        const RunResult r = h.scan(korvane_bin(), {"--alignments=" + c.value});
        EXPECT_EQ(r.status, 1) << c.value;
        EXPECT_EQ(r.err, c.message);
        // A refused value ends the run before any query writes a result file.
        EXPECT_TRUE(fs::is_empty(h.dir.file("out"))) << c.value;
    }
    // A directory in the way of q2.aln: q2 fails alone, without its result file, and a rerun
    // once it is gone completes it.
    fs::create_directory(h.dir.file("out/q2.aln"));
    const RunResult r = h.scan(korvane_bin(), {"--alignments", "2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot write out/q2.aln: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("1 of 3 queries failed; rerun the same command to retry them\n"), std::string::npos) << r.err;
    // The failed query leaves no .out file, while q1 still gets its .aln, so the failure stays
    // with its own query.
    EXPECT_FALSE(path_exists(h.dir.file("out/q2.out")));
    EXPECT_TRUE(path_exists(h.dir.file("out/q1.aln")));
    fs::remove(h.dir.file("out/q2.aln"));
    const RunResult rerun = h.scan(korvane_bin(), {"--alignments", "2"});
    EXPECT_EQ(rerun.status, 0) << rerun.err;
    // The file holds the header and the two requested hits.
    EXPECT_EQ(split_lines(read_file(h.dir.file("out/q2.aln"))).size(), 3u);
}
