/*
 * Maps residue letters to codes 0..19 by their position in residue_alphabet and maps codes back to
 * letters.
 */
#include "refdata/residues.h"

const std::string residue_alphabet = "ACDEFGHIKLMNPQRSTVWY";
const std::string rn1_blast = "ARNDCQEGHILKMFPSTWYV";

int residue_code(char letter) {
    size_t k = residue_alphabet.find(letter);
    return (k == std::string::npos || letter == '\0') ? -1 : static_cast<int>(k);
}

char residue_letter(int code) {
    return (code >= 0 && code < 20) ? residue_alphabet[static_cast<size_t>(code)] : 'X';
}
