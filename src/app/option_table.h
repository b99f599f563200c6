// The settings of korvane, korvane_omp and korvane_mpi declared once: each option's name,
// the kind of value it takes, its default, the environment variable it falls back on and
// the group of --help it is shown in. The command line's parsing of these options and
// their part of --help (and so of the man pages) come from this table.
#pragma once

#include <string>
#include <vector>

struct OptionRow {
    const char* name;         // "--prefilter"; given as "--prefilter VALUE" or "--prefilter=VALUE"
    const char* type;         // the value's kind, as --help shows it: "VALUE", "NAME", "FILE"
    const char* fallback;     // the default, as --help shows it
    const char* environment;  // the variable read when the option is not given; nullptr: none
    const char* group;        // the heading of --help it comes under
    std::string help;         // what it does, for --help (lines of at most 59 characters)
};

const std::vector<OptionRow>& option_table();

// The value of a table option for a run: from the command line when given there (the last
// time it is given wins), else from its environment variable when that is set, else unset.
struct OptionValue {
    bool given = false;  // on the command line or in the environment, even empty
    std::string text;
    std::string source;  // where it came from, as messages name it: the option or the variable
};

// What a run's environment holds: the value of a variable, nullptr when it is unset.
using EnvironmentLookup = char* (*)(const char* name);

struct OptionValues {
    OptionValue prefilter, kernel, pack, alignments;
};

// The table options of argv with their environment fallbacks; a table option without its
// value is a fatal error.
OptionValues table_option_values(int argc, char** argv, EnvironmentLookup environment);

// How many arguments the table option at argv[i] takes up (0: argv[i] is none of them).
int table_option_length(int argc, char** argv, int i);

// The part of --help that shows the table, group by group.
std::string table_help();
