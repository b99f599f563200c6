// The reader of .inp files, which fill the protein record of common/protein.h.
#pragma once

#include <string>

#include "common/protein.h"
#include "refdata/reference_data.h"

// What reading a protein depends on besides its file.
struct ProinpReading {
    // Profile columns too weak to trust take the BLOSUM62 percentages of their residue.
    const Blosum62* blosum = nullptr;
    // Templates take their structural fields from their own predictions.
    bool seqonly = false;
    // The values as the file holds them, for statistics over templates: residues without an
    // observed structure keep ss_obs -1 and the observed features of their rows, and the
    // profile columns are not normalised (no BLOSUM62 percentages needed).
    bool as_written = false;
};

// Reads path as a query (has_structure false) or a template; a failed read ends the
// program through stop_unreadable_protein.
Proinp load_proinp(const std::string& path, bool has_structure, const ProinpReading& reading);

// Reads a .inp file into p. Outcome: 0 success, -1 failure, 1 template without observed
// part (p.nres is then 0). Messages of the format checks go to standard error; a file that
// cannot be opened has none of its own (see stop_unreadable_protein). Running out of
// memory is a fatal error naming the file.
int read_proinp(Proinp& p, const std::string& path, bool has_structure, const ProinpReading& reading);

// Ends the program after a failed read of path on this thread: why the file could not be
// opened ("cannot read <path>: Permission denied"), or a hint when it is clearly of another
// kind (a sequence, a structure, a directory, an empty file), then "Error input: <path>".
[[noreturn]] void stop_unreadable_protein(const std::string& path);

// Base name of a path with a trailing ".inp" removed when the name is longer than 4.
std::string protein_name(const std::string& path);

