// Reference data loaded once at start-up and read-only afterwards (also by worker
// threads): the BLOSUM62 substitution percentages and the three energy tables of the
// prediction library.
#pragma once

#include <string>

constexpr double energy_cap = 2.0;

struct Blosum62 {
    // pct[a][b]: percentage with which type b replaces type a; rows sum to 100.
    double pct[20][20] = {};
};

struct EnergyTables {
    // [confidence slot 0..9][predicted class][observed class]; class 0 coil, 1 helix, 2 strand.
    double ss[10][3][3] = {};
    // [0 phi / 1 psi][confidence 0..9][bin of 10 degrees, 0..17].
    double phipsi[2][10][18] = {};
    // [query residue type][bin of 5 accessibility units, 0..19].
    double asa[20][20] = {};
};

struct ReferenceData {
    Blosum62 blosum;
    EnergyTables energies;
};

// Reads a target-frequency file (comment lines, the header "ARNDCQEGHILKMFPSTWYV", 20
// full rows). Malformed files abort or end the program.
Blosum62 rdblosum62_qij(const std::string& path);

// Reads a prediction library ("dphipsiss_pred") into energy tables.
EnergyTables read_energy_tables(const std::string& path);

// data_dir + "blosum62.qij", then data_dir + "dphipsiss_pred".
ReferenceData rdpredlib(const std::string& data_dir);

// One entry of an energy table: min(energy_cap, -ln((count / total) / background)),
// energy_cap for a count of 0 or less.
double count_energy(double count, double total, double background);
