// Name list files and the mapping of protein names to .inp files.
#pragma once

#include <string>
#include <vector>

// Appends dir + first word of every non-comment, non-empty line of list_path to names.
// A list that cannot be opened adds nothing.
void read_name_list(const std::string& dir, const std::string& list_path,
                    std::vector<std::string>& names);

// True when path exists (whether or not it can be read; it is never opened, so that a
// check holds no descriptor and never blocks on a FIFO).
bool file_exists(const std::string& path);

// name if it exists, else name + ".inp" if that exists, else "not found". A name that
// cannot be looked up for another reason than its absence (permission denied on a
// directory) counts as existing, so that its reading reports the reason.
std::string resolve_input_name(const std::string& name);

// The input file of a protein name (resolve_input_name); when there is none, writes
// "file not exists: <name>" to standard error and returns "".
std::string find_protein_file(const std::string& name);
