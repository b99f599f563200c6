// Inputs that once made a reader misbehave (found by the fuzzing harnesses in fuzz/, kept
// in tests/data/fuzz/<reader>/): each must now be read to its end or refused with a
// message naming the file. The sanitizer builds check that no undefined behaviour is left
// on the way.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <vector>

#include "common/diagnostics.h"
#include "io/namelist.h"
#include "io/proinp.h"
#include "io/refalign.h"
#include "prep/predlib_stats.h"
#include "prep/prep_inputs.h"
#include "refdata/reference_data.h"
#include "refdata/residues.h"
#include "templates/template_pack.h"
#include "test_support.h"

namespace {

using Reader = std::function<void(const std::string& path)>;

// A protein with nothing but its residues: all the reference readers look at.
Proinp protein(const std::string& letters) {
    Proinp p;
    p.nres = static_cast<int>(letters.size());
    for (char c : letters) p.seq.push_back(static_cast<int16_t>(residue_code(c)));
    return p;
}

// The reference readers read each fixture against the tiny benchmark pair.
void read_reference(Refalign (*reader)(const std::string&, const Proinp&, const Proinp&),
                    const std::string& path) {
    reader(path, protein("MKTAYIAKQR"), protein("MKVLAYW"));
}

// korvane's reading of a protein file: as query or as template, with or without -seqonly.
Reader protein_reader(bool has_structure, bool seqonly) {
    return [=](const std::string& path) {
        static const Blosum62 blosum = rdblosum62_qij(bundled("data/blosum62.qij"));
        load_proinp(path, has_structure, ProinpReading{&blosum, seqonly});
    };
}

// Fixture directory name (the fuzzing harness's name) -> the readings it feeds, each tried
// on its own.
const std::map<std::string, std::vector<Reader>>& readers() {
    static const std::map<std::string, std::vector<Reader>> table = {
        {"dssp", {[](const std::string& path) { read_dssp(path, '\0'); }}},
        {"reprof", {[](const std::string& path) { read_reprof(path); }}},
        {"pssm", {[](const std::string& path) { read_pssm(path); }}},
        {"fasta", {[](const std::string& path) { read_fasta(path); }}},
        {"proinp",
         {protein_reader(false, false), protein_reader(true, false), protein_reader(true, true),
          [](const std::string& path) { read_template_residues(path); }}},  // korvane_mkpredlib
        {"prosup", {[](const std::string& path) { read_reference(rdalign_prosup, path); }}},
        {"prefab", {[](const std::string& path) { read_reference(rdalign_prefab, path); }}},
        {"salign", {[](const std::string& path) { read_reference(rdalign_salign, path); }}},
        {"namelist",
         {[](const std::string& path) {
             std::vector<std::string> names;
             read_name_list("dir/", path, names);
         }}},
        // A scan's look at a pack: opened (or refused with its reason), every template's
        // rows read, each into a record of its own.
        {"pack",
         {[](const std::string& path) {
             std::string why_not;
             const auto pack = TemplatePack::open(path, why_not);
             for (size_t i = 0; pack && i < pack->size(); i++) {
                 Proinp record;
                 pack->fill(i, record);
                 std::vector<int16_t> rows;
                 if (pack->nres(i) > 0) pack->read_rows(i, 0, 3, rows);
             }
         }}},
    };
    return table;
}

}  // namespace

TEST(FuzzFixtures, EveryFixtureIsReadOrRefusedWithAMessageNamingTheFile) {
    namespace fs = std::filesystem;
    int fixtures = 0;
    for (const auto& dir : fs::directory_iterator(test_data("fuzz"))) {
        std::string reader_name = dir.path().filename().string();
        auto reader = readers().find(reader_name);
        if (reader == readers().end()) {
            ADD_FAILURE() << "no reader for the fixtures in " << dir.path();
            continue;
        }
        for (const auto& file : fs::directory_iterator(dir.path())) {
            std::string path = file.path().string();
            SCOPED_TRACE(path);
            fixtures++;
            for (const Reader& read : reader->second) {
                CatchFatalErrors guard;
                try {
                    read(path);
                } catch (const FatalError& e) {
                    EXPECT_NE(e.message.find(path), std::string::npos) << e.message;
                }
            }
        }
    }
    EXPECT_GT(fixtures, 0);
}
