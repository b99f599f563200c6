// Loading the BLOSUM62 target frequencies and the prediction library: the valid fixture,
// the conversion to energies, and malformed files with the message or assertion each gives.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "refdata/reference_data.h"
#include "refdata/residues.h"
#include "test_support.h"
#include "common/text.h"

namespace {

// A regular expression matching text literally.
std::string literal(const std::string& text) {
    std::string re;
    for (char c : text) {
        // Each regex metacharacter gets a backslash. For example, "dat[0] == sum(18, dat+1)"
        // becomes "dat\[0\] == sum\(18, dat\+1\)", which the death-test patterns below then match
        // character for character.
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) re += '\\';
        re += c;
    }
    return re;
}

// Builds the pattern of the message the glibc assert prints for a failed condition, so a case only
// has to name the condition, for example "nt == 5".
std::string assertion(const std::string& condition) { return literal("Assertion `" + condition + "' failed"); }

// The fixture is read again on each call, so every LibraryDir edits its own copy of the lines.
std::vector<std::string> fixture_library() { return split_lines(read_file(test_data("predlib/dphipsiss_pred"))); }
// The BLOSUM62 file comes from the bundled data, not from the test fixtures, so the Blosum tests
// find its header by skipping comment lines instead of using fixed line numbers.
std::vector<std::string> blosum_lines() { return split_lines(read_file(bundled("data/blosum62.qij"))); }

// Every line gets a newline, the last one included. An empty vector gives an empty file, which the
// empty-file case relies on.
std::string join(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

// Line numbers of the fixture library (1-based).
constexpr int ss_background_line = 2;
constexpr int first_ss_row = 3;        // "0 2 40 30 30": class 0, level 2
constexpr int last_ss_row = 26;        // "2 9 9 9 82"
constexpr int phi_count_header = 27;
// A phi count row is a total followed by 18 bin counts. The reader asserts that the total equals
// the sum of the bins (nt == 19 and dat[0] == sum(18, dat+1) below).
constexpr int first_phi_count = 28;    // level 0: total 72, bins 11 10 ... 1 0
constexpr int phi_background_header = 49;
constexpr int first_phi_background = 50;
constexpr int last_phi_background = 60;  // the 11th row, not used
constexpr int psi_background_header = 61;
constexpr int asa_header = 73;
// An accessibility row is a one-character residue label followed by 20 counts. A two-character
// label trips the same nt == 20 assertion as a row of 21 counts.
constexpr int first_asa_count = 75;    // residue type A
constexpr int first_asa_background = 96;  // row of type A, not used
constexpr int asa_background_line = 116;  // background of all types

// An installation directory whose library file is the fixture after an edit.
class LibraryDir {
public:
    // The edit runs on the whole line vector before it is written, so a case may overwrite,
    // truncate or clear the file. Without an edit the fixture is copied unchanged. Only the
    // library file is rewritten, but load also reads blosum62.qij from the same data directory.
    explicit LibraryDir(const std::function<void(std::vector<std::string>&)>& edit = nullptr) {
        make_install_dir(dir_.path());
        std::vector<std::string> lines = fixture_library();
        if (edit) edit(lines);
        write_file(library(), join(lines));
    }
    std::string data_dir() const { return dir_.path() + "/data/"; }
    // rdpredlib gets the data directory with a trailing slash and reads both dphipsiss_pred and
    // blosum62.qij from it, as MissingFiles shows.
    ReferenceData load() const { return rdpredlib(data_dir()); }
    std::string library() const { return dir_.path() + "/data/dphipsiss_pred"; }
    std::string blosum() const { return dir_.path() + "/data/blosum62.qij"; }

private:
    ScratchDir dir_;
};

void set_line(std::vector<std::string>& lines, int number, const std::string& text) {
    // Numbers are 1-based, as in the file. at() throws std::out_of_range for a number past the
    // end, so a wrong constant makes the test throw rather than write out of bounds.
    lines.at(static_cast<size_t>(number - 1)) = text;
}

std::string repeat(const std::string& word, int n) {
    std::string text;
    // The separator goes before every word except the first: repeat("1.0", 3) gives "1.0 1.0 1.0",
    // and n of 0 gives an empty string.
    for (int k = 0; k < n; k++) text += (k ? " " : "") + word;
    return text;
}

TEST(Predlib, FixtureLoads) {
    LibraryDir dir;
    const EnergyTables t = dir.load().energies;

    // Secondary structure, slot 0 class 0: counts 40 30 30, background 0.45 0.35 0.20.
    EXPECT_NEAR(t.ss[0][0][0], -std::log(0.40 / 0.45), 1e-12);
    EXPECT_NEAR(t.ss[0][0][1], -std::log(0.30 / 0.35), 1e-12);
    EXPECT_NEAR(t.ss[0][0][2], -std::log(0.30 / 0.20), 1e-12);
    // Slot 7 = level 9, class 2: counts 9 9 82.
    EXPECT_NEAR(t.ss[7][2][2], -std::log(0.82 / 0.20), 1e-12);
    // Level 0 of phi: bin 0 holds 11 of 72, background 20 of 207; bin 17 holds nothing.
    EXPECT_NEAR(t.phipsi[0][0][0], -std::log((11.0 / 72) / (20.0 / 207)), 1e-12);
    // A bin with no counts gets energy_cap exactly, which is why this check uses EXPECT_EQ instead
    // of a tolerance.
    EXPECT_EQ(t.phipsi[0][0][17], energy_cap);
    // Psi, level 9, bin 0: 122 of 815, uniform background.
    EXPECT_NEAR(t.phipsi[1][9][0], -std::log((122.0 / 815) / (1.0 / 18)), 1e-12);
    // Accessibility of A, bin 0: 20 of 210 against 25 of 310 in the shared background.
    EXPECT_NEAR(t.asa[0][0], -std::log((20.0 / 210) / (25.0 / 310)), 1e-12);

    // Converted entries are finite and at most the cap; slots 8 and 9 stay zero.
    for (int slot = 0; slot < 10; slot++)
        for (int a = 0; a < 3; a++)
            for (int k = 0; k < 3; k++) {
                double e = t.ss[slot][a][k];
                // The fixture's levels 2 to 9 fill slots 0 to 7 (level minus 2). Slots 8 and 9
                // receive no converted values and keep 0.
                if (slot >= 8) EXPECT_EQ(e, 0.0);
                else EXPECT_TRUE(std::isfinite(e) && e <= energy_cap) << slot << " " << a << " " << k;
            }
    for (auto& angle : t.phipsi)
        for (auto& row : angle)
            for (double e : row) EXPECT_TRUE(std::isfinite(e) && e <= energy_cap);
    for (auto& row : t.asa)
        for (double e : row) EXPECT_TRUE(std::isfinite(e) && e <= energy_cap);
}

TEST(Predlib, ConversionExample) {
    // With background 0.5 0.25 0.25 and counts 10 30 60 of 100, the ratios are 0.1/0.5 = 0.2,
    // 0.3/0.25 = 1.2 and 0.6/0.25 = 2.4.
    LibraryDir dir([](std::vector<std::string>& lines) {
        set_line(lines, ss_background_line, "F 0.5 0.25 0.25");
        set_line(lines, first_ss_row, "0 2 10 30 60");
    });
    const EnergyTables t = dir.load().energies;
    // The energies are therefore -ln 0.2 ≈ 1.609, -ln 1.2 ≈ -0.182 and -ln 2.4 ≈ -0.875. The two
    // rounded checks below pin down the sign convention.
    EXPECT_DOUBLE_EQ(t.ss[0][0][0], -std::log(0.2));
    EXPECT_DOUBLE_EQ(t.ss[0][0][1], -std::log(1.2));
    EXPECT_DOUBLE_EQ(t.ss[0][0][2], -std::log(2.4));
    EXPECT_NEAR(t.ss[0][0][0], 1.609, 1e-3);
    EXPECT_NEAR(t.ss[0][0][2], -0.875, 1e-3);
}

TEST(Predlib, SlotsZeroCountsAndCap) {
    // This background sums to 2.0001 and is normalized, giving fractions 1/2.0001, 1/2.0001 and
    // 0.0001/2.0001.
    LibraryDir dir([](std::vector<std::string>& lines) {
        set_line(lines, ss_background_line, "F 1 1 0.0001");
        set_line(lines, first_ss_row, "0 0 0 0 100");        // level 0 -> slot 0
        set_line(lines, first_ss_row + 1, "1 1 0 0 0");      // level 1 -> slot 0, all zero
        set_line(lines, last_ss_row - 2, "0 2 1 2000 1");    // level 2 again: the last row wins
        set_line(lines, last_ss_row - 1, "1 10 5 6 7");      // level 10 -> slot 8, kept as read
    });
    const EnergyTables t = dir.load().energies;
    // Class 0, slot 0: the last row read (1 2000 1). Coil is rare against its background:
    // capped. Helix counts 2000 of 2002 against 1 of 2.0001: below 0, no lower bound.
    EXPECT_EQ(t.ss[0][0][0], energy_cap);
    // 2000/2002 ≈ 0.999 against about 0.49999 is a ratio near 1.998, so the energy is about
    // -0.692.
    EXPECT_NEAR(t.ss[0][0][1], -std::log((2000.0 / 2002) / (1 / 2.0001)), 1e-12);
    // Class 1, slot 0 comes from the level-1 row, which has no counts, so all three of its entries
    // are capped.
    EXPECT_EQ(t.ss[0][1][0], energy_cap);
    EXPECT_EQ(t.ss[0][1][1], energy_cap);
    EXPECT_EQ(t.ss[0][1][2], energy_cap);
    // Class 0 slot 7 and class 1 slot 7 lost their rows: every count 0.
    EXPECT_EQ(t.ss[7][0][2], energy_cap);
    EXPECT_EQ(t.ss[7][1][1], energy_cap);
    // Level 10 lands in slot 8, which is not converted, so the raw counts 5 and 7 come back
    // unchanged.
    EXPECT_EQ(t.ss[8][1][0], 5.0);
    EXPECT_EQ(t.ss[8][1][2], 7.0);
}

TEST(Predlib, ZeroBackgroundWithoutCountsIsAccepted) {
    LibraryDir dir([](std::vector<std::string>& lines) {
        set_line(lines, ss_background_line, "F 0.5 0.5 0");
        for (int n = first_ss_row; n <= last_ss_row; n++) {
            std::string& line = lines[static_cast<size_t>(n - 1)];
            // Cutting at the last blank replaces each row's third count with 0, so "0 2 40 30 30"
            // becomes "0 2 40 30 0". Only the 24 ss rows are edited, so the zero background never
            // meets a positive count.
            line = line.substr(0, line.rfind(' ')) + " 0";
        }
    });
    const EnergyTables t = dir.load().energies;
    // A zero count against a zero background is capped, not rejected, unlike the positive-count
    // case in MalformedLibraries.
    for (int slot = 0; slot < 8; slot++)
        for (int a = 0; a < 3; a++) EXPECT_EQ(t.ss[slot][a][2], energy_cap);
}

TEST(Predlib, CountEnergyIsAlwaysFinite) {
    // The arguments are count, total and background fraction. A zero or negative count, a
    // non-positive total, a zero background and NaN each give the cap rather than an infinite or
    // NaN energy.
    EXPECT_EQ(count_energy(0, 100, 0.5), energy_cap);
    EXPECT_EQ(count_energy(-3, 100, 0.5), energy_cap);
    EXPECT_EQ(count_energy(1, 100, 0.5), energy_cap);          // -ln(0.02) is above the cap
    EXPECT_EQ(count_energy(1, 0, 0.5), energy_cap);
    EXPECT_EQ(count_energy(1, 1, 0), energy_cap);
    EXPECT_EQ(count_energy(1, -1, 0.5), energy_cap);
    EXPECT_EQ(count_energy(NAN, 1, 0.5), energy_cap);
    EXPECT_EQ(count_energy(1, 1, NAN), energy_cap);
    // A background so small that the quotient overflows still gives its finite energy.
    double e = count_energy(1, 1, 1e-320);
    EXPECT_TRUE(std::isfinite(e));
    EXPECT_NEAR(e, std::log(1e-320), 1e-9);
}

// Describes one malformed library: an edit of the fixture and the death it must cause. The
// expected text is wrapped by assertion() when aborts is set and by literal() otherwise.
struct BadLibrary {
    const char* what;
    std::function<void(std::vector<std::string>&)> edit;
    bool aborts;          // an assertion (abort) rather than a fatal error (status 1)
    std::string expected;  // assertion condition, or literal text of the message
};

TEST(Predlib, MalformedLibraries) {
    // A valid row padded with 240 blanks fails the same nt == 5 assertion as a row of four counts,
    // so the padding alone makes the row unreadable.
    const std::string ss_row_long = "0 2 40 30 30" + std::string(240, ' ');
    // Messages name 1-based file lines. A zero background that meets a positive count is reported
    // at the count's line (3, 28 or 75), not the background's. Rows the energies do not use (60
    // and 96) are still checked. Truncating to n lines reports the end of file at line n + 1.
    const std::vector<BadLibrary> cases = {
        {"first line without #", [](auto& l) { set_line(l, 1, "X no hash"); }, false,
         "Error dphipsiss: X no hash\n\n"},
        {"two background numbers", [](auto& l) { set_line(l, 2, "F 0.5 0.5"); }, false,
         "dphipsiss_pred line 2: expected three background frequencies"},
        {"background sums to zero", [](auto& l) { set_line(l, 2, "F 0 0 0"); }, false,
         "dphipsiss_pred line 2: background frequencies do not sum to a positive number"},
        {"negative background", [](auto& l) { set_line(l, 2, "F 0.5 0.7 -0.2"); }, false,
         "dphipsiss_pred line 2: negative background frequency"},
        {"nan background", [](auto& l) { set_line(l, 2, "F 0.5 nan 0.2"); }, false,
         "dphipsiss_pred line 2: background frequency is not a finite number"},
        {"zero background, positive counts", [](auto& l) { set_line(l, 2, "F 0.5 0.5 0"); }, false,
         "dphipsiss_pred line 3: positive count against a zero background frequency"},
        {"ss row of four", [](auto& l) { set_line(l, first_ss_row, "0 2 40 30"); }, true, "nt == 5"},
        {"ss row of six", [](auto& l) { set_line(l, first_ss_row, "0 2 40 30 30 1"); }, true, "nt == 5"},
        {"ss class 3", [](auto& l) { set_line(l, first_ss_row + 1, "3 2 40 30 30"); }, false,
         "dphipsiss_pred line 4: predicted class must be 0, 1 or 2"},
        {"ss class -1", [](auto& l) { set_line(l, first_ss_row, "-1 2 40 30 30"); }, false,
         "dphipsiss_pred line 3: predicted class must be 0, 1 or 2"},
        {"ss level 11", [](auto& l) { set_line(l, first_ss_row, "0 11 40 30 30"); }, true, "it < 9"},
        {"ss negative count", [](auto& l) { set_line(l, first_ss_row, "0 2 -1 30 30"); }, false,
         "dphipsiss_pred line 3: negative count"},
        {"ss row longer than the buffer", [=](auto& l) { set_line(l, first_ss_row, ss_row_long); }, true,
         "nt == 5"},
        {"phi header without #", [](auto& l) { set_line(l, phi_count_header, "phi counts"); }, false,
         "Error dphipsi: phi counts\n\n"},
        {"phi row of 18", [](auto& l) { set_line(l, first_phi_count, "72 11 10 9 8 7 6 5 4 3 2 1 1 1 1 1 1 1"); },
         true, "nt == 19"},
        {"phi total wrong",
         [](auto& l) { set_line(l, first_phi_count, "73 11 10 9 8 7 6 5 4 3 2 1 1 1 1 1 1 1 0"); }, true,
         "dat[0] == sum(18, dat+1)"},
        {"phi negative count",
         [](auto& l) { set_line(l, first_phi_count, "70 11 10 9 8 7 6 5 4 3 2 1 1 1 1 1 1 1 -2"); }, false,
         "dphipsiss_pred line 28: negative count"},
        {"phi huge count",
         [](auto& l) { set_line(l, first_phi_count, "4000000000 4000000000 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0"); },
         false, "dphipsiss_pred line 28: count too large"},
        {"phi background header", [](auto& l) { set_line(l, phi_background_header, "phi background"); }, false,
         "Error dphipsi: phi background\n\n"},
        {"psi background header", [](auto& l) { set_line(l, psi_background_header, "psi background"); }, false,
         "Error dphipsi: psi background\n\n"},
        {"phi background of 17", [](auto& l) { set_line(l, first_phi_background, repeat("1.0", 17)); }, true,
         "nt == 18"},
        {"unused 11th phi background row", [](auto& l) { set_line(l, last_phi_background, repeat("1.0", 17)); },
         true, "nt == 18"},
        {"phi background sums to zero", [](auto& l) { set_line(l, first_phi_background, repeat("0", 18)); }, false,
         "dphipsiss_pred line 50: background frequencies do not sum to a positive number"},
        {"unused phi background sums to zero", [](auto& l) { set_line(l, last_phi_background, repeat("0", 18)); },
         false, "dphipsiss_pred line 60: background frequencies do not sum to a positive number"},
        {"phi background zero where counted",
         [](auto& l) { set_line(l, first_phi_background, "0 " + repeat("1.0", 17)); }, false,
         "dphipsiss_pred line 28: positive count against a zero background frequency"},
        {"phi background inf", [](auto& l) { set_line(l, first_phi_background, "inf " + repeat("1.0", 17)); },
         false, "dphipsiss_pred line 50: background frequency is not a finite number"},
        {"asa header without #", [](auto& l) { set_line(l, asa_header, "asa"); }, false, "Error asa: asa\n\n"},
        {"asa two-character label", [](auto& l) { set_line(l, first_asa_count, "AA " + repeat("1", 20)); }, true,
         "nt == 20"},
        {"asa row of 21", [](auto& l) { set_line(l, first_asa_count, "A " + repeat("1", 21)); }, true, "nt == 20"},
        {"asa infinite count", [](auto& l) { set_line(l, first_asa_count, "A 1e999 " + repeat("1", 19)); }, false,
         "dphipsiss_pred line 75: count is not a finite number"},
        {"asa negative count", [](auto& l) { set_line(l, first_asa_count, "A -1 " + repeat("1", 19)); }, false,
         "dphipsiss_pred line 75: negative count"},
        {"unused asa background of 19", [](auto& l) { set_line(l, first_asa_background, "A " + repeat("1", 19)); },
         true, "nt == 20"},
        {"asa background zero where counted",
         [](auto& l) { set_line(l, asa_background_line, "B 0 " + repeat("1", 19)); }, false,
         "dphipsiss_pred line 75: positive count against a zero background frequency"},
        {"ends in the ss rows", [](auto& l) { l.resize(10); }, false,
         "dphipsiss_pred line 11: unexpected end of file"},
        {"ends before the last background row", [](auto& l) { l.resize(115); }, false,
         "dphipsiss_pred line 116: unexpected end of file"},
        {"empty file", [](auto& l) { l.clear(); }, false, "dphipsiss_pred line 1: unexpected end of file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh directory, and load runs in the death-test child, whose stderr
        // must match the expected pattern.
        LibraryDir dir(c.edit);
        // A failed assertion ends with SIGABRT and a reported error with status 1; each case names
        // which one it expects.
        if (c.aborts) EXPECT_EXIT(dir.load(), ::testing::KilledBySignal(SIGABRT), assertion(c.expected));
        else EXPECT_EXIT(dir.load(), ::testing::ExitedWithCode(1), literal(c.expected));
    }
}

TEST(Predlib, MissingFiles) {
    {
        LibraryDir dir;
        // Without the library file, the warning line and then the "cannot read" message must both
        // appear, in that order.
        std::remove(dir.library().c_str());
        EXPECT_EXIT(dir.load(), ::testing::ExitedWithCode(1),
                    literal("Warning, Fail to open file: " + dir.library() + "\n") + ".*" +
                        literal("cannot read " + dir.library()));
    }
    {
        LibraryDir dir;
        // load also reads blosum62.qij, so its absence alone ends the run even when the library is
        // intact.
        std::remove(dir.blosum().c_str());
        EXPECT_EXIT(dir.load(), ::testing::ExitedWithCode(1), literal("cannot read " + dir.blosum()));
    }
}

// Index of the header line in the repository's BLOSUM62 file.
size_t blosum_header(const std::vector<std::string>& lines) {
    // Comment lines start with '#', and the first line that does not is the header. The vector
    // must contain such a line.
    size_t k = 0;
    while (lines[k][0] == '#') k++;
    return k;
}

TEST(Blosum, RowsArePercentagesInAlphabetOrder) {
    ScratchDir dir;
    std::vector<std::string> lines = blosum_lines();
    write_file(dir.file("b"), join(lines));
    const Blosum62 b62 = rdblosum62_qij(dir.file("b"));
    // Each row is rescaled to percentages, so every row sums to 100 whatever its raw values.
    for (int a = 0; a < 20; a++) {
        double s = 0;
        for (int b = 0; b < 20; b++) s += b62.pct[a][b];
        EXPECT_NEAR(s, 100.0, 1e-9);
    }
    // Row R (second row of the file), column A (first number): q(R,A) / sum of the row.
    size_t h = blosum_header(lines);
    // h + 1 is row A and h + 2 is row R. Column A is the first number and column V the 20th,
    // following the header order A R N D ... V.
    std::vector<double> row_r = parse_doubles(lines[h + 2].c_str());
    double s = 0;
    for (double q : row_r) s += q;
    EXPECT_DOUBLE_EQ(b62.pct[residue_code('R')][residue_code('A')], row_r[0] / s * 100.0);
    EXPECT_DOUBLE_EQ(b62.pct[residue_code('R')][residue_code('V')], row_r[19] / s * 100.0);

    // The scale of the numbers does not matter.
    double before[20][20];
    std::copy(&b62.pct[0][0], &b62.pct[0][0] + 400, &before[0][0]);
    // Each of the 20 rows is multiplied by 1000 and written back with std::to_string, which keeps
    // six decimals. Dividing by the row sum cancels the factor, so the percentages must agree
    // within 1e-9.
    for (size_t k = h + 1; k <= h + 20; k++) {
        std::string scaled;
        for (double q : parse_doubles(lines[k].c_str())) scaled += std::to_string(q * 1000) + " ";
        lines[k] = scaled;
    }
    write_file(dir.file("scaled"), join(lines));
    const Blosum62 scaled = rdblosum62_qij(dir.file("scaled"));
    for (int a = 0; a < 20; a++)
        for (int b = 0; b < 20; b++) EXPECT_NEAR(scaled.pct[a][b], before[a][b], 1e-9);
}

TEST(Blosum, MalformedFiles) {
    struct Case {
        const char* what;
        std::function<void(std::vector<std::string>&, size_t)> edit;  // lines, header index
        bool aborts;
        std::string expected;
    };
    // The header must match the unspaced residue order exactly. Blanks, alphabetical order and an
    // overlong comment line before the header all fail rn1_blast == str.
    const std::vector<Case> cases = {
        {"spaced header", [](auto& l, size_t h) { l[h] = "A R N D C Q E G H I L K M F P S T W Y V"; }, true,
         "rn1_blast == str"},
        {"alphabetical header", [](auto& l, size_t h) { l[h] = "ACDEFGHIKLMNPQRSTVWY"; }, true, "rn1_blast == str"},
        {"comment line longer than the buffer", [](auto& l, size_t) { l[0] = "#" + std::string(130, 'x'); }, true,
         "rn1_blast == str"},
        {"row of 19", [](auto& l, size_t h) { l[h + 3] = repeat("0.01", 19); }, true, "nt == 20"},
        {"row of 21", [](auto& l, size_t h) { l[h + 3] = repeat("0.01", 21); }, true, "nt == 20"},
        {"comment between rows", [](auto& l, size_t h) { l.insert(l.begin() + long(h) + 2, "# note"); }, true,
         "nt == 20"},
        {"row of zeros", [](auto& l, size_t h) { l[h + 1] = repeat("0", 20); }, false,
         "wrong blosum_qij: 0.000000 " + repeat("0", 20) + "\n\n"},
        {"row with nan", [](auto& l, size_t h) { l[h + 1] = "nan " + repeat("0.01", 19); }, false,
         "wrong blosum_qij: "},
        {"ends after ten rows", [](auto& l, size_t h) { l.resize(h + 11); }, false,
         "unexpected end of file"},
        {"no header", [](auto& l, size_t h) { l.resize(h); }, false, "unexpected end of file"},
    };
    // A comment between rows fails nt == 20, so '#' lines are skipped only before the header.
    // Keeping ten rows, or no header at all, ends the file early.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        std::vector<std::string> lines = blosum_lines();
        // The header index is taken from the unedited lines, so cases that insert or truncate
        // lines refer to the original layout.
        c.edit(lines, blosum_header(lines));
        write_file(dir.file("b"), join(lines));
        if (c.aborts) EXPECT_EXIT(rdblosum62_qij(dir.file("b")), ::testing::KilledBySignal(SIGABRT), assertion(c.expected));
        else EXPECT_EXIT(rdblosum62_qij(dir.file("b")), ::testing::ExitedWithCode(1), literal(c.expected));
    }
    ScratchDir dir;
    // A file that does not exist gives the open warning and then the cannot-read message, as a
    // missing library does.
    EXPECT_EXIT(rdblosum62_qij(dir.file("missing")), ::testing::ExitedWithCode(1),
                literal("Warning, Fail to open file: " + dir.file("missing") + "\n") + ".*" +
                    literal("cannot read " + dir.file("missing")));
}

}  // namespace
