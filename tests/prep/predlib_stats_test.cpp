// Counting predicted against observed features over templates and writing the
// prediction library; korvane_mkpredlib end to end on small hand-made templates
// (tests/data/prep/templates: t1 and t2, counts worked out by hand below).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "refdata/reference_data.h"
#include "refdata/residues.h"
#include "prep/predlib_stats.h"
#include "prep/prep_inputs.h"
#include "test_support.h"
#include "common/diagnostics.h"
#include "common/text.h"

namespace {

std::string tpl(const std::string& name) { return test_data("prep/templates/" + name); }

// t1's residues come first, then t2's, so counts below can be traced to their template.
std::vector<PairedResidue> hand_templates() {
    std::vector<PairedResidue> all;
    for (const char* name : {"t1.inp", "t2.inp"}) {
        std::vector<PairedResidue> some = read_template_residues(tpl(name));
        all.insert(all.end(), some.begin(), some.end());
    }
    return all;
}

long row_sum(const long* row, int n) {
    long s = 0;
    for (int i = 0; i < n; i++) s += row[i];
    return s;
}

}  // namespace

// Angles fall in 10-degree bins of the circular difference: 350 against 10 differ by 20, bin 2;
// 169 is bin 16 and 170 through 180 share bin 17; -120 against 170 differ by 290, folded to 70,
// bin 7.
TEST(PredlibStats, BinsFollowTheScorer) {
    struct AngleCase {
        int pred, obs, bin;
    } angles[] = {
        {350, 10, 2},   {10, 350, 2},  {-63, -60, 0}, {0, 180, 17}, {-90, 90, 17}, {0, 170, 17},
        {0, 169, 16},   {-180, 180, 0}, {-120, 170, 7}, {90, 100, 1}, {0, 360, -1}, {0, 400, -1},
        {-180, 359, 17}, {200, -359, beyond_bins},  // as the scorer folds: only once round the circle
    };
    // A difference is folded only once: -180 against 359 is 539, less 360 gives 179, bin 17, but
    // 200 against -359 is 559, folded to 199, which lies beyond the 18 bins.
    for (const AngleCase& c : angles) EXPECT_EQ(angle_bin(c.pred, c.obs), c.bin) << c.pred << " " << c.obs;
    struct AsaCase {
        int pred, obs, bin;
    } asas[] = {{0, 0, 0}, {10, 14, 0}, {10, 4, 1}, {0, 94, 18}, {0, 95, 19}, {300, 0, 19}};
    for (const AsaCase& c : asas) EXPECT_EQ(asa_bin(c.pred, c.obs), c.bin) << c.pred << " " << c.obs;
}

TEST(PredlibStats, ResiduesWithoutStructureAreLeftOut) {
    std::vector<PairedResidue> t1 = read_template_residues(tpl("t1.inp"));
    // t1 has five residues; with its fourth dropped, index 3 holds the fifth, G.
    ASSERT_EQ(t1.size(), 4u);  // residue 4 is "-"
    EXPECT_EQ(t1[3].type, 5);  // G
    EXPECT_EQ(t1[3].obs[1], -170);
    std::vector<PairedResidue> t2 = read_template_residues(tpl("t2.inp"));
    // An unknown residue type is kept when its structure is known; only the structure decides.
    EXPECT_EQ(t2[3].type, -1);  // X
    // Read as written, residue 4 stays marked; korvane's scoring reading gives it its
    // predicted class and features, and statistics over that would count the predictions
    // against themselves.
    ProinpReading as_written;
    // as_written keeps the file's marks, so the missing residue reads as class -1 and its profile
    // stays raw.
    as_written.as_written = true;
    Proinp marked;
    ASSERT_EQ(read_proinp(marked, tpl("t1.inp"), true, as_written), 0);
    EXPECT_EQ(marked.ss_obs, (ResidueRow{1, 2, 1, -1, 0}));
    EXPECT_EQ(marked.feat_obs[2], (ResidueRow{12, 20, 100, 0, 49}));
    EXPECT_EQ(marked.prof[0], (ResidueRow{0, 0, 0, 0, 0}));  // not normalised
    const Blosum62 blosum = rdblosum62_qij(bundled("data/blosum62.qij"));
    // The scoring reading fills residue 4 with class 2, and paired_residues then keeps all five
    // residues.
    Proinp filled = load_proinp(tpl("t1.inp"), true, ProinpReading{&blosum});
    EXPECT_EQ(filled.ss_obs[3], 2);
    EXPECT_EQ(paired_residues(filled).size(), 5u);
    Proinp query;
    // Read as a query, t1 has no observed structure, so there is nothing to pair.
    ASSERT_EQ(read_proinp(query, tpl("t1.inp"), false, as_written), 0);
    EXPECT_TRUE(paired_residues(query).empty());
}

TEST(PredlibStats, TemplatesOfTheLegacyLayoutGiveTheSameResidues) {
    // t1 rewritten in the legacy layout: every line a row of numbers, -1 where the
    // structure has no residue.
    std::vector<std::string> v20 = split_lines(read_file(tpl("t1.inp")));
    // numbers turns each character into its code and joins the codes with single spaces.
    auto numbers = [](const std::string& letters, int (*code)(char)) {
        std::string row;
        for (char c : letters) row += (row.empty() ? "" : " ") + std::to_string(code(c));
        return row;
    };
    auto residue = [](char c) { return residue_code(c); };
    // Any character other than '-', H or E maps to class 0.
    auto ss_class = [](char c) { return c == '-' ? -1 : c == 'H' ? 1 : c == 'E' ? 2 : 0; };
    auto digit = [](char c) { return c - '0'; };
    std::vector<std::string> legacy = v20;
    // The legacy first line holds the residue count alone.
    legacy[0] = "5";
    legacy[1] = numbers(v20[1], residue);
    legacy[42] = numbers(v20[42], ss_class);
    for (size_t i = 46; i < 49; i++) legacy[i] = numbers(v20[i], digit);
    legacy[49] = numbers(v20[49], ss_class);
    ScratchDir dir;
    std::string text;
    for (const std::string& line : legacy) text += line + "\n";
    write_file(dir.file("t1.inp"), text);

    std::vector<PairedResidue> a = read_template_residues(tpl("t1.inp"));
    std::vector<PairedResidue> b = read_template_residues(dir.file("t1.inp"));
    ASSERT_EQ(a.size(), 4u);
    ASSERT_EQ(b.size(), a.size());
    for (size_t i = 0; i < a.size(); i++) {
        EXPECT_EQ(b[i].type, a[i].type) << i;
        EXPECT_EQ(b[i].ss_pred, a[i].ss_pred) << i;
        EXPECT_EQ(b[i].ss_obs, a[i].ss_obs) << i;
        for (int f = 0; f < 3; f++) {
            EXPECT_EQ(b[i].conf[f], a[i].conf[f]) << i;
            EXPECT_EQ(b[i].pred[f], a[i].pred[f]) << i;
            EXPECT_EQ(b[i].obs[f], a[i].obs[f]) << i;
        }
    }
}

TEST(PredlibStats, HandCheckedCounts) {
    // The arguments after the residues are a seed and a number of draws; the tool's header below
    // reports the same pair.
    PredlibCounts c = count_predictions(hand_templates(), 1, 10);
    // Four kept residues from each template make 8.
    EXPECT_EQ(c.residues, 8);
    EXPECT_EQ(c.skipped_ss, 1);  // t2 residue 2: confidence 9
    // Predicted helix with confidence 7: t1 residues 1 (H) and 2 (E), t2 residue 1 (H).
    EXPECT_EQ(c.ss[7][1][0], 0);
    EXPECT_EQ(c.ss[7][1][1], 2);
    EXPECT_EQ(c.ss[7][1][2], 1);
    EXPECT_EQ(c.ss[2][2][2], 2);
    // The background counts the observed class of every residue, the skipped one included, so 2 +
    // 3 + 3 is all 8.
    EXPECT_EQ(c.ss_background[0], 2);
    EXPECT_EQ(c.ss_background[1], 3);
    EXPECT_EQ(c.ss_background[2], 3);
    // Phi at confidence 9: differences 3, 37 (t1) and 7, 0 degrees (t2).
    long phi9[18] = {3, 0, 0, 1};
    for (int b = 0; b < 18; b++) EXPECT_EQ(c.angle[0][9][b], phi9[b]) << b;
    // Psi at confidence 1: 0 against -170 is 170 degrees.
    EXPECT_EQ(c.angle[1][1][17], 1);
    EXPECT_EQ(row_sum(c.angle[1][1], 18), 1);
    // Accessibility of D: 30 against 100.
    EXPECT_EQ(c.asa[2][14], 1);
    EXPECT_EQ(row_sum(c.asa[2], 20), 1);
    // X has no row; every other residue has one count.
    long typed = 0;
    for (int t = 0; t < 20; t++) typed += row_sum(c.asa[t], 20);
    EXPECT_EQ(typed, 7);
}

TEST(PredlibStats, BackgroundsPairEachResidueWithRandomPartners) {
    std::vector<PairedResidue> res = hand_templates();
    PredlibCounts a = count_predictions(res, 1, 10);
    PredlibCounts again = count_predictions(res, 1, 10);
    PredlibCounts other = count_predictions(res, 2, 10);
    // 7 residues have an observed phi, 4 of them at confidence 9; 8 have an accessibility.
    EXPECT_EQ(row_sum(a.angle_background[0][10], 18), 70);
    EXPECT_EQ(row_sum(a.angle_background[0][9], 18), 40);
    EXPECT_EQ(row_sum(a.angle_background[1][10], 18), 70);  // psi: 7 observed
    // Row 20 covers all residue types, 8 residues times 10 draws; the row of type 0 holds a single
    // residue's 10.
    EXPECT_EQ(row_sum(a.asa_background[20], 20), 80);
    EXPECT_EQ(row_sum(a.asa_background[0], 20), 10);
    long levels = 0;
    // The ten level rows add up to the all-levels row.
    for (int level = 0; level < 10; level++) levels += row_sum(a.angle_background[0][level], 18);
    EXPECT_EQ(levels, 70);
    // The same seed gives the same backgrounds; the counts never depend on the seed.
    bool same = true, differs = false;
    for (int f = 0; f < 2; f++)
        for (int r = 0; r < 11; r++)
            for (int b = 0; b < 18; b++) {
                same = same && a.angle_background[f][r][b] == again.angle_background[f][r][b];
                differs = differs || a.angle_background[f][r][b] != other.angle_background[f][r][b];
                // The counts have only levels 0..9; row 10 exists in the backgrounds alone.
                if (r < 10) {
                    EXPECT_EQ(a.angle[f][r][b], other.angle[f][r][b]);
                }
            }
    EXPECT_TRUE(same);
    // A second seed must change at least one background bin, or the seed would not be reaching the
    // draws.
    EXPECT_TRUE(differs);
}

TEST(PredlibStats, LibraryTextHasTheLoaderLayout) {
    PredlibCounts c = count_predictions(hand_templates(), 1, 10);
    std::vector<std::string> lines = split_lines(format_predlib(c, "# test"));
    // Comment and B line, 24 class rows, two angle blocks of a header and 10 levels, two
    // background blocks of a header and 11 rows, two headers, 20 accessibility rows, a header and
    // 21 background rows: 116.
    ASSERT_EQ(lines.size(), 2u + 24 + 2 * 11 + 2 * 12 + 2 + 20 + 1 + 21);
    EXPECT_EQ(lines[0], "# test");
    EXPECT_EQ(lines[1], "B 0.272727 0.363636 0.363636");  // (2, 3, 3) + 1 each, normalised
    // 24 rows: class, level 2..9 (slots 0..7), three counts.
    for (int r = 0; r < 24; r++) {
        std::vector<long> v = parse_longs(lines[static_cast<size_t>(2 + r)].c_str());
        ASSERT_EQ(v.size(), 5u);
        EXPECT_EQ(v[0], r / 8);
        EXPECT_EQ(v[1], r % 8 + 2);
    }
    // Row 15 is class 15 / 8 = 1 at level 15 % 8 + 2 = 9, holding the helix counts 0, 2 and 1
    // checked above.
    EXPECT_EQ(lines[2 + 15], "1 9 0 2 1");
    size_t at = 26;
    for (int f = 0; f < 2; f++, at += 11) {
        EXPECT_EQ(lines[at][0], '#');
        for (int level = 0; level < 10; level++) {
            std::vector<long> v = parse_longs(lines[at + 1 + static_cast<size_t>(level)].c_str());
            ASSERT_EQ(v.size(), 19u);
            // The first number of an angle row is the total of its 18 bins.
            EXPECT_EQ(v[0], row_sum(v.data() + 1, 18));
        }
    }
    EXPECT_EQ(lines[26 + 10], "4 3 0 0 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0");  // phi, confidence 9
    for (int f = 0; f < 2; f++, at += 12) {
        EXPECT_EQ(lines[at][0], '#');
        for (int r = 0; r < 11; r++) {
            std::vector<double> v = parse_doubles(lines[at + 1 + static_cast<size_t>(r)].c_str());
            ASSERT_EQ(v.size(), 18u);
            for (double x : v) EXPECT_GE(x, 1.0);  // the pseudocount
        }
    }
    // After the two background blocks, at is 72: two headers, then accessibility rows from 74, so
    // at + 4 is type 2, D, with its count in bin 14.
    EXPECT_EQ(lines[at][0], '#');
    EXPECT_EQ(lines[at + 1][0], '#');
    EXPECT_EQ(lines[at + 2 + 2], "D 0 0 0 0 0 0 0 0 0 0 0 0 0 0 1 0 0 0 0 0");
    EXPECT_EQ(lines[at + 22][0], '#');
    for (int t = 0; t < 21; t++) {
        const std::string& l = lines[at + 23 + static_cast<size_t>(t)];
        EXPECT_EQ(l[0], t < 20 ? residue_alphabet[static_cast<size_t>(t)] : '*');
        std::vector<double> v = parse_doubles(l.c_str() + 1);
        ASSERT_EQ(v.size(), 20u);
        for (double x : v) EXPECT_GE(x, 1.0);
    }
    for (size_t i = 0; i < lines.size(); i++) EXPECT_LE(lines[i].size(), i < 2 ? 118u : 198u);
}

TEST(PredlibStats, CountsTooLargeForTheLoaderStop) {
    PredlibCounts c;
    for (int b = 0; b < 20; b++) c.asa[0][b] = 100000000;  // 20 numbers of 9 digits
    EXPECT_EXIT(format_predlib(c, "# x"), ::testing::ExitedWithCode(1), "library line 75 would be 201 characters long");
    PredlibCounts big;
    big.ss[0][0][0] = 3000000000L;
    EXPECT_EXIT(format_predlib(big, "# x"), ::testing::ExitedWithCode(1), "count 3000000000 too large");
    // "# " and 117 characters make 119, one over the limit of the first line.
    std::string long_comment = "# " + std::string(117, 'x');
    EXPECT_EXIT(format_predlib(PredlibCounts(), long_comment), ::testing::ExitedWithCode(1),
                "library line 1 would be 119 characters long");
}

TEST(PredlibTool, HandTemplatesEndToEnd) {
    ScratchDir dir;
    std::string mkpredlib = tool_bin("korvane_mkpredlib");
    // The list holds t2 and a blank line; t1 comes on the command line, which makes 2 templates.
    write_file(dir.file("list"), tpl("t2.inp") + "\n\n");
    RunResult r = run_program(mkpredlib, {"-o", dir.file("lib"), "-list", dir.file("list"), tpl("t1.inp")});
    EXPECT_EQ(r.status, 0) << r.err;
    // The skipped residue is reported on standard error without failing the run.
    EXPECT_EQ(r.err, "1 residues with secondary-structure confidence 8 or 9 left out (no energy slot)\n");
    // Only the list and the library remain, so no temporary file is left behind.
    EXPECT_EQ(read_dir(dir.path()).size(), 2u);  // the list and the library, no temporary
    std::vector<std::string> lines = split_lines(read_file(dir.file("lib")));
    ASSERT_EQ(lines.size(), 116u);
    EXPECT_EQ(lines[0], "# korvane_mkpredlib: 2 templates, 8 residues, seed 1, 10 draws");
    EXPECT_EQ(lines[17], "1 9 0 2 1");
    // Same inputs in the same order, same seed: the same file.
    RunResult again = run_program(mkpredlib, {"-list", dir.file("list"), tpl("t1.inp")});
    EXPECT_EQ(again.out, read_file(dir.file("lib")));
    RunResult seeded = run_program(mkpredlib, {"-seed", "7", "-draws", "3", tpl("t1.inp"), tpl("t2.inp")});
    EXPECT_EQ(seeded.status, 0);
    EXPECT_EQ(split_lines(seeded.out)[0], "# korvane_mkpredlib: 2 templates, 8 residues, seed 7, 3 draws");
}

TEST(PredlibTool, BadInputsStopWithoutWritingTheLibrary) {
    ScratchDir dir;
    std::string mkpredlib = tool_bin("korvane_mkpredlib");
    std::vector<std::string> t1 = split_lines(read_file(tpl("t1.inp")));
    std::string query;
    // The first 49 lines of t1 make a query with no observed structure lines.
    for (size_t i = 0; i < 49; i++) query += t1[i] + "\n";
    write_file(dir.file("q.inp"), query);
    // Dashes for all five residues and zero rows leave nothing with an observed structure.
    write_file(dir.file("dashes.inp"), query + "-----\n0 0 0 0 0\n0 0 0 0 0\n0 0 0 0 0\n");
    // with_line replaces the 1-based line n of t1 with text.
    auto with_line = [&](size_t n, const std::string& text) {
        std::string out;
        for (size_t i = 0; i < t1.size(); i++) out += (i + 1 == n ? text : t1[i]) + "\n";
        return out;
    };
    // Templates korvane's reader refuses, with its messages; the last line names the file.
    write_file(dir.file("intmin.inp"), with_line(3, "-2147483648 0 0 0 0"));
    write_file(dir.file("wide.inp"), with_line(53, "0 0 32768 0 0"));
    write_file(dir.file("long.inp"), with_line(2, "ACDEGA"));
    write_file(dir.file("class.inp"), with_line(43, "HXHEC"));
    write_file(dir.file("digit.inp"), with_line(47, "773a0"));
    write_file(dir.file("short.inp"), with_line(50, "HEH-"));
    write_file(dir.file("fasta.inp"), ">t1\nACDEG\n");
    // The reader's closing message names the file and ends with a blank line.
    auto refused = [&](const std::string& name) { return "Error input: " + dir.file(name) + "\n\n"; };
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"-o", dir.file("lib"), tpl("t1.inp"), dir.file("q.inp")},
         "no dssp in inp: q\n" + dir.file("q.inp") + " has no observed structure (not a template)\n"},
        {{"-o", dir.file("lib"), dir.file("dashes.inp")}, "the templates hold no residue with an observed structure\n"},
        {{"-o", dir.file("lib"), dir.file("intmin.inp")},
         "wrong number: 5 0\n-2147483648 0 0 0 0\n" + refused("intmin.inp")},
        {{"-o", dir.file("lib"), tpl("t1.inp"), dir.file("wide.inp")}, refused("wide.inp")},
        {{"-o", dir.file("lib"), dir.file("long.inp")}, "diff nres: 5 6\nACDEGA\n" + refused("long.inp")},
        {{"-o", dir.file("lib"), dir.file("class.inp")}, "unknown SS: X\n\n" + refused("class.inp")},
        {{"-o", dir.file("lib"), dir.file("digit.inp")},
         "bad confidence digit 'a' in " + dir.file("digit.inp") + " line 47\n\n" + refused("digit.inp")},
        {{"-o", dir.file("lib"), dir.file("short.inp")}, refused("short.inp")},
        {{"-o", dir.file("lib"), dir.file("fasta.inp")},
         "no residue count in " + dir.file("fasta.inp") + " line 1\n" + dir.file("fasta.inp") + " looks like a FASTA file; make a .inp with korvane_mkinp (see README, "
                                 "Preparing inputs)\n" + refused("fasta.inp")},
        {{"-o", dir.file("lib"), dir.path()},
         "Null file: " + base_name(dir.path()) + "\n" + dir.path() + " is a directory, not a .inp file\n" +
             "Error input: " + dir.path() + "\n\n"},
        {{"-o", dir.file("lib"), dir.file("none.inp")},
         "cannot read " + dir.file("none.inp") + ": No such file or directory\n" + refused("none.inp")},
    };
    for (const Case& c : cases) {
        RunResult r = run_program(mkpredlib, c.args);
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.err, c.err);
        // No failing run leaves a library behind, not even a partial one.
        EXPECT_FALSE(path_exists(dir.file("lib")));
    }
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {}, {"-o"}, {"-seed", "x", tpl("t1.inp")}, {"-draws", "0", tpl("t1.inp")}, {"-q", "1", tpl("t1.inp")}}) {
        RunResult r = run_program(mkpredlib, args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind("Usage: korvane_mkpredlib ", 0), 0u) << r.err;
    }
}

TEST(PredlibTool, KorvaneLoadsTheLibrary) {
    ScratchDir dir;
    make_install_dir(dir.path());
    std::string lib = dir.file("data/dphipsiss_pred");
    RunResult r = run_program(tool_bin("korvane_mkpredlib"), {"-o", lib, tpl("t1.inp"), tpl("t2.inp")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = split_lines(read_file(lib));
    const EnergyTables t = rdpredlib(dir.path() + "/data/").energies;
    // Helix predicted with confidence 7 (level 9): observed C 0, H 2, E 1; background
    // of the observed classes 3/11, 4/11, 4/11.
    EXPECT_EQ(t.ss[7][1][0], 2.0);
    EXPECT_NEAR(t.ss[7][1][1], -std::log((2.0 / 3) / (4.0 / 11)), 1e-12);
    EXPECT_NEAR(t.ss[7][1][2], -std::log((1.0 / 3) / (4.0 / 11)), 1e-12);
    // Phi at confidence 9: counts 3 and 1 in bins 0 and 3 against the level's background.
    std::vector<double> bg = parse_doubles(lines[49 + 9].c_str());
    double bg_sum = 0;
    for (double x : bg) bg_sum += x;
    // Three of the four counts gives 0.75, set against the bin's share of that background row.
    EXPECT_NEAR(t.phipsi[0][9][0], -std::log(0.75 / (bg[0] / bg_sum)), 1e-12);
    EXPECT_NEAR(t.phipsi[0][9][3], -std::log(0.25 / (bg[3] / bg_sum)), 1e-12);
    EXPECT_EQ(t.phipsi[0][9][1], 2.0);
    // Accessibility of D: its one count in bin 14, against the background of all types.
    std::vector<double> all = parse_doubles(lines[115].c_str() + 1);
    double all_sum = 0;
    for (double x : all) all_sum += x;
    EXPECT_NEAR(t.asa[2][14], std::min(2.0, -std::log(1.0 / (all[14] / all_sum))), 1e-12);
    EXPECT_EQ(t.asa[2][0], 2.0);
}
