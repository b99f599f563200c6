// Residue coding: the 20 standard residue types in alphabet order. Every per-type row
// and table of the program uses this order.
#pragma once

#include <string>

// Residue type code = position in this string; -1 for any other letter.
extern const std::string residue_alphabet;  // "ACDEFGHIKLMNPQRSTVWY"
// Letter order of the BLOSUM62 target-frequency file.
extern const std::string rn1_blast;         // "ARNDCQEGHILKMFPSTWYV"

int residue_code(char letter);     // 0..19, or -1 outside the alphabet (case-sensitive)
char residue_letter(int code);     // the alphabet letter, 'X' for a code outside 0..19
