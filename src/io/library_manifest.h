// TPLlib/MANIFEST: the files of a library that tools/build-library made, in sha256sum's
// format (lines "<64 hex digits>  <path relative to the library directory>"), so that a
// library copied or unpacked in part is refused before a scan over half of it. Only that
// every listed file exists is checked here; `sha256sum -c` checks their contents.
#pragma once

#include <string>

// The path of the manifest below a library directory.
extern const char* const library_manifest;

// The first path listed in dir's TPLlib/MANIFEST that is not a regular file below dir, ""
// when every one is or when dir has no MANIFEST (a library made by hand). A MANIFEST that
// cannot be read, or a line that is not of its format, ends the program with a message
// that begins with "program: " (with nothing when program is empty).
std::string missing_library_file(const std::string& dir, const std::string& program);
