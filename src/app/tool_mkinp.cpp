// korvane_mkinp: one protein's profile, predictions and (for templates) observed
// structure -> one .inp file.
#include <cstdio>
#include <cstring>
#include <string>

#include "common/atomic_write.h"
#include "prep/prep_inputs.h"
#include "common/diagnostics.h"
#include "common/text.h"

namespace {

const char* usage_text =
    "Usage: korvane_mkinp (-pssm FILE | -fasta FILE) -reprof FILE [-dssp FILE [-chain C]] [-o FILE]\n"
    "Writes one protein's .inp file (v2.0 layout) for korvane.\n"
    "  -pssm FILE    profile written by psiblast -out_ascii_pssm\n"
    "  -fasta FILE   the sequence; used as the profile (BLOSUM62 rows, no percentages)\n"
    "                when PSI-BLAST found no hits and wrote no profile; given with\n"
    "                -pssm it is only checked against the profile\n"
    "  -reprof FILE  reprof output: predicted secondary structure, reliability and\n"
    "                accessibility of every residue\n"
    "  -dssp FILE    observed structure (mkdssp --output-format dssp); makes a template\n"
    "  -chain C      chain of the DSSP file to use, when it holds several\n"
    "  -o FILE       output file (default: standard output)\n"
    "  -h, --help    this text;  --version  its version\n"
    "All inputs must describe the same residues; residues the DSSP file lacks are\n"
    "written as '-' (korvane then uses their predicted values).\n";

// Prints the usage to standard error and exits with status 1 for every malformed command line.
[[noreturn]] void usage() {
    fputs(usage_text, stderr);
    exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    answer_help_or_version(argc, argv, usage_text);
    // out_path starts as "--", which the usage text gives as standard output when -o is absent.
    std::string pssm, fasta, reprof, dssp, out_path = "--";
    char chain = '\0';
    for (int i = 1; i < argc; i++) {
        std::string opt = argv[i];
        // Every option takes a value, and the value is taken before the option is checked, so a
        // lone last argument or an unknown option prints the usage.
        if (i + 1 >= argc) usage();
        std::string value = argv[++i];
        if (opt == "-pssm") pssm = value;
        else if (opt == "-fasta") fasta = value;
        else if (opt == "-reprof") reprof = value;
        else if (opt == "-dssp") dssp = value;
        else if (opt == "-o") out_path = value;
        else if (opt == "-chain" && value.size() == 1) chain = value[0];
        else usage();
    }
    // A profile source and the reprof output are required, and -chain without -dssp is rejected.
    if ((pssm.empty() && fasta.empty()) || reprof.empty() || (chain != '\0' && dssp.empty())) usage();

    ProfileInput profile;
    if (!pssm.empty()) {
        profile = read_pssm(pssm);
        // With both files the PSSM is the profile and the FASTA only checks its sequence.
        if (!fasta.empty()) check_same_sequence(profile.seq, pssm, read_fasta(fasta), fasta);
    } else {
        // Without a PSSM the FASTA sequence is turned into a BLOSUM62 profile.
        profile = blosum62_profile(read_fasta(fasta), fasta);
    }
    Prediction pred = read_reprof(reprof);
    Structure structure;
    if (!dssp.empty()) structure = read_dssp(dssp, chain);
    // A null structure, when no DSSP file was given, builds a record without observed structure
    // rather than a template's.
    InpRecord rec = build_inp(profile, pred, dssp.empty() ? nullptr : &structure);

    std::string error = write_atomically(out_path, [&](FILE* out) { write_inp(out, rec); });
    // write_atomically returns an empty string on success, else the reason used in the message.
    if (!error.empty()) fatal_error("cannot write %s: %s", out_path.c_str(), error.c_str());
    return 0;
}
