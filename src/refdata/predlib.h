// Reference data loaded once at start-up: residue coding, the BLOSUM62 substitution
// percentages and the three energy tables of the prediction library. The tables are
// zero until loaded and read-only afterwards (also by worker threads).
#pragma once

#include <string>

// Residue type code = position in this string; -1 for any other letter.
extern const std::string residue_alphabet;  // "ACDEFGHIKLMNPQRSTVWY"
// Letter order of the BLOSUM62 target-frequency file.
extern const std::string rn1_blast;         // "ARNDCQEGHILKMFPSTWYV"

int residue_code(char letter);     // 0..19, or -1 outside the alphabet (case-sensitive)
char residue_letter(int code);     // the alphabet letter, 'X' for a code outside 0..19

// blosum62_pct[a][b]: percentage with which type b replaces type a; rows sum to 100.
extern double blosum62_pct[20][20];

constexpr double energy_cap = 2.0;
// [confidence slot 0..9][predicted class][observed class]; class 0 coil, 1 helix, 2 strand.
extern double ss_energy[10][3][3];
// [0 phi / 1 psi][confidence 0..9][bin of 10 degrees, 0..17].
extern double phipsi_energy[2][10][18];
// [query residue type][bin of 5 accessibility units, 0..19].
extern double asa_energy[20][20];

// Fills blosum62_pct from a target-frequency file (comment lines, the header
// "ARNDCQEGHILKMFPSTWYV", 20 full rows). Malformed files abort or end the program.
void rdblosum62_qij(const std::string& path);

// Loads data_dir + "blosum62.qij", then data_dir + "dphipsiss_pred" into the tables.
void rdpredlib();

// One entry of an energy table: min(energy_cap, -ln((count / total) / background)),
// energy_cap for a count of 0 or less.
double count_energy(double count, double total, double background);
