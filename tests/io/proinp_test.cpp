// Reading .inp protein files: both layouts field by field, the format checks and their
// messages, the observed-part special cases and profile normalisation.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sstream>

#include "io/proinp.h"
#include "refdata/residues.h"
#include "test_support.h"

namespace {

using Lines = std::vector<std::string>;

// Narrows each value to int16_t, which is the element type the reader stores.
ResidueRow row_of(std::initializer_list<int> values) {
    ResidueRow row;
    for (int v : values) row.push_back(static_cast<int16_t>(v));
    return row;
}

Lines fixture(const std::string& name) { return split_lines(read_file(test_data("inp/" + name))); }

std::string joined(const Lines& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

// The lines 1..n of a file.
Lines first_lines(Lines lines, size_t n) {
    // Drops every line after line n; with an n beyond the end, resize pads with empty lines
    // instead.
    lines.resize(n);
    return lines;
}

// outcome is read_proinp's return value: 0 when read, -1 on failure, and 1 for a template whose
// observed part is missing.
struct ReadResult {
    int outcome = 0;
    std::string err;
    Proinp p;
};

ReadResult read_captured(const std::string& path, bool has_structure,
                         const ProinpReading& reading = ProinpReading()) {
    ReadResult r;
    // Capture must start before the read and end right after it, so err holds exactly what this
    // one read printed.
    testing::internal::CaptureStderr();
    r.outcome = read_proinp(r.p, path, has_structure, reading);
    r.err = testing::internal::GetCapturedStderr();
    return r;
}

// Each per-residue row has n entries, and the observed rows are filled only for structure records;
// for a query they stay empty.
void expect_all_rows(const Proinp& p, size_t n) {
    EXPECT_EQ(p.seq.size(), n);
    EXPECT_EQ(p.ss_pred.size(), n);
    for (const auto& row : p.pssm) EXPECT_EQ(row.size(), n);
    for (const auto& row : p.prof) EXPECT_EQ(row.size(), n);
    for (int k = 0; k < 3; k++) {
        EXPECT_EQ(p.conf_pred[k].size(), n);
        EXPECT_EQ(p.feat_pred[k].size(), n);
        EXPECT_EQ(p.feat_obs[k].size(), p.has_structure ? n : 0u);
    }
    EXPECT_EQ(p.ss_obs.size(), p.has_structure ? n : 0u);
}

// After a failed or refused read, the record has no residues and no rows at all.
void expect_empty_record(const Proinp& p) {
    EXPECT_EQ(p.nres, 0);
    expect_all_rows(p, 0);
}

// Reads integers until the first token that is not one; this is a second parser that does not
// depend on the reader.
ResidueRow parse_file_row(const std::string& line) {
    ResidueRow row;
    std::istringstream in(line);
    int v;
    while (in >> v) row.push_back(static_cast<int16_t>(v));
    return row;
}

// What the reader depends on besides the file (the BLOSUM62 table, seqonly), set by each
// test: the table starts out empty, as before the reference data are loaded.
class ProinpTest : public testing::Test {
protected:
    // Built fresh on each call, so a test that sets seqonly or fills table rows before reading is
    // seen by every later read.
    ProinpReading reading() const {
        ProinpReading r;
        r.blosum = &blosum62;
        r.seqonly = seqonly;
        return r;
    }
    // Hides the free function so that each fixture read uses this test's table and seqonly
    // setting.
    ReadResult read_captured(const std::string& path, bool has_structure) const {
        return ::read_captured(path, has_structure, reading());
    }
    // Each line gets a trailing "\n"; writing to the same name again replaces the earlier file.
    std::string write(const std::string& name, const Lines& lines) {
        std::string path = dir_.file(name);
        write_file(path, joined(lines));
        return path;
    }

    ScratchDir dir_;
    // Default-constructed, that is, the empty table; a test fills only the rows it needs.
    Blosum62 blosum62;
    bool seqonly = false;
};

// Strips the directory part, then one ".inp" suffix, but only when something comes before the
// suffix; ".inp" alone and "1abc.inpx" stay as they are.
TEST(ProteinName, BaseNameWithoutInpSuffix) {
    EXPECT_EQ(protein_name("pdb/1abc.inp"), "1abc");
    EXPECT_EQ(protein_name("1abc"), "1abc");
    EXPECT_EQ(protein_name("a.inp"), "a");
    EXPECT_EQ(protein_name(".inp"), ".inp");
    EXPECT_EQ(protein_name("/x/y.inp/z.inp"), "z");
    EXPECT_EQ(protein_name("dir/.inp"), ".inp");
    EXPECT_EQ(protein_name("1abc.inpx"), "1abc.inpx");
}

TEST_F(ProinpTest, V20QueryFieldByField) {
    ReadResult r = read_captured(test_data("inp/query8.inp"), false);
    ASSERT_EQ(r.outcome, 0);
    EXPECT_EQ(r.err, "");
    const Proinp& p = r.p;
    EXPECT_EQ(p.nres, 8);
    EXPECT_FALSE(p.has_structure);
    EXPECT_EQ(p.name, "query8");
    expect_all_rows(p, 8);
    EXPECT_EQ(p.seq, row_of({10, 13, 7, 4, 17, 8, 16, 9}));  // MQIFVKTL
    // pssm is stored with its sign inverted
    EXPECT_EQ(p.pssm[0], row_of({2, -1, 0, 2, 2, -2, 3, 1}));
    EXPECT_EQ(p.pssm[17], row_of({1, 0, 3, 0, -8, 1, 0, 0}));
    EXPECT_EQ(p.prof[10], row_of({55, 0, 8, 0, 0, 0, 0, 0}));
    EXPECT_EQ(p.prof[9], row_of({0, 0, 0, 0, 0, 0, 0, 60}));
    // Letters map as C to 0, H to 1 and E to 2.
    EXPECT_EQ(p.ss_pred, row_of({0, 2, 2, 2, 2, 2, 0, 0}));
    EXPECT_EQ(p.feat_pred[0], row_of({60, -129, -137, -126, -131, -137, 60, -75}));
    EXPECT_EQ(p.feat_pred[1], row_of({30, 135, 147, 135, 122, 143, 150, 160}));
    EXPECT_EQ(p.feat_pred[2], row_of({77, 15, 62, 61, 18, 43, 88, 26}));
    EXPECT_EQ(p.conf_pred[0], row_of({5, 8, 9, 9, 9, 8, 7, 3}));
    EXPECT_EQ(p.conf_pred[1], row_of({4, 6, 7, 7, 7, 6, 5, 2}));
    EXPECT_EQ(p.conf_pred[2], row_of({3, 5, 8, 8, 8, 7, 6, 3}));

    // Every row, against an independent reading of the file.
    Lines lines = fixture("query8.inp");
    // The lines at index 2 onward are pssm rows, compared negated; the lines at index 22 onward
    // are profile rows, compared as written because each column here needs no normalisation.
    for (int k = 0; k < 20; k++) {
        ResidueRow inverted = parse_file_row(lines[2 + k]);
        for (auto& v : inverted) v = static_cast<int16_t>(-v);
        EXPECT_EQ(p.pssm[k], inverted) << "pssm row " << k;
        EXPECT_EQ(p.prof[k], parse_file_row(lines[22 + k])) << "prof row " << k;
    }
}

TEST_F(ProinpTest, V20TemplateFillsHyphenFromPrediction) {
    ReadResult r = read_captured(test_data("inp/tmpl7.inp"), true);
    ASSERT_EQ(r.outcome, 0);
    EXPECT_EQ(r.err, "");
    const Proinp& p = r.p;
    EXPECT_EQ(p.nres, 7);
    EXPECT_TRUE(p.has_structure);
    EXPECT_EQ(p.name, "tmpl7");
    expect_all_rows(p, 7);
    EXPECT_EQ(p.seq, row_of({0, 8, 9, 7, 3, 3, 5}));  // AKLIEEG
    EXPECT_EQ(p.pssm[0], row_of({-9, 4, -2, -2, 1, 2, 0}));
    EXPECT_EQ(p.prof[8], row_of({0, 80, 0, 0, 0, 0, 0}));
    EXPECT_EQ(p.ss_pred, row_of({0, 1, 1, 1, 1, 0, 2}));
    EXPECT_EQ(p.feat_pred[0], row_of({-75, -64, -65, -61, -65, -95, -127}));
    EXPECT_EQ(p.feat_pred[1], row_of({30, -45, -46, -45, -45, 150, 126}));
    EXPECT_EQ(p.feat_pred[2], row_of({18, 59, 50, 85, 90, 43, 45}));
    EXPECT_EQ(p.conf_pred[0], row_of({6, 8, 9, 9, 9, 7, 5}));
    EXPECT_EQ(p.conf_pred[1], row_of({5, 7, 8, 8, 8, 6, 4}));
    EXPECT_EQ(p.conf_pred[2], row_of({5, 7, 9, 9, 8, 7, 3}));
    // "CHHHH-E": residue 5 takes the predicted class, phi, psi and accessibility.
    EXPECT_EQ(p.ss_obs, row_of({0, 1, 1, 1, 1, 0, 2}));
    // Index 5 holds -95, 150 and 43, the predicted values, because that residue is the hyphen in
    // the observed line.
    EXPECT_EQ(p.feat_obs[0], row_of({360, -60, -64, -57, -63, -95, -133}));
    EXPECT_EQ(p.feat_obs[1], row_of({-10, -47, -37, -43, -45, 150, 360}));
    EXPECT_EQ(p.feat_obs[2], row_of({88, 67, 11, 66, 45, 43, 24}));
}

TEST_F(ProinpTest, LegacyTemplateFieldByField) {
    ReadResult r = read_captured(test_data("inp/legacy4.inp"), true);
    ASSERT_EQ(r.outcome, 0);
    EXPECT_EQ(r.err, "");
    const Proinp& p = r.p;
    EXPECT_EQ(p.nres, 4);
    EXPECT_EQ(p.name, "legacy4");
    expect_all_rows(p, 4);
    EXPECT_EQ(p.seq, row_of({10, 8, 17, 3}));
    // pssm keeps its sign in this layout
    EXPECT_EQ(p.pssm[0], row_of({-4, -1, 2, -4}));
    EXPECT_EQ(p.pssm[3], row_of({-1, 2, -4, 9}));
    EXPECT_EQ(p.prof[10], row_of({70, 0, 0, 0}));
    EXPECT_EQ(p.prof[3], row_of({0, 0, 0, 70}));
    EXPECT_EQ(p.ss_pred, row_of({0, 1, 1, 2}));
    EXPECT_EQ(p.feat_pred[0], row_of({-80, -62, -66, -120}));
    EXPECT_EQ(p.feat_pred[1], row_of({160, -41, -44, 135}));
    EXPECT_EQ(p.feat_pred[2], row_of({40, 12, 5, 70}));
    EXPECT_EQ(p.conf_pred[0], row_of({7, 9, 8, 5}));
    EXPECT_EQ(p.conf_pred[1], row_of({6, 8, 8, 4}));
    EXPECT_EQ(p.conf_pred[2], row_of({5, 8, 9, 3}));
    // A negative observed class stays: no filling in for this layout.
    EXPECT_EQ(p.ss_obs, row_of({0, 1, -1, 2}));
    EXPECT_EQ(p.feat_obs[0], row_of({360, -58, -70, -118}));
    EXPECT_EQ(p.feat_obs[1], row_of({150, -45, -39, 360}));
    EXPECT_EQ(p.feat_obs[2], row_of({35, 10, 0, 66}));
}

TEST_F(ProinpTest, TemplateFileReadAsQueryIgnoresObservedPart) {
    ReadResult r = read_captured(test_data("inp/tmpl7.inp"), false);
    ASSERT_EQ(r.outcome, 0);
    EXPECT_EQ(r.p.nres, 7);
    expect_all_rows(r.p, 7);
}

// Each copy of the same file takes its record name from the path it was read from, through
// protein_name.
TEST_F(ProinpTest, RecordNameComesFromThePath) {
    std::filesystem::create_directory(dir_.file("pdb"));
    Lines q = fixture("query8.inp");
    for (const char* name : {"pdb/1abc.inp", "1abc", "a.inp", ".inp"}) {
        ReadResult r = read_captured(write(name, q), false);
        ASSERT_EQ(r.outcome, 0) << name;
        EXPECT_EQ(r.p.name, protein_name(name));
    }
}

// The first line: the count, then a token that selects the v2.0 layout only when it is
// exactly "v2.0". A v2.0 body read in the legacy layout fails on its sequence line.
TEST_F(ProinpTest, LayoutToken) {
    struct Case {
        std::string first;
        bool v20;
    };
    const Case cases[] = {
        {"8 v2.0", true},
        {"  8\tv2.0  anything after the token " + std::string(5000, 'z'), true},
        {"8", false},
        {"8 v1", false},
        {"8 V2.0", false},
        {"8 v2.0x", false},
        {"8 v2.", false},
        {"8v2.0", true},  // "%d%s" needs no blank between the count and the token
        {"8 " + std::string(20, 'v'), false},
        {"8 v2.0" + std::string(300, 'x'), false},
        {"8 " + std::string(300, 'q') + " v2.0", false},
    };
    Lines body = fixture("query8.inp");
    for (const auto& c : cases) {
        body[0] = c.first;
        ReadResult r = read_captured(write("t.inp", body), false);
        if (c.v20) {
            EXPECT_EQ(r.outcome, 0) << c.first.substr(0, 40);
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.p.nres, 8);
        } else {
            EXPECT_EQ(r.outcome, -1) << c.first.substr(0, 40);
            EXPECT_EQ(r.err, "diff nres: 8 0\n") << c.first.substr(0, 40);
            EXPECT_EQ(r.p.nres, 0);
        }
    }
}

// Malformed files that the reader turns into outcome -1 (or 1), each with its exact
// message. The files are the valid fixtures with one change.
TEST_F(ProinpTest, MalformedFilesFail) {
    Lines q = fixture("query8.inp");
    Lines t = fixture("tmpl7.inp");
    Lines g = fixture("legacy4.inp");
    // line_no counts from 1, as in the messages, so "with(q, 43, ...)" replaces the
    // secondary-structure line.
    auto with = [](Lines lines, int line_no, const std::string& text) {
        lines[line_no - 1] = text;
        return lines;
    };
    struct Case {
        const char* what;
        Lines lines;
        bool has_structure;
        int outcome;
        std::string err;  // "@" stands for the file path
    };
    const std::string row5 = "-4 0 -1 7 -4 -3 -3";
    const Case cases[] = {
        {"empty file", {}, false, -1, "Null file: bad\n"},
        {"sequence with trailing CR", with(q, 2, "MQIFVKTL\r"), false, -1,
         "diff nres: 8 9\nMQIFVKTL\r\n"},
        {"sequence with trailing blank", with(q, 2, "MQIFVKTL "), false, -1,
         "diff nres: 8 9\nMQIFVKTL \n"},
        {"short sequence", with(q, 2, "MQIFVKT"), false, -1, "diff nres: 8 7\nMQIFVKT\n"},
        {"file ends after line 1", first_lines(q, 1), false, -1, "diff nres: 8 0\n\n"},
        {"pssm row of 7", with(q, 7, row5), false, -1, "wrong number: 8 7\n" + row5 + "\n"},
        {"pssm row of 9", with(q, 22, "1 2 3 4 5 6 7 8 9"), false, -1,
         "wrong number: 8 9\n1 2 3 4 5 6 7 8 9\n"},
        {"pssm value beyond 16 bits", with(q, 3, "1 2 32768 4 5 6 7 8"), false, -1,
         "wrong number: 8 2\n1 2 32768 4 5 6 7 8\n"},
        {"pssm value below 16 bits", with(q, 3, "1 -32769 3 4 5 6 7 8"), false, -1,
         "wrong number: 8 1\n1 -32769 3 4 5 6 7 8\n"},
        {"token 12abc ends the row", with(q, 4, "1 12abc 3 4 5 6 7 8"), false, -1,
         "wrong number: 8 2\n1 12abc 3 4 5 6 7 8\n"},
        {"prof row of 7", with(q, 30, "0 0 0 0 0 0 0"), false, -1,
         "wrong number: 8 7\n0 0 0 0 0 0 0\n"},
        {"file ends inside prof", first_lines(q, 30), false, -1, "wrong number: 8 0\n\n"},
        {"ss line too short", with(q, 43, "CEEEEEC"), false, -1, ""},
        {"ss line with trailing CR", with(q, 43, "CEEEEECC\r"), false, -1, ""},
        {"phi row of 7", with(q, 44, "1 2 3 4 5 6 7"), false, -1,
         "wrong number: 8 7\n1 2 3 4 5 6 7\n"},
        {"accessibility row empty", with(q, 46, ""), false, -1, "wrong number: 8 0\n\n"},
        {"confidence line too long", with(q, 48, "467776520"), false, -1, ""},
        {"file ends inside confidence", first_lines(q, 48), false, -1, ""},
        {"template: empty observed line", with(t, 50, ""), true, -1, ""},
        {"template: observed line too long", with(t, 50, "CHHHH-EE"), true, -1, ""},
        {"template: observed psi row of 6", with(t, 52, "1 2 3 4 5 6"), true, -1, ""},
        {"template: file ends after line 51", first_lines(t, 51), true, -1, ""},
        {"template: file ends after line 49", first_lines(t, 49), true, 1,
         "no dssp in inp: bad\n"},
        {"legacy: sequence of 3", with(g, 2, "10 8 17"), false, -1, "diff nres: 4 3\n"},
        {"legacy: sequence letters", with(g, 2, "MKVE"), false, -1, "diff nres: 4 0\n"},
        {"legacy: pssm row of 3", with(g, 10, "1 2 3"), false, -1, ""},
        {"legacy: ss row of 5", with(g, 43, "0 1 1 2 0"), false, -1, ""},
        {"legacy: confidence row of 3", with(g, 49, "5 8 9"), false, -1, ""},
        {"legacy template: ends after line 49", first_lines(g, 49), true, -1, ""},
        {"legacy template: observed phi row of 3", with(g, 51, "1 2 3"), true, -1, ""},
        {"no residue count", with(q, 1, "v2.0 8"), false, -1, "no residue count in @ line 1\n"},
        {"blank first line", with(q, 1, ""), false, -1, "no residue count in @ line 1\n"},
    };
    // Every case writes the same bad.inp, so every record is named "bad".
    for (const auto& c : cases) {
        std::string path = write("bad.inp", c.lines);
        ReadResult r = read_captured(path, c.has_structure);
        std::string err = c.err;
        size_t at = err.find('@');
        if (at != std::string::npos) err.replace(at, 1, path);
        EXPECT_EQ(r.outcome, c.outcome) << c.what;
        EXPECT_EQ(r.err, err) << c.what;
        // Even on failure the record keeps the name from the path and the has_structure flag it
        // was asked for; only the rows and the count are cleared.
        EXPECT_EQ(r.p.name, "bad") << c.what;
        EXPECT_EQ(r.p.has_structure, c.has_structure) << c.what;
        expect_empty_record(r.p);
    }
}

// read_proinp prints nothing for a missing file; the "cannot read" message comes from load_proinp,
// as the death test below shows.
TEST_F(ProinpTest, MissingFileFails) {
    std::string path = dir_.file("none.inp");
    ReadResult r = read_captured(path, false);
    EXPECT_EQ(r.outcome, -1);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.p.nres, 0);
}

// Number rows: 16-bit edge values, a token that starts with a number, text after the
// last value, and lines far longer than any fixed buffer.
TEST_F(ProinpTest, NumberRowEdges) {
    Lines q = fixture("query8.inp");
    q[2] = "32767 -32768 0 0 0 0 0 0";
    q[3] = "1 2 3 4 5 6 7 8abc 9";
    q[4] = "1 2 3 4 5 6 7 8 end 9 10";
    // About 8000 blanks and tabs around the values: any whitespace separates values, and line
    // length is not limited.
    q[43] = std::string(4000, ' ') + "60 -129 -137 -126 -131 -137 60" + std::string(4000, '\t') + "-75";
    ReadResult r = read_captured(write("edges.inp", q), false);
    ASSERT_EQ(r.outcome, 0) << r.err;
    // -32768 has no 16-bit negation; it is stored as the largest value.
    EXPECT_EQ(r.p.pssm[0], row_of({-32767, 32767, 0, 0, 0, 0, 0, 0}));
    // "8abc" gives 8 and ends the row, and the stray " 9" after it is not read, so 8 values are
    // enough.
    EXPECT_EQ(r.p.pssm[1], row_of({-1, -2, -3, -4, -5, -6, -7, -8}));
    // Text after the eighth value ("end 9 10") is ignored.
    EXPECT_EQ(r.p.pssm[2], row_of({-1, -2, -3, -4, -5, -6, -7, -8}));
    EXPECT_EQ(r.p.feat_pred[0], row_of({60, -129, -137, -126, -131, -137, 60, -75}));
}

// 3000 residues put every row line far beyond a few kilobytes; the values run from -1000 to 1999,
// so the last one is 1999.
TEST_F(ProinpTest, LongProteinLines) {
    const int n = 3000;
    std::string seq, ss, conf, nums, prof_main, zeros;
    for (int i = 0; i < n; i++) {
        seq += residue_alphabet[i % 20];
        ss += "CHE"[i % 3];
        conf += static_cast<char>('0' + i % 10);
        // Each profile column is 100 followed by 19 zeros, which sums to 100, so normalisation
        // leaves it alone.
        nums += std::to_string(-1000 + i) + " ";
        prof_main += "100 ";
        zeros += "0 ";
    }
    Lines lines = {std::to_string(n) + " v2.0", seq};
    for (int k = 0; k < 20; k++) lines.push_back(nums);
    lines.push_back(prof_main);
    for (int k = 1; k < 20; k++) lines.push_back(zeros);
    lines.push_back(ss);
    for (int k = 0; k < 3; k++) lines.push_back(nums);
    for (int k = 0; k < 3; k++) lines.push_back(conf);
    ReadResult r = read_captured(write("long.inp", lines), false);
    ASSERT_EQ(r.outcome, 0) << r.err.substr(0, 200);
    EXPECT_EQ(r.p.nres, n);
    expect_all_rows(r.p, n);
    EXPECT_EQ(r.p.seq[n - 1], (n - 1) % 20);
    // The last pssm value is 1999 in the file and is stored negated: 1000 - 2999 = -1999.
    EXPECT_EQ(r.p.pssm[19][n - 1], 1000 - (n - 1));
    EXPECT_EQ(r.p.feat_pred[2][n - 1], -1000 + (n - 1));
    EXPECT_EQ(r.p.conf_pred[1][n - 1], (n - 1) % 10);
    EXPECT_EQ(r.p.ss_pred[n - 1], (n - 1) % 3 == 0 ? 0 : (n - 1) % 3 == 1 ? 1 : 2);
}

// Lower case, X and B are all outside the 20-letter alphabet and get code -1 without any error.
TEST_F(ProinpTest, LettersOutsideAlphabetGetMinusOne) {
    Lines q = fixture("query8.inp");
    q[1] = "MQIaXKTB";
    ReadResult r = read_captured(write("x.inp", q), false);
    ASSERT_EQ(r.outcome, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.p.seq, row_of({10, 13, 7, -1, -1, 8, 16, -1}));
}

// 49 lines is a full v2.0 query without an observed part.
TEST_F(ProinpTest, TemplateEndingAfterLine49) {
    Lines t = first_lines(fixture("tmpl7.inp"), 49);
    std::string path = write("short.inp", t);

    // As a template the read is refused with outcome 1, prints "no dssp in inp" with the record
    // name, and empties the record.
    ReadResult as_template = read_captured(path, true);
    EXPECT_EQ(as_template.outcome, 1);
    EXPECT_EQ(as_template.err, "no dssp in inp: short\n");
    expect_empty_record(as_template.p);

    // The constructor keeps such a record (outcome 1 is not an error).
    testing::internal::CaptureStderr();
    Proinp p = load_proinp(path, true, reading());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "no dssp in inp: short\n");
    EXPECT_EQ(p.nres, 0);
    EXPECT_EQ(p.name, "short");

    // Read as a query, the same file is complete.
    ReadResult as_query = read_captured(path, false);
    EXPECT_EQ(as_query.outcome, 0);
    EXPECT_EQ(as_query.err, "");
    EXPECT_EQ(as_query.p.nres, 7);
}

// With seqonly, templates in both layouts read with outcome 0 whether or not they have the
// observed lines, and the observed rows are copies of the predicted ones even when the file has
// its own.
TEST_F(ProinpTest, SeqonlyTemplatesCopyPredictions) {
    seqonly = true;
    for (const char* name : {"tmpl7.inp", "legacy4.inp"}) {
        Lines full = fixture(name);
        // 49 lines means no observed part; full.size() means the fixture's own observed lines are
        // present but not used.
        for (size_t n : {size_t(49), full.size()}) {
            ReadResult r = read_captured(write(name, first_lines(full, n)), true);
            ASSERT_EQ(r.outcome, 0) << name << " " << n;
            EXPECT_EQ(r.err, "");
            expect_all_rows(r.p, static_cast<size_t>(r.p.nres));
            EXPECT_GT(r.p.nres, 0);
            EXPECT_EQ(r.p.ss_obs, r.p.ss_pred) << name;
            for (int k = 0; k < 3; k++) EXPECT_EQ(r.p.feat_obs[k], r.p.feat_pred[k]) << name;
        }
    }
    // Queries never get observed rows.
    ReadResult q = read_captured(test_data("inp/query8.inp"), false);
    EXPECT_TRUE(q.p.ss_obs.empty());
}

// A v2.0 query of 4 residues "MXAK" whose profile columns are given.
Lines query_with_profile(const int prof[20][4]) {
    Lines lines = {"4 v2.0", "MXAK"};
    for (int k = 0; k < 20; k++) lines.push_back("0 0 0 0");
    for (int k = 0; k < 20; k++) {
        std::string row;
        for (int i = 0; i < 4; i++) row += std::to_string(prof[k][i]) + " ";
        lines.push_back(row);
    }
    lines.push_back("CHEC");
    for (int k = 0; k < 3; k++) lines.push_back("10 20 30 40");
    for (int k = 0; k < 3; k++) lines.push_back("1234");
    return lines;
}

// Gathers the 20 profile values of residue i; prof is stored row by row, with one row for each of
// the 20 residue types.
ResidueRow column(const Proinp& p, int i) {
    ResidueRow col;
    for (int k = 0; k < 20; k++) col.push_back(p.prof[k][i]);
    return col;
}

// A column is summed with signs. A sum above 50 is scaled to 100, with each value v becoming
// v*100/sum+0.5 truncated toward zero; for example 63 and -3 (sum 60) give 105.5 and -4.5, which
// become 105 and -4. A sum of 50 or less, zero included, is replaced by the residue's BLOSUM62
// row, scaled the same way.
TEST_F(ProinpTest, ProfileNormalisation) {
    // Row 10 (M): a row that sums to 200, so every entry is halved before rounding.
    const double m_row[20] = {9, 1, 1, 2, 3, 2, 1, 5, 3, 11, 50, 1, 1, 3, 1, 3, 2, 99, 0.98, 1.02};
    // This row sums to 200, so halving gives 4.5, 0.49 and 0.51, which round to 5, 0 and 1: the
    // expected rows below.
    for (int k = 0; k < 20; k++) blosum62.pct[10][k] = m_row[k];
    for (int k = 0; k < 20; k++) blosum62.pct[0][k] = 5;  // A
    struct Case {
        const char* what;
        std::vector<int> in;   // column of residue 0 (M)
        std::vector<int> out;
    };
    // A case lists only the leading values of M's column; the rest are zero.
    const Case cases[] = {
        {"sum 100 unchanged", {10, 20, 30, 40}, {10, 20, 30, 40}},
        {"sum 100 with negatives unchanged", {110, -10}, {110, -10}},
        {"sum 200 halves", std::vector<int>(20, 10), std::vector<int>(20, 5)},
        {"rounding", {100, 100, 50, 50}, {33, 33, 17, 17}},
        {"halves round up", {1, 3, 196}, {1, 2, 98}},
        {"negative truncates toward zero", {63, -3}, {105, -4}},
        {"sum 51 is scaled", {51}, {100}},
        {"sum 50 takes the BLOSUM62 row", {50},
         {5, 1, 1, 1, 2, 1, 1, 3, 2, 6, 25, 1, 1, 2, 1, 2, 1, 50, 0, 1}},
        {"sum 2 takes the BLOSUM62 row", {1, 1},
         {5, 1, 1, 1, 2, 1, 1, 3, 2, 6, 25, 1, 1, 2, 1, 2, 1, 50, 0, 1}},
        {"zero column takes the BLOSUM62 row", {},
         {5, 1, 1, 1, 2, 1, 1, 3, 2, 6, 25, 1, 1, 2, 1, 2, 1, 50, 0, 1}},
    };
    for (const auto& c : cases) {
        // Zero-filled, then column 0 takes the case's values; columns 1-3 are fixed so that every
        // case also checks X, A and K.
        int prof[20][4] = {};
        for (size_t k = 0; k < c.in.size(); k++) prof[k][0] = c.in[k];
        prof[0][1] = 1;    // X (code -1): a weak column is kept as read
        prof[3][3] = 100;  // K
        prof[0][2] = 0;  // A: zero column, replaced
        ReadResult r = read_captured(write("n.inp", query_with_profile(prof)), false);
        ASSERT_EQ(r.outcome, 0) << c.what;
        ResidueRow expected(20, 0);
        for (size_t k = 0; k < c.out.size(); k++) expected[k] = static_cast<int16_t>(c.out[k]);
        EXPECT_EQ(column(r.p, 0), expected) << c.what;
        ResidueRow x_col(20, 0);
        x_col[0] = 1;
        EXPECT_EQ(column(r.p, 1), x_col) << c.what;
        // A's all-zero column takes table row 0, whose twenty 5s already sum to 100.
        EXPECT_EQ(column(r.p, 2), ResidueRow(20, 5)) << c.what;
        ResidueRow k_col(20, 0);
        k_col[3] = 100;
        EXPECT_EQ(column(r.p, 3), k_col) << c.what;
    }
}

// Columns 0, 2 and 3 sum to 100 and so need no table; column 1 belongs to X.
TEST_F(ProinpTest, ProfileOfUnknownResidueNeedsNoBlosum) {
    int prof[20][4] = {};
    for (int i = 0; i < 4; i++) prof[i][i] = 100;
    // Overwrites the 100 just set, so X's column sums to 7.
    prof[1][1] = 7;  // X with a weak column while the table is empty
    ReadResult r = read_captured(write("x.inp", query_with_profile(prof)), false);
    ASSERT_EQ(r.outcome, 0);
    EXPECT_EQ(r.p.prof[1][1], 7);
}

using ProinpDeathTest = ProinpTest;

// M's column sums to 30, too weak to keep, and its BLOSUM62 row is still empty, so loading ends
// with status 1.
TEST_F(ProinpDeathTest, WeakColumnWithoutBlosum) {
    int prof[20][4] = {};
    for (int i = 0; i < 4; i++) prof[i][i] = 100;
    // Replaces the 100 at M's own entry; the other columns keep their 100.
    prof[0][0] = 30;  // M, sum 30
    std::string path = write("w.inp", query_with_profile(prof));
    EXPECT_EXIT(load_proinp(path, false, reading()), testing::ExitedWithCode(1), "^not initialized blosum\n\n$");
    // Only the residue's own row counts.
    for (int k = 0; k < 20; k++) blosum62.pct[0][k] = 5;
    EXPECT_EXIT(load_proinp(path, false, reading()), testing::ExitedWithCode(1), "^not initialized blosum\n\n$");
}

// On outcome -1, load_proinp prints the reader's message (or "cannot read" with the system reason
// for a missing file), then "Error input:" with the path and a blank line, and ends with status 1.
TEST_F(ProinpDeathTest, ConstructorEndsProgramOnFailure) {
    std::string missing = dir_.file("missing.inp");
    EXPECT_EXIT(load_proinp(missing, false, reading()), testing::ExitedWithCode(1),
                "^cannot read .*missing.inp: No such file or directory\nError input: .*missing.inp\n\n$");
    Lines q = fixture("query8.inp");
    q[1] = "MQIFVKTL\r";
    std::string crlf = write("crlf.inp", q);
    EXPECT_EXIT(load_proinp(crlf, false, reading()), testing::ExitedWithCode(1),
                "^diff nres: 8 9\nMQIFVKTL\r\nError input: .*crlf.inp\n\n$");
    std::string empty = write("empty.inp", {});
    // An empty file also gets a hint naming korvane_mkinp.
    EXPECT_EXIT(load_proinp(empty, true, reading()), testing::ExitedWithCode(1),
                "^Null file: empty\n.*empty.inp is empty; make a .inp with korvane_mkinp \\(see README, "
                "Preparing inputs\\)\nError input: .*empty.inp\n\n$");
    Lines t = fixture("tmpl7.inp");
    t[49] = "";
    std::string no_obs = write("noobs.inp", t);
    EXPECT_EXIT(load_proinp(no_obs, true, reading()), testing::ExitedWithCode(1), "^Error input: .*noobs.inp\n\n$");
}

// Values that later index a table: out-of-range ones end the program, naming file and line.
TEST_F(ProinpDeathTest, OutOfRangeCodesAreFatal) {
    Lines q = fixture("query8.inp");
    Lines t = fixture("tmpl7.inp");
    Lines g = fixture("legacy4.inp");
    auto with = [](Lines lines, int line_no, const std::string& text) {
        lines[line_no - 1] = text;
        return lines;
    };
    struct Case {
        const char* what;
        Lines lines;
        bool has_structure;
        std::string message;  // regex
    };
    // v2.0 letters other than C, H and E fail with "unknown SS" and no file name, even a hyphen in
    // the prediction or lower case. Confidence characters must be digits. The legacy layout checks
    // residue codes -1 to 19, classes 0 to 2, confidence 0 to 9, and observed classes at most 2.
    const Case cases[] = {
        {"v2.0 ss letter", with(q, 43, "CEXEEECC"), false, "^unknown SS: X\n\n$"},
        {"v2.0 ss hyphen in prediction", with(q, 43, "CEE-EECC"), false, "^unknown SS: -\n\n$"},
        {"v2.0 ss lowercase", with(q, 43, "CEEeEECC"), false, "^unknown SS: e\n\n$"},
        {"v2.0 observed ss letter", with(t, 50, "CHHHxHE"), true, "^unknown SS: x\n\n$"},
        {"v2.0 confidence letter", with(q, 48, "4677a652"), false,
         "^bad confidence digit 'a' in .*bad.inp line 48\n\n$"},
        {"v2.0 confidence blank", with(q, 47, "5899987 "), false,
         "^bad confidence digit ' ' in .*bad.inp line 47\n\n$"},
        {"legacy residue code 20", with(g, 2, "10 8 20 3"), false,
         "^bad residue code 20 in .*bad.inp line 2 \\(expected -1 to 19\\)\n\n$"},
        {"legacy residue code -2", with(g, 2, "-2 8 17 3"), false,
         "^bad residue code -2 in .*bad.inp line 2 \\(expected -1 to 19\\)\n\n$"},
        {"legacy predicted class 3", with(g, 43, "0 1 3 2"), false,
         "^bad secondary structure class 3 in .*bad.inp line 43 \\(expected 0 to 2\\)\n\n$"},
        {"legacy predicted class -1", with(g, 43, "0 -1 1 2"), false,
         "^bad secondary structure class -1 in .*bad.inp line 43 \\(expected 0 to 2\\)\n\n$"},
        {"legacy confidence 10", with(g, 48, "6 8 10 4"), false,
         "^bad confidence level 10 in .*bad.inp line 48 \\(expected 0 to 9\\)\n\n$"},
        {"legacy confidence -1", with(g, 49, "5 8 9 -1"), false,
         "^bad confidence level -1 in .*bad.inp line 49 \\(expected 0 to 9\\)\n\n$"},
        {"legacy observed class 3", with(g, 50, "0 1 3 2"), true,
         "^bad observed class 3 in .*bad.inp line 50 \\(expected 2 or less\\)\n\n$"},
    };
    for (const auto& c : cases) {
        std::string path = write("bad.inp", c.lines);
        // read_proinp itself ends the program for these, not only load_proinp.
        EXPECT_EXIT({ Proinp p; read_proinp(p, path, c.has_structure, reading()); }, testing::ExitedWithCode(1),
                    c.message)
            << c.what;
    }
}

TEST_F(ProinpTest, LegacyAcceptsUnknownResidueAndNegativeObservedClass) {
    Lines g = fixture("legacy4.inp");
    g[1] = "10 -1 17 3";
    g[49] = "0 -5 -1 2";
    ReadResult r = read_captured(write("ok.inp", g), true);
    ASSERT_EQ(r.outcome, 0) << r.err;
    EXPECT_EQ(r.p.seq, row_of({10, -1, 17, 3}));
    EXPECT_EQ(r.p.ss_obs, row_of({0, -5, -1, 2}));
}

// The copy pushed into the list keeps the template's rows after a is reassigned, and the
// reassignment leaves a with the query's empty observed rows.
TEST_F(ProinpTest, RecordsAreValues) {
    Proinp a = load_proinp(test_data("inp/tmpl7.inp"), true, reading());
    std::vector<Proinp> list;
    list.push_back(a);
    a = load_proinp(test_data("inp/query8.inp"), false, reading());
    EXPECT_EQ(list[0].name, "tmpl7");
    EXPECT_EQ(list[0].ss_obs, row_of({0, 1, 1, 1, 1, 0, 2}));
    EXPECT_EQ(a.name, "query8");
    EXPECT_TRUE(a.ss_obs.empty());
}

}  // namespace
