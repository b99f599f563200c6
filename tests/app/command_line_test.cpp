// The command line, end to end: usage text, environment, option errors.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// The exact usage text the program writes to stderr, "MAIN" included. Tests compare whole stderr
// strings against it, so any change to the program's usage wording must be copied here.
const std::string usage_text =
    "Usage: MAIN [-t tinp|-tlist tdir tlist] [-q qinp|-qlist qdir qlist] [-o ofile|-odir outdir]"
    " [-type runtype [param]] [-print num] [-seqonly]\n\n"
    "runtype: 1,prosup; 2, prefab; 3, salign; 5, Lindahl; 8,scanL; 9,scop1\n\n";

// Runs only the plain korvane binary, never the OpenMP one, with KORVANEDIR set to the given
// scratch directory, so the tests get past the environment check.
RunResult run_with_home(const std::vector<std::string>& args, const std::string& home) {
    RunOptions options;
    options.env["KORVANEDIR"] = home;
    return run_program(korvane_bin(), args, options);
}

}  // namespace

TEST(CommandLine, NoArgumentsPrintsUsageWithoutLookingAtTheEnvironment) {
    // Checks both binaries. KORVANEDIR is unset, so getting status 1 with only the usage text
    // shows that an empty argument list is answered before the environment is read.
    for (const std::string& program : {korvane_bin(), korvane_omp_bin()}) {
        RunOptions options;
        options.unset_env.push_back("KORVANEDIR");
        RunResult r = run_program(program, {}, options);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, usage_text);
        EXPECT_EQ(r.out, "");
    }
}

// A korvane with no data installed beside it needs KORVANEDIR.
TEST(CommandLine, MissingOrEmptyKorvanedir) {
    ScratchDir elsewhere;
    // The copied binary has no data installed beside it, so KORVANEDIR is its only way to find
    // data.
    const std::string program = copy_without_data(korvane_bin(), elsewhere.path());
    RunOptions unset;
    unset.unset_env.push_back("KORVANEDIR");
    RunResult r = run_program(program, {"-t", "x"}, unset);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "KORVANEDIR not defined\n");

    // An empty KORVANEDIR must be treated exactly like an unset one.
    RunOptions empty;
    empty.env["KORVANEDIR"] = "";
    r = run_program(program, {"-t", "x"}, empty);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "KORVANEDIR not defined\n");
}

TEST(CommandLine, UnknownOptionEndsTheProgram) {
    ScratchDir home;
    // The unknown option sits between valid options. Stderr holds only its message, so nothing
    // after "-bogus" is reported.
    RunResult r = run_with_home({"-t", "x", "-bogus", "-q", "y"}, home.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "not known option: -bogus\n\n");
}

TEST(CommandLine, MissingOutputDirectoryPrintsUsage) {
    ScratchDir home;
    RunResult r = run_with_home({"-odir", home.file("nodir"), "-t", "x"}, home.path());
    EXPECT_EQ(r.status, 1);
    // The program appends "/" to the directory name it reports, then prints the usage text.
    EXPECT_EQ(r.err, "directory not exists: " + home.file("nodir") + "/\n" + usage_text);
}

TEST(CommandLine, MissingOptionValuesNeverReadPastTheArguments) {
    ScratchDir home;
    // Each case ends with an option whose value is missing. Nothing follows it, so reading the
    // value would run past the argument list.
    const std::vector<std::vector<std::string>> cases = {
        {"-t"}, {"-q"}, {"-tlist", "dir"}, {"-qlist"}, {"-o"}, {"-odir"},
        {"-type"}, {"-type", "-2"}, {"-print"}, {"-t", "x", "-tlist", "d"},
    };
    for (const auto& args : cases) {
        RunResult r = run_with_home(args, home.path());
        EXPECT_EQ(r.status, 1) << args.front();
        // The option named in the error is args[2] when there are more than two words, and the
        // first word otherwise. For {"-t","x","-tlist","d"}, "-tlist" needs two values but only
        // "d" follows, so "-tlist" is reported. For {"-type","-2"}, the negative type still needs
        // its parameter, so "-type" is reported.
        EXPECT_EQ(r.err, "option " + (args.size() > 2 ? args[2] : args.front()) +
                             ": missing value (see usage)\n")
            << args.front();
    }
}

TEST(CommandLine, StrayWordIsReportedAndParsingGoesOn) {
    ScratchDir home;
    // make_install_dir gives the scratch home the data a real scan needs, so the stray words can
    // be shown not to stop the run.
    make_install_dir(home.path());
    const std::string lib = test_data("scan/");
    RunOptions options;
    options.env["KORVANEDIR"] = home.path();
    RunResult r = run_program(korvane_bin(), {"stray", "-q", lib + "q1", "word", "-t", lib + "t1"}, options);
    EXPECT_EQ(r.status, 0);
    // Stray words get "not know option", which differs from the "not known option" message for
    // unknown dash options. Each one is reported and the scan still succeeds with one output line.
    EXPECT_EQ(r.err, "not know option: stray\nnot know option: word\n");
    EXPECT_EQ(split_lines(r.out).size(), 1u);
}

TEST(CommandLine, NegativeRunTypeTakesTheNextArgumentAsItsParameter) {
    ScratchDir home;
    make_install_dir(home.path());
    const std::string lib = test_data("scan/");
    RunOptions options;
    options.env["KORVANEDIR"] = home.path();
    // "-bogus" is the parameter of -type -8, not an option.
    RunResult r = run_program(korvane_bin(),
                              {"-type", "-8", "-bogus", "-q", lib + "q1", "-t", lib + "t1", "-odir",
                               home.path(), "-print", "0"},
                              options);
    EXPECT_EQ(r.status, 0) << r.err;
    // With -odir, the result file is named after the query (q1 becomes q1.out), and -print 0
    // leaves a single line in it.
    EXPECT_EQ(split_lines(read_file(home.file("q1.out"))).size(), 1u);
    // A value of 0 or more takes no parameter: "-bogus" is then an unknown option.
    r = run_program(korvane_bin(), {"-type", " +8", "-bogus"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "not known option: -bogus\n\n");
}

TEST(CommandLine, HelpAndVersionAnswerWithoutKorvanedir) {
    const std::string pointer_start = "Other options: -quiet";
    for (const std::string& program : {korvane_bin(), korvane_omp_bin()}) {
        for (bool with_home : {false, true}) {
            RunOptions options;
            // Help and version must work both with KORVANEDIR unset and with it naming a directory
            // that does not exist.
            if (with_home) options.env["KORVANEDIR"] = "/nonexistent";
            else options.unset_env.push_back("KORVANEDIR");
            for (const char* flag : {"-h", "--help"}) {
                // "-q x" comes before the flag, showing that help is answered even after other
                // options.
                RunResult r = run_program(program, {"-q", "x", flag}, options);
                EXPECT_EQ(r.status, 0) << flag;
                EXPECT_EQ(r.err, "") << flag;
                // Only the first 32 characters of the help text are pinned.
                EXPECT_EQ(r.out.substr(0, 32), "korvane: protein fold recognitio") << flag;
                EXPECT_NE(r.out.find("\nUsage: korvane [-t tinp|-tlist tdir tlist]"), std::string::npos) << flag;
                for (const char* run_type : {"\n   9  ", "\n   8, -9", "\n   5  ", "\n  -5 WEIGHTS", "\n   1, 2, 3",
                                             "\n  -1, -2, -3 WEIGHTS"})
                    EXPECT_NE(r.out.find(run_type), std::string::npos) << flag << run_type;
                EXPECT_NE(r.out.find("korvane-search"), std::string::npos) << flag;
                EXPECT_NE(r.out.find("man korvane"), std::string::npos) << flag;
                EXPECT_NE(r.out.find(pointer_start), std::string::npos) << flag;
                EXPECT_NE(r.out.find("\n-hits FILE (the hit table of a pairwise run"), std::string::npos) << flag;
                EXPECT_NE(r.out.find("README.md"), std::string::npos) << flag;
            }
            for (const char* flag : {"-v", "--version"}) {
                RunResult r = run_program(program, {flag}, options);
                EXPECT_EQ(r.status, 0) << flag;
                EXPECT_EQ(r.err, "") << flag;
                // The expected version line starts with the binary's file name, the part after the
                // last "/", so korvane and korvane_omp each print their own name.
                const std::string name = program.substr(program.find_last_of('/') + 1);
                EXPECT_TRUE(std::regex_match(r.out, std::regex(name + " [0-9]+\\.[0-9]+\\.[0-9]+\n"
                                                                      "alignment kernel: (scalar|avx2|avx512)\n")))
                    << r.out;
            }
        }
    }
}

TEST(CommandLine, OptionValuesMustBeWholeNumbersInRange) {
    ScratchDir home;
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"-type", "foo"}, "option -type: expected a whole number, got 'foo'"},
        {{"-type", "8x"}, "option -type: expected a whole number, got '8x'"},
        {{"-type", "1.5"}, "option -type: expected a whole number, got '1.5'"},
        {{"-type", ""}, "option -type: expected a whole number, got ''"},
        {{"-type", "99999999999999999999"},
         "option -type: expected a whole number from -2147483648 to 2147483647, got '99999999999999999999'"},
        {{"-print", "abc"}, "option -print: expected a whole number, got 'abc'"},
        {{"-print", "-5"}, "option -print: expected a whole number from 0 to 9, got '-5'"},
        {{"-print", "99999999999999999999"},
         "option -print: expected a whole number from 0 to 9, got '99999999999999999999'"},
    };
    for (const Case& c : cases) {
        // "-q x" comes first so that parsing gets as far as the option under test.
        std::vector<std::string> args = {"-q", "x"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = run_with_home(args, home.path());
        EXPECT_EQ(r.status, 1) << c.err;
        // Each bad value ends the run with exactly one message line and nothing on stdout. -type
        // accepts the whole int range, -print accepts only 0 to 9, and a 20-digit value is
        // reported with the range.
        EXPECT_EQ(r.err, c.err + "\n") << c.err;
        EXPECT_EQ(r.out, "");
    }
}

TEST(CommandLine, StrayWordNamingAProteinFileGetsAHint) {
    ScratchDir home;
    make_install_dir(home.path());
    write_file(home.file("myo.inp"), "1 v2.0\n");
    RunOptions options;
    options.env["KORVANEDIR"] = home.path();
    // Running from the scratch directory lets the bare word "myo" resolve to myo.inp there.
    options.cwd = home.path();
    // With and without the .inp that name resolution adds.
    for (const std::string word : {"myo.inp", "myo"}) {
        RunResult r = run_program(korvane_bin(), {word, "-t", "t"}, options);
        EXPECT_EQ(r.status, 1);
        // A stray word that names an existing protein file gets a hint. With no -q, the run then
        // fails with "No query file" and the usage text, unlike the stray-word run above.
        EXPECT_EQ(r.err, "not know option: " + word + "\ndid you mean -q " + word + " or -t " + word +
                             "?\nNo query file\n" + usage_text)
            << word;
    }
}

TEST(CommandLine, FilesThatAreNotInpFilesAreNamedForWhatTheyAre) {
    ScratchDir home;
    make_install_dir(home.path());
    write_file(home.file("q.fasta"), ">sp|P02185|MYG_PHYMC Myoglobin\nMVLSEGEWQLVLHVWAKVEAD\n");
    write_file(home.file("s.pdb"), "HEADER    OXYGEN STORAGE                          13-DEC-26   1ABC\n");
    write_file(home.file("s.cif"), "data_1ABC\n#\n");
    write_file(home.file("empty.inp"), "");
    fs::create_directory(home.file("dir"));
    // The shared end of the hint for files that korvane_mkinp can turn into a .inp.
    const std::string how = "make a .inp with korvane_mkinp (see README, Preparing inputs)\n";
    struct Case {
        std::string file, err;
    };
    const std::vector<Case> cases = {
        {"q.fasta", "no residue count in q.fasta line 1\nq.fasta looks like a FASTA file; " + how},
        {"s.pdb", "no residue count in s.pdb line 1\ns.pdb looks like a PDB or mmCIF structure file; "
                  "make a .inp with mkdssp, psiblast, reprof and korvane_mkinp (see README, Preparing inputs)\n"},
        {"s.cif", "no residue count in s.cif line 1\ns.cif looks like a PDB or mmCIF structure file; "
                  "make a .inp with mkdssp, psiblast, reprof and korvane_mkinp (see README, Preparing inputs)\n"},
        {"empty.inp", "Null file: empty\nempty.inp is empty; " + how},
        {"dir", "Null file: dir\ndir is a directory, not a .inp file\n"},
    };
    RunOptions options;
    options.env["KORVANEDIR"] = home.path();
    options.cwd = home.path();
    const std::string tpl = test_data("scan/t1");
    for (const Case& c : cases) {
        // As the query, and as a template of the pairwise run.
        for (const auto& args : {std::vector<std::string>{"-q", c.file, "-t", tpl},
                                 std::vector<std::string>{"-q", test_data("scan/q1"), "-t", c.file}}) {
            RunResult r = run_program(korvane_bin(), args, options);
            EXPECT_EQ(r.status, 1) << c.file;
            // Whatever the kind of file, the message ends with "Error input:", the file name and a
            // blank line.
            EXPECT_EQ(r.err, c.err + "Error input: " + c.file + "\n\n") << c.file;
            EXPECT_EQ(r.out, "");
        }
    }
}
