/*
 * Holds the residue alphabet, shared global tables and conversions between one-letter codes and
 * numbers 0..19, with -1 or 'X' for anything outside them.
 */
#include "predlib.h"

const std::string residue_alphabet = "ACDEFGHIKLMNPQRSTVWY";
const std::string rn1_blast = "ARNDCQEGHILKMFPSTWYV";

double blosum62_pct[20][20];
double ss_energy[10][3][3];
double phipsi_energy[2][10][18];
double asa_energy[20][20];

int residue_code(char letter) {
    size_t k = residue_alphabet.find(letter);
    return (k == std::string::npos || letter == '\0') ? -1 : static_cast<int>(k);
}

char residue_letter(int code) {
    return (code >= 0 && code < 20) ? residue_alphabet[static_cast<size_t>(code)] : 'X';
}
