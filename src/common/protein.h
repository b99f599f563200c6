// One protein (query or template) as the program holds it: its residues and, per residue,
// the profile, the predictions and (templates) the observed structure. Plain data; the
// .inp reader that fills it is io/proinp.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using ResidueRow = std::vector<int16_t>;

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
};
