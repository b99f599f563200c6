// Readers of the real tools' output (PSI-BLAST, reprof, DSSP) on real fixtures, the
// placement of a structure on its sequence, the .inp writer and korvane_mkinp end to end.
// The fixtures in tests/data/prep are made by dev/make-prep-fixtures (see its README).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "align/alignment.h"
#include "refdata/reference_data.h"
#include "refdata/residues.h"
#include "prep/prep_inputs.h"
#include "io/proinp.h"
#include "test_support.h"
#include "common/diagnostics.h"
#include "common/text.h"

namespace {

// The 108-residue sequence that every fixture describes; residue n of a file is d1kyow_seq[n-1],
// which is how the tests below index it.
const std::string d1kyow_seq =
    "TEFKAGSAKKGATLFKTRCLQCHTVEKGGPHKVGPNLHGIFGRHSGQAEGYSYTDANIKK"
    "NVLWDENNMSEYLTNPKKYIPGTKMAFGGLKKEKDRNDLITYLKKACE";

// Resolves a fixture name inside the prep directory of the test data.
std::string prep(const std::string& name) { return test_data("prep/" + name); }

// Copy of a fixture with some lines replaced: edits[k] = {line number (1-based), new text}.
std::string edited_copy(const ScratchDir& dir, const std::string& fixture,
                        const std::vector<std::pair<int, std::string>>& edits) {
    // Each edit replaces one whole line by its 1-based number and every other line stays as read.
    // The lines are rejoined with a newline after each one, so the copy always ends in a newline.
    std::vector<std::string> lines = split_lines(read_file(prep(fixture)));
    for (const auto& [n, text] : edits) lines[static_cast<size_t>(n - 1)] = text;
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    // The copy keeps the fixture's file name, placed in the scratch directory, so error messages
    // that name the input show this path.
    std::string path = dir.file(fixture);
    write_file(path, text);
    return path;
}

// Line number (1-based) of the first line of a file that starts with prefix.
int line_starting(const std::string& fixture, const std::string& prefix) {
    // Scans from the top, so the first matching line wins; callers add offsets to the result to
    // reach the lines that follow a header.
    std::vector<std::string> lines = split_lines(read_file(prep(fixture)));
    for (size_t i = 0; i < lines.size(); i++)
        if (lines[i].compare(0, prefix.size(), prefix) == 0) return static_cast<int>(i + 1);
    return -1;
}

// Shorthand for residue_code, the index that profile rows and BLOSUM62 use; a negative result
// means the letter has no code, as the checks at 108 and 111 rely on.
int code(char c) { return residue_code(c); }

}  // namespace

// The file lists its columns in its own order, and the reader must store each value in the slot
// residue_code gives that column's letter; checking letters spread over the row catches a column
// that was copied straight across.
TEST(PrepPssm, ProfileWithHitsIsReorderedToAlphabetOrder) {
    ProfileInput p = read_pssm(prep("d1kyow_.pssm"));
    EXPECT_EQ(p.seq, d1kyow_seq);
    ASSERT_EQ(p.score.size(), 108u);
    // Row 86 (A):  A R N D C Q E G H I L K M F P S T W Y V
    //   scores     3 -2 -2 -2 -1 -2 -2 -1 -2 2 0 -1 0 -1 -2 0 0 -3 -2 1
    //   percents  55 at A, 45 at I
    const std::vector<int>& s = p.score[85];
    // Index 85 is row 86 in the file's 1-based numbering.
    EXPECT_EQ(s[code('A')], 3);
    EXPECT_EQ(s[code('R')], -2);
    EXPECT_EQ(s[code('C')], -1);
    EXPECT_EQ(s[code('I')], 2);
    EXPECT_EQ(s[code('W')], -3);
    EXPECT_EQ(s[code('V')], 1);
    EXPECT_EQ(s[code('Y')], -2);
    // Only the two letters with hits are non-zero, so every other slot of the expected row stays
    // 0.
    std::vector<int> percent(20, 0);
    percent[static_cast<size_t>(code('A'))] = 55;
    percent[static_cast<size_t>(code('I'))] = 45;
    EXPECT_EQ(p.percent[85], percent);
}

TEST(PrepPssm, ProfileFromTheQueryAloneIsBlosum62) {
    // psiblast against a database holding only the query: no percentages, and scores
    // that are the BLOSUM62 rows up to the composition adjustment.
    ProfileInput p = read_pssm(prep("d1kyow_self.pssm"));
    // A BLOSUM62 profile of the same sequence gives the reference value for each residue and type.
    ProfileInput b = blosum62_profile(p.seq, "seq");
    ASSERT_EQ(p.seq, d1kyow_seq);
    int equal = 0;
    for (size_t i = 0; i < p.seq.size(); i++) {
        EXPECT_EQ(p.percent[i], std::vector<int>(20, 0));
        for (size_t k = 0; k < 20; k++) {
            // Composition adjustment may move a score by at most 1 from the matrix value.
            EXPECT_LE(std::abs(p.score[i][k] - b.score[i][k]), 1) << "residue " << i + 1 << " type " << k;
            equal += p.score[i][k] == b.score[i][k];
        }
    }
    // More than 95% of the 2160 values (108 × 20) must match exactly: 108*20*95/100 is 2052, so at
    // least 2053 must be equal.
    EXPECT_GT(equal, 108 * 20 * 95 / 100);
}

TEST(PrepPssm, Blosum62MatchesTheMatrixBlastShips) {
    // Symmetry is checked over all 400 ordered pairs of the 20 codes before the file comparison,
    // so it still runs when the system matrix is absent.
    for (int a = 0; a < 20; a++)
        for (int b = 0; b < 20; b++) EXPECT_EQ(blosum62_score(a, b), blosum62_score(b, a));
    EXPECT_EQ(blosum62_score(code('W'), code('W')), 11);
    EXPECT_EQ(blosum62_score(code('C'), code('C')), 9);
    EXPECT_EQ(blosum62_score(code('A'), code('R')), -1);
    // Compares against the BLOSUM62 matrix shipped with ncbi-blast+ and skips the rest of the test
    // when that file cannot be opened.
    std::ifstream ncbi("/usr/share/ncbi/data/BLOSUM62");
    if (!ncbi) GTEST_SKIP() << "ncbi-blast+ not installed";
    std::string line, columns;
    while (std::getline(ncbi, line)) {
        // Blank lines and '#' comments are skipped. The first remaining line is the column header,
        // and its letters are collected with the blanks removed so that position k names column k.
        if (line.empty() || line[0] == '#') continue;
        if (columns.empty()) {
            for (char c : line)
                if (c != ' ') columns += c;
            continue;
        }
        char row = line[0];
        // Rows whose letter has no residue code are skipped; columns without a code are skipped in
        // the inner loop in the same way.
        if (code(row) < 0) continue;
        // The numbers after the row letter pair with the header letters by position, and the loop
        // stops at whichever runs out first.
        std::vector<long> v = parse_longs(line.c_str() + 1);
        for (size_t k = 0; k < v.size() && k < columns.size(); k++)
            if (code(columns[k]) >= 0) {
                EXPECT_EQ(blosum62_score(code(row), code(columns[k])), v[k]);
            }
    }
}

// Each case changes one line of the profile fixture, and read_pssm must exit with status 1 and
// print a message that matches the regex.
TEST(PrepPssm, MalformedProfilesStop) {
    ScratchDir dir;
    int header = line_starting("d1kyow_.pssm", "            A   R   N");
    int row5 = line_starting("d1kyow_.pssm", "    5 A");
    std::string row5_text = split_lines(read_file(prep("d1kyow_.pssm")))[static_cast<size_t>(row5 - 1)];
    // The header with A and R swapped in the first block of 20 (the scores), while the second
    // block of 20 (the percentages) is left unchanged, so only the column-order check can fail.
    std::string swapped = "            R   A   N   D   C   Q   E   G   H   I   L   K   M   F   P   S   T   W   Y   V"
                          "   A   R   N   D   C   Q   E   G   H   I   L   K   M   F   P   S   T   W   Y   V";
    struct Case {
        std::vector<std::pair<int, std::string>> edits;
        std::string message;
    } cases[] = {
        {{{header, swapped}}, "unexpected profile columns on line 3"},
        {{{row5, "    6" + row5_text.substr(5)}}, "profile row 6 found where row 5 was expected"},
        {{{row5, "    5 A     0  -1  -2"}}, "malformed profile row on line 8"},
        {{{header, ""}}, "no PSI-BLAST profile header"},
    };
    for (const Case& c : cases) {
        std::string path = edited_copy(dir, "d1kyow_.pssm", c.edits);
        // EXPECT_EXIT runs the reader in a death-test child and matches c.message against its
        // stderr as a regular expression.
        EXPECT_EXIT(read_pssm(path), ::testing::ExitedWithCode(1), c.message) << c.message;
    }
}

TEST(PrepFasta, LettersAreNormalised) {
    ScratchDir dir;
    // Worked input: the header is dropped, letters are uppercased, '*' and blank lines vanish, and
    // U, B and z become X, giving "ACDEFGXXXKX".
    write_file(dir.file("a.fa"), ">a test\nacDe\nFGUB*\n\nzkX\n");
    EXPECT_EQ(read_fasta(dir.file("a.fa")), "ACDEFGXXXKX");
    EXPECT_EQ(read_fasta(prep("d1kyow_.fasta")), d1kyow_seq);
    // A second record and a record with no letters are both fatal.
    write_file(dir.file("two.fa"), ">a\nAC\n>b\nDE\n");
    EXPECT_EXIT(read_fasta(dir.file("two.fa")), ::testing::ExitedWithCode(1), "more than one sequence");
    write_file(dir.file("empty.fa"), ">a\n");
    EXPECT_EXIT(read_fasta(dir.file("empty.fa")), ::testing::ExitedWithCode(1), "no sequence");
}

TEST(PrepFasta, Blosum62ProfileOfASequence) {
    // W takes its BLOSUM62 row, while X gets an all-zero score row; percentages are zero for every
    // residue.
    ProfileInput p = blosum62_profile("WX", "s.fa");
    for (int b = 0; b < 20; b++) EXPECT_EQ(p.score[0][static_cast<size_t>(b)], blosum62_score(code('W'), b));
    EXPECT_EQ(p.score[1], std::vector<int>(20, 0));
    EXPECT_EQ(p.percent[0], std::vector<int>(20, 0));
}

TEST(PrepReprof, ColumnsAreFoundByTheirHeader) {
    // The reader locates its columns by their header names, so it does not depend on where they
    // sit in the row.
    Prediction p = read_reprof(prep("d1kyow_.reprof"));
    EXPECT_EQ(p.seq, d1kyow_seq);
    EXPECT_EQ(p.ss.substr(0, 12), "CCCCCCCHHHHH");
    EXPECT_EQ(std::vector<int>(p.reliability.begin(), p.reliability.begin() + 10),
              (std::vector<int>{9, 6, 7, 6, 5, 6, 2, 2, 4, 3}));
    EXPECT_EQ(std::vector<int>(p.acc.begin(), p.acc.begin() + 10),
              (std::vector<int>{127, 174, 141, 114, 76, 60, 72, 76, 147, 114}));
    // The predicted classes hold only C, H and E, and the fixture has at least one strand.
    EXPECT_EQ(p.ss.find_first_not_of("CHE"), std::string::npos);
    EXPECT_NE(p.ss.find('E'), std::string::npos);
}

TEST(PrepReprof, MalformedPredictionsStop) {
    ScratchDir dir;
    int header = line_starting("d1kyow_.reprof", "No\t");
    struct Case {
        std::pair<int, std::string> edit;
        std::string message;
    } cases[] = {
        {{header, "No\tAA\tPHEL\tRI_S\tpH\tpE\tpL\tPREL"}, "no column PACC in the reprof header"},
        {{header + 1, "1\tT\tX\t9\t0\t0\t98\t127\t90\t9\t3\te\te"}, "secondary structure 'X'"},
        {{header + 1, "1\tT\tL\t10\t0\t0\t98\t127\t90\t9\t3\te\te"}, "reliability 10"},
        {{header + 2, "3\tE\tL\t6\t13\t4\t81\t174\t90\t9\t0\te\te"}, "malformed reprof row"},
    };
    for (const Case& c : cases) {
        std::string path = edited_copy(dir, "d1kyow_.reprof", {c.edit});
        EXPECT_EXIT(read_reprof(path), ::testing::ExitedWithCode(1), c.message) << c.message;
    }
}

TEST(PrepDssp, RealFileWithABreakAndUndefinedAngles) {
    // '\0' selects no chain, which is accepted because the fixture holds a single chain.
    Structure st = read_dssp(prep("d1kyow_.dssp"), '\0');
    ASSERT_EQ(st.res.size(), 107u);  // 108 lines, one of them the chain break
    std::string letters;
    for (const DsspResidue& r : st.res) letters += r.aa;
    // The structure letters are the sequence with position 77 (index 76) removed, because that
    // residue is missing from the structure.
    EXPECT_EQ(letters, d1kyow_seq.substr(0, 76) + d1kyow_seq.substr(77));
    // First residue: no phi; 92.7 rounds to 93.
    EXPECT_EQ(st.res[0].phi, 360);
    EXPECT_EQ(st.res[0].psi, 93);
    EXPECT_EQ(st.res[0].acc, 145);
    EXPECT_EQ(st.res[1].phi, -126);
    // Residue 76 (P) ends the segment before the break: no psi.
    EXPECT_EQ(st.res[75].resnum, 76);
    EXPECT_EQ(st.res[75].psi, 360);
    EXPECT_EQ(st.res[75].phi, -51);
    // The residue after the break is flagged and numbered 78 rather than 77. It starts a new
    // segment, so it gets no phi, just as the residue before the break gets no psi.
    EXPECT_TRUE(st.res[76].break_before);
    EXPECT_EQ(st.res[76].resnum, 78);
    EXPECT_EQ(st.res[76].phi, 360);
    // Exactly one residue carries the flag, so the break line itself yields no residue and no
    // extra flag.
    int breaks = 0;
    for (const DsspResidue& r : st.res) breaks += r.break_before;
    EXPECT_EQ(breaks, 1);
    // Residues 62-64 are polyproline ("P"): coil. 8-10 are helix, 19 a turn ("T").
    for (int n : {62, 63, 64, 19}) EXPECT_EQ(st.res[static_cast<size_t>(n - 1)].ss, 'C') << n;
    for (int n : {8, 9, 10}) EXPECT_EQ(st.res[static_cast<size_t>(n - 1)].ss, 'H') << n;
}

TEST(PrepDssp, EightStatesAndLetters) {
    // Residue lines 2..9 of the real file with their structure letter replaced.
    ScratchDir dir;
    // The first residue line follows the header line; lines is 0-based, so lines[first + k - 1] is
    // file line first + k.
    int first = line_starting("d1kyow_.dssp", "  #  RESIDUE") + 1;
    std::vector<std::string> lines = split_lines(read_file(prep("d1kyow_.dssp")));
    const char states[] = {'H', 'G', 'I', 'E', 'B', 'P', 'T', 'S', ' '};
    const char classes[] = {'H', 'H', 'H', 'E', 'E', 'C', 'C', 'C', 'C'};
    std::vector<std::pair<int, std::string>> edits;
    for (int k = 0; k < 9; k++) {
        std::string l = lines[static_cast<size_t>(first + k - 1)];
        l[16] = states[k];
        edits.push_back({first + k, l});
    }
    std::string bridged = lines[static_cast<size_t>(first + 9 - 1)];
    // DSSP writes bridged cysteines as lowercase letters, and the reader must report them as 'C'.
    bridged[13] = 'a';  // a cysteine in a disulphide bridge
    edits.push_back({first + 9, bridged});
    Structure st = read_dssp(edited_copy(dir, "d1kyow_.dssp", edits), '\0');
    for (int k = 0; k < 9; k++) EXPECT_EQ(st.res[static_cast<size_t>(k)].ss, classes[k]) << states[k];
    EXPECT_EQ(st.res[9].aa, 'C');
}

TEST(PrepDssp, ChainsAndLayout) {
    ScratchDir dir;
    int first = line_starting("d1kyow_.dssp", "  #  RESIDUE") + 1;
    std::vector<std::string> lines = split_lines(read_file(prep("d1kyow_.dssp")));
    // The last 20 residues moved to a chain B.
    std::vector<std::pair<int, std::string>> edits;
    // File lines first+88 to first+107 are the last 20 lines of the residue block. Past the break,
    // line k of the block holds residue k, so chain B runs from residue 89 to 108. The 88 lines
    // left to W include the break line, giving 87 residues.
    for (int n = first + 88; n < first + 108; n++) {
        std::string l = lines[static_cast<size_t>(n - 1)];
        l[11] = 'B';
        edits.push_back({n, l});
    }
    std::string two = edited_copy(dir, "d1kyow_.dssp", edits);
    // With no chain chosen, a file with two chains is fatal, and the message lists the chains in
    // the order they appear.
    EXPECT_EXIT(read_dssp(two, '\0'), ::testing::ExitedWithCode(1), "holds chains WB: choose one with -chain");
    EXPECT_EQ(read_dssp(two, 'W').res.size(), 87u);
    Structure b = read_dssp(two, 'B');
    ASSERT_EQ(b.res.size(), 20u);
    EXPECT_EQ(b.res[0].resnum, 89);
    // The first residue of the chosen chain is not flagged as following a break.
    EXPECT_FALSE(b.res[0].break_before);
    EXPECT_EXIT(read_dssp(two, 'C'), ::testing::ExitedWithCode(1), "no residues of chain C");

    // first - 2 is the 0-based index of the header line. A blank inserted at index 100 shifts the
    // later column titles, so the reader's layout check on the header fails.
    std::string shifted = lines[static_cast<size_t>(first - 2)];
    shifted.insert(100, " ");
    std::string bad = edited_copy(dir, "d1kyow_.dssp", {{first - 1, shifted}});
    EXPECT_EXIT(read_dssp(bad, '\0'), ::testing::ExitedWithCode(1), "unexpected DSSP column layout");
}

TEST(PrepSequences, SameResiduesOrTheFirstDifference) {
    // X in the first sequence matches E. Positions in the messages are 1-based, and the shorter
    // sequence is reported as having "no residue" at the first position past its end.
    check_same_sequence("ACDX", "a", "ACDE", "b");  // X stands for any residue
    struct Case {
        std::string a, b, message;
    } cases[] = {
        {"ACDE", "ACKE", "sequences differ at residue 3: a has D, b has K"},
        {"ACD", "ACDE", "sequences differ at residue 4: a has no residue, b has E"},
        {"ACDE", "AC", "sequences differ at residue 3: a has D, b has no residue"},
    };
    for (const Case& c : cases)
        EXPECT_EXIT(check_same_sequence(c.a, "a", c.b, "b"), ::testing::ExitedWithCode(1), c.message);
}

namespace {

// Builds a Structure from letters alone. Only aa, resnum and break_before are set, and every
// segment after the first starts with a break.
Structure make_structure(const std::vector<std::pair<std::string, int>>& segments) {
    // Each segment: letters and the residue number of its first residue.
    Structure st;
    st.source = "s.dssp";
    for (const auto& [letters, first] : segments) {
        for (size_t i = 0; i < letters.size(); i++) {
            DsspResidue r;
            r.aa = letters[i];
            r.resnum = first + static_cast<int>(i);
            r.break_before = (i == 0 && !st.res.empty());
            st.res.push_back(r);
        }
    }
    return st;
}

}  // namespace

// index[i] is the structure residue placed at sequence position i, or -1 where the structure has
// none.
TEST(PrepPlacement, StructureResiduesFindTheirSequencePositions) {
    struct Case {
        std::string seq;
        std::vector<std::pair<std::string, int>> segments;
        std::vector<int> index;
    } cases[] = {
        // Missing residues at both ends.
        {"MKTAYIAK", {{"TAYIA", 3}}, {-1, -1, 0, 1, 2, 3, 4, -1}},
        // A missing residue in a break.
        {"ACDEFG", {{"ACD", 1}, {"FG", 5}}, {0, 1, 2, -1, 3, 4}},
        // A one-residue segment that fits in several places: the numbering decides.
        {"KAAAAAAK", {{"KA", 1}, {"A", 5}, {"AK", 7}}, {0, 1, -1, -1, 2, -1, 3, 4}},
        {"KAAAAAAK", {{"KA", 1}, {"A", 4}, {"AK", 7}}, {0, 1, -1, 2, -1, -1, 3, 4}},
        // X in the structure matches any residue.
        {"ACDE", {{"AXDE", 1}}, {0, 1, 2, 3}},
    };
    for (const Case& c : cases) EXPECT_EQ(place_structure(c.seq, "q", make_structure(c.segments)), c.index) << c.seq;

    Structure real = read_dssp(prep("d1kyow_.dssp"), '\0');
    std::vector<int> index = place_structure(d1kyow_seq, "q", real);
    // In the real structure, positions 0-75 map to themselves, position 76 (residue 77) has no
    // structure residue, and every later position maps one lower.
    for (int i = 0; i < 108; i++) EXPECT_EQ(index[static_cast<size_t>(i)], i < 76 ? i : i == 76 ? -1 : i - 1);
}

TEST(PrepPlacement, MismatchNamesTheFirstDifferingResidue) {
    struct Case {
        std::string seq;
        std::vector<std::pair<std::string, int>> segments;
        std::string message;
    } cases[] = {
        {"ACDEFG", {{"ACKEFG", 1}}, "sequences differ at residue 3: q has D, s.dssp has K \\(structure residue 3\\)"},
        {"ACDEFG", {{"ACD", 1}, {"EFK", 4}}, "sequences differ at residue 6: q has G, s.dssp has K \\(structure residue 6\\)"},
        {"ACD", {{"ACDE", 1}}, "sequences differ at residue 4: q has no residue, s.dssp has E \\(structure residue 4\\)"},
    };
    for (const Case& c : cases)
        EXPECT_EXIT(place_structure(c.seq, "q", make_structure(c.segments)), ::testing::ExitedWithCode(1),
                    c.message);
}

TEST(PrepMappings, ConfidenceAndAngles) {
    // Worked mapping from a 0-9 reliability to a confidence digit: 0 and 1 give 0, 4 gives 2, and
    // 9 gives 7.
    const int ss_digit[10] = {0, 0, 1, 1, 2, 3, 4, 5, 6, 7};
    for (int ri = 0; ri < 10; ri++) EXPECT_EQ(ss_confidence(ri), ss_digit[ri]) << ri;
    struct Case {
        char ss, aa;
        int phi, psi;
    } cases[] = {
        {'H', 'A', -63, -41}, {'H', 'P', -60, -35}, {'E', 'V', -120, 130}, {'E', 'P', -70, 145},
        {'C', 'S', -75, 145}, {'C', 'P', -65, 145}, {'C', 'G', 90, 0},     {'H', 'G', -63, -41},
    };
    for (const Case& c : cases) {
        int phi = 0, psi = 0;
        predicted_angles(c.ss, c.aa, phi, psi);
        EXPECT_EQ(phi, c.phi) << c.ss << c.aa;
        EXPECT_EQ(psi, c.psi) << c.ss << c.aa;
    }
}

TEST(PrepInp, WrittenRecordReadsBack) {
    ProfileInput profile = read_pssm(prep("d1kyow_.pssm"));
    Prediction pred = read_reprof(prep("d1kyow_.reprof"));
    Structure st = read_dssp(prep("d1kyow_.dssp"), '\0');
    // Passing the structure makes a template record: 53 lines against the query's 49 in the tool
    // tests below.
    InpRecord rec = build_inp(profile, pred, &st);
    ScratchDir dir;
    FILE* out = fopen(dir.file("t.inp").c_str(), "w");
    write_inp(out, rec);
    fclose(out);

    std::vector<std::string> lines = split_lines(read_file(dir.file("t.inp")));
    ASSERT_EQ(lines.size(), 53u);
    EXPECT_EQ(lines[0], "108 v2.0");
    EXPECT_EQ(lines[1], d1kyow_seq);
    // Row A of the scores, negated: residue 86 has log-odds 3 for A.
    EXPECT_EQ(parse_longs(lines[2].c_str())[85], -3);
    EXPECT_EQ(parse_longs(lines[2 + 20].c_str())[85], 55);
    EXPECT_EQ(lines[42], pred.ss);
    EXPECT_EQ(lines[46].substr(0, 10), "7454341121");  // reliability 9 6 7 6 5 6 2 2 4 3
    EXPECT_EQ(lines[47].substr(0, 10), "9676562243");
    // Position 76 of the observed classes is '-' because the structure lacks residue 77; positions
    // 54-65 are residues 55-66.
    EXPECT_EQ(lines[49][76], '-');
    EXPECT_EQ(lines[49].substr(54, 12), "HHHHHHCCCCCH");  // 62-64 polyproline
    EXPECT_EQ(parse_longs(lines[50].c_str())[0], 360);

    // korvane's reader, keeping the values as written, gets every value back.
    ProinpReading as_written;
    // The record is read back with values kept as written and with the same true flag the template
    // reading uses below; read_proinp returns 0 on success.
    as_written.as_written = true;
    Proinp back;
    ASSERT_EQ(read_proinp(back, dir.file("t.inp"), true, as_written), 0);
    ASSERT_EQ(back.nres, 108);
    // Class letters as the reader codes them: '-' gives -1, H gives 1, E gives 2, and anything
    // else gives 0.
    auto class_code = [](char c) { return c == '-' ? -1 : c == 'H' ? 1 : c == 'E' ? 2 : 0; };
    for (size_t i = 0; i < 108; i++) {
        EXPECT_EQ(back.seq[i], residue_code(rec.seq[i]));
        EXPECT_EQ(back.ss_pred[i], class_code(rec.ss_pred[i]));
        EXPECT_EQ(back.ss_obs[i], class_code(rec.ss_obs[i]));
        for (int k = 0; k < 20; k++) {
            EXPECT_EQ(back.pssm[k][i], rec.pssm[k][i]);
            EXPECT_EQ(back.prof[k][i], rec.prof[k][i]);
        }
        for (int f = 0; f < 3; f++) {
            EXPECT_EQ(back.feat_pred[f][i], rec.feat_pred[f][i]);
            EXPECT_EQ(back.conf_pred[f][i], rec.conf[f][i]);
            EXPECT_EQ(back.feat_obs[f][i], rec.feat_obs[f][i]);
        }
    }
    // The missing residue has no observed class.
    EXPECT_EQ(back.ss_obs[76], -1);
    for (int f = 0; f < 3; f++) {
        // The residue the structure lacks carries its predicted values.
        EXPECT_EQ(back.feat_obs[f][76], rec.feat_pred[f][76]);
    }
}

TEST(PrepTool, QueryAndTemplateFiles) {
    ScratchDir dir;
    std::string mkinp = tool_bin("korvane_mkinp");
    // Without -o the record goes to stdout; a query needs no structure and is 49 lines long.
    RunResult q = run_program(mkinp, {"-pssm", prep("d1kyow_.pssm"), "-reprof", prep("d1kyow_.reprof")});
    EXPECT_EQ(q.status, 0) << q.err;
    EXPECT_EQ(q.err, "");
    EXPECT_EQ(split_lines(q.out).size(), 49u);

    RunResult t = run_program(mkinp, {"-pssm", prep("d1kyow_.pssm"), "-reprof", prep("d1kyow_.reprof"), "-dssp",
                                      prep("d1kyow_.dssp"), "-o", dir.file("t.inp")});
    EXPECT_EQ(t.status, 0) << t.err;
    EXPECT_EQ(t.out, "");
    std::string tpl = read_file(dir.file("t.inp"));
    // The template file starts with exactly the query's 49 lines and adds four more.
    EXPECT_EQ(tpl.substr(0, q.out.size()), q.out);  // the query part is the same
    EXPECT_EQ(split_lines(tpl).size(), 53u);
    // After a successful run only the output file remains in the directory.
    EXPECT_EQ(read_dir(dir.path()).size(), 1u);  // no temporary beside the file

    // A FASTA given beside the profile is only checked.
    RunResult both = run_program(mkinp, {"-pssm", prep("d1kyow_.pssm"), "-fasta", prep("d1kyow_.fasta"),
                                         "-reprof", prep("d1kyow_.reprof")});
    EXPECT_EQ(both.status, 0) << both.err;
    // When a FASTA is given beside the profile, the output is the same as from the profile alone.
    EXPECT_EQ(both.out, q.out);
}

TEST(PrepTool, SequenceWithoutProfileGetsBlosum62Rows) {
    RunResult r = run_program(tool_bin("korvane_mkinp"),
                              {"-fasta", prep("d1kyow_.fasta"), "-reprof", prep("d1kyow_.reprof")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = split_lines(r.out);
    ASSERT_EQ(lines.size(), 49u);
    // File row k is compared with the BLOSUM62 score against code k, negated as for PSI-BLAST
    // scores, for every residue; every percentage is 0.
    for (int k = 0; k < 20; k++) {
        std::vector<long> scores = parse_longs(lines[static_cast<size_t>(2 + k)].c_str());
        std::vector<long> percents = parse_longs(lines[static_cast<size_t>(22 + k)].c_str());
        ASSERT_EQ(scores.size(), 108u);
        for (size_t i = 0; i < 108; i++) {
            EXPECT_EQ(scores[i], -blosum62_score(code(d1kyow_seq[i]), k));
            EXPECT_EQ(percents[i], 0);
        }
    }
}

TEST(PrepTool, MismatchedInputsStopWithTheFirstDifference) {
    ScratchDir dir;
    std::string mkinp = tool_bin("korvane_mkinp");
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        // The profile of a mutant: residue 90 is C there, L in the protein predicted.
        {{"-pssm", prep("d1csu__.pssm"), "-reprof", prep("d1kyow_.reprof"), "-o", dir.file("x.inp")},
         "sequences differ at residue 90: " + prep("d1csu__.pssm") + " has C, " + prep("d1kyow_.reprof") +
             " has L\n"},
        {{"-pssm", prep("d1csu__.pssm"), "-fasta", prep("d1kyow_.fasta"), "-reprof", prep("d1kyow_.reprof")},
         "sequences differ at residue 90: " + prep("d1csu__.pssm") + " has C, " + prep("d1kyow_.fasta") +
             " has L\n"},
    };
    for (const Case& c : cases) {
        RunResult r = run_program(mkinp, c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(read_dir(dir.path()).empty());  // neither the file nor a temporary

    // A structure of the mutant against the protein's sequence: the DSSP file of d1kyow_
    // with residue 90 changed to C.
    int first = line_starting("d1kyow_.dssp", "  #  RESIDUE") + 1;
    std::vector<std::string> lines = split_lines(read_file(prep("d1kyow_.dssp")));
    std::string l = lines[static_cast<size_t>(first + 89 - 1)];
    ASSERT_EQ(l.substr(5, 5), "   90");
    l[13] = 'C';
    std::string dssp = edited_copy(dir, "d1kyow_.dssp", {{first + 89, l}});
    RunResult r = run_program(mkinp, {"-pssm", prep("d1kyow_.pssm"), "-reprof", prep("d1kyow_.reprof"), "-dssp", dssp});
    // The structure is checked against the profile's sequence, and the message adds the
    // structure's own residue number.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "sequences differ at residue 90: " + prep("d1kyow_.pssm") + " has L, " + dssp +
                         " has C (structure residue 90)\n");
}

namespace {

// The line with its whitespace-separated word k replaced (words rejoined by blanks or tabs).
std::string with_word(const std::string& line, size_t k, const std::string& word, char sep) {
    // Splits on whitespace and rejoins with a single sep, so the original spacing is lost; the
    // readers are expected to accept the rejoined line.
    std::vector<std::string> w = split_words(line.c_str());
    w[k] = word;
    std::string out;
    for (size_t i = 0; i < w.size(); i++) out += (i ? std::string(1, sep) : "") + w[i];
    return out;
}

std::string fixture_line(const std::string& fixture, int n) {
    return split_lines(read_file(prep(fixture)))[static_cast<size_t>(n - 1)];
}

// The DSSP line of residue 2 with its phi field (columns 104-109) replaced.
std::pair<int, std::string> dssp_phi(const std::string& field) {
    // The second residue line, whose first residue has a defined phi. Its phi field occupies six
    // characters from index 103, so each replacement below is six characters wide.
    int n = line_starting("d1kyow_.dssp", "  #  RESIDUE") + 2;
    std::string l = fixture_line("d1kyow_.dssp", n);
    return {n, l.replace(103, 6, field)};
}

}  // namespace

// Values korvane's .inp reader would refuse, or that are no numbers at all, stop the tool
// before it writes anything.
TEST(PrepTool, ValuesBeyondTheInpRangeStop) {
    // In a profile row, word 0 is the row number and word 1 the letter. Words 2-21 are the scores
    // and words 22-41 the percentages, which is why word 21 is the last score and word 41 the last
    // percentage.
    int row5 = line_starting("d1kyow_.pssm", "    5 A");
    std::string row5_text = fixture_line("d1kyow_.pssm", row5);
    int res1 = line_starting("d1kyow_.reprof", "No\t") + 1;
    // Word 7 of a reprof row is the accessibility; in the first row it holds 127, the value
    // p.acc[0] gave above.
    std::string res1_text = fixture_line("d1kyow_.reprof", res1);
    int dssp_res2 = line_starting("d1kyow_.dssp", "  #  RESIDUE") + 2;
    struct Case {
        std::string fixture;  // the input edited
        std::pair<int, std::string> edit;
        std::string message;  // "@" stands for the edited file
    } cases[] = {
        {"d1kyow_.pssm", {row5, with_word(row5_text, 2, "32768", ' ')},
         "bad profile score 32768 in @ line " + std::to_string(row5) + " (expected -32767 to 32767)"},
        {"d1kyow_.pssm", {row5, with_word(row5_text, 21, "-32768", ' ')},
         "bad profile score -32768 in @ line " + std::to_string(row5) + " (expected -32767 to 32767)"},
        {"d1kyow_.pssm", {row5, with_word(row5_text, 22, "40000", ' ')},
         "bad profile percentage 40000 in @ line " + std::to_string(row5) + " (expected -32768 to 32767)"},
        {"d1kyow_.pssm", {row5, with_word(row5_text, 41, "-2147483648", ' ')},
         "bad profile percentage -2147483648 in @ line " + std::to_string(row5) + " (expected -32768 to 32767)"},
        {"d1kyow_.reprof", {res1, with_word(res1_text, 7, "32768", '\t')},
         "bad accessibility 32768 in @ line " + std::to_string(res1) + " (expected 0 to 32767)"},
        {"d1kyow_.dssp", dssp_phi("   nan"), "bad DSSP angle nan in @ line " + std::to_string(dssp_res2) +
                                               " (expected -360 to 360)"},
        {"d1kyow_.dssp", dssp_phi("  -inf"), "bad DSSP angle -inf in @ line " + std::to_string(dssp_res2) +
                                               " (expected -360 to 360)"},
        {"d1kyow_.dssp", dssp_phi("   inf"), "bad DSSP angle inf in @ line " + std::to_string(dssp_res2) +
                                               " (expected -360 to 360)"},
        {"d1kyow_.dssp", dssp_phi(" -1e30"), "bad DSSP angle -1e30 in @ line " + std::to_string(dssp_res2) +
                                               " (expected -360 to 360)"},
        {"d1kyow_.dssp", dssp_phi("-360.1"), "bad DSSP angle -360.1 in @ line " + std::to_string(dssp_res2) +
                                               " (expected -360 to 360)"},
    };
    for (const Case& c : cases) {
        // Each case gets its own scratch directory, so the file count at the end sees only the
        // edited input.
        ScratchDir dir;
        std::string edited = edited_copy(dir, c.fixture, {c.edit});
        auto input = [&](const std::string& name) { return name == c.fixture ? edited : prep(name); };
        RunResult r = run_program(tool_bin("korvane_mkinp"),
                                  {"-pssm", input("d1kyow_.pssm"), "-reprof", input("d1kyow_.reprof"), "-dssp",
                                   input("d1kyow_.dssp"), "-o", dir.file("x.inp")});
        std::string message = c.message;
        // The edited copy's path takes the place of '@', since the tool names the file it read.
        message.replace(message.find('@'), 1, edited);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_EQ(r.err, message + "\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(read_dir(dir.path()).size(), 1u) << c.message;  // the edited input only
    }
}

// The extreme values the tool accepts are read back exactly by korvane's reader.
TEST(PrepTool, ExtremeValuesReadBackByKorvane) {
    ScratchDir dir;
    int row5 = line_starting("d1kyow_.pssm", "    5 A");
    std::string row = fixture_line("d1kyow_.pssm", row5);
    // Words 2 and 3 are the first two score columns (A and R in the file); words 22 and 23 are the
    // first two percentages.
    row = with_word(with_word(row, 2, "-32767", ' '), 3, "32767", ' ');
    row = with_word(with_word(row, 22, "32767", ' '), 23, "-32768", ' ');
    std::string pssm = edited_copy(dir, "d1kyow_.pssm", {{row5, row}});
    int res1 = line_starting("d1kyow_.reprof", "No\t") + 1;
    std::string reprof = edited_copy(dir, "d1kyow_.reprof",
                                     {{res1, with_word(fixture_line("d1kyow_.reprof", res1), 7, "32767", '\t')}});
    // -360.0 lies exactly on the limit and must be accepted.
    std::string dssp = edited_copy(dir, "d1kyow_.dssp", {dssp_phi("-360.0"), });
    RunResult r = run_program(tool_bin("korvane_mkinp"),
                              {"-pssm", pssm, "-reprof", reprof, "-dssp", dssp, "-o", dir.file("x.inp")});
    ASSERT_EQ(r.status, 0) << r.err;
    ScratchDir install;
    // The reader is given the BLOSUM62 matrix from a fresh install directory's reference data.
    const ReferenceData data = rdpredlib(make_install_dir(install.path()) + "/data/");
    ProinpReading reading;
    reading.blosum = &data.blosum;
    Proinp p;
    ASSERT_EQ(read_proinp(p, dir.file("x.inp"), true, reading), 0);
    EXPECT_EQ(p.pssm[code('A')][4], -32767);  // columns A and R of the file
    EXPECT_EQ(p.pssm[code('R')][4], 32767);
    // feat_pred[2] is the predicted accessibility, as the round trip below shows, and feat_obs[0]
    // is phi, here of residue 2.
    EXPECT_EQ(p.feat_pred[2][0], 32767);
    EXPECT_EQ(p.feat_obs[0][1], -360);
}

TEST(PrepTool, Usage) {
    std::string mkinp = tool_bin("korvane_mkinp");
    // The cases: no arguments, a missing profile or sequence, a missing reprof, -chain without
    // -dssp, an option with no value, and an unknown option.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {}, {"-reprof", prep("d1kyow_.reprof")}, {"-pssm", prep("d1kyow_.pssm")},
             {"-pssm", prep("d1kyow_.pssm"), "-reprof", prep("d1kyow_.reprof"), "-chain", "A"},
             {"-pssm", prep("d1kyow_.pssm"), "-reprof"}, {"-x", "y"}}) {
        RunResult r = run_program(mkinp, args);
        EXPECT_EQ(r.status, 1);
        // rfind at position 0 returns 0 only when stderr begins with the usage text.
        EXPECT_EQ(r.err.rfind("Usage: korvane_mkinp ", 0), 0u) << r.err;
    }
}

TEST(PrepRoundTrip, KorvaneReadsTheFilesAsQueryAndTemplate) {
    ScratchDir dir;
    RunResult r = run_program(tool_bin("korvane_mkinp"), {"-pssm", prep("d1kyow_.pssm"), "-reprof",
                                                          prep("d1kyow_.reprof"), "-dssp", prep("d1kyow_.dssp"),
                                                          "-o", dir.file("d1kyow_.inp")});
    ASSERT_EQ(r.status, 0) << r.err;
    // PSI-BLAST found hits: the profile columns sum to about 100 and need no BLOSUM62 rows.
    Proinp query = load_proinp(dir.file("d1kyow_.inp"), false, ProinpReading());
    Proinp tpl = load_proinp(dir.file("d1kyow_.inp"), true, ProinpReading());
    ProfileInput profile = read_pssm(prep("d1kyow_.pssm"));
    Prediction pred = read_reprof(prep("d1kyow_.reprof"));
    for (const Proinp* p : {&query, &tpl}) {
        ASSERT_EQ(p->nres, 108);
        EXPECT_EQ(p->name, "d1kyow_");
        for (int i = 0; i < 108; i++) {
            size_t u = static_cast<size_t>(i);
            EXPECT_EQ(p->seq[u], code(d1kyow_seq[u]));
            // The stored scores are PSI-BLAST's log-odds.
            for (int k = 0; k < 20; k++) EXPECT_EQ(p->pssm[k][u], profile.score[u][static_cast<size_t>(k)]);
            EXPECT_EQ(p->ss_pred[u], pred.ss[u] == 'H' ? 1 : pred.ss[u] == 'E' ? 2 : 0);
            EXPECT_EQ(p->conf_pred[0][u], ss_confidence(pred.reliability[u]));
            EXPECT_EQ(p->feat_pred[2][u], pred.acc[u]);
        }
    }
    // Residue 1's observed values match the DSSP reader test: coil, undefined phi, psi 93 and
    // accessibility 145; residue 8 is helix.
    EXPECT_EQ(tpl.ss_obs[0], 0);
    EXPECT_EQ(tpl.feat_obs[0][0], 360);
    EXPECT_EQ(tpl.feat_obs[1][0], 93);
    EXPECT_EQ(tpl.feat_obs[2][0], 145);
    EXPECT_EQ(tpl.ss_obs[7], 1);
    // Residue 77, missing from the structure, takes its predictions.
    EXPECT_EQ(tpl.ss_obs[76], tpl.ss_pred[76]);
    for (int f = 0; f < 3; f++) EXPECT_EQ(tpl.feat_obs[f][76], tpl.feat_pred[f][76]);
    EXPECT_EQ(tpl.feat_obs[0][77], 360);  // residue 78 starts the segment after the break
}

namespace {

// Aligns a protein's .inp file with itself, as query and as template, under a library
// made by korvane_mkpredlib from the file and two small templates.
void expect_self_alignment_is_the_diagonal(const std::string& inp) {
    ScratchDir install;
    make_install_dir(install.path());
    // The library is written where an install directory keeps it, built from the file under test
    // and two small templates.
    RunResult lib = run_program(tool_bin("korvane_mkpredlib"),
                                {"-o", install.file("data/dphipsiss_pred"), inp,
                                 test_data("prep/templates/t1.inp"), test_data("prep/templates/t2.inp")});
    ASSERT_EQ(lib.status, 0) << lib.err;
    const ReferenceData data = rdpredlib(install.path() + "/data/");
    ProinpReading reading;
    reading.blosum = &data.blosum;
    Proinp query = load_proinp(inp, false, reading);
    Proinp tpl = load_proinp(inp, true, reading);
    Alignment aln;
    // A protein aligned with itself must pair column c with position c on both sides for all 108
    // columns, with every pair identical and a negative score.
    align_global(query, tpl, Weights(), data.energies, aln);
    ASSERT_EQ(aln.ncol, 108);
    for (int c = 0; c < 108; c++) {
        EXPECT_EQ(aln.qpos[static_cast<size_t>(c)], c);
        EXPECT_EQ(aln.tpos[static_cast<size_t>(c)], c);
    }
    EXPECT_EQ(aln.nident, 108);
    EXPECT_LT(aln.score, 0.0);

    // The program itself loads the library and aligns the files.
    RunOptions options;
    // KORVANEDIR points the program at the same library; its one output line must match the
    // alignment just computed.
    options.env["KORVANEDIR"] = install.path();
    RunResult run = run_program(korvane_bin(), {"-q", inp, "-t", inp}, options);
    EXPECT_EQ(run.status, 0) << run.err;
    char line[128];
    // The expected line is the name, the score to one decimal, 108, nterm, cterm, qstart, qend and
    // 108; sizeof line bounds the write.
    snprintf(line, sizeof line, "d1kyow_ %.1f 108 %d %d %d %d 108\n", aln.score, aln.nterm, aln.cterm,
             aln.qstart, aln.qend);
    EXPECT_EQ(run.out, line);

}

}  // namespace

TEST(PrepRoundTrip, SelfAlignmentIsTheFullDiagonal) {
    ScratchDir dir;
    std::string mkinp = tool_bin("korvane_mkinp");
    struct Case {
        std::vector<std::string> profile;
    } cases[] = {
        {{"-pssm", prep("d1kyow_.pssm")}},
        {{"-pssm", prep("d1kyow_self.pssm")}},
        {{"-fasta", prep("d1kyow_.fasta")}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.profile;
        // The profile option and its file take indices 0-1, so the three options appended here
        // have their values at indices 3, 5 and 7.
        for (const char* a : {"-reprof", "", "-dssp", "", "-o", ""}) args.push_back(a);
        args[3] = prep("d1kyow_.reprof");
        args[5] = prep("d1kyow_.dssp");
        args[7] = dir.file("d1kyow_.inp");
        RunResult r = run_program(mkinp, args);
        ASSERT_EQ(r.status, 0) << r.err;
        // The trace names the profile input, so a failure inside the helper shows which of the
        // three inputs caused it.
        SCOPED_TRACE(c.profile[1]);
        expect_self_alignment_is_the_diagonal(dir.file("d1kyow_.inp"));
    }
}
