#include "io/namelist.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "common/diagnostics.h"
#include "common/text_lines.h"

namespace {

std::string first_word(const std::string& line) {
    const char* blanks = " \t\r\n\v\f";
    size_t start = line.find_first_not_of(blanks);
    if (start == std::string::npos) return std::string();
    size_t end = line.find_first_of(blanks, start);
    return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace

void read_name_list(const std::string& dir, const std::string& list_path,
                    std::vector<std::string>& names) {
    FILE* in = fopen(list_path.c_str(), "r");
    if (!in) return;
    TextLines lines(in, list_path, "name list");
    lines.treat_errors_as_end();  // an unreadable list adds nothing, like a missing one
    while (lines.next()) {
        const std::string line = lines.line();
        if (!line.empty() && line[0] == '#') continue;
        std::string word = first_word(line);
        if (!word.empty()) names.push_back(dir + word);
    }
    fclose(in);
}

bool file_exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

namespace {

// Whether a protein name may name a file: it exists, or looking it up failed for a reason
// other than its absence (no permission to search a directory), which its reading reports.
bool may_exist(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

}  // namespace

std::string resolve_input_name(const std::string& name) {
    if (may_exist(name)) return name;
    if (may_exist(name + ".inp")) return name + ".inp";
    return "not found";
}

std::string find_protein_file(const std::string& name) {
    const std::string path = resolve_input_name(name);
    if (path != "not found") return path;
    report("file not exists: %s\n", name.c_str());
    return "";
}
