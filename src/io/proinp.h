// One protein (query or template) read from a .inp file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "refdata/reference_data.h"

using ResidueRow = std::vector<int16_t>;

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

struct Proinp {
    int nres = 0;                 // residue count; 0 after a failed or incomplete read
    bool has_structure = false;   // built as a template: observed features present
    std::string name;             // base name of the file without a trailing ".inp"
    ResidueRow seq;               // residue type codes 0..19, -1 for an unknown letter
    ResidueRow ss_pred;           // predicted class: 0 coil, 1 helix, 2 strand
    ResidueRow ss_obs;            // observed class (templates only); negative: none
    ResidueRow conf_pred[3];      // confidence 0..9 of ss, phi, psi predictions
    ResidueRow pssm[20];          // position-specific scores, rows in alphabet order
    ResidueRow prof[20];          // profile percentages; each residue's column sums to ~100
    ResidueRow feat_obs[3];       // observed phi, psi (360+ = undefined), accessibility
    ResidueRow feat_pred[3];      // predicted phi, psi, accessibility

    Proinp() = default;
    // Reads path; a failed read ends the program through stop_unreadable_protein.
    Proinp(const std::string& path, bool has_structure, const ProinpReading& reading);
};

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

