// Template packs: the records a pack gives back are the .inp reader's, field by field, for
// the whole bundled library and for the odd templates; a damaged or foreign file is
// refused with its reason; damaged rows are found when they are copied out.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "common/diagnostics.h"
#include "io/namelist.h"
#include "refdata/reference_data.h"
#include "templates/template_pack.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// Built once and kept for the whole process, so the pointers that template_reading stores stay
// valid.
const Blosum62& bundled_blosum() {
    static const Blosum62 blosum = rdblosum62_qij(bundled("data/blosum62.qij"));
    return blosum;
}

ProinpReading template_reading(bool seqonly = false) {
    ProinpReading reading;
    reading.blosum = &bundled_blosum();
    reading.seqonly = seqonly;
    return reading;
}

// A template as a scan reads it, with what its reading reported.
PackInput read_template(const std::string& path, const ProinpReading& reading) {
    PackInput t;
    EXPECT_TRUE(stamp_of(path, t.stamp)) << path;
    // The stored checksum here is of the path's characters; these tests store it and never compare
    // it with the file.
    t.input_checksum = pack_checksum(path.data(), path.size());
    // Captures what the reader reports, which the pack must give back unchanged through
    // messages().
    CapturedReports messages;
    EXPECT_GE(read_proinp(t.record, path, true, reading), 0) << path;
    t.messages = messages.text();
    return t;
}

// Returns path so a caller can pass the written file straight to TemplatePack::open.
std::string write_pack(const std::string& path, const std::vector<PackInput>& templates, uint64_t key) {
    TemplatePackWriter writer(key);
    for (const PackInput& t : templates) EXPECT_TRUE(writer.add(t)) << t.record.name;
    FILE* out = fopen(path.c_str(), "wb");
    EXPECT_TRUE(out && writer.write(out));
    fclose(out);
    return path;
}

// Rows are compared pairwise in visiting order; for_each_row visits packed_rows rows of either
// record, which the final count checks.
void expect_same_record(const Proinp& packed, const Proinp& read) {
    EXPECT_EQ(packed.name, read.name);
    EXPECT_EQ(packed.nres, read.nres) << read.name;
    EXPECT_EQ(packed.has_structure, read.has_structure) << read.name;
    std::vector<const ResidueRow*> rows_read;
    // Pointers into read stay valid, since read is not changed while the packed record is walked.
    for_each_row(read, [&](const ResidueRow& row) { rows_read.push_back(&row); });
    size_t r = 0;
    for_each_row(packed, [&](const ResidueRow& row) {
        EXPECT_EQ(row, *rows_read[r]) << read.name << " row " << r;
        r++;
    });
    EXPECT_EQ(r, static_cast<size_t>(packed_rows));
}

std::vector<std::string> bundled_template_paths() {
    std::vector<std::string> names;
    read_name_list(bundled("TPLlib/INPUT/all/"), bundled("TPLlib/INPUT/list"), names);
    // List entries are names; resolve_input_name turns each into the path of its .inp file.
    for (std::string& name : names) name = resolve_input_name(name);
    return names;
}

}  // namespace

// Packs the whole bundled library under both reading settings and checks every record and every
// per-template field against the reader's.
TEST(TemplatePack, EveryBundledTemplateComesBackAsTheReaderMakesIt) {
    ScratchDir dir;
    for (const bool seqonly : {false, true}) {
        const ProinpReading reading = template_reading(seqonly);
        std::vector<PackInput> templates;
        for (const std::string& path : bundled_template_paths()) templates.push_back(read_template(path, reading));
        ASSERT_EQ(templates.size(), 173u);
        std::string why_not;
        const auto pack = TemplatePack::open(write_pack(dir.file("bundled.kpack"), templates, reading_key(reading)), why_not);
        ASSERT_TRUE(pack) << why_not;
        // The key the pack was written with is the one it reports, so a scan can compare it with
        // its own settings.
        EXPECT_EQ(pack->key(), reading_key(reading));
        ASSERT_EQ(pack->size(), templates.size());
        Proinp record;  // reused, as a scan's scratch is
        for (size_t i = 0; i < templates.size(); i++) {
            const Proinp& read = templates[i].record;
            // find gives the index in the order the templates were added, and -1 for an unknown
            // name.
            EXPECT_EQ(pack->find(read.name), static_cast<long>(i));
            EXPECT_EQ(pack->nres(i), read.nres);
            EXPECT_EQ(pack->stamp(i), templates[i].stamp);
            EXPECT_EQ(pack->messages(i), templates[i].messages);
            ASSERT_TRUE(pack->fill(i, record));
            expect_same_record(record, read);
        }
        EXPECT_EQ(pack->find("no-such-template"), -1);
    }
}

TEST(TemplatePack, OddTemplatesComeBackAsTheReaderMakesThem) {
    // The fixtures of the reader (the legacy layout; a query, read as a template without its
    // observed part: no residues, with a message) and a long template under a long name.
    ScratchDir dir;
    // A copy of a known template under a long name, to test names of many letters.
    fs::copy_file(bundled("TPLlib/INPUT/all/1a0lA.inp"), dir.file("a_rather_long_template_name_of_many_letters.inp"));
    std::vector<std::string> paths = {test_data("inp/query8.inp"), dir.file("a_rather_long_template_name_of_many_letters.inp")};
    // Every other fixture the reader accepts as a template is packed as well; ones it refuses or
    // ends on with a fatal error are skipped.
    for (const auto& entry : fs::directory_iterator(test_data("inp")))
        if (entry.path().extension() == ".inp" && entry.path().filename() != "query8.inp") {
            CapturedReports quiet;
            CatchFatalErrors refused;
            Proinp probe;
            try {
                if (read_proinp(probe, entry.path().string(), true, template_reading()) >= 0)
                    paths.push_back(entry.path().string());
            } catch (const FatalError&) {
            }
        }
    const ProinpReading reading = template_reading();
    std::vector<PackInput> templates;
    for (const std::string& path : paths) templates.push_back(read_template(path, reading));
    // query8, read as a template, has no observed part: no residues and one message.
    EXPECT_EQ(templates[0].record.nres, 0);
    EXPECT_EQ(templates[0].messages, "no dssp in inp: query8\n");
    // query8, the long name and at least two accepted fixtures.
    EXPECT_GE(templates.size(), 4u);
    std::string why_not;
    const auto pack = TemplatePack::open(write_pack(dir.file("odd.kpack"), templates, reading_key(reading)), why_not);
    ASSERT_TRUE(pack) << why_not;
    Proinp record;
    for (size_t i = templates.size(); i-- > 0;) {  // backwards: rows shrink and grow in place
        ASSERT_TRUE(pack->fill(i, record));
        expect_same_record(record, templates[i].record);
        EXPECT_EQ(pack->messages(i), templates[i].messages);
    }
}

// One row of the observed features is made one entry short, so the rows no longer share a length.
TEST(TemplatePack, RowsOfAnotherLengthAreNotPacked) {
    PackInput t = read_template(bundled("TPLlib/INPUT/all/1a0lA.inp"), template_reading());
    t.record.feat_obs[1].pop_back();
    TemplatePackWriter writer(reading_key(template_reading()));
    EXPECT_FALSE(writer.add(t));
    // A refused record is not stored at all.
    EXPECT_EQ(writer.size(), 0u);
}

// A one-unit change in a single table cell, -seqonly and as_written each give a new key, while the
// same settings give the same key each time.
TEST(TemplatePack, ReadingSettingsHaveKeysOfTheirOwn) {
    Blosum62 other = bundled_blosum();
    other.pct[3][4] += 1;
    ProinpReading changed = template_reading();
    changed.blosum = &other;
    ProinpReading raw = template_reading();
    raw.as_written = true;
    const uint64_t key = reading_key(template_reading());
    EXPECT_EQ(key, reading_key(template_reading()));
    EXPECT_NE(key, reading_key(template_reading(true)));
    EXPECT_NE(key, reading_key(changed));
    EXPECT_NE(key, reading_key(raw));
}

TEST(TemplatePack, DamagedOrForeignFilesAreRefusedWithTheirReason) {
    ScratchDir dir;
    const ProinpReading reading = template_reading();
    std::vector<PackInput> templates;
    for (const char* name : {"1a0lA", "1a5iA", "1a63A"})
        templates.push_back(read_template(bundled("TPLlib/INPUT/all/") + name + ".inp", reading));
    const std::string good = read_file(write_pack(dir.file("good.kpack"), templates, reading_key(reading)));
    // The offset the "a name changed" case flips: past 80 bytes (where "header only" cuts) and 72
    // per template; with three templates, 80 + 216 = 296.
    const size_t texts_at = 80 + 72 * templates.size();
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
        const char* reason;
    };
    // Each case changes one thing and expects the reason open gives; the byte offsets are those of
    // the fields each case names.
    const std::vector<Case> cases = {
        {"not a pack", [](std::string& b) { b = "244 v2.0\nIVGG\n"; }, "not a korvane template pack"},
        {"empty", [](std::string& b) { b.clear(); }, "not a korvane template pack"},
        {"another version", [](std::string& b) { b[8] = 2; }, "format version 2, this program reads version 1"},
        {"another byte order", [](std::string& b) { std::swap(b[12], b[15]); }, "made on a machine of another byte order"},
        {"truncated", [](std::string& b) { b.resize(b.size() - 1); }, "truncated or damaged: "},
        {"grown", [](std::string& b) { b += '\0'; }, "truncated or damaged: "},
        {"header only", [](std::string& b) { b.resize(80); }, "truncated or damaged: "},
        {"a name changed", [&](std::string& b) { b[texts_at] ^= 1; }, "damaged: the checksum of its index differs"},
        {"an entry changed", [](std::string& b) { b[80 + 72 + 40] ^= 1; }, "damaged: the checksum of its index differs"},
        {"counts too large", [](std::string& b) { b[16] = 100; }, "damaged: its counts do not fit its size"},
    };
    for (const Case& c : cases) {
        // Every case starts from an undamaged copy, so the damages never add up.
        std::string bytes = good;
        c.damage(bytes);
        write_file(dir.file("bad.kpack"), bytes);
        std::string why_not;
        EXPECT_FALSE(TemplatePack::open(dir.file("bad.kpack"), why_not)) << c.what;
        // A prefix check, since the size reasons go on with the sizes found.
        EXPECT_EQ(why_not.rfind(c.reason, 0), 0u) << c.what << ": " << why_not;
    }
    std::string why_not;
    EXPECT_FALSE(TemplatePack::open(dir.file("missing.kpack"), why_not));
    // A missing file yields no reason at all, so callers can tell a pack that is absent from one
    // that is damaged.
    EXPECT_EQ(why_not, "") << "a missing pack is no error";
    // A directory is refused with its own reason.
    EXPECT_FALSE(TemplatePack::open(dir.path(), why_not));
    EXPECT_EQ(why_not, "not a regular file");
}

TEST(TemplatePack, DamagedRowsAreFoundWhenCopiedOut) {
    ScratchDir dir;
    const ProinpReading reading = template_reading();
    std::vector<PackInput> templates;
    for (const char* name : {"1a0lA", "1a5iA"})
        templates.push_back(read_template(bundled("TPLlib/INPUT/all/") + name + ".inp", reading));
    std::string bytes = read_file(write_pack(dir.file("p.kpack"), templates, reading_key(reading)));
    bytes[bytes.size() - 7] ^= 0x10;  // in the last template's rows
    write_file(dir.file("p.kpack"), bytes);
    std::string why_not;
    const auto pack = TemplatePack::open(dir.file("p.kpack"), why_not);
    ASSERT_TRUE(pack) << "rows are checked when used, not when opened: " << why_not;
    Proinp record;
    // The first template's rows are untouched, so it still fills and matches the reader's record.
    EXPECT_TRUE(pack->fill(0, record));
    expect_same_record(record, templates[0].record);
    EXPECT_FALSE(pack->fill(1, record));
    EXPECT_EQ(record.name, templates[0].record.name) << "a refused copy leaves the record as it was";
}
