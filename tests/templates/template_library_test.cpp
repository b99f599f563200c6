// The templates of a run taken from a pack that is cut or rewritten in place while the run
// uses it: every template still comes out as its .inp file gives it, the change is said
// once, and nothing faults.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "common/diagnostics.h"
#include "refdata/reference_data.h"
#include "templates/load_templates.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// Five bundled templates; the library and pack below follow this order.
const char* const names[] = {"1a0lA", "1a5iA", "1a63A", "1a7gE", "1a8oA"};

// A few bundled templates copied into dir and packed there as korvane_mkpack packs them.
std::vector<std::string> packed_templates(const ScratchDir& dir, const ProinpReading& reading) {
    // The writer's key comes from reading, the same settings load_templates gets below, so the
    // pack matches them.
    TemplatePackWriter writer(reading_key(reading));
    std::vector<std::string> paths;
    for (const char* name : names) {
        const std::string path = dir.file(std::string(name) + ".inp");
        fs::copy_file(bundled("TPLlib/INPUT/all/") + name + ".inp", path);
        PackInput t;
        // The stamp and checksum are what the pack keeps to tell later whether each .inp file has
        // changed.
        EXPECT_TRUE(stamp_of(path, t.stamp));
        EXPECT_TRUE(file_checksum(path, t.input_checksum));
        CapturedReports quiet;
        EXPECT_GE(read_proinp(t.record, path, true, reading), 0);
        EXPECT_TRUE(writer.add(t));
        paths.push_back(path);
    }
    // Written under template_pack_name in the templates' directory, where load_templates finds it
    // without being told, as the ASSERT on library.pack() requires.
    FILE* out = fopen(dir.file(template_pack_name).c_str(), "wb");
    EXPECT_TRUE(out && writer.write(out));
    if (out) fclose(out);
    return paths;
}

// Every row of a record, in the order a pack keeps them.
std::vector<ResidueRow> rows_of(const Proinp& record) {
    std::vector<ResidueRow> rows;
    // Copies the rows so records read at different times can be compared by value.
    for_each_row(record, [&](const ResidueRow& row) { rows.push_back(row); });
    return rows;
}

}  // namespace

TEST(TemplateLibrary, APackCutOrRewrittenUnderTheRunGivesWayToTheInpFiles) {
    const Blosum62 blosum = rdblosum62_qij(bundled("data/blosum62.qij"));
    ProinpReading reading;
    reading.blosum = &blosum;
    struct Case {
        const char* what;
        std::function<void(const std::string& pack)> change;
        bool residues_first;  // the prefilter's look at the residues before the alignments
    };
    const std::vector<Case> cases = {
        {"cut to nothing", [](const std::string& p) { fs::resize_file(p, 0); }, false},
        {"cut inside the rows of the last template", [](const std::string& p) { fs::resize_file(p, fs::file_size(p) - 100); },
         false},
        {"cut inside the rows of the first template, residues looked at first",
         [](const std::string& p) { fs::resize_file(p, 4096); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        const std::vector<std::string> paths = packed_templates(dir, reading);
        int missing = 0;
        CapturedReports messages;
        // Loaded while the pack is whole, so the library opens and uses it; the change then
        // happens under a library already in use.
        const TemplateLibrary library = load_templates(paths, TemplatePackSetting(), reading, missing, true);
        ASSERT_TRUE(library.pack());
        c.change(dir.file(template_pack_name));
        // buffer and scratch are reused across every call, as a scan's are, so a fallback to the
        // .inp file must overwrite what a previous call left there.
        std::vector<int16_t> buffer;
        Proinp scratch;
        // Each template is asked for twice, once through residues() and once through get();
        // residues_first picks which comes first. With residues_first false, pass 0 uses get() and
        // pass 1 residues().
        for (int pass = 0; pass < 2; pass++)
            for (size_t k = 0; k < paths.size(); k++) {
                Proinp expected;
                {
                    CapturedReports quiet;
                    // The reference record comes from the .inp file itself, with its reading
                    // messages kept out of the captured text.
                    ASSERT_GE(read_proinp(expected, paths[k], true, reading), 0);
                }
                if ((pass == 0) == c.residues_first) {
                    const TemplateLibrary::Residues r = library.residues(k, buffer);
                    ASSERT_EQ(r.nres, expected.nres);
                    EXPECT_EQ(std::vector<int16_t>(r.seq, r.seq + r.nres), expected.seq);
                    ASSERT_TRUE(r.ss_obs);
                    EXPECT_EQ(std::vector<int16_t>(r.ss_obs, r.ss_obs + r.nres), expected.ss_obs);
                } else {
                    const Proinp& got = library.get(k, scratch);
                    EXPECT_EQ(got.name, expected.name);
                    EXPECT_EQ(got.nres, expected.nres);
                    EXPECT_EQ(got.has_structure, expected.has_structure);
                    EXPECT_EQ(rows_of(got), rows_of(expected));
                }
            }
        // One line for the whole loop over both passes and all five templates: the change is said
        // the first time it is met and the .inp files serve every later call.
        EXPECT_EQ(messages.text(), "template pack " + dir.file(template_pack_name) +
                                       " not used from here on (truncated or damaged while in use); reading the .inp "
                                       "files\n");
    }
}
