// korvane: protein fold recognition. Start-up (options, KORVANEDIR, settings),
// then the dispatch that loads the reference data and runs one run mode.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <new>
#include <pthread.h>
#include <system_error>
#include <string>
#include <unistd.h>
#include <vector>
#ifdef _OPENMP
#include <omp.h>
#endif

#include "align/kernel_choice.h"
#include "app/korvane_main.h"
#include "app/option_table.h"
#include "common/atomic_write.h"
#include "common/diagnostics.h"
#include "common/progress.h"
#include "common/random.h"
#include "eval/benchmark_set.h"
#include "eval/evaluate.h"
#include "io/namelist.h"
#include "io/weightset.h"
#include "rank/hits.h"
#include "refdata/confidence_params.h"
#include "refdata/reference_data.h"
#include "refdata/template_descriptions.h"
#include "run/library_check.h"
#include "run/pairwise.h"
#include "run/scan.h"
#include "train/training.h"

namespace {

// What a run does; the run types of the command line (-type n) in words.
enum class RunMode {
    pairwise_or_scan,              // 9: a pairwise run with one query, a library scan with several
    library_scan,                  // 8, -9 and every other type of absolute value 6 or more
    all_against_all,               // 5: the template list against itself
    all_against_all_with_weights,  // -5 WEIGHTS: as 5, with the first weight line of WEIGHTS
    training,                      // 1, 2, 3 (and 0, 4): the six weights fitted on a benchmark set
    weight_evaluation,             // -1, -2, -3 (and -4) WEIGHTS: every weight line on such a set
};

struct RunType {
    RunMode mode = RunMode::pairwise_or_scan;
    ReferenceFormat references = ReferenceFormat::equivalences;  // of training and evaluation
};

// The run type of a -type number.
RunType run_type(int number) {
    const long m = labs(static_cast<long>(number));
    RunType type;
    if (m >= 5) {
        if (m == 5) type.mode = number < 0 ? RunMode::all_against_all_with_weights : RunMode::all_against_all;
        else type.mode = number == 9 ? RunMode::pairwise_or_scan : RunMode::library_scan;
        return type;
    }
    type.mode = number < 0 ? RunMode::weight_evaluation : RunMode::training;
    type.references = static_cast<ReferenceFormat>(static_cast<int>(m));
    return type;
}

bool is_benchmark(RunMode mode) { return mode == RunMode::training || mode == RunMode::weight_evaluation; }

struct Settings {
    std::vector<std::string> template_names;
    std::vector<std::string> query_names;
    std::string template_dir, template_list;
    std::string query_dir, query_list;
    std::string output_file, output_dir;
    std::string hits_file;  // hit table of the pairwise run
    RunType run;
    std::string weight_file;  // the weight-set file of a negative run type
    long seed = -1;  // of the training's random draws; -1: the clock
    std::string install_dir;
    Verbosity verbosity;
    bool seqonly = false;
    OptionValues table;  // the settings of the option table (environment fallbacks included)
};

const char* const usage_text =
    "Usage: MAIN"
    " [-t tinp|-tlist tdir tlist]"
    " [-q qinp|-qlist qdir qlist]"
    " [-o ofile|-odir outdir]"
    " [-type runtype [param]]"
    " [-print num]"
    " [-seqonly]"
    "\n\nruntype: 1,prosup; 2, prefab; 3, salign; 5, Lindahl; 8,scanL; 9,scop1\n\n";

// What --help prints: for a person, with the run types by number and name as the docs
// name them. (The bare call's usage text above stays as it is.)
const char* const help_text =
    "korvane: protein fold recognition. Aligns query proteins (profile, predicted secondary\n"
    "structure, phi/psi and accessibility in .inp files) with templates of known structure,\n"
    "scores the alignments with a knowledge-based energy, ranks the templates, measures\n"
    "alignment accuracy against structural references and fits the six scoring weights.\n"
    "korvane_omp (OpenMP threads) and korvane_mpi (MPI ranks) take the same options.\n"
    "From a protein sequence to hits, alignments and models in one command: korvane-search.\n"
    "\n"
    "Usage: korvane [-t tinp|-tlist tdir tlist] [-q qinp|-qlist qdir qlist]\n"
    "               [-o ofile|-odir outdir] [-type runtype [param]] [-print num] [-seqonly]\n"
    "               [-quiet] [-seed N] [-hits FILE]\n"
    "               [--prefilter VALUE] [--kernel NAME] [--pack FILE] [--alignments N]\n"
    "       korvane --check-library [DIR] [--prefilter VALUE]\n"
    "       korvane -h | --help | --version\n"
    "\n"
    "Run types (-type, default 9):\n"
    "   9            pairwise run with one query: a score line per template on standard\n"
    "                output (or -o); with several queries a library scan\n"
    "   8, -9        library scan: outdir/<query>.out and outdir/<query>.hits per query\n"
    "                (also any other type of 6 or more)\n"
    "   5            all-against-all of the template list\n"
    "  -5 WEIGHTS    all-against-all with the first weight line of the file WEIGHTS\n"
    "   1, 2, 3      training of the six weights on a benchmark set (-tlist dir pairlist)\n"
    "                whose references are equivalence lists (1), aligned FASTA (2) or\n"
    "                TM-align reports (3)\n"
    "  -1, -2, -3 WEIGHTS  weight-set evaluation: every weight line of WEIGHTS on such a set\n"
    "Without -t and -tlist the library run types use the standard library of KORVANEDIR.\n"
    "\n"
    "Options:\n"
    "  -t tinp / -tlist tdir tlist   templates: one file / the names of a list in tdir\n"
    "  -q qinp / -qlist qdir qlist   queries, the same way\n"
    "  -o ofile      output of the pairwise run (-- is standard output)\n"
    "  -odir outdir  output directory of the scan (default out/; must exist)\n"
    "  -print num    0 to 9; 2 or more adds the alignment after every score line\n"
    "  -seqonly      templates use their predicted features in place of the observed ones\n"
    "\n"
    "Other options: -quiet (no progress line, no summary of the best hits),\n"
    "-seed N (training: the seed of the random draws, by default the clock),\n"
    "-hits FILE (the hit table of a pairwise run; a scan writes <query>.hits beside\n"
    "each result file), -h/--help, --version.\n"
    "--check-library [DIR] checks the library of DIR (default: KORVANEDIR) as a scan\n"
    "takes it and prints lines key<TAB>value: library, templates, missing, prefilter\n"
    "(what --prefilter comes to for it) and confident (the hit tables' threshold).\n"
    "\n"
    "Environment: KORVANEDIR, the installation directory (data/ and TPLlib/); without it\n"
    "korvane uses the data installed beside it (bin/../share/korvane; built in build/ of\n"
    "the source tree, its bundled share/korvane);\n"
    "OMP_NUM_THREADS (korvane_omp, korvane_mpi: at most 1024); and the variables of the\n"
    "settings below.\n";

const char* const help_end =
    "\n"
    "More: man korvane, man korvane-search; README.md and docs/ (installed in\n"
    "share/doc/korvane): docs/command-line.md (Command line, Run types), docs/output.md\n"
    "(Output, Hit table), docs/libraries.md (Installation directory, Bundled data,\n"
    "Preparing inputs).\n";

[[noreturn]] void print_usage() {
    fputs(usage_text, stderr);
    exit(1);
}

// The values of the option at argv[i]; never reads past the argument list.
const char* option_value(int argc, char** argv, int i, int k) {
    if (i + k >= argc) fatal_error("option %s: missing value (see usage)", argv[i]);
    return argv[i + k];
}

// Print levels above this one add nothing.
const int max_print_level = 9;

// The whole-number value of an option: optional blanks and sign, then digits only.
int whole_number(const std::string& opt, const char* text, long lo, long hi) {
    char* end = nullptr;
    errno = 0;
    const long value = strtol(text, &end, 10);
    const bool number = end != text && *end == '\0';
    if (!number) fatal_error("option %s: expected a whole number, got '%s'", opt.c_str(), text);
    if (errno == ERANGE || value < lo || value > hi)
        fatal_error("option %s: expected a whole number from %ld to %ld, got '%s'", opt.c_str(), lo,
                    hi, text);
    return static_cast<int>(value);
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
    if (opt == "-hits") {
        s.hits_file = option_value(argc, argv, i, 1);
        return i + 2;
    }
    if (opt == "-odir") {
        s.output_dir = option_value(argc, argv, i, 1);
        return i + 2;
    }
    if (opt == "-type") {
        const int number = whole_number(opt, option_value(argc, argv, i, 1), INT_MIN, INT_MAX);
        s.run = run_type(number);
        if (number >= 0) return i + 2;
        s.weight_file = option_value(argc, argv, i, 2);
        return i + 3;
    }
    if (opt == "-seed") {
        s.seed = whole_number(opt, option_value(argc, argv, i, 1), 0, INT_MAX);
        return i + 2;
    }
    if (opt == "-print") {
        s.verbosity.print_level = whole_number(opt, option_value(argc, argv, i, 1), 0, max_print_level);
        return i + 2;
    }
    if (opt == "-seqonly") {
        s.seqonly = true;
        return i + 1;
    }
    if (opt == "-quiet") {
        s.verbosity.progress = false;
        return i + 1;
    }
    if (const int length = table_option_length(argc, argv, i)) return i + length;  // read at start-up
    if (opt.empty() || opt[0] != '-') {
        report("not know option: %s\n", opt.c_str());
        // A protein file given without its option.
        if (!opt.empty() && resolve_input_name(opt) != "not found")
            report("did you mean -q %s or -t %s?\n", opt.c_str(), opt.c_str());
        return i + 1;
    }
    fatal_error("not known option: %s\n", opt.c_str());
}

// The data installed beside the program (bin/../share/korvane), for a korvane run without
// KORVANEDIR; empty when there is none. From build/ of the source tree this is the tree's
// bundled data (share/korvane), laid out as an installation's.
std::string installed_data_dir() {
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return "";
    std::string dir(exe, static_cast<size_t>(n));
    dir = dir.substr(0, dir.rfind('/') + 1) + KORVANE_DATA_FROM_BIN;
    dir = std::filesystem::path(dir).lexically_normal().string();  // no "bin/.." in messages
    if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return access((dir + "/data").c_str(), F_OK) == 0 ? dir : "";
}

// Which templates a scan aligns with each query: --prefilter (or its variable), else all.
PrefilterSettings chosen_prefilter(const OptionValue& value) {
    PrefilterSettings settings;
    std::string error;
    if (!parse_prefilter(value.text, settings, error, value.source)) fatal_error("%s", error.c_str());
    return settings;
}

// The alignment kernel: --kernel (or its variable), else the fastest this processor runs.
AlignKernel chosen_kernel(const OptionValue& value) {
    const std::string& name = value.text;
    if (name.empty()) return fastest_kernel();
    AlignKernel kernel;
    if (!kernel_from_name(name, kernel))
        fatal_error("%s=%s: no such kernel (kernels: %s)", value.source.c_str(), name.c_str(),
                    all_kernel_names().c_str());
    if (!kernel_supported(kernel))
        fatal_error("%s=%s: this processor cannot run it (it runs: %s)", value.source.c_str(), name.c_str(),
                    supported_kernel_names().c_str());
    return kernel;
}

// How many top hits a scan writes the alignments of (--alignments; 0: none, no file).
size_t chosen_alignments(const OptionValue& value) {
    if (!value.given) return 0;
    return static_cast<size_t>(whole_number(value.source, value.text.c_str(), 0, INT_MAX));
}

#ifdef KORVANE_MPI
const char* const program_name = "korvane_mpi";
#else
const char* const program_name = "korvane";
#endif

#ifdef _OPENMP
// The most threads a process runs: far more than a node has cores, and few enough for the
// OpenMP runtime to start (it crashes on 100,000).
const long max_threads = 1024;

// Refuses an OMP_NUM_THREADS (a number, or a list of them for nested levels) asking for
// more than max_threads; other values are the OpenMP runtime's to judge.
void check_thread_count() {
    const char* value = getenv("OMP_NUM_THREADS");
    if (value == nullptr) return;
    for (const char* p = value;;) {
        char* end = nullptr;
        errno = 0;
        const long n = strtol(p, &end, 10);
        if (end == p) return;
        if (errno == ERANGE || n > max_threads)
            fatal_error("OMP_NUM_THREADS=%s: too many threads (at most %ld)", value, max_threads);
        if (*end != ',') return;
        p = end + 1;
    }
}
#endif

#ifdef _OPENMP
void* no_work(void*) { return nullptr; }

// Starts the OpenMP threads now, before the library is read and any file is written, so
// that a process that cannot have them (an address-space limit, a process limit) ends here
// with status 1 instead of in the middle of a run (the OpenMP runtime would end it with a
// message of its own, std::thread with an abort). As many plain threads as the run needs
// (the team and the one that keeps claims fresh) are tried first, for the program's own
// message; their stacks stay cached for the threads that follow.
void start_threads() {
    const int needed = omp_get_max_threads() + 1;
    std::vector<pthread_t> started;
    int error = 0;
    for (int i = 1; i < needed && error == 0; i++) {
        pthread_t thread;
        error = pthread_create(&thread, nullptr, no_work, nullptr);
        if (error == 0) started.push_back(thread);
    }
    for (pthread_t thread : started) pthread_join(thread, nullptr);
    if (error != 0)
        fatal_error("cannot start the %d threads of this run: %s; ask for fewer (OMP_NUM_THREADS) or allow it more "
                    "memory", omp_get_max_threads(), strerror(error));
#pragma omp parallel
    {
    }
}
#endif


// The installation directory: KORVANEDIR, else the data installed beside the program.
std::string installation_dir() {
    const char* env_home = getenv("KORVANEDIR");
    std::string home = env_home ? env_home : "";
    if (home.empty()) home = installed_data_dir();
    if (home.empty()) fatal_error("KORVANEDIR not defined");
    return home;
}

bool asks_library_check(int argc, char** argv) {
    for (int i = 1; i < argc; i++)
        if (strcmp(argv[i], "--check-library") == 0) return true;
    return false;
}

// korvane --check-library [DIR] [table options]: the library of DIR (or of the
// installation) checked as a scan would take it, and what a caller needs of it, in lines
// "key<TAB>value" on standard output; status 0, or 1 with one message.
[[noreturn]] void answer_library_check(int argc, char** argv, const OptionValues& table) {
    std::string dir;
    bool dir_given = false;
    for (int i = 1; i < argc;) {
        const int length = table_option_length(argc, argv, i);
        if (length > 0) {
            i += length;
            continue;
        }
        const std::string arg = argv[i++];
        if (arg == "--check-library") continue;
        if (dir_given || arg.empty() || arg[0] == '-')
            fatal_error("option --check-library: expected a library directory and the settings' options, got '%s'",
                        arg.c_str());
        dir = arg;
        dir_given = true;
    }
    const PrefilterSettings prefilter = chosen_prefilter(table.prefilter);
    if (!dir_given) dir = installation_dir();
    const LibraryFacts facts = check_library(dir, prefilter, table.prefilter.text);
    fputs(library_facts_text(dir, facts).c_str(), stdout);
    check_written(stdout, "standard output");
    exit(0);
}

Settings start_up(int argc, char** argv) {
    if (argc <= 1) print_usage();
    const OptionValues table = table_option_values(argc, argv, getenv);
    use_kernel(chosen_kernel(table.kernel));
    answer_help_or_version(argc, argv, std::string(help_text) + table_help() + help_end,
                           std::string("alignment kernel: ") + kernel_name(kernel_in_use()) + "\n");
    if (asks_library_check(argc, argv)) answer_library_check(argc, argv, table);
#ifdef _OPENMP
    check_thread_count();
    start_threads();
#endif
    const std::string home = installation_dir();
    check_library_complete(home, program_name);
    Settings s;
    s.install_dir = home + "/";
    s.table = table;

    for (int i = 1; i < argc;) i = parse_option(argc, argv, i, s);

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

// Training on a benchmark set, or the evaluation of weight sets on one.
void run_benchmark(Settings& s, const RunContext& run, int argc, char** argv, const WorkSharing& sharing) {
    if (s.template_list.empty()) {
        report("No Template file\n");
        print_usage();
    }
    const BenchmarkSet set = load_benchmark_pairs(s.template_dir, s.template_list, s.run.references, run.reading);
    sharing.benchmark(set, *run.model.energies, [&](const PairAligner& aligner) {
        if (s.run.mode == RunMode::weight_evaluation) {
            read_weight_sets(s.weight_file, [&](const Weights& w) {
                calratio0(set, w, aligner, run.verbosity);
                return true;
            });
            return;
        }
        for (int i = 0; i < argc; i++) printf("%s ", argv[i]);
        printf("\n");
        const long seed = s.seed >= 0 ? s.seed : static_cast<long>(time(nullptr));
        Random random(static_cast<unsigned long>(seed));
        printf("seed: %ld\n", seed);
        check_written(stdout, "standard output");
        train_weights(set, aligner, random, run.verbosity.progress);
    });
}

int run_pairwise(const Settings& s, const RunContext& run) {
    FILE* out = stdout;
    const bool to_file = !s.output_file.empty() && s.output_file != "--";
    if (to_file) {
        out = openfile(s.output_file, "w");
        if (!out) exit(1);
    }
    const bool done = align_pairwise(s.template_names, s.query_names[0], out, s.hits_file, run);
    if (to_file) {
        check_written(out, s.output_file);
        if (fclose(out) != 0) fatal_error("cannot write %s: %s", s.output_file.c_str(), strerror(errno));
    }
    return done ? 0 : 1;
}

// The calibration of the confidence (data/confidence.params, required) and the template
// descriptions of the installation (TPLlib/sources.tsv, when there is one).
void load_hit_table_settings(const Settings& s, HitTableSettings& hits) {
    hits.confidence = read_confidence_params(s.install_dir + "data/confidence.params");
    stop_on_unusable_confidence(hits.confidence);
    hits.descriptions = read_template_descriptions(s.install_dir + "TPLlib/sources.tsv");
    hits.summary = s.verbosity.progress && stderr_is_terminal();
}

// The seed of a scan's random numbers.
const unsigned long scan_seed = 1;

// The pairwise run, the all-against-all and the library scan. Returns the exit status.
int run_library(Settings& s, RunContext& run, const WorkSharing& sharing) {
    const bool all_against_all =
        s.run.mode == RunMode::all_against_all || s.run.mode == RunMode::all_against_all_with_weights;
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
    if (!all_against_all) {
        if (!s.query_list.empty()) read_name_list(s.query_dir, s.query_list, s.query_names);
        if (s.query_names.empty()) {
            report("No query file\n");
            print_usage();
        }
    }
    const bool pairwise = s.run.mode == RunMode::pairwise_or_scan && s.query_names.size() == 1;
    if (!pairwise && !s.hits_file.empty())
        fatal_error("option -hits: only for a pairwise run; a scan writes <query>.hits beside each result file");
    if (!pairwise || !s.hits_file.empty()) load_hit_table_settings(s, run.hits);
    if (pairwise) return sharing.single([&] { return run_pairwise(s, run); });
    if (s.output_dir.empty()) s.output_dir = "out/";
    // The order of the queries comes from the C library's unseeded rand() (seed 1): the same
    // on every run for the same list, whatever -seed (training's) says.
    Random random(scan_seed);
    if (all_against_all) {
        if (s.run.mode == RunMode::all_against_all_with_weights) run.model.weights = first_weight_set(s.weight_file);
        print_weights(stdout, run.model.weights, "\n");
        check_written(stdout, "standard output");
        return sharing.scan(s.template_names, s.template_names, s.output_dir, run, random);
    }
    return sharing.scan(s.template_names, s.query_names, s.output_dir, run, random);
}

// The whole program but for running out of memory; returns the exit status.
int run_korvane(int argc, char** argv, const WorkSharing& sharing) {
    Settings settings = start_up(argc, argv);
    const ReferenceData reference = rdpredlib(settings.install_dir + "data/");
    RunContext run;
    run.model.energies = &reference.energies;  // the default weights until a run sets others
    run.reading.blosum = &reference.blosum;
    run.reading.seqonly = settings.seqonly;
    run.verbosity = settings.verbosity;
    run.prefilter = chosen_prefilter(settings.table.prefilter);
    run.template_pack = {settings.table.pack.given, settings.table.pack.text};
    run.alignments = chosen_alignments(settings.table.alignments);
    int status = 0;
    if (is_benchmark(settings.run.mode)) run_benchmark(settings, run, argc, argv, sharing);
    else status = run_library(settings, run, sharing);
    check_written(stdout, "standard output");
    return status;
}

}  // namespace

WorkSharing this_process_alone() {
    WorkSharing sharing;
    sharing.scan = align_scanlist;
    sharing.benchmark = [](const BenchmarkSet& set, const EnergyTables& energies,
                           const std::function<void(const PairAligner&)>& body) {
        body(local_pair_aligner(set, energies));
    };
    sharing.single = [](const std::function<int()>& run_mode) { return run_mode(); };
    return sharing;
}

int korvane_main(int argc, char** argv, const WorkSharing& sharing) {
    // The OpenMP runtime ends the process by exit() when it cannot start a thread in the
    // middle of a run: what a fatal error would remove (claims, temporaries) goes too.
    atexit(remove_unfinished_temporaries);
    try {
        return run_korvane(argc, argv, sharing);
    } catch (const std::bad_alloc&) {  // where no reader or alignment knew more to say
        fatal_error("out of memory");
    } catch (const std::system_error& e) {  // std::thread: no thread could be started
        fatal_error("cannot start a thread: %s", e.what());
    }
}

// The cluster program brings its own main, which shares the work over its ranks.
#ifndef KORVANE_MPI
int main(int argc, char** argv) { return korvane_main(argc, argv, this_process_alone()); }
#endif

