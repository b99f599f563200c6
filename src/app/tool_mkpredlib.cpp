// korvane_mkpredlib: template .inp files -> the prediction library "dphipsiss_pred".
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/atomic_write.h"
#include "prep/predlib_stats.h"
#include "common/diagnostics.h"
#include "common/text.h"
#include "common/text_lines.h"

namespace {

// Printed by usage() and also handed to answer_help_or_version, so the help text and the error
// text are the same.
const char* usage_text =
    "Usage: korvane_mkpredlib [-o FILE] [-list FILE] [-seed N] [-draws N] [template.inp ...]\n"
    "Counts how the predictions of template .inp files (made by korvane_mkinp with -dssp)\n"
    "agree with their observed structure and writes korvane's prediction library.\n"
    "  -o FILE      output file (default: standard output); install it as data/dphipsiss_pred\n"
    "  -list FILE   file naming one template .inp file per line (added to the arguments)\n"
    "  -seed N      seed of the random pairing of the backgrounds (default 1)\n"
    "  -draws N     random partners per residue for the backgrounds (default 10)\n"
    "  -h, --help   this text;  --version  its version\n";

// Every malformed command line ends here: the usage text goes to standard error and the exit
// status is 1.
[[noreturn]] void usage() {
    fputs(usage_text, stderr);
    exit(1);
}

// Rejects an empty text and a leading '-', which strtoull would otherwise wrap to a huge count,
// and accepts only when strtoull stops at the end of the text: "10" gives 10, "10x" fails.
bool parse_count(const std::string& text, unsigned long long& value) {
    if (text.empty() || text[0] == '-') return false;
    char* end = nullptr;
    value = strtoull(text.c_str(), &end, 10);
    return *end == '\0';
}

void add_list(const std::string& path, std::vector<std::string>& files) {
    FILE* in = openfile(path, "r");
    if (!in) fatal_error("cannot read %s", path.c_str());
    TextLines lines(in, path, "template list");  // whole lines: a long path is never cut
    while (lines.next()) {
        const std::string line = lines.line();
        // Strips spaces, tabs, CR and LF from both ends and skips blank lines: "  a.inp\r" gives
        // start 2, end 6 and the path "a.inp".
        size_t start = line.find_first_not_of(" \t\r\n");
        if (start == std::string::npos) continue;
        size_t end = line.find_last_not_of(" \t\r\n");
        files.push_back(line.substr(start, end - start + 1));
    }
    fclose(in);
}

}  // namespace

int main(int argc, char** argv) {
    answer_help_or_version(argc, argv, usage_text);
    // "--" is the output path when no -o is given; the usage text calls this standard output.
    std::string out_path = "--";
    std::vector<std::string> files;
    unsigned long long seed = 1, draws = 10;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        // Any argument longer than one character that starts with '-' is an option taking the next
        // argument as its value, so a lone "-" is a file name; a missing value or an unknown
        // option ends in usage().
        if (arg.size() > 1 && arg[0] == '-') {
            if (i + 1 >= argc) usage();
            std::string value = argv[++i];
            if (arg == "-o") out_path = value;
            else if (arg == "-list") add_list(value, files);
            else if (arg == "-seed" && parse_count(value, seed)) continue;
            else if (arg == "-draws" && parse_count(value, draws) && draws >= 1 && draws <= 1000) continue;
            else usage();
        } else {
            files.push_back(arg);
        }
    }
    if (files.empty()) usage();

    std::vector<PairedResidue> residues;
    for (const std::string& file : files) {
        // Residues of all templates are pooled in argument order, with -list entries placed where
        // the option stood.
        std::vector<PairedResidue> some = read_template_residues(file);
        residues.insert(residues.end(), some.begin(), some.end());
    }
    if (residues.empty()) fatal_error("the templates hold no residue with an observed structure");

    PredlibCounts counts = count_predictions(residues, seed, static_cast<int>(draws));
    if (counts.skipped_ss > 0)
        report("%ld residues with secondary-structure confidence 8 or 9 left out (no energy slot)\n",
               counts.skipped_ss);
    // snprintf cuts the line at 127 characters rather than overrunning the buffer.
    char comment[128];
    snprintf(comment, sizeof comment, "# korvane_mkpredlib: %zu templates, %ld residues, seed %llu, %llu draws",
             files.size(), counts.residues, seed, draws);
    std::string text = format_predlib(counts, comment);

    std::string error = write_atomically(out_path, [&](FILE* out) { fwrite(text.data(), 1, text.size(), out); });
    if (!error.empty()) fatal_error("cannot write %s: %s", out_path.c_str(), error.c_str());
    return 0;
}
