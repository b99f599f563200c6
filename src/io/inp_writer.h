// The writer of .inp files in the v2.0 layout, beside their reader (io/proinp.h): what
// one writes, the other reads back (profile scores negated, letters for the sequence and
// the classes, one digit per confidence).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// Contents of a .inp file, v2.0 layout.
struct InpRecord {
    std::string seq;                    // residue letters, 'X' for non-standard ones
    std::vector<int> pssm[20];          // profile log-odds, alphabet order (written negated)
    std::vector<int> prof[20];          // profile percentages
    std::string ss_pred;                // C, H, E
    std::vector<int> feat_pred[3];      // predicted phi, psi, accessibility
    std::vector<int> conf[3];           // confidence digits of ss, phi, psi
    bool has_obs = false;
    std::string ss_obs;                 // C, H, E; '-' where the structure has no residue
    std::vector<int> feat_obs[3];       // observed phi, psi (360 = undefined), accessibility
};

void write_inp(FILE* out, const InpRecord& rec);
