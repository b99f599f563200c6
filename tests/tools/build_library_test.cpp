// tools/build-library on structure files of one's own: a directory of three structure files
// (plain PDB, gzipped PDB, gzipped mmCIF) becomes a complete library that korvane scans.
// Runs the real field tools (mkdssp, psiblast, reprof, TMalign; dev/install-field-tools).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

const std::vector<std::string> kTemplates = {"1a8oA", "d1lfmaA", "d1m60aA"};

RunResult build_library(const std::vector<std::string>& args, const std::string& work) {
    RunOptions options;
    options.env["BUILD"] = KORVANE_TOOL_DIR;
    options.env["WORK"] = work;
    return run_program(source_dir() + "/tools/build-library", args, options);
}

std::vector<std::string> data_lines(const std::string& path) {
    std::vector<std::string> out;
    for (const std::string& line : split_lines(read_file(path)))
        if (!line.empty() && line[0] != '#') out.push_back(line);
    return out;
}

std::vector<std::string> tab_fields(const std::string& line) {
    std::vector<std::string> cols;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
        cols.push_back(line.substr(start, tab - start));
    cols.push_back(line.substr(start));
    return cols;
}

std::string gunzip(const std::string& path) {
    RunResult r = run_program("/bin/sh", {"-c", "gzip -dc \"$0\"", path});
    EXPECT_EQ(r.status, 0) << path << ": " << r.err;
    return r.out;
}

// Residue letters of the CA atoms of a PDB text, in order.
std::string ca_residues(const std::string& pdb) {
    static const std::string three = "ALACYSASPGLUPHEGLYHISILELYSLEUMETASNPROGLNARGSERTHRVALTRPTYR";
    static const std::string one = "ACDEFGHIKLMNPQRSTVWY";
    std::string seq;
    for (const std::string& line : split_lines(pdb))
        if (line.rfind("ATOM  ", 0) == 0 && line.substr(12, 4) == " CA ") {
            size_t at = three.find(line.substr(17, 3));
            seq += at == std::string::npos || at % 3 ? 'X' : one[at / 3];
        }
    return seq;
}

// The .inp file's residue count and sequence (first two lines).
std::pair<int, std::string> inp_residues(const std::string& path) {
    std::vector<std::string> lines = split_lines(read_file(path));
    if (lines.size() < 2) return {-1, ""};
    return {std::stoi(lines[0]), lines[1]};
}

void expect_template_files(const std::string& lib) {
    EXPECT_EQ(data_lines(lib + "/TPLlib/INPUT/list"), kTemplates);
    for (const std::string& name : kTemplates) {
        auto [nres, seq] = inp_residues(lib + "/TPLlib/INPUT/all/" + name + ".inp");
        EXPECT_GE(nres, 40) << name;
        EXPECT_EQ(static_cast<int>(seq.size()), nres) << name;
        // Coordinates: the chain as the .inp holds it, residue for residue.
        EXPECT_EQ(ca_residues(gunzip(lib + "/TPLlib/PDB/" + name + ".pdb.gz")), seq) << name;
    }
    for (const char* file : {"data/dphipsiss_pred", "data/blosum62.qij", "data/confidence.params"})
        EXPECT_FALSE(read_file(lib + "/" + file).empty()) << file;
    EXPECT_EQ(read_file(lib + "/data/confidence.params"), read_file(bundled("data/confidence.params")));
}

void expect_provenance_files(const std::string& lib, const std::string& structures) {
    std::vector<std::string> sources = data_lines(lib + "/TPLlib/sources.tsv");
    ASSERT_EQ(sources.size(), 3u);
    for (size_t i = 0; i < sources.size(); i++) {
        std::vector<std::string> cols = tab_fields(sources[i]);
        ASSERT_EQ(cols.size(), 9u) << sources[i];
        EXPECT_EQ(cols[0], kTemplates[i]);
        EXPECT_EQ(cols[1], "template");
        EXPECT_EQ(cols[5].rfind(structures + "/", 0), 0u) << cols[5];
    }
    EXPECT_EQ(tab_fields(sources[0])[8], "1a8o A  HIV CAPSID");  // entry, chain, the mmCIF entity description
    EXPECT_EQ(tab_fields(sources[1])[8], "1lfm A");  // an ASTRAL file: its source entry, no molecule name

    // The sequence database: every chain's sequence under its name.
    std::vector<std::string> seqdb = split_lines(read_file(lib + "/TPLlib/seqdb.fasta"));
    std::vector<std::string> headers;
    std::copy_if(seqdb.begin(), seqdb.end(), std::back_inserter(headers),
                 [](const std::string& l) { return !l.empty() && l[0] == '>'; });
    EXPECT_EQ(headers, (std::vector<std::string>{">1a8oA", ">d1lfmaA", ">d1m60aA"}));

    // TM-align of every pair; the two cytochromes c share their fold, the capsid does not.
    std::vector<std::string> pairs = data_lines(lib + "/TPLlib/tm-pairs.tsv");
    ASSERT_EQ(pairs.size(), 3u);
    for (const std::string& row : pairs) {
        std::vector<std::string> cols = tab_fields(row);
        ASSERT_EQ(cols.size(), 9u) << row;
        bool cytochromes = cols[0][0] == 'd' && cols[1][0] == 'd';
        EXPECT_EQ(std::stod(cols[4]) >= 0.5, cytochromes) << row;
    }
}

}  // namespace

TEST(OwnLibrary, DirectoryOfThreeStructureFilesGivesALibraryThatKorvaneScans) {
    ScratchDir scratch;
    const std::string lib = scratch.file("mylib");
    const std::string structures = test_data("mklib/structures");
    RunResult built = build_library({"--out", lib, "--structures", structures}, scratch.file("work"));
    ASSERT_EQ(built.status, 0) << built.err;
    EXPECT_NE(built.err.find("Templates: 3 ("), std::string::npos) << built.err;
    expect_template_files(lib);
    expect_provenance_files(lib, structures);

    // The example cytochrome c query scanned against the library with KORVANEDIR.
    RunOptions home;
    home.env["KORVANEDIR"] = lib;
    const std::string queries = bundled("examples/queries");
    RunResult scan = run_program(korvane_omp_bin(),
                                 {"-q", queries + "/d1cih.inp", "-q", queries + "/1a5zA.inp", "-type", "8",
                                  "-odir", scratch.path(), "-quiet"},
                                 home);
    ASSERT_EQ(scan.status, 0) << scan.err;
    std::vector<std::string> scores = split_lines(read_file(scratch.file("d1cih.out")));
    ASSERT_EQ(scores.size(), 3u);
    for (size_t i = 0; i < scores.size(); i++) EXPECT_EQ(scores[i].rfind(kTemplates[i] + " -", 0), 0u) << scores[i];
    std::vector<std::string> hits = split_lines(read_file(scratch.file("d1cih.hits")));
    ASSERT_EQ(hits.size(), 4u);
    EXPECT_TRUE(hits[1].find(" d1lfmaA ") != std::string::npos || hits[1].find(" d1m60aA ") != std::string::npos)
        << hits[1];
    EXPECT_EQ(split_lines(read_file(scratch.file("1a5zA.hits"))).size(), 4u);

    // A list file naming the same files gives the same library, from the cached tool runs.
    write_file(scratch.file("structures.list"),
               "# three structures\n" + structures + "/d1lfma_.pdb\n" + structures + "/1a8o.cif.gz\n" +
                   structures + "/d1m60a_.pdb.gz\n");
    const std::string again = scratch.file("again");
    RunResult rebuilt =
        build_library({"--out", again, "--structure-list", scratch.file("structures.list")}, scratch.file("work"));
    ASSERT_EQ(rebuilt.status, 0) << rebuilt.err;
    for (const char* dir : {"/TPLlib", "/TPLlib/INPUT/all", "/TPLlib/PDB", "/data"})
        EXPECT_EQ(read_dir(again + dir), read_dir(lib + dir)) << dir;
}

TEST(OwnLibrary, InputsWithoutAProteinChainAreRefusedWithAClearMessage) {
    ScratchDir scratch;
    write_file(scratch.file("water.pdb"),
               "HETATM    1  O   HOH A   1       0.000   0.000   0.000  1.00  0.00           O\nEND\n");
    write_file(scratch.file("notes.txt"), "no structure here\n");
    std::filesystem::create_directory(scratch.file("empty"));
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::string out = scratch.file("lib");
    for (const Case& c : std::vector<Case>{
             {{"--out", out, "--structures", scratch.file("missing")},
              "no such structure file or directory: " + scratch.file("missing")},
             {{"--out", out, "--structures", scratch.file("empty")}, "no structure files"},
             {{"--out", out, "--structures", scratch.file("notes.txt")}, "no protein chain of 40 to 900 residues"},
             {{"--out", out, "--structures", scratch.file("water.pdb")}, "no protein chain of 40 to 900 residues"},
             {{"--structures", scratch.file("water.pdb")}, "--out DIR is needed"},
         }) {
        RunResult r = build_library(c.args, scratch.file("work"));
        EXPECT_EQ(r.status, 1) << c.args.back();
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args.back() << ": " << r.err;
        EXPECT_FALSE(path_exists(out + "/TPLlib/INPUT/list")) << c.args.back();
    }
}

// PQR (APBS) and PDBQT (AutoDock) files hold a force field's residues: their residue names
// (HSD, HSE, CYX, the terminal patches NTE and CTE) are read as the standard amino acids,
// their hydrogens are dropped, and a chain without an id becomes chain A; a file of no
// protein is listed as skipped.
TEST(OwnLibrary, PqrAndPdbqtFilesAreReadAsStandardResidues) {
    ScratchDir scratch;
    const std::string lib = scratch.file("fflib");
    const std::string structures = test_data("mklib/forcefield");
    RunResult built = build_library({"--out", lib, "--structures", structures}, scratch.file("work"));
    ASSERT_EQ(built.status, 0) << built.err;

    struct Case {
        std::string name, file, seq;
        std::vector<std::string> force_field_names;  // in the file, never in the library's coordinates
    };
    const std::vector<Case> cases = {
        {"1pgprecA", "1pgp_rec.pdbqt", "NMNDHGFVVCAFNRTVSKVDDFLANEAKGTKVLGAHSLEEMVSKL", {"HSD", "HSE"}},
        {"fas2A", "fas2.pqr", "TMCYSHTTTSRAILTNCGENSCYRKSRRHPPKMVLGRGCGCPPGDDNLEVKCCTSPDKCNY",
         {"HSD", "CYX", "NTE", "CTE"}},
    };
    std::vector<std::string> names;
    for (const Case& c : cases) names.push_back(c.name);
    EXPECT_EQ(data_lines(lib + "/TPLlib/INPUT/list"), names);
    std::vector<std::string> sources = data_lines(lib + "/TPLlib/sources.tsv");
    ASSERT_EQ(sources.size(), cases.size());
    for (size_t i = 0; i < cases.size(); i++) {
        const Case& c = cases[i];
        const std::string original = read_file(structures + "/" + c.file);
        EXPECT_EQ(inp_residues(lib + "/TPLlib/INPUT/all/" + c.name + ".inp").second, c.seq) << c.name;
        const std::string pdb = gunzip(lib + "/TPLlib/PDB/" + c.name + ".pdb.gz");
        EXPECT_EQ(ca_residues(pdb), c.seq) << c.name;
        for (const std::string& ff : c.force_field_names) {
            EXPECT_NE(original.find(" " + ff + " "), std::string::npos) << c.file << " " << ff;
            EXPECT_EQ(pdb.find(" " + ff + " "), std::string::npos) << c.name << " " << ff;
        }
        // The files hold amide hydrogens (HN; AutoDock type HD) beside N, CA, C, O and CB.
        EXPECT_NE(original.find(" HN "), std::string::npos) << c.file;
        std::set<std::string> atom_names;
        for (const std::string& line : split_lines(pdb))
            if (line.rfind("ATOM  ", 0) == 0) atom_names.insert(line.substr(12, 4));
        atom_names.erase(" OXT");  // the C-terminal patch's second oxygen (OT2)
        EXPECT_EQ(atom_names, (std::set<std::string>{" N  ", " CA ", " C  ", " O  ", " CB "})) << c.name;
        std::vector<std::string> cols = tab_fields(sources[i]);
        ASSERT_EQ(cols.size(), 9u) << sources[i];
        EXPECT_EQ(cols[0], c.name);
        EXPECT_EQ(cols[5], structures + "/" + c.file);
        EXPECT_EQ(cols[6], "A") << c.name << ": the chain had no id";
    }
    const std::string report = read_file(lib + "/TPLlib/build-report.txt");
    EXPECT_NE(report.find("  " + structures + "/acetate.pqr: no amino-acid residue with a full backbone\n"),
              std::string::npos)
        << report;
}
