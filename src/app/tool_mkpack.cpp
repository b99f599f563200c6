// korvane_mkpack: a template library's .inp files -> its template pack.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/atomic_write.h"
#include "common/diagnostics.h"
#include "common/text.h"
#include "io/namelist.h"
#include "io/proinp.h"
#include "refdata/reference_data.h"
#include "templates/template_pack.h"

namespace {

const char* usage_text =
    "Usage: korvane_mkpack [-tlist DIR LIST | -t NAME ...] [-o PACK] [-seqonly]\n"
    "Reads the templates of a library as korvane reads them and writes its template pack:\n"
    "one file that korvane's scans read in place of the .inp files.\n"
    "The .inp files stay the source of truth: a scan uses the pack only while every\n"
    "template file it names is in it, unchanged.\n"
    "  -tlist DIR LIST  templates: each first word of LIST joined to DIR (default: the\n"
    "                   standard library, $KORVANEDIR/TPLlib/INPUT/all and .../list)\n"
    "  -t NAME          add a template (repeatable)\n"
    "  -o PACK          output file (default: templates.kpack in the directory of the\n"
    "                   first template, where scans look for it)\n"
    "  -seqonly         pack for scans run with -seqonly\n"
    "Needs KORVANEDIR (its data/blosum62.qij fills weak profile columns).\n"
    "  -h, --help       this text;  --version  its version\n";

[[noreturn]] void usage() {
    fputs(usage_text, stderr);
    exit(1);
}

// What the command line asks for: the template names in list order, the output path (empty: beside
// the first template) and the -seqonly reading.
struct Options {
    std::vector<std::string> templates;
    std::string out;
    bool seqonly = false;
};

Options parse_options(int argc, char** argv, const std::string& home) {
    Options o;
    // Set by any -t or -tlist; only when neither appears is the standard library list read, and
    // both kinds add to one list.
    bool listed = false;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        if (arg == "-seqonly") o.seqonly = true;
        else if (arg == "-t" && i + 1 < argc) o.templates.push_back(argv[++i]), listed = true;
        else if (arg == "-o" && i + 1 < argc) o.out = argv[++i];
        else if (arg == "-tlist" && i + 2 < argc) {
            // DIR gets a trailing '/', since each name of LIST is joined to it.
            const std::string dir = std::string(argv[i + 1]) + "/", list = argv[i + 2];
            // A missing list file stops the run here, naming the file.
            if (!file_exists(list)) fatal_error("cannot read %s", list.c_str());
            read_name_list(dir, list, o.templates);
            listed = true;
            i += 2;
        } else usage();
    }
    if (!listed) read_name_list(home + "/TPLlib/INPUT/all/", home + "/TPLlib/INPUT/list", o.templates);
    return o;
}

// The whole file's checksum as the pack records it; stops when it cannot be read.
uint64_t checksum_of(const std::string& path) {
    // Opening first lets openfile give the reason before the stop; the handle is closed at once
    // and file_checksum reads the file again by path.
    FILE* in = openfile(path, "rb");  // says why it cannot be opened
    if (!in) stop_unreadable_protein(path);
    fclose(in);
    uint64_t checksum = 0;
    if (!file_checksum(path, checksum)) stop_unreadable_protein(path);
    return checksum;
}

}  // namespace

int main(int argc, char** argv) {
    answer_help_or_version(argc, argv, usage_text);
    const char* home = getenv("KORVANEDIR");
    // KORVANEDIR is required even with -tlist, because the BLOSUM62 data is read from it.
    if (!home || !*home) fatal_error("KORVANEDIR not defined");
    const Options o = parse_options(argc, argv, home);
    const Blosum62 blosum = rdblosum62_qij(std::string(home) + "/data/blosum62.qij");
    ProinpReading reading;
    reading.blosum = &blosum;
    reading.seqonly = o.seqonly;

    // The pack is built with a key derived from the reading settings, which hold the BLOSUM62 data
    // and the -seqonly flag.
    TemplatePackWriter pack(reading_key(reading));
    std::string out = o.out, first_dir;
    long missing = 0, residues = 0;
    for (const std::string& name : o.templates) {
        const std::string path = find_protein_file(name);
        // A template that cannot be found is counted and skipped rather than stopping the run.
        if (path.empty()) {
            missing++;
            continue;
        }
        // The directory of the first template found, with its '/', or empty for a bare file name:
        // "lib/a.inp" gives "lib/".
        if (first_dir.empty()) first_dir = path.rfind('/') == std::string::npos ? "" : path.substr(0, path.rfind('/') + 1);
        PackInput t;
        // The stamp and checksum are taken from the file before it is read.
        if (!stamp_of(path, t.stamp)) stop_unreadable_protein(path);
        t.input_checksum = checksum_of(path);
        int outcome = 0;
        {
            CapturedReports reading_messages;
            outcome = read_proinp(t.record, path, true, reading);
            t.messages = reading_messages.text();
        }
        report("%s", t.messages.c_str());
        if (outcome < 0) stop_unreadable_protein(path);
        // add refuses a record whose rows are not all nres long.
        if (!pack.add(t)) fatal_error("cannot pack %s: its rows are not all %d long", path.c_str(), t.record.nres);
        residues += t.record.nres;
    }
    // Stops when nothing was packed, naming how many templates were missing.
    if (pack.size() == 0) fatal_error("no template to pack (%s not found)", plural(missing, "template", "templates").c_str());
    if (out.empty()) out = first_dir + template_pack_name;
    const std::string error = write_atomically(out, [&](FILE* to) {
        // A failed pack write stops the run from inside the writer callback.
        if (!pack.write(to)) fatal_error("cannot write %s", out.c_str());
    });
    if (!error.empty()) fatal_error("cannot write %s: %s", out.c_str(), error.c_str());
    // The summary names the missing count only when some templates were not found.
    report("packed %zu templates (%ld residues) into %s%s\n", pack.size(), residues, out.c_str(),
           missing > 0 ? (" (" + plural(missing, "template", "templates") + " not found)").c_str() : "");
    return 0;
}
