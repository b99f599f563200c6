// The bundled data (template library, prediction library, example queries, benchmark
// set) as committed: they load, are consistent with each other, and behave as real data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <dirent.h>

#include "align/alignment.h"
#include "common/text.h"
#include "io/namelist.h"
#include "io/proinp.h"
#include "io/refalign.h"
#include "refdata/reference_data.h"
#include "test_support.h"

namespace {

// The bundled reference data, loaded once for all cases.
const ReferenceData& bundled_reference() {
    static const ReferenceData data = rdpredlib(bundled("data/"));
    return data;
}

ProinpReading bundled_reading() {
    ProinpReading reading;
    reading.blosum = &bundled_reference().blosum;
    return reading;
}

// Files in dir whose names end in suffix, sorted.
std::vector<std::string> files_with_suffix(const std::string& dir, const std::string& suffix) {
    std::vector<std::string> out;
    DIR* d = opendir(dir.c_str());
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            out.push_back(name);
    }
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

Proinp read_ok(const std::string& path, bool has_structure) {
    Proinp p;
    int outcome = read_proinp(p, path, has_structure, bundled_reading());
    EXPECT_EQ(outcome, 0) << path;
    return p;
}

// Family of every protein of the library and of the example queries ("-" for none).
std::map<std::string, std::string> families() {
    std::map<std::string, std::string> fam;
    for (const std::string& line : split_lines(read_file(bundled("TPLlib/sources.tsv")))) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> cols;
        size_t start = 0;
        for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            cols.push_back(line.substr(start, tab - start));
        cols.push_back(line.substr(start));
        EXPECT_GE(cols.size(), 4u) << line;
        if (cols.size() >= 4) fam[cols[0]] = cols[3];
    }
    return fam;
}

// Every template of the standard library is listed, exists, loads with residues, and
// aligns against itself along the whole diagonal.
TEST(BundledData, LibraryLoadsAndEveryTemplateAlignsWithItselfOnTheDiagonal) {
    std::vector<std::string> names;
    read_name_list(bundled("TPLlib/INPUT/all/"), bundled("TPLlib/INPUT/list"), names);
    ASSERT_GE(names.size(), 50u);
    std::set<std::string> listed;
    for (const std::string& name : names) {
        std::string path = resolve_input_name(name);
        ASSERT_NE(path, "not found") << "file not exists: " << name;
        EXPECT_TRUE(listed.insert(base_name(path)).second) << "listed twice: " << name;
        Proinp p = read_ok(path, true);
        ASSERT_GT(p.nres, 0) << path;
        for (int i = 0; i < p.nres; i++) ASSERT_GE(p.seq[i], 0) << path << " residue " << i;
        Alignment aln;
        align_global(p, p, Weights(), bundled_reference().energies, aln);
        ASSERT_EQ(aln.ncol, p.nres) << path;
        for (int c = 0; c < aln.ncol; c++) {
            ASSERT_EQ(aln.qpos[c], c) << path;
            ASSERT_EQ(aln.tpos[c], c) << path;
        }
        EXPECT_EQ(aln.nident, p.nres) << path;
        EXPECT_LT(aln.score, 0.0) << path;
    }
    // No stray template file outside the list (it would be invisible to the scan).
    std::vector<std::string> files = files_with_suffix(bundled("TPLlib/INPUT/all"), ".inp");
    EXPECT_EQ(std::set<std::string>(files.begin(), files.end()), listed);
    EXPECT_EQ(families().size(), names.size() + split_lines(read_file(bundled("examples/queries/list"))).size());
}

// The example queries load as queries and are not part of the library.
TEST(BundledData, ExampleQueriesLoadAndAreHeldOutOfTheLibrary) {
    std::vector<std::string> queries;
    read_name_list(bundled("examples/queries/"), bundled("examples/queries/list"), queries);
    ASSERT_GE(queries.size(), 3u);
    for (const std::string& q : queries) {
        std::string path = resolve_input_name(q);
        ASSERT_NE(path, "not found") << q;
        Proinp p = read_ok(path, false);
        EXPECT_GT(p.nres, 0) << path;
        EXPECT_FALSE(path_exists(bundled("TPLlib/INPUT/all/") + p.name + ".inp")) << p.name;
        // A query file has no observed part: read as a template it is incomplete.
        Proinp as_template;
        testing::internal::CaptureStderr();
        EXPECT_EQ(read_proinp(as_template, path, true, bundled_reading()), 1) << path;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "no dssp in inp: " + p.name + "\n");
    }
}

// A query from a family of the library ranks a template of its own family first by raw
// score, clearly ahead of the best template of any other family.
TEST(BundledData, FamilyQueryRanksItsOwnFamilyFirst) {
    std::map<std::string, std::string> fam = families();
    std::vector<std::string> names;
    read_name_list(bundled("TPLlib/INPUT/all/"), bundled("TPLlib/INPUT/list"), names);
    std::vector<Proinp> library;
    for (const std::string& name : names) library.push_back(read_ok(resolve_input_name(name), true));

    int family_queries = 0;
    std::vector<std::string> queries;
    read_name_list(bundled("examples/queries/"), bundled("examples/queries/list"), queries);
    for (const std::string& q : queries) {
        Proinp query = read_ok(resolve_input_name(q), false);
        const std::string& qfam = fam[query.name];
        int same = 0;
        for (const Proinp& t : library) same += fam[t.name] == qfam;
        if (qfam == "-" || same == 0) continue;  // no family in the library
        family_queries++;
        double best_same = 0.0, best_other = 0.0;
        std::string best_other_name;
        for (const Proinp& t : library) {
            Alignment aln;
            align_global(query, t, Weights(), bundled_reference().energies, aln);
            if (fam[t.name] == qfam) {
                best_same = std::min(best_same, aln.score);
            } else if (aln.score < best_other) {
                best_other = aln.score;
                best_other_name = t.name;
            }
        }
        EXPECT_LT(best_same, 2.0 * best_other)
            << query.name << " (" << qfam << "): best of its family " << best_same
            << ", best other " << best_other << " (" << best_other_name << ")";
    }
    EXPECT_GE(family_queries, 3);
}

// Every reference of the benchmark set matches its two proteins residue by residue and
// pairs a good share of them; the pairs are of one family and distinct.
TEST(BundledData, BenchmarkReferencesMatchTheirProteins) {
    std::map<std::string, std::string> fam = families();
    std::string dir = bundled("benchmark/inp/");
    int npairs = 0;
    for (const std::string& line : split_lines(read_file(bundled("benchmark/pairs")))) {
        if (line.empty() || line[0] == '#') continue;
        char w0[20], w1[20], w2[20];
        ASSERT_EQ(sscanf(line.c_str(), "%19s %19s %19s", w0, w1, w2), 3) << line;
        Proinp q = read_ok(resolve_input_name(dir + w0), false);
        Proinp t = read_ok(resolve_input_name(dir + w1), true);
        ASSERT_GT(q.nres, 0) << w0;
        ASSERT_GT(t.nres, 0) << w1;
        EXPECT_NE(q.name, t.name);
        EXPECT_EQ(fam[q.name], fam[t.name]) << line;
        EXPECT_NE(fam[q.name], "-") << line;
        // Benchmark proteins are the library's own templates.
        EXPECT_EQ(read_file(dir + w1), read_file(bundled("TPLlib/INPUT/all/") + w1)) << w1;
        const Refalign ref = rdalign_salign(bundled("benchmark/TM/") + w2, q, t);
        EXPECT_GE(ref.qpos.size() * 2, static_cast<size_t>(std::min(q.nres, t.nres))) << w2;
        for (size_t k = 0; k < ref.qpos.size(); k++) {
            ASSERT_TRUE(ref.qpos[k] >= 0 && ref.qpos[k] < q.nres) << w2;
            ASSERT_TRUE(ref.tpos[k] >= 0 && ref.tpos[k] < t.nres) << w2;
        }
        npairs++;
    }
    EXPECT_GE(npairs, 20);
}

// Weight-set evaluation of the bundled benchmark set with the default weights, as a user
// runs it from the repository: one summary line, the same from both programs.
TEST(BundledData, BenchmarkRunWithDefaultWeightsPrintsItsSummary) {
    int npairs = 0;
    for (const std::string& line : split_lines(read_file(bundled("benchmark/pairs"))))
        npairs += !line.empty() && line[0] != '#';
    std::string summary;
    for (const std::string& program : {korvane_bin(), korvane_omp_bin()}) {
        RunOptions options;
        options.env["KORVANEDIR"] = bundled_dir();
        options.env["OMP_NUM_THREADS"] = "2";
        RunResult r = run_program(program, {"-tlist", bundled("benchmark/inp"), bundled("benchmark/pairs"), "-type", "-3",
                                            bundled("benchmark/default.weights")},
                                  options);
        ASSERT_EQ(r.status, 0) << program << "\n" << r.err;
        EXPECT_NE(r.err.find("npdb: " + std::to_string(2 * npairs) + "; nres: "), std::string::npos) << r.err;
        std::smatch m;
        std::regex line("([0-9]+\\.[0-9]) ([0-9]+\\.[0-9]) ([0-9]+\\.[0-9]) ([0-9]+\\.[0-9])  "
                        "14\\.7692 0\\.690558 -1\\.52489 1\\.04064 0\\.230063 3\\.20777\n");
        ASSERT_TRUE(std::regex_match(r.out, m, line)) << program << "\n" << r.out;
        // Pairs of one family are aligned mostly right: most reference pairs exact, nearly
        // all within four residues.
        EXPECT_GT(std::stod(m[1]), npairs * 50.0) << r.out;
        EXPECT_GT(std::stod(m[2]), 50.0) << r.out;
        EXPECT_GE(std::stod(m[4]), std::stod(m[2])) << r.out;
        EXPECT_GT(std::stod(m[4]), 90.0) << r.out;
        if (summary.empty()) summary = r.out;
        EXPECT_EQ(r.out, summary) << program;
    }
}

// The scan of the example queries against the standard library, as the README runs it:
// one result file per query, one line per template of the library.
TEST(BundledData, ScanOfTheExampleQueriesWritesAResultFilePerQuery) {
    ScratchDir out;
    RunOptions options;
    options.env["KORVANEDIR"] = bundled_dir();
    options.env["OMP_NUM_THREADS"] = "2";
    RunResult r = run_program(korvane_omp_bin(),
                              {"-qlist", bundled("examples/queries"), bundled("examples/queries/list"), "-odir", out.path()},
                              options);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("file not exists"), std::string::npos) << r.err;
    std::vector<std::string> templates;
    read_name_list("", bundled("TPLlib/INPUT/list"), templates);
    std::set<std::string> library(templates.begin(), templates.end());
    std::vector<std::string> queries;
    read_name_list("", bundled("examples/queries/list"), queries);
    for (const std::string& q : queries) {
        std::vector<std::string> lines = split_lines(read_file(out.file(q + ".out")));
        ASSERT_EQ(lines.size(), templates.size()) << q;
        std::set<std::string> seen;
        for (const std::string& line : lines) {
            std::string name = line.substr(0, line.find(' '));
            EXPECT_TRUE(library.count(name)) << q << ": " << line;
            seen.insert(name);
        }
        EXPECT_EQ(seen.size(), templates.size()) << q;
    }
}

// Residue letters of a PDB text, one per residue holding the four backbone atoms N, CA, C,
// O; "?" for a residue missing one of them.
std::string backbone_residues(const std::string& pdb) {
    static const std::string three = "ALACYSASPGLUPHEGLYHISILELYSLEUMETASNPROGLNARGSERTHRVALTRPTYR";
    static const std::string one = "ACDEFGHIKLMNPQRSTVWY";
    std::string seq, residue;
    std::set<std::string> atoms;
    auto finish = [&] {
        if (residue.empty()) return;
        size_t at = three.find(residue.substr(0, 3));
        bool backbone = atoms.count(" N  ") && atoms.count(" CA ") && atoms.count(" C  ") && atoms.count(" O  ");
        seq += !backbone ? '?' : at == std::string::npos || at % 3 ? 'X' : one[at / 3];
        atoms.clear();
    };
    for (const std::string& line : split_lines(pdb)) {
        if (line.rfind("ATOM  ", 0) != 0 || line.size() < 54) continue;
        std::string key = line.substr(17, 10);  // residue name, chain, number, insertion code
        if (key != residue) finish();
        residue = key;
        atoms.insert(line.substr(12, 4));
    }
    finish();
    return seq;
}

// The coordinates and the sequence database beside the library: every template and example
// query has its chain as a gzipped PDB file holding the .inp residues in order, each with
// its backbone, and the sequence database holds each of them under its name.
TEST(BundledData, CoordinatesAndSequenceDatabaseHoldEveryLibraryProtein) {
    std::map<std::string, std::string> seqdb;
    std::string name;
    for (const std::string& line : split_lines(read_file(bundled("TPLlib/seqdb.fasta")))) {
        if (!line.empty() && line[0] == '>')
            name = line.substr(1);
        else
            seqdb[name] += line;
    }
    EXPECT_GE(seqdb.size(), families().size());
    int checked = 0;
    for (const auto& [dir, list] : {std::pair<std::string, std::string>{"TPLlib/INPUT/all/", "TPLlib/INPUT/list"},
                                    {"examples/queries/", "examples/queries/list"}}) {
        const std::string pdb_dir = dir == "TPLlib/INPUT/all/" ? "TPLlib/PDB/" : "examples/queries/PDB/";
        std::vector<std::string> names;
        read_name_list("", bundled(list), names);
        for (const std::string& protein : names) {
            std::vector<std::string> inp = split_lines(read_file(bundled(dir + protein + ".inp")));
            ASSERT_GE(inp.size(), 2u) << protein;
            RunResult pdb = run_program("/bin/sh", {"-c", "gzip -dc \"$0\"", bundled(pdb_dir + protein + ".pdb.gz")});
            ASSERT_EQ(pdb.status, 0) << protein << ": " << pdb.err;
            EXPECT_EQ(backbone_residues(pdb.out), inp[1]) << protein;
            EXPECT_EQ(std::to_string(inp[1].size()) + " v2.0", inp[0]) << protein;
            EXPECT_EQ(seqdb[protein], inp[1]) << protein;
            checked++;
        }
    }
    EXPECT_EQ(checked, static_cast<int>(families().size()));
    // No stray coordinate file.
    EXPECT_EQ(files_with_suffix(bundled("TPLlib/PDB"), ".pdb.gz").size(),
              split_lines(read_file(bundled("TPLlib/INPUT/list"))).size());
}

// cmake --install carries the coordinates and the sequence database with the library.
TEST(BundledData, InstallationHoldsTheCoordinatesAndTheSequenceDatabase) {
    ScratchDir prefix;
    RunResult install = run_program("/bin/sh", {"-c", "cmake --install \"$0\" --prefix \"$1\" > /dev/null",
                                                KORVANE_TOOL_DIR, prefix.path()});
    ASSERT_EQ(install.status, 0) << install.err;
    const std::string share = prefix.file("share/korvane/");
    EXPECT_EQ(read_file(share + "TPLlib/seqdb.fasta"), read_file(bundled("TPLlib/seqdb.fasta")));
    for (const char* dir : {"TPLlib/PDB", "examples/queries/PDB"}) {
        auto files = files_with_suffix(bundled(dir), ".pdb.gz");
        EXPECT_FALSE(files.empty()) << dir;
        EXPECT_EQ(files_with_suffix(share + dir, ".pdb.gz"), files) << dir;
    }
}

}  // namespace
