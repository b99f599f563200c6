// korvane: protein fold recognition. Start-up (options, KORVANEDIR, settings),
// then the dispatch that loads the reference data and runs one run mode.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <unistd.h>
#include <vector>

#include "align_pair.h"
#include "benchmark.h"
#include "namelist.h"
#include "pairwise.h"
#include "predlib.h"
#include "train.h"
#include "util.h"
#include "weightset.h"

namespace {

// Filled by start_up from the command line. runtype defaults to 9; a negative runtype also carries
// runtype_param, the operand that follows it after -type. install_dir always ends in '/'.
struct Settings {
    std::vector<std::string> template_names;
    std::vector<std::string> query_names;
    std::string template_dir, template_list;
    std::string query_dir, query_list;
    std::string output_file, output_dir;
    int runtype = 9;
    std::string runtype_param;
    std::string install_dir;
};

// Writes the usage to stderr and exits with status 1, so code after any call to it runs only when
// the call was skipped.
[[noreturn]] void print_usage() {
    fputs("Usage: MAIN", stderr);
    fputs(" [-t tinp|-tlist tdir tlist]", stderr);
    fputs(" [-q qinp|-qlist qdir qlist]", stderr);
    fputs(" [-o ofile|-odir outdir]", stderr);
    fputs(" [-type runtype [param]]", stderr);
    fputs(" [-print num]", stderr);
    fputs(" [-seqonly]", stderr);
    fputs("\n\nruntype: 1,prosup; 2, prefab; 3, salign; 5, Lindahl; 8,scanL; 9,scop1\n\n", stderr);
    exit(1);
}

// The values of the option at argv[i]; never reads past the argument list.
const char* option_value(int argc, char** argv, int i, int k) {
    // Value k of the option at argv[i] is argv[i + k]; for example "-tlist d" has argc 3 at i = 1,
    // so asking for k = 2 is fatal instead of reading past argv.
    if (i + k >= argc) fatal_error("option %s: missing value (see usage)", argv[i]);
    return argv[i + k];
}

// Parses argv[i] and its values into s; returns the index of the next argument.
int parse_option(int argc, char** argv, int i, Settings& s) {
    const std::string opt = argv[i];
    if (opt == "-t") {
        s.template_names.push_back(option_value(argc, argv, i, 1));
        return i + 2;
    }
    if (opt == "-q") {
        s.query_names.push_back(option_value(argc, argv, i, 1));
        return i + 2;
    }
    if (opt == "-tlist" || opt == "-qlist") {
        std::string dir = option_value(argc, argv, i, 1);
        std::string list = option_value(argc, argv, i, 2);
        (opt == "-tlist" ? s.template_dir : s.query_dir) = dir;
        (opt == "-tlist" ? s.template_list : s.query_list) = list;
        return i + 3;
    }
    if (opt == "-o") {
        s.output_file = option_value(argc, argv, i, 1);
        return i + 2;
    }
    if (opt == "-odir") {
        s.output_dir = option_value(argc, argv, i, 1);
        return i + 2;
    }
    // atoi gives 0 for a non-number, which takes no parameter. "-type -1 w.txt" sets runtype -1
    // and runtype_param "w.txt" and consumes three arguments.
    if (opt == "-type") {
        s.runtype = atoi(option_value(argc, argv, i, 1));
        if (s.runtype >= 0) return i + 2;
        s.runtype_param = option_value(argc, argv, i, 2);
        return i + 3;
    }
    if (opt == "-print") {
        print_level = atoi(option_value(argc, argv, i, 1));
        return i + 2;
    }
    if (opt == "-seqonly") {
        seqonly = true;
        return i + 1;
    }
    // A word that does not start with '-' (or is empty) is reported and skipped. Only an unknown
    // word that starts with '-' stops the run.
    if (opt.empty() || opt[0] != '-') {
        report("not know option: %s\n", opt.c_str());
        return i + 1;
    }
    fatal_error("not known option: %s\n", opt.c_str());
}

Settings start_up(int argc, char** argv) {
    if (argc <= 1) print_usage();
    // The installation directory comes only from KORVANEDIR; data_dir and the standard template
    // library are derived from it.
    const char* home = getenv("KORVANEDIR");
    if (!home || !*home) fatal_error("KORVANEDIR not defined");
    Settings s;
    s.install_dir = std::string(home) + "/";
    data_dir = s.install_dir + "data/";

    // Relies on parse_option returning the index just past the values it consumed, so the loop
    // always advances.
    for (int i = 1; i < argc;) i = parse_option(argc, argv, i, s);

    // Directory options get a trailing '/' so names can be appended directly. Only -odir is
    // checked for existence.
    if (!s.template_dir.empty()) s.template_dir += "/";
    if (!s.query_dir.empty()) s.query_dir += "/";
    if (!s.output_dir.empty()) {
        s.output_dir += "/";
        if (access(s.output_dir.c_str(), F_OK) != 0) {
            report("directory not exists: %s\n", s.output_dir.c_str());
            print_usage();
        }
    }
    return s;
}

// Run types 1, 2, 3: train on a benchmark set, or (negative) evaluate weight sets.
void run_benchmark(Settings& s, int argc, char** argv) {
    if (s.template_list.empty()) {
        report("No Template file\n");
        print_usage();
    }
    load_benchmark_pairs(s.template_dir, s.template_list, s.runtype);
    install_default_weights();
    // A negative run type evaluates the weight sets named by runtype_param and returns without
    // training.
    if (s.runtype < 0) {
        rdweights(s.runtype_param, true);
        return;
    }
    for (int i = 0; i < argc; i++) printf("%s ", argv[i]);
    printf("\n");
    // The same time-based seed feeds both drand48 and rand and is printed with the full command
    // line.
    const long seed = static_cast<long>(time(nullptr));
    srand48(seed);
    srand(static_cast<unsigned>(seed));
    printf("seed: %ld\n", seed);
    fflush(stdout);
    train_weights();
}

void run_pairwise(const Settings& s) {
    FILE* out = stdout;
    if (!s.output_file.empty()) {
        out = openfile(s.output_file, "w");
        if (!out) exit(1);
    }
    align_pairwise(s.template_names, s.query_names[0], out);
    if (!s.output_file.empty()) fclose(out);
}

// Run types of absolute value 5 and more: pairwise run, all-against-all, library scan.
void run_library(Settings& s) {
    // The sign of runtype selects a variant (for example -5 reads weights), and its absolute value
    // selects the mode.
    const int m = abs(s.runtype);
    if (s.template_names.empty() && s.template_list.empty()) {
        s.template_list = s.install_dir + "TPLlib/INPUT/list";
        s.template_dir = s.install_dir + "TPLlib/INPUT/all/";
        report("using standard structure lib: %s %s\n", s.template_dir.c_str(),
               s.template_list.c_str());
    }
    if (!s.template_list.empty()) read_name_list(s.template_dir, s.template_list, s.template_names);
    if (s.template_names.empty()) {
        report("No Template file\n");
        print_usage();
    }
    // Mode 5 aligns the templates against each other, so it alone needs no queries.
    if (m != 5) {
        if (!s.query_list.empty()) read_name_list(s.query_dir, s.query_list, s.query_names);
        if (s.query_names.empty()) {
            report("No query file\n");
            print_usage();
        }
    }
    install_default_weights();

    // Checked after the lists are read, so a query list holding one name also takes the single
    // pairwise path, to output_file or stdout.
    if (s.runtype == 9 && s.query_names.size() == 1) {
        run_pairwise(s);
        return;
    }
    // The default "out/" is not checked for existence, unlike a directory given with -odir.
    if (s.output_dir.empty()) s.output_dir = "out/";
    if (m == 5) {
        if (s.runtype == -5) rdweights(s.runtype_param, false);
        print_weights(nweights, weights, "\n");
        fflush(stdout);
        align_scanlist(s.template_names, s.template_names, s.output_dir);
        return;
    }
    align_scanlist(s.template_names, s.query_names, s.output_dir);
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings = start_up(argc, argv);
    // The prediction library is loaded before either branch, since every run mode follows it.
    // Absolute run types below 5, including 0 and 4, go to run_benchmark.
    rdpredlib();
    if (abs(settings.runtype) < 5) run_benchmark(settings, argc, argv);
    else run_library(settings);
    return 0;
}
