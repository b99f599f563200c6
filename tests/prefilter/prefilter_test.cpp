// The prefilter's score against a plain diagonal-by-diagonal oracle, its settings and how
// many templates it keeps, and its choice of templates.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

#include "common/diagnostics.h"
#include "io/namelist.h"
#include "prefilter/prefilter.h"
#include "refdata/reference_data.h"
#include "test_support.h"

namespace {

// The best ungapped local segment, diagonal by diagonal, saturating as 16-bit sums do:
// each pair adds the query's PSSM value of the template residue and the secondary
// structure term (2 for the same class, -2 for another, 0 when either has none).
int oracle_score(const Proinp& q, const Proinp& t) {
    // best starts at 0 and only grows, so a pair with no positive segment anywhere scores 0, as
    // the flat -5 protein does against itself.
    int best = 0;
    const int m = q.nres, n = t.nres;
    // d is the offset i - j of a diagonal; with m = 3 and n = 2 it runs from -1 to 2, so every
    // pairing of a query and a template residue lies on exactly one diagonal.
    for (int d = -(n - 1); d < m; d++) {
        int run = 0;
        // Starting j at max(0, -d) keeps i = j + d from going negative; the walk stops at
        // whichever protein ends first.
        for (int j = std::max(0, -d); j < n && j + d < m; j++) {
            const int i = j + d;
            const int type = t.seq[static_cast<size_t>(j)];
            // A template residue type outside 0..19, such as the -1 that flat_protein puts at
            // position 3, adds nothing from the profile.
            int s = type >= 0 && type < 20 ? q.pssm[type][static_cast<size_t>(i)] : 0;
            // A secondary structure row shorter than the protein counts as no class for the
            // residues past its end, so proteins without predictions or observations get no
            // structure term.
            const int predicted = static_cast<size_t>(i) < q.ss_pred.size() ? q.ss_pred[static_cast<size_t>(i)] : -1;
            const int observed = static_cast<size_t>(j) < t.ss_obs.size() ? t.ss_obs[static_cast<size_t>(j)] : -1;
            if (predicted >= 0 && predicted < 3 && observed >= 0 && observed < 3) s += predicted == observed ? 2 : -2;
            // The run drops to 0 when it would turn negative and is clamped at SHRT_MAX: with 700
            // residues of 32000 the second pair would make 64000, so it stays at 32767 from then
            // on.
            run = std::min(std::max(run + s, 0), SHRT_MAX);
            best = std::max(best, run);
        }
    }
    return best;
}

Proinp read_inp(const std::string& path, bool as_template) {
    // The table is static, so it is read once for all calls and the pointer handed to reading
    // stays valid after the function returns.
    static const Blosum62 blosum = rdblosum62_qij(bundled("data/blosum62.qij"));
    ProinpReading reading;
    reading.blosum = &blosum;
    return load_proinp(path, as_template, reading);
}

// A protein of n residues whose PSSM is value everywhere (types cycle, one unknown).
Proinp flat_protein(int n, int16_t value) {
    Proinp p;
    p.nres = n;
    // Types cycle 0..19 except position 3, which is -1; proteins of 1 to 3 residues therefore have
    // no unknown residue.
    for (int i = 0; i < n; i++) p.seq.push_back(static_cast<int16_t>(i == 3 ? -1 : i % 20));
    // Every PSSM row gets n copies of value, so each template residue scores value at every query
    // position.
    for (auto& row : p.pssm) row.assign(static_cast<size_t>(n), value);
    return p;
}

}  // namespace

TEST(Prefilter, ScoreIsTheBestUngappedSegmentOfProfileAndStructure) {
    std::vector<Proinp> proteins;
    for (const char* name : {"1a0lA", "1a5iA", "1a63A", "1ao5A", "d1yeb"})
        proteins.push_back(read_inp(bundled("TPLlib/INPUT/all/") + name + ".inp", true));
    proteins.push_back(read_inp(bundled("examples/queries/d1cih.inp"), false));
    // Lengths around the vector width, an unknown residue, sums that saturate, none positive,
    // classes without a value.
    for (int n : {1, 7, 8, 9, 17}) proteins.push_back(flat_protein(n, 3));
    // 700 residues of 32000 overflow any 16-bit running sum and must saturate, not wrap.
    proteins.push_back(flat_protein(700, 32000));
    proteins.push_back(flat_protein(40, -5));
    Proinp classes = flat_protein(30, 1);
    // i % 5 - 1 cycles through -1, 0, 1, 2 and 3; -1 and 3 fall outside 0..2 and count as no
    // class, while the three real classes match themselves and add 2.
    for (int i = 0; i < 30; i++) classes.ss_pred.push_back(static_cast<int16_t>(i % 5 - 1));
    classes.ss_obs = classes.ss_pred;
    proteins.push_back(classes);
    // Every protein is tried against every other one and itself, both as query and as template.
    for (const Proinp& q : proteins) {
        // The query table is built once and reused for every template it is scored against.
        const PrefilterQuery table = prefilter_query(q);
        for (const Proinp& t : proteins) {
            const int expected = oracle_score(q, t);
            EXPECT_EQ(prefilter_score(table, TemplateLibrary::residues_of(t)), expected) << q.nres << " x " << t.nres;
            EXPECT_EQ(prefilter_score_scalar(table, TemplateLibrary::residues_of(t)), expected) << q.nres << " x " << t.nres;
        }
    }
    // prefilter_score also takes two proteins directly; these repeat the all-negative and
    // saturating extremes through that form.
    EXPECT_EQ(prefilter_score(flat_protein(40, -5), flat_protein(40, -5)), 0);
    EXPECT_EQ(prefilter_score(flat_protein(700, 32000), flat_protein(700, 32000)), SHRT_MAX);
}

TEST(Prefilter, SettingsOfTheEnvironmentValue) {
    struct Case {
        const char* value;
        bool on, automatic;
        long count;
        double percent;
    };
    // A count leaves percent at 0 and keeps no share, while a percentage leaves the default count
    // in place.
    const std::vector<Case> cases = {
        {"", false, false, prefilter_default_count, prefilter_default_percent},
        {"off", false, false, prefilter_default_count, prefilter_default_percent},
        {"on", true, false, prefilter_default_count, prefilter_default_percent},
        {"auto", false, true, prefilter_default_count, prefilter_default_percent},
        {"200", true, false, 200, 0},
        {"1", true, false, 1, 0},
        {"1000000000", true, false, 1000000000, 0},
        {"5%", true, false, prefilter_default_count, 5},
        {"0.5%", true, false, prefilter_default_count, 0.5},
        {".5%", true, false, prefilter_default_count, 0.5},
        {"05%", true, false, prefilter_default_count, 5},
        {"100%", true, false, prefilter_default_count, 100},
    };
    // One grammar: digits, a decimal point in shares only; no sign, exponent, hexadecimal,
    // leading zero of a count, blank or other spelling.
    const std::vector<std::string> malformed = {
        "0",    "-3",   "5.5",   "0%",    "101%",        "%",    "nan%",  "ON",   "5 %",   "12x",  "1e2",
        "+5",   "0x10", "010",   " 5",    "5 ",          "1.0",  "1e1%",  "+5%",  "5.%",   "0x1p2%", "inf",
        "Auto", "auto ", "1000000001", "99999999999", "100.0001%", "-0%", "5%%"};
    // Each rejected spelling leaves the settings neither on nor automatic, and the error quotes
    // the value exactly as given.
    for (const std::string& value : malformed) {
        PrefilterSettings s;
        std::string error;
        EXPECT_FALSE(parse_prefilter(value, s, error)) << value;
        EXPECT_FALSE(s.on || s.automatic) << value;
        EXPECT_EQ(error, "KORVANE_PREFILTER=" + value + ": expected auto, on, off, a count or a percentage such as 5%");
    }
    for (const Case& c : cases) {
        PrefilterSettings s;
        std::string error;
        EXPECT_TRUE(parse_prefilter(c.value, s, error)) << c.value;
        EXPECT_EQ(s.on, c.on) << c.value;
        EXPECT_EQ(s.automatic, c.automatic) << c.value;
        EXPECT_EQ(s.count, c.count) << c.value;
        EXPECT_EQ(s.percent, c.percent) << c.value;
    }
}

TEST(Prefilter, AutoIsOnAboveAThousandTemplates) {
    PrefilterSettings asked;
    std::string error;
    ASSERT_TRUE(parse_prefilter("auto", asked, error));
    // Up to and including 1000 templates, auto leaves the prefilter off.
    EXPECT_FALSE(prefilter_in_use(asked, 0).on);
    EXPECT_FALSE(prefilter_in_use(asked, 1000).on);
    const PrefilterSettings large = prefilter_in_use(asked, 1001);
    EXPECT_TRUE(large.on);
    EXPECT_FALSE(large.automatic);
    // Once resolved, auto keeps counts as on does; at 17300 templates the share, 519, is more than
    // the count kept at 1001.
    EXPECT_EQ(prefilter_kept(1001, large), 200u) << "as on";
    EXPECT_EQ(prefilter_kept(17300, large), 519u);
    // Every other setting whatever the size.
    for (const char* value : {"off", "on", "50", "5%"}) {
        PrefilterSettings s;
        ASSERT_TRUE(parse_prefilter(value, s, error));
        // Sizes on both sides of the auto threshold, so that only auto depends on the library
        // size.
        for (size_t size : {10u, 1001u}) {
            EXPECT_EQ(prefilter_in_use(s, size).on, s.on) << value;
            EXPECT_EQ(prefilter_in_use(s, size).count, s.count) << value;
        }
    }
}

TEST(Prefilter, KeepsTheLargerOfItsCountAndShareButNeverMoreThanTheLibrary) {
    struct Case {
        size_t library;
        long count;
        double percent;
        size_t kept;
    };
    // The share is a percent of the library: 3% of 17300 is 519 and beats 50, 3% of 1730 is 51.9
    // and gives 52, 3% of 1000 is 30 and loses to 50, and a library of 30 caps 50 at 30.
    const std::vector<Case> cases = {
        {17300, 50, 3, 519}, {1730, 50, 3, 52}, {1000, 50, 3, 50}, {173, 50, 3, 50},
        {30, 50, 3, 30},     {17300, 200, 0, 200}, {0, 50, 3, 0}, {10, 1, 100, 10},
    };
    for (const Case& c : cases) {
        PrefilterSettings s;
        s.on = true;
        s.count = c.count;
        s.percent = c.percent;
        EXPECT_EQ(prefilter_kept(c.library, s), c.kept) << c.library << " " << c.count << " " << c.percent;
    }
}

TEST(Prefilter, ChoosesTheBestScoresTiesInLibraryOrder) {
    const Proinp query = read_inp(bundled("examples/queries/d1cih.inp"), false);
    std::vector<Proinp> records;
    // d1yeb appears three times, so equal scores test the tie order.
    for (const char* name : {"1a0lA", "d1yeb", "1a5iA", "d1yeb", "1ao5A", "1a63A", "d1yeb"})
        records.push_back(read_inp(bundled("TPLlib/INPUT/all/") + name + ".inp", true));
    records.push_back(Proinp());  // a template without residues is never chosen
    const TemplateLibrary library(records);
    std::vector<int> scores;
    // The empty template gets -1, below any real score, which the oracle above never makes
    // negative.
    for (const Proinp& t : records) scores.push_back(t.nres > 0 ? prefilter_score(query, t) : -1);

    PrefilterSettings s;
    s.on = true;
    s.percent = 0;
    // Every kept number below the library size, so each call really has to leave something out.
    for (long kept = 1; kept < static_cast<long>(records.size()); kept++) {
        s.count = kept;
        // One flag per record, in library order, 1 where the template is kept.
        const std::vector<char> chosen = prefilter_choice(query, library, s);
        ASSERT_EQ(chosen.size(), records.size());
        EXPECT_EQ(std::count(chosen.begin(), chosen.end(), 1), kept);
        // Every chosen template scores at least as well as every other; an equal score
        // left out comes later in the library.
        for (size_t a = 0; a < records.size(); a++)
            for (size_t b = 0; b < records.size(); b++)
                if (chosen[a] && !chosen[b]) {
                    EXPECT_GE(scores[a], scores[b]) << kept;
                    if (scores[a] == scores[b]) {
                        EXPECT_LT(a, b) << kept;
                    }
                }
    }
    // At the library size nothing would be left out, and the choice comes back empty, as it does
    // with the prefilter off.
    s.count = static_cast<long>(records.size());
    EXPECT_TRUE(prefilter_choice(query, library, s).empty()) << "a library no larger than the kept number";
    s.on = false;
    s.count = 1;
    EXPECT_TRUE(prefilter_choice(query, library, s).empty()) << "the prefilter off";
}
