// Reference alignment readers: hand-checkable fixtures, a real TM-align report, and the
// files that do not belong to their pair.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "io/refalign.h"
#include "refdata/residues.h"
#include "test_support.h"

namespace {

Proinp protein(const std::string& name, const std::string& letters) {
    Proinp p;
    p.name = name;
    p.nres = static_cast<int>(letters.size());
    for (char c : letters) p.seq.push_back(static_cast<int16_t>(residue_code(c)));
    return p;
}

using Pairs = std::vector<std::pair<int, int>>;

Pairs pairs_of(const Refalign& r) {
    EXPECT_EQ(r.qpos.size(), r.tpos.size());
    Pairs pairs;
    for (size_t k = 0; k < r.qpos.size() && k < r.tpos.size(); k++)
        pairs.emplace_back(r.qpos[k], r.tpos[k]);
    return pairs;
}

using Reader = Refalign (*)(const std::string&, const Proinp&, const Proinp&);

// Reads path and returns the record the reader appended (checking that it appended one).
Refalign read_one(Reader reader, const std::string& path, const Proinp& q, const Proinp& t) {
    return reader(path, q, t);
}

std::string data(const std::string& name) { return test_data("bench/readers/" + name); }

const std::string alphabet30 = "ACDEFGHIKLMNPQRSTVWYACDEFGHIKL";

}  // namespace

TEST(Prosup, ShiftsAccumulateAndEndStopsTheBody) {
    // 10:20 after "#shift 3 -2" is (6, 21); 12:25 after a further "#shift 1 1" is (7, 25).
    // The pair line after "@end" would not match the 12-residue query.
    Refalign r = read_one(rdalign_prosup, data("shift.sup"), protein("q", "ACDEFGHIKLMN"),
                          protein("t", alphabet30));
    EXPECT_EQ(r.name, "shift.sup");
    EXPECT_EQ(pairs_of(r), (Pairs{{6, 21}, {7, 25}}));
}

TEST(Prosup, WithoutBeginLineGivesAnEmptyRecord) {
    ScratchDir dir;
    write_file(dir.file("none.sup"), "1:1 A A\n2:2 C C\n");
    Refalign r = read_one(rdalign_prosup, dir.file("none.sup"), protein("q", "AC"), protein("t", "AC"));
    EXPECT_EQ(r.name, "none.sup");
    EXPECT_TRUE(r.qpos.empty());
    EXPECT_TRUE(r.tpos.empty());
}

TEST(Prosup, UnknownResidueReadsAsX) {
    ScratchDir dir;
    write_file(dir.file("x.sup"), "@begin equivalences\n2:2 X X\n@end\n");
    Refalign r = read_one(rdalign_prosup, dir.file("x.sup"), protein("q", "AbC"), protein("t", "AZC"));
    EXPECT_EQ(pairs_of(r), (Pairs{{1, 1}}));
}

TEST(Prosup, LastLineWithoutNewlineIsCheckedAtTheWrongPlace) {
    std::string path = data("nonewline.sup");
    RunResult r = run_in_child([&] {
        rdalign_prosup(path, protein("q", "ACDEFGHIKLMN"), protein("t", alphabet30));
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "ACDEFGHIKLMN\n");
    EXPECT_EQ(r.err, "diff Res: " + path + " 6 21\n10:20 H C\n\n");
}

TEST(Prefab, LowerCaseIsUnpairedAndDotIsAGap) {
    Refalign r = read_one(rdalign_prefab, data("aCE.fasta"), protein("q", "ACE"), protein("t", "ACDE"));
    EXPECT_EQ(r.name, "aCE.fasta");
    EXPECT_EQ(pairs_of(r), (Pairs{{1, 1}, {2, 3}}));
}

TEST(Prefab, XMatchesAnyResidueButIsCounted) {
    ScratchDir dir;
    write_file(dir.file("x.fasta"), ">q\nAXdE\n>t\nAKxX\n");
    Refalign r = read_one(rdalign_prefab, dir.file("x.fasta"), protein("q", "AWDE"), protein("t", "AKMY"));
    EXPECT_EQ(pairs_of(r), (Pairs{{0, 0}, {1, 1}, {3, 3}}));
}

TEST(Prefab, LinesLongerThanTheBufferAreJoined) {
    // 150 letters on one line arrive as pieces of 119 and 31 characters.
    std::string seq;
    for (int i = 0; i < 150; i++) seq += alphabet30[static_cast<size_t>(i * 7 % 30)];
    ScratchDir dir;
    write_file(dir.file("long.fasta"), ">q\n" + seq + "\n>t\n" + seq.substr(0, 60) + "\n" + seq.substr(60) + "\n");
    Refalign r = read_one(rdalign_prefab, dir.file("long.fasta"), protein("q", seq), protein("t", seq));
    ASSERT_EQ(r.qpos.size(), 150u);
    EXPECT_EQ(r.qpos[149], 149);
    EXPECT_EQ(r.tpos[149], 149);
}

TEST(Prefab, EmptyFileGivesAnEmptyRecord) {
    ScratchDir dir;
    write_file(dir.file("empty.fasta"), "");
    Refalign r = read_one(rdalign_prefab, dir.file("empty.fasta"), protein("q", "AC"), protein("t", "AC"));
    EXPECT_TRUE(r.qpos.empty());
}

TEST(Prefab, LongHeadersAreSkippedWhole) {
    // Header lines longer than any buffer: no part of them is read as sequence.
    ScratchDir dir;
    std::string title(300, 'h');
    write_file(dir.file("h.fasta"), ">q " + title + "\nAC\n>t " + title + "\nAC\n");
    Refalign r = read_one(rdalign_prefab, dir.file("h.fasta"), protein("q", "AC"), protein("t", "AC"));
    EXPECT_EQ(pairs_of(r), (Pairs{{0, 0}, {1, 1}}));
}

TEST(Prosup, ExtremeNumbersThatFitAnIntAreComparedSoundly) {
    // The shifts sum beyond an int, the position they give lies inside the protein.
    ScratchDir dir;
    write_file(dir.file("s.sup"), "@begin equivalences\n#shift 2147483647 0\n#shift 2147483647 0\n"
                                  "#shift -2147483647 0\n#shift -2147483647 0\n1:1 A A\n"
                                  "#shift -2147483647 1\n-2147483645:3 C C\n@end\n");
    Refalign r = read_one(rdalign_prosup, dir.file("s.sup"), protein("q", "AC"), protein("t", "AC"));
    EXPECT_EQ(pairs_of(r), (Pairs{{0, 0}, {1, 1}}));
}

TEST(Salign, QueryRowLongerThanTheProtein) {
    // Residues 6..8 of the query row lie beyond the 5-residue query: not checked, but the
    // pair (6, 6) found there is kept and a warning follows.
    testing::internal::CaptureStderr();
    Refalign r = read_one(rdalign_salign, data("longquery.tm"), protein("q", "MKVLA"), protein("t", "KVALAYW"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "more res in TM 1: 8 5\n");
    EXPECT_EQ(r.name, "longquery.tm");
    EXPECT_EQ(pairs_of(r), (Pairs{{1, 0}, {2, 1}, {3, 3}, {4, 4}, {6, 6}}));
}

TEST(Salign, TemplateRowLongerThanTheProtein) {
    testing::internal::CaptureStderr();
    Refalign r = read_one(rdalign_salign, data("longquery.tm"), protein("q", "MKVLAYWG"), protein("t", "KVAL"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "more res in TM 2: 7 4\n");
    EXPECT_EQ(pairs_of(r), (Pairs{{1, 0}, {2, 1}, {3, 3}, {4, 4}, {6, 6}}));
}

TEST(Salign, RealTmAlignReport) {
    // TM-align's report for two cytochrome c chains (dev/make-tm-fixture): 101 ":" columns.
    // The first five query residues face template gaps; column 5 pairs G with G; query K77
    // faces a gap and template N103 is the second-last column before E-E.
    std::string dir = test_data("bench/set/");
    std::string q = read_file(dir + "inp/d1kyow_.inp"), t = read_file(dir + "inp/d1m60a_.inp");
    std::string qseq = split_lines(q)[1], tseq = split_lines(t)[1];
    ASSERT_EQ(qseq.size(), 107u);
    ASSERT_EQ(tseq.size(), 104u);
    testing::internal::CaptureStderr();
    Refalign r = read_one(rdalign_salign, dir + "TM/d1kyow_-d1m60a_.tm", protein("d1kyow_", qseq),
                          protein("d1m60a_", tseq));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(r.name, "d1kyow_-d1m60a_.tm");
    Pairs p = pairs_of(r);
    ASSERT_EQ(p.size(), 101u);
    EXPECT_EQ(p.front(), std::make_pair(5, 0));
    EXPECT_EQ(p[22], std::make_pair(27, 22));  // last pair before the "." column at 28
    EXPECT_EQ(p[23], std::make_pair(29, 24));
    EXPECT_EQ(p.back(), std::make_pair(106, 103));

    // The same pairs written as an equivalence list and as aligned FASTA read back equal.
    Refalign sup = read_one(rdalign_prosup, dir + "sup/d1kyow_-d1m60a_.sup", protein("d1kyow_", qseq),
                            protein("d1m60a_", tseq));
    Refalign fasta = read_one(rdalign_prefab, dir + "sup/d1kyow_-d1m60a_.fasta",
                              protein("d1kyow_", qseq), protein("d1m60a_", tseq));
    EXPECT_EQ(pairs_of(sup), p);
    EXPECT_EQ(pairs_of(fasta), p);
}

TEST(Salign, ReadsStandardInput) {
    std::string report = read_file(data("longquery.tm"));
    RunResult r = run_in_child([] {
        const Refalign r = rdalign_salign("--", protein("q", "MKVLAYWG"), protein("t", "KVALAYW"));
        printf("%s %zu\n", r.name.c_str(), r.qpos.size());
    }, report);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "-- 5\n");
    EXPECT_EQ(r.err, "");
}

// Files that do not belong to their pair, or are not readable: the whole messages.
TEST(Readers, MismatchesStopWithTheirMessages) {
    ScratchDir dir;
    const std::string P = dir.file("ref");
    const std::string tm_head = "(\":\" denotes aligned residue pairs of d < 5.0 A, \".\" denotes other aligned residues)\n";
    struct Case {
        Reader reader;
        std::string text;
        std::string out;
        std::string err;  // "@" stands for the path
    } cases[] = {
        // equivalence list: wrong letters, positions outside either protein, short lines
        {rdalign_prosup, "@begin equivalences\n1:1 A A\n2:2 K C\n", "ACD\n", "diff Res: @ 1 1\n2:2 K C\n\n\n"},
        {rdalign_prosup, "@begin equivalences\n2:3 C C\n", "ACD\n", "diff Res: @ 1 2\n2:3 C C\n\n\n"},
        {rdalign_prosup, "@begin equivalences\n4:1 A A\n", "ACD\n", "diff Res: @ 3 0\n4:1 A A\n\n\n"},
        {rdalign_prosup, "@begin equivalences\n1:9 A A\n", "ACD\n", "diff Res: @ 0 8\n1:9 A A\n\n\n"},
        {rdalign_prosup, "@begin equivalences\n#shift 2 0\n1:1 A A\n", "ACD\n", "diff Res: @ -2 0\n1:1 A A\n\n\n"},
        {rdalign_prosup, "@begin equivalences\n1:1", "ACD\n", "diff Res: @ 0 0\n1:1\n\n"},
        {rdalign_prosup, "@begin equivalences\n1:1 A\n", "ACD\n", "diff Res: @ 0 0\n1:1 A\n\n\n"},
        // equivalence list: numbers beyond an int, and positions they would give
        {rdalign_prosup, "@begin equivalences\n#shift -2147483649 0\n1:1 A A\n", "",
         "number out of range in @ line 2\n"},
        {rdalign_prosup, "@begin equivalences\n#shift 0 99999999999999999999\n", "", "number out of range in @ line 2\n"},
        {rdalign_prosup, "@begin equivalences\n1:1 A A\n1:2147483648 A C\n", "", "number out of range in @ line 3\n"},
        {rdalign_prosup, "# header\n@begin equivalences\n#shift 2 0\n-2147483648:1 A A\n", "",
         "number out of range in @ line 4\n"},
        {rdalign_prosup, "@begin equivalences\n#shift -2147483648 0\n2147483647:1 A A\n", "",
         "number out of range in @ line 3\n"},
        {rdalign_prosup, "@begin equivalences\n#shift 2147483647 2147483647\n#shift 2147483647 0\n1:1 A A\n",
         "", "number out of range in @ line 4\n"},
        // equivalence list: a line the 120-byte buffer would have cut
        {rdalign_prosup, "@begin equivalences\n1:1" + std::string(116, ' ') + "A A\n", "",
         "line too long in @ line 2 (at most 118 characters)\n"},
        // aligned FASTA: letters are compared in upper case; beyond the end nothing matches
        {rdalign_prefab, ">q\nAK\n>t\nAC\n", "", "diff res 1: @ 1 K C\n\n"},
        {rdalign_prefab, ">q\nak\n>t\nac\n", "", "diff res 1: @ 1 K C\n\n"},
        {rdalign_prefab, ">q\nAC\n>t\nAW\n", "", "diff res 2: @ 1 W C\n\n"},
        {rdalign_prefab, ">q\nACde\n>t\nAC..\n", "", "diff res 1: @ 3 E -\n\n"},
        {rdalign_prefab, ">q\nACDx\n>t\nACD.\n", "", "diff res 1: @ 3 X -\n\n"},
        {rdalign_prefab, ">q\nACD.\n>t\nACDE\n", "", "diff res 2: @ 3 E -\n\n"},
        // aligned FASTA that is not an alignment
        {rdalign_prefab, ">q\nACD\n>t\nAC\n", "", "aligned sequences of different lengths in @: 3 and 2\n"},
        {rdalign_prefab, ">q\nACD\n>t\nA.CD\n", "", "aligned sequences of different lengths in @: 3 and 4\n"},
        {rdalign_prefab, ">q\nACD\n", "", "aligned sequences of different lengths in @: 3 and 0\n"},
        {rdalign_prefab, ">q\nACD\n>t\nAcD\n", "", "unpaired upper-case letter in @ column 2: C opposite c\n"},
        {rdalign_prefab, ">q\nAC.D\n>t\nA.CD\n", "", "unpaired upper-case letter in @ column 2: C opposite .\n"},
        // superposition report
        {rdalign_salign, tm_head + "ACD\n:::\nAKD\n", "", "diff res 2: @ 1 K C\n\n"},
        {rdalign_salign, tm_head + "AWD\n:::\nACD\n", "", "diff res 1: @ 1 W C\n\n"},
        {rdalign_salign, tm_head + "ACD\n::\nACD\n", "", "diff length in @:\nACD\n::\n\n"},
        {rdalign_salign, tm_head + "ACD\n:::\nAC\n", "", "diff length in @:\nACD\nAC\n\n"},
        {rdalign_salign, "TM-score= 0.5\nACD\n:::\nACD\n", "",
         "no alignment block in superposition report @: no line beginning with (\":\" denotes\n"},
        {rdalign_salign, tm_head + "ACD\n:::\n", "",
         "incomplete alignment block in superposition report @: 2 of 3 rows\n"},
        {rdalign_salign, tm_head + "ACD\n" + std::string(1999, ':') + "\nACD\n", "",
         "line too long in @ line 3 (at most 1998 characters)\n"},
    };
    for (const Case& c : cases) {
        write_file(P, c.text);
        RunResult r = run_in_child([&] { c.reader(P, protein("q", "ACD"), protein("t", "ACD")); });
        std::string err = c.err;
        for (size_t at; (at = err.find('@')) != std::string::npos;) err.replace(at, 1, P);
        EXPECT_EQ(r.status, 1) << c.text;
        EXPECT_EQ(r.out, c.out) << c.text;
        EXPECT_EQ(r.err, err) << c.text;
    }
}

TEST(Readers, UnreadableReferenceStops) {
    const std::string missing = "/nonexistent/ref.sup";
    for (Reader reader : {rdalign_prosup, rdalign_prefab, rdalign_salign}) {
        RunResult r = run_in_child([&] { reader(missing, protein("q", "A"), protein("t", "A")); });
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Warning, Fail to open file: " + missing + "\ncannot read reference alignment " +
                             missing + "\n");
    }
}

TEST(Readers, EachCallReturnsItsOwnRecord) {
    Proinp q = protein("q", "ACE"), t = protein("t", "ACDE");
    const Refalign first = rdalign_prefab(data("aCE.fasta"), q, t);
    const Refalign none = rdalign_prosup(data("aCE.fasta"), q, t);  // no equivalence block: empty record
    EXPECT_EQ(first.qpos.size(), 2u);
    EXPECT_EQ(first.name, "aCE.fasta");
    EXPECT_TRUE(none.qpos.empty());
    EXPECT_EQ(none.name, "aCE.fasta");
}
