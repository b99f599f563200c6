// Recognises files that are clearly not .inp files (a sequence, a structure, a
// directory, an empty file), so that a failed read can tell the user what to do.
#pragma once

#include <string>

// A one-line hint for a protein file that could not be read, or "" when the file
// looks like nothing in particular (a damaged .inp file).
std::string not_an_inp_hint(const std::string& path);
