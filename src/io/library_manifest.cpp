/*
 * Checks a library's manifest against its directory. Each non-blank line, with any carriage return
 * dropped, is split by listed_path into a digest and a path. The path, taken below dir, must name
 * a regular file. Reading stops at the first path that does not, and that path is returned; a
 * library without a manifest passes unchecked.
 */
#include "io/library_manifest.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "common/diagnostics.h"
#include "common/text_lines.h"

const char* const library_manifest = "TPLlib/MANIFEST";

namespace {

bool is_regular_file(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_hex_digest(const std::string& text) {
    return text.size() == 64 && text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

// sha256sum writes a name holding a backslash or a line end with a "\" before the line
// and the two escaped ("\\", "\n").
std::string unescaped(const std::string& name) {
    std::string plain;
    for (size_t k = 0; k < name.size(); k++) {
        // A backslash before another character yields that character, or a line end for "n", so
        // "a\nb" becomes a, line end, b. A lone trailing backslash is kept.
        if (name[k] == '\\' && k + 1 < name.size()) {
            k++;
            plain += name[k] == 'n' ? '\n' : name[k];
        } else {
            plain += name[k];
        }
    }
    return plain;
}

// The path of a line "<digest>  <path>" (or "<digest> *<path>", binary mode); false when
// the line is not of that form.
bool listed_path(std::string line, std::string& path) {
    const bool escaped = !line.empty() && line[0] == '\\';
    if (escaped) line.erase(0, 1);
    // 67 is 64 digest characters, a space, a mode character and at least one path character.
    if (line.size() < 67 || !is_hex_digest(line.substr(0, 64)) || line[64] != ' ' ||
        (line[65] != ' ' && line[65] != '*'))
        return false;
    path = escaped ? unescaped(line.substr(66)) : line.substr(66);
    return true;
}

}  // namespace

std::string missing_library_file(const std::string& dir, const std::string& program) {
    const std::string said = program.empty() ? "" : program + ": ";  // how the messages begin
    // "lib" becomes "lib/", while "" stays empty, so listed paths are taken from the working
    // directory.
    const std::string prefix = dir.empty() || dir.back() == '/' ? dir : dir + "/";
    const std::string manifest = prefix + library_manifest;
    struct stat st;
    // Only a missing manifest skips the check; any other failure reaches fopen and ends the run.
    if (stat(manifest.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) return "";
    FILE* in = fopen(manifest.c_str(), "r");
    if (!in)
        fatal_error("%scannot read %s: %s", said.c_str(), manifest.c_str(), strerror(errno));
    std::string missing;
    {
        TextLines lines(in, manifest, "library manifest");
        while (missing.empty() && lines.next()) {
            std::string line = lines.line();
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty()) continue;
            std::string path;
            if (!listed_path(line, path)) {
                fclose(in);
                fatal_error("%slibrary %s has a malformed %s (line %d); rebuild it with tools/build-library",
                            said.c_str(), shown(dir).c_str(), library_manifest, lines.number());
            }
            if (!is_regular_file(prefix + path)) missing = path;
        }
    }
    fclose(in);
    return missing;
}
