// Statistics of predicted against observed structural features over template .inp
// files, and the prediction library file ("dphipsiss_pred") written from them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "io/proinp.h"
#include "score/pair_score.h"  // angle_bin, asa_bin: the scorer's bins

// One template residue whose structure is known: its predicted and observed features.
struct PairedResidue {
    int type = -1;          // residue type code, -1 for 'X'
    int ss_pred = 0;        // 0 coil, 1 helix, 2 strand
    int ss_obs = 0;
    int conf[3] = {0, 0, 0};    // confidence digits of ss, phi, psi
    int pred[3] = {0, 0, 0};    // predicted phi, psi, accessibility
    int obs[3] = {0, 0, 0};     // observed phi, psi (360 = undefined), accessibility
};

// The residues of a template that have an observed structure (ss_obs 0..2); read it with
// ProinpReading::as_written, so that residues without one keep ss_obs -1. A protein read
// as a query has none.
std::vector<PairedResidue> paired_residues(const Proinp& tpl);

// Reads a template .inp file with korvane's reader (either layout) and returns its paired
// residues. A file korvane cannot read stops the program with the reader's messages and
// "Error input: <path>"; a file without observed structure with "<path> has no observed
// structure (not a template)".
std::vector<PairedResidue> read_template_residues(const std::string& path);

struct PredlibCounts {
    long ss[8][3][3] = {};          // [confidence slot][predicted class][observed class]
    long ss_background[3] = {};     // observed classes
    long angle[2][10][18] = {};     // [phi/psi][confidence][bin]
    long angle_background[2][11][18] = {};  // random pairs: per confidence, then all
    long asa[20][20] = {};          // [residue type][bin]
    long asa_background[21][20] = {};       // random pairs: per residue type, then all
    long residues = 0;              // residues counted
    long skipped_ss = 0;            // residues whose ss confidence has no slot (8, 9)
};

// Counts predictions against observations; the backgrounds pair each residue's
// predictions with the observations of `draws` residues drawn at random (with
// replacement) from all residues, by a generator started from seed.
PredlibCounts count_predictions(const std::vector<PairedResidue>& residues, uint64_t seed, int draws);

// The library text: the first line is `comment` (it must begin with "#"). Backgrounds get
// a pseudocount of 1 per entry. Stops through fatal_error when a line would be too long
// for the loader or a count too large.
std::string format_predlib(const PredlibCounts& counts, const std::string& comment);
