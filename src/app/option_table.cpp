/*
 * Holds the single list of table options and derives from it the values a run gets, how many
 * arguments each option occupies and the --help text. table_option_at is the one matcher that
 * value_of and table_option_length share, so both accept "NAME VALUE" and "NAME=VALUE" alike.
 * value_of scans all of argv for a row and falls back on the environment lookup only when the
 * command line gave nothing. table_help walks the rows in order and opens a heading whenever the
 * group changes.
 */
#include "app/option_table.h"

#include <cstring>

#include "align/kernel_choice.h"
#include "common/diagnostics.h"

const std::vector<OptionRow>& option_table() {
    // Built on the first call; rows of one group must stay adjacent, or table_help prints that
    // group's heading again.
    static const std::vector<OptionRow> table = {
        {"--prefilter", "VALUE", "off", "KORVANE_PREFILTER", "Scan settings",
         "scans: on, a count such as 500 or a share such as 5%: align\n"
         "each query only with the templates a quick score ranks best\n"
         "(off: every template; auto: on above 1,000 templates)."},
        {"--kernel", "NAME", "the fastest this processor runs", "KORVANE_KERNEL", "Scan settings",
         "the alignment kernel, one of: " + all_kernel_names() + "\n"
         "(every kernel gives the same output; --version names it)."},
        {"--pack", "FILE", "templates.kpack beside the templates", "KORVANE_TEMPLATE_PACK", "Scan settings",
         "a template pack made by korvane_mkpack, or off: read the\n"
         ".inp files."},
        {"--alignments", "N", "0", nullptr, "Scan settings",
         "scans: also write <query>.aln beside each result file,\n"
         "the alignments of the first N hits of the hit table, one\n"
         "tab-separated line each (0: no such file)."},
    };
    return table;
}

namespace {

const OptionRow& row_named(const char* name) {
    for (const OptionRow& row : option_table())
        if (strcmp(row.name, name) == 0) return row;
    // A name not in the table stops the run, so callers must pass the rows' names exactly.
    fatal_error("no option %s in the option table", name);
}

// The option of the table argv[i] gives, with its value in value; nullptr when none.
const OptionRow* table_option_at(int argc, char** argv, int i, std::string& value) {
    const std::string arg = argv[i];
    for (const OptionRow& row : option_table()) {
        const std::string name = row.name;
        // For "--pack=off" the first 7 characters equal "--pack=", giving the value "off";
        // "--pack=" gives an empty value and "--packx" matches no row.
        if (arg.compare(0, name.size() + 1, name + "=") == 0) {
            value = arg.substr(name.size() + 1);
            return &row;
        }
        if (arg != name) continue;
        // The next argument is taken whatever it looks like; a table option in last place stops
        // the run, even while a different row is being looked up.
        if (i + 1 >= argc) fatal_error("option %s: missing value (see usage)", row.name);
        value = argv[i + 1];
        return &row;
    }
    return nullptr;
}

OptionValue value_of(const OptionRow& row, int argc, char** argv, EnvironmentLookup environment) {
    OptionValue v;
    for (int i = 1; i < argc; i++) {
        std::string value;
        // Every position is tried, so the last occurrence wins.
        if (table_option_at(argc, argv, i, value) != &row) continue;
        v = {true, value, row.name};
    }
    // An empty value on the command line still counts as given; a variable that is set but empty
    // counts too.
    if (v.given || row.environment == nullptr) return v;
    const char* variable = environment(row.environment);
    if (variable) v = {true, variable, row.environment};
    return v;
}

}  // namespace

OptionValues table_option_values(int argc, char** argv, EnvironmentLookup environment) {
    OptionValues values;
    values.prefilter = value_of(row_named("--prefilter"), argc, argv, environment);
    values.kernel = value_of(row_named("--kernel"), argc, argv, environment);
    values.pack = value_of(row_named("--pack"), argc, argv, environment);
    values.alignments = value_of(row_named("--alignments"), argc, argv, environment);
    return values;
}

int table_option_length(int argc, char** argv, int i) {
    std::string value;
    const OptionRow* row = table_option_at(argc, argv, i, value);
    if (row == nullptr) return 0;
    // No table name holds '=', so an '=' means the joined form in one argument; otherwise the name
    // and its value take two.
    return strchr(argv[i], '=') ? 1 : 2;
}

std::string table_help() {
    const size_t column = 21;  // where the descriptions start, after at least two blanks (for help2man)
    std::string text;
    std::string group;
    for (const OptionRow& row : option_table()) {
        if (row.group != group) {
            group = row.group;
            text += "\n" + group + " (an option given wins over its environment variable):\n";
        }
        std::string head = std::string("  ") + row.name + " " + row.type;
        // For "  --prefilter VALUE" (19 characters), 19 + 2 <= 21, so 2 blanks reach the column; a
        // longer head ends its line and its description starts below, indented 21.
        head += head.size() + 2 <= column ? std::string(column - head.size(), ' ') : "\n" + std::string(column, ' ');
        std::string lines = row.help + "\nDefault: " + row.fallback + ".";
        if (row.environment) lines += std::string("\nEnvironment: ") + row.environment + ".";
        text += head;
        for (size_t start = 0; start < lines.size();) {
            const size_t end = lines.find('\n', start);
            const std::string line = lines.substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (start > 0) text += std::string(column, ' ');
            text += line + "\n";
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    return text;
}
