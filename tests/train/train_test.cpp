// Weight training on a tiny benchmark set (two pairs of 7 and 8 residues, one in each
// direction): the objective's throttled summary lines, the restart loop's output, and the
// training log read back as a weight-set file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "child_process.h"
#include "eval/benchmark_set.h"
#include "eval/evaluate.h"
#include "io/weightset.h"
#include "refdata/reference_data.h"
#include "test_support.h"
#include "train/training.h"

namespace {

const std::string set_dir = test_data("train/inp/");
const std::string pair_list = test_data("train/inp/pairs");

// A summary line of the evaluation: four totals, two blanks, six weights.
const std::regex summary_line(R"((-?\d+\.\d) (-?\d+\.\d) (-?\d+\.\d) (-?\d+\.\d)  (\S+) (\S+) (\S+) (\S+) (\S+) (\S+))");
const std::regex min_line(R"(Min: (-?\d+\.\d) (-?\d+\.\d) (-?\d+\.\d) (-?\d+\.\d)  (\S+) (\S+) (\S+) (\S+) (\S+) (\S+))");

// In a child: the reference data and the tiny set, then body.
RunResult with_training_set(const std::function<void(const BenchmarkSet&, const EnergyTables&)>& body) {
    return run_in_child([&] {
        ScratchDir install;
        const ReferenceData data = rdpredlib(make_install_dir(install.path()) + "/data/");
        ProinpReading reading;
        reading.blosum = &data.blosum;
        const BenchmarkSet set = load_benchmark_pairs(set_dir, pair_list, ReferenceFormat::aligned_fasta, reading);
        body(set, data.energies);
    });
}

Verbosity quiet() {
    Verbosity v;
    v.print_level = 0;
    v.progress = false;
    return v;
}

std::string weights_text(const double* w) {
    std::string text;
    char buf[40];
    for (int i = 0; i < 6; i++) {
        snprintf(buf, sizeof buf, " %g", w[i]);
        text += buf;
    }
    return text;
}

}  // namespace

TEST(TrainObjective, EveryTenthEvaluationWritesItsSummary) {
    // The counter runs over the objective's life: calls 1, 11, 21, ... write, and no call
    // writes per-pair blocks.
    RunResult r = with_training_set([](const BenchmarkSet& set, const EnergyTables& e) {
        const double x[6] = {0.3, 0.2, 0.1, 0.9, 0.5, 0.7};
        double expected = -calratio0(set, weights_from_array(x), e, quiet());
        TrainingObjective objective(set, e);
        for (int call = 1; call <= 25; call++) {
            printf("call %d\n", call);
            double value = objective(x);
            fprintf(stderr, "%d %s\n", call, value == expected ? "same" : "differs");
        }
    });
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = split_lines(r.out);
    std::vector<int> written_after;
    int call = 0;
    for (const std::string& line : lines) {
        if (line.rfind("call ", 0) == 0) {
            call = std::atoi(line.c_str() + 5);
            continue;
        }
        EXPECT_TRUE(std::regex_match(line, summary_line)) << line;
        EXPECT_NE(line.find(" 0.3 0.2 0.1 0.9 0.5 0.7"), std::string::npos) << line;
        written_after.push_back(call);
    }
    EXPECT_EQ(written_after, (std::vector<int>{1, 11, 21}));
    for (int c = 1; c <= 25; c++) {
        std::string expected = std::to_string(c) + " same\n";
        EXPECT_NE(r.err.find(expected), std::string::npos) << expected;
    }
}

// The output of one training from the given seed in a fresh child (the objective's
// counter starts at 0 there), with the first start point and the state afterwards on
// standard error.
RunResult train_from_seed(long seed) {
    return with_training_set([&](const BenchmarkSet& set, const EnergyTables& e) {
        srand48(seed);
        std::vector<double> draws;
        for (int i = 0; i < 6; i++) draws.push_back(drand48());
        fprintf(stderr, "first start%s\n", weights_text(draws.data()).c_str());
        srand48(seed);
        srand(seed);
        train_weights(set, e, false);
    });
}

TEST(TrainWeights, RestartLinesAndReproducibility) {
    RunResult r = train_from_seed(4242);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(train_from_seed(4242).out, r.out);  // the same seeds give the same log

    std::vector<std::string> lines = split_lines(r.out);
    ASSERT_FALSE(lines.empty());
    int min_lines = 0;
    for (const std::string& line : lines) {
        if (line.rfind("Min: ", 0) == 0) {
            EXPECT_TRUE(std::regex_match(line, min_line)) << line;
            min_lines++;
        } else {
            EXPECT_TRUE(std::regex_match(line, summary_line)) << line;
        }
    }
    EXPECT_EQ(min_lines, 400);
    EXPECT_EQ(lines.back().rfind("Min: ", 0), 0u);

    // The first summary line is the first evaluation, at the first start point: one
    // drand48 draw per weight from [0, 1], in order.
    std::string first_start = r.err.substr(r.err.find("first start") + 11);
    first_start = first_start.substr(0, first_start.find('\n'));
    EXPECT_EQ(lines[0].substr(lines[0].find("  ") + 1), first_start);

}

TEST(TrainWeights, LogReadsBackAsWeightSets) {
    // Each "Min: " line, evaluated again as a weight set, gives the same line without the
    // prefix: the six printed weights reproduce the four totals.
    RunResult training = train_from_seed(17);
    ASSERT_EQ(training.status, 0) << training.err;
    std::string log, expected;
    for (const std::string& line : split_lines(training.out))
        if (line.rfind("Min: ", 0) == 0) {
            log += line + "\n";
            expected += line.substr(5) + "\n";
        }
    ScratchDir dir;
    write_file(dir.file("log"), log);
    RunResult again = with_training_set([&](const BenchmarkSet& set, const EnergyTables& e) {
        Verbosity summaries;
        summaries.progress = false;
        read_weight_sets(dir.file("log"), [&](const Weights& w) {
            calratio0(set, w, e, summaries);
            return true;
        });
    });
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, expected);
}

// ---------------------------------------------------------------------------
// End to end: training and weight sets from the command line.
// ---------------------------------------------------------------------------

namespace {

struct ProgramRun {
    ScratchDir dir;
    std::string install = make_install_dir(dir.file("install"));

    RunResult run(const std::string& program, const std::vector<std::string>& args) {
        RunOptions options;
        options.env["KORVANEDIR"] = install;
        options.env["OMP_NUM_THREADS"] = "2";
        return run_program(program, args, options);
    }
};

std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& line : split_lines(text))
        if (line.rfind(prefix, 0) == 0) found.push_back(line);
    return found;
}

}  // namespace

TEST(TrainingRun, EchoSeedAndFourHundredRestarts) {
    ProgramRun p;
    const std::string set = test_data("train/inp");
    long before = static_cast<long>(time(nullptr));
    RunResult r = p.run(korvane_bin(), {"-tlist", set, pair_list, "-type", "2"});
    long after = static_cast<long>(time(nullptr));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "npdb: 4; nres: 30\n");

    std::vector<std::string> lines = split_lines(r.out);
    ASSERT_GE(lines.size(), 402u);
    EXPECT_EQ(lines[0], korvane_bin() + " -tlist " + set + " " + pair_list + " -type 2 ");
    std::smatch seed;
    ASSERT_TRUE(std::regex_match(lines[1], seed, std::regex(R"(seed: (\d+))"))) << lines[1];
    EXPECT_GE(std::stol(seed[1]), before);
    EXPECT_LE(std::stol(seed[1]), after);

    int min_lines = 0;
    for (size_t i = 2; i < lines.size(); i++) {
        bool is_min = std::regex_match(lines[i], min_line);
        min_lines += is_min;
        EXPECT_TRUE(is_min || std::regex_match(lines[i], summary_line)) << lines[i];
    }
    EXPECT_EQ(min_lines, 400);
    EXPECT_EQ(lines.back().rfind("Min: ", 0), 0u);

    // The first evaluation is at the first start point, drawn from [0, 1] whatever the
    // default weights are.
    std::smatch first;
    ASSERT_TRUE(std::regex_match(lines[2], first, summary_line)) << lines[2];
    for (int i = 5; i <= 10; i++) {
        EXPECT_GE(std::stod(first[i]), 0.0) << lines[2];
        EXPECT_LE(std::stod(first[i]), 1.0) << lines[2];
    }

    // The log's "Min: " lines, read back as weight sets, reproduce each line's totals
    // and weights, in both programs.
    std::string log, expected;
    for (const std::string& line : lines_starting(r.out, "Min: ")) {
        log += line + "\n";
        expected += line.substr(5) + "\n";
    }
    write_file(p.dir.file("log"), log);
    for (const std::string& program : {korvane_bin(), korvane_omp_bin()}) {
        SCOPED_TRACE(program);
        RunResult again = p.run(program, {"-tlist", set, pair_list, "-type", "-2", p.dir.file("log")});
        ASSERT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(again.out, expected);
        EXPECT_EQ(again.err, "npdb: 4; nres: 30\n");
    }
}

TEST(TrainingRun, ParallelProgramTrainsToo) {
    // The parallel build writes the same kind of log; its output is not compared with the
    // serial one, since each run takes its own clock seed.
    ProgramRun p;
    RunResult r = p.run(korvane_omp_bin(), {"-tlist", test_data("train/inp"), pair_list, "-type", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> mins = lines_starting(r.out, "Min: ");
    EXPECT_EQ(mins.size(), 400u);
    for (const std::string& line : mins) EXPECT_TRUE(std::regex_match(line, min_line)) << line;
    EXPECT_EQ(lines_starting(r.out, "seed: ").size(), 1u);
}

TEST(TrainingRun, AllAgainstAllWithFirstWeightSet) {
    // -type -5 installs the first weight line of the file, prints it, and scans the
    // template list against itself with it; a malformed line after it is never read.
    ProgramRun p;
    const std::string set = test_data("train/inp");
    const std::string templates = test_data("train/inp/templates");
    const double other[6] = {9.5, 1.25, -0.5, 2, 0.125, 4};
    std::string file = "# trained weights\nMin: 11.3 78.6 78.6 100.0 " + weights_text(other) + "\nnot enough\n";
    write_file(p.dir.file("weights"), file);
    std::string defaults_file;
    char buf[40];
    double default_weights[weight_count];
    weights_to_array(Weights(), default_weights);
    for (double w : default_weights) {
        snprintf(buf, sizeof buf, " %.17g", w);
        defaults_file += buf;
    }
    write_file(p.dir.file("defaults"), defaults_file + "\n");

    auto scan = [&](const std::string& program, const std::vector<std::string>& type_args, const std::string& out) {
        std::filesystem::create_directories(p.dir.file(out));
        std::vector<std::string> args = {"-tlist", set, templates, "-odir", p.dir.file(out)};
        args.insert(args.end(), type_args.begin(), type_args.end());
        return p.run(program, args);
    };
    auto results = [&](const std::string& out) {
        return read_file(p.dir.file(out) + "/query8.out") + read_file(p.dir.file(out) + "/tmpl7.out");
    };

    RunResult plain = scan(korvane_bin(), {"-type", "5"}, "plain");
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.out, weights_text(default_weights) + "\n");

    for (const std::string& program : {korvane_bin(), korvane_omp_bin()}) {
        SCOPED_TRACE(program);
        std::string tag = program == korvane_bin() ? "serial" : "omp";
        RunResult trained = scan(program, {"-type", "-5", p.dir.file("weights")}, "trained-" + tag);
        ASSERT_EQ(trained.status, 0) << trained.err;
        EXPECT_EQ(trained.out, weights_text(other) + "\n");
        EXPECT_EQ(split_lines(results("trained-" + tag)).size(), 4u);
        EXPECT_NE(results("trained-" + tag), results("plain"));

        // The default weights given as a weight set scan exactly as the plain run.
        RunResult same = scan(program, {"-type", "-5", p.dir.file("defaults")}, "defaults-" + tag);
        ASSERT_EQ(same.status, 0) << same.err;
        EXPECT_EQ(same.out, plain.out);
        EXPECT_EQ(results("defaults-" + tag), results("plain"));
    }
}
