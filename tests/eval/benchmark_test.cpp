// Benchmark sets: the accuracy measure on hand-made alignments, and loading pair lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "eval/accuracy.h"
#include "eval/benchmark_set.h"
#include "child_process.h"
#include "io/proinp.h"
#include "test_support.h"

namespace {

struct Columns {
    std::vector<int> qpos, tpos;
};

// Columns from (query, template) pairs; -1 is a gap.
Columns columns(std::initializer_list<std::pair<int, int>> cols) {
    Columns c;
    for (auto [q, t] : cols) {
        c.qpos.push_back(q);
        c.tpos.push_back(t);
    }
    return c;
}

Refalign reference(std::initializer_list<std::pair<int, int>> pairs) {
    Refalign r;
    for (auto [q, t] : pairs) {
        r.qpos.push_back(q);
        r.tpos.push_back(t);
    }
    return r;
}

}  // namespace

// Each case checks the score compare_alignment returns and the three counts it writes: reference
// pairs, exact matches, and matches within a shift of four (exact ones included). In the last
// case, (4,5) and (0,2) are reproduced exactly and (5,4) and (3,1) are two off, so the score is
// 2.1 with counts 4, 2, 4.
TEST(CompareAlignment, ScoreAndCountsPerReferencePair) {
    // In this alignment the template runs two ahead of the query, and query 3 faces a gap. For
    // example, query 4 sits over template 5, and query 0 over template 2.
    const Columns shifted = columns({{-1, 0}, {-1, 1}, {0, 2}, {1, 3}, {2, 4}, {3, -1}, {4, 5}, {5, 6}});
    // Here query k sits over template k + 5, so a reference pair (5,5) misses by five on both
    // sides.
    const Columns offset5 = columns({{-1, 0}, {-1, 1}, {-1, 2}, {-1, 3}, {-1, 4}, {0, 5}, {1, 6},
                                     {2, 7}, {3, 8}, {4, 9}, {5, 10}, {6, -1}});
    struct Case {
        const char* what;
        Refalign ref;
        const Columns& aln;
        double score;
        AlignCounts counts;
    } cases[] = {
        {"reproduced pair", reference({{4, 5}}), shifted, 1.0, {1, 1, 1}},
        // 5 is set against 6 = y + 2, and 4 against 2 = x - 3: shift 2
        {"shift of two", reference({{5, 4}}), shifted, 0.05, {1, 0, 1}},
        // 5 against 10, and 5 against 0: shift 5, beyond the window
        {"nearest miss five away", reference({{5, 5}}), offset5, 0.02, {1, 0, 0}},
        // query 3 faces a gap: e = -1, |1 - -1| = 2; template 1 faces a gap: |3 - -1| = 4
        {"query residue against a gap", reference({{3, 1}}), shifted, 0.05, {1, 0, 1}},
        // positions the alignment does not hold: both partners -100
        {"positions outside the alignment", reference({{40, 30}}), shifted, 0.1 / 130, {1, 0, 0}},
        {"no reference pairs", reference({}), shifted, 0.0, {0, 0, 0}},
        {"sum over pairs", reference({{4, 5}, {5, 4}, {3, 1}, {0, 2}}), shifted, 1.0 + 0.05 + 0.05 + 1.0, {4, 2, 4}},
    };
    for (const Case& c : cases) {
        // The counts start at -7, so any field compare_alignment leaves unset shows up as a
        // mismatch.
        AlignCounts counts{-7, -7, -7};
        double score = compare_alignment(c.ref, c.aln.qpos, c.aln.tpos, counts);
        EXPECT_DOUBLE_EQ(score, c.score) << c.what;
        EXPECT_EQ(counts.nref, c.counts.nref) << c.what;
        EXPECT_EQ(counts.nexact, c.counts.nexact) << c.what;
        EXPECT_EQ(counts.nshift4, c.counts.nshift4) << c.what;
    }
}

namespace {

// The trailing slash matters: the loader joins this directory directly with protein names and with
// ../sup/ or ../TM/, as the expected messages in Failures show.
const std::string set_dir = test_data("bench/set/inp/");

// Loads a pair list in a child process and prints what was loaded.
RunResult load(const std::string& dir, const std::string& list, ReferenceFormat format,
               const std::string& stdin_text = "") {
    // Loading runs in a child process because a failed load ends with status 1 and a message on
    // standard error, and the tests compare both.
    return run_in_child([&] {
        const BenchmarkSet set = load_benchmark_pairs(dir, list, format, ProinpReading());
        for (const BenchmarkPair& pair : set.pairs) {
            const Proinp& q = pair.query;
            const Proinp& t = pair.tpl;
            printf("%s %d %s %d %d %s %zu\n", q.name.c_str(), q.nres, t.name.c_str(), t.nres,
                   t.has_structure ? 1 : 0, pair.ref.name.c_str(), pair.ref.qpos.size());
        }
        // The closing line gives twice the pair count, then the pair count. For two pairs it reads
        // "4 2", which matches the four proteins reported as npdb on standard error.
        printf("%zu %zu\n", 2 * set.pairs.size(), set.pairs.size());
    }, stdin_text);
}

}  // namespace

TEST(LoadBenchmarkPairs, ThreeFormatsFromTheirDirectories) {
    // Names with and without ".inp"; equivalence lists and FASTA in ../sup/, reports in ../TM/.
    struct Case {
        const char* list;
        ReferenceFormat format;
        const char* first_ref;
        const char* second_ref;
    } cases[] = {
        {"tiny.prosup", ReferenceFormat::equivalences, "tiny.sup", "tiny_shift.sup"},
        {"tiny.prefab", ReferenceFormat::aligned_fasta, "tiny.fasta", "tiny_shift.fasta"},
        {"tiny.tm", ReferenceFormat::tm_align, "tiny.tm", "tiny_shift.tm"},
    };
    for (const Case& c : cases) {
        // Each pair list sits under bench/set, while the proteins and references are looked up
        // from set_dir.
        RunResult r = load(set_dir, test_data(std::string("bench/set/") + c.list), c.format);
        EXPECT_EQ(r.status, 0) << c.list << r.err;
        // Each tiny pair holds two proteins of 10 residues, a template with structure (flag 1),
        // and a reference of 9 pairs.
        EXPECT_EQ(r.out, std::string("tiny_q 10 tiny_t 10 1 ") + c.first_ref + " 9\n" +
                             "tiny_q 10 tiny_t 10 1 " + c.second_ref + " 9\n4 2\n")
            << c.list;
        EXPECT_EQ(r.err, "npdb: 4; nres: 40\n") << c.list;
    }
}

TEST(LoadBenchmarkPairs, RealPairAndStandardInput) {
    // A list named "--" is read from standard input, which here is given the cytochrome list.
    RunResult r = load(set_dir, "--", ReferenceFormat::tm_align, read_file(test_data("bench/set/cyt.tm")));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "d1kyow_ 107 d1m60a_ 104 1 d1kyow_-d1m60a_.tm 101\n"
                     "tiny_q 10 tiny_t 10 1 tiny_shift.tm 9\n4 2\n");
    // The 231 residues are 107 + 104 for the cytochromes plus 10 + 10 for the tiny pair.
    EXPECT_EQ(r.err, "npdb: 4; nres: 231\n");
}

TEST(LoadBenchmarkPairs, LongestLineAndComment) {
    ScratchDir dir;
    // 118 characters each, the most a line may hold.
    std::string comment = "#" + std::string(117, 'c');
    // The 22 characters of names plus 96 blanks make 118, so both lines sit exactly at the limit
    // and must still load.
    std::string pair = "tiny_q tiny_t tiny.sup" + std::string(96, ' ');
    write_file(dir.file("pairs"), comment + "\n" + pair + "\n");
    RunResult r = load(set_dir, dir.file("pairs"), ReferenceFormat::equivalences);
    EXPECT_EQ(r.status, 0) << r.err;
    // One pair loads: two proteins of 10 residues each, giving 20.
    EXPECT_EQ(r.out, "tiny_q 10 tiny_t 10 1 tiny.sup 9\n2 1\n");
    EXPECT_EQ(r.err, "npdb: 2; nres: 20\n");
}

TEST(LoadBenchmarkPairs, Failures) {
    ScratchDir dir;
    const std::string list = dir.file("pairs");
    struct Case {
        std::string text;
        ReferenceFormat format;
        std::string err;  // "@" stands for the list's path, "%" for the protein directory
    } cases[] = {
        // a run type of no format is refused once the first pair's proteins are read
        {"tiny_q tiny_t tiny.sup\n", ReferenceFormat{4}, "not defined iflag: 4\n\n"},
        {"tiny_q tiny_t tiny.sup\n", ReferenceFormat{5}, "not defined iflag: 5\n\n"},
        {"tiny_q missing tiny.sup\n", ReferenceFormat{0}, "Error input: %missing\n\n"},  // the message's end
        {"# pairs\ntiny_q tiny_t tiny.sup\n\ntiny_q tiny_t tiny.sup\n", ReferenceFormat::equivalences,
         "@ line 3: expected three names (query, template, reference)\n"},
        {"tiny_q tiny_t\n", ReferenceFormat::equivalences, "@ line 1: expected three names (query, template, reference)\n"},
        {"tiny_q tiny_t missing.sup\n", ReferenceFormat::equivalences,
         "Warning, Fail to open file: %../sup/missing.sup\ncannot read reference alignment %../sup/missing.sup\n"},
        {"tiny_q tiny_t tiny.sup\n", ReferenceFormat::tm_align,
         "Warning, Fail to open file: %../TM/tiny.sup\ncannot read reference alignment %../TM/tiny.sup\n"},
        {"", ReferenceFormat::equivalences, "no benchmark pairs in @\n"},
        {"# nothing\n#tiny_q tiny_t tiny.sup\n", ReferenceFormat::equivalences, "no benchmark pairs in @\n"},
        // The rest of a long comment would otherwise be read as a pair line.
        {"#" + std::string(118, 'c') + " tiny_q tiny_t tiny.sup\n", ReferenceFormat::equivalences,
         "line too long in @ line 1 (at most 118 characters)\n"},
        {"tiny_q tiny_t tiny.sup\ntiny_q tiny_t tiny.sup" + std::string(97, ' ') + "\n", ReferenceFormat::equivalences,
         "line too long in @ line 2 (at most 118 characters)\n"},
    };
    // The same list file is overwritten for each case, so no case sees an earlier one's text.
    for (const Case& c : cases) {
        write_file(list, c.text);
        RunResult r = load(set_dir, list, c.format);
        std::string err = c.err;
        // Expected messages use placeholders that are expanded here, so one table serves whatever
        // paths ScratchDir and test_data produce.
        for (size_t at; (at = err.find('@')) != std::string::npos;) err.replace(at, 1, list);
        for (size_t at; (at = err.find('%')) != std::string::npos;) err.replace(at, 1, set_dir);
        EXPECT_EQ(r.status, 1) << c.text;
        // The protein reader may warn before its fatal message; only the latter is ours.
        std::string got = err.compare(0, 12, "Error input:") == 0 && r.err.find("Error input:") != std::string::npos
                              ? r.err.substr(r.err.find("Error input:"))
                              : r.err;
        EXPECT_EQ(got, err) << c.text;
    }
}

TEST(LoadBenchmarkPairs, DirectoryAsList) {
    ScratchDir dir;
    // A directory as the list fails with the system's reason after the path, and no open warning
    // comes first.
    RunResult r = load(set_dir, dir.path(), ReferenceFormat::equivalences);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "cannot read benchmark pair list " + dir.path() + ": Is a directory\n");
}

TEST(LoadBenchmarkPairs, UnreadableList) {
    // A path that cannot be opened gives the open warning first, then the loader's own message,
    // and nothing on standard output.
    RunResult r = load(set_dir, "/nonexistent/pairs", ReferenceFormat::equivalences);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Warning, Fail to open file: /nonexistent/pairs\n"
                     "cannot read benchmark pair list /nonexistent/pairs\n");
}
