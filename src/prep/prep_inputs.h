// Input preparation: readers for the output of the field's standard tools (PSI-BLAST
// ASCII profiles, FASTA, reprof predictions, classic DSSP files) and the .inp record made
// from them (written by io/inp_writer.h). Malformed or inconsistent inputs end the
// program through fatal_error with a message naming the file.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "io/inp_writer.h"

// Letter as written to a .inp sequence line: the upper-case letter when it is one of
// the 20 residue types, 'X' for anything else.
char standard_letter(char c);

// Standard BLOSUM62 score (half bits) of residue types a and b, codes 0..19 in
// alphabet order.
int blosum62_score(int a, int b);

// A sequence profile, columns in alphabet order ACDEFGHIKLMNPQRSTVWY.
struct ProfileInput {
    std::string source;                 // file it came from, for messages
    std::string seq;                    // one standard letter (or 'X') per residue
    std::vector<std::vector<int>> score;    // [residue][type]: log-odds score
    std::vector<std::vector<int>> percent;  // [residue][type]: weighted observed percentage
};

// Reads `psiblast -out_ascii_pssm` output (columns ARNDCQEGHILKMFPSTWYV, reordered).
ProfileInput read_pssm(const std::string& path);
// Reads the first (and only) sequence of a FASTA file.
std::string read_fasta(const std::string& path);
// The profile of a sequence without homologues: each residue's BLOSUM62 row as scores,
// all percentages 0; an 'X' residue gets scores 0.
ProfileInput blosum62_profile(const std::string& seq, const std::string& source);

// Secondary structure and accessibility predicted by reprof.
struct Prediction {
    std::string source;
    std::string seq;            // column AA
    std::string ss;             // column PHEL as C (loop), H, E
    std::vector<int> reliability;   // column RI_S, 0..9
    std::vector<int> acc;           // column PACC, absolute accessibility
};
Prediction read_reprof(const std::string& path);

// One residue of a DSSP file.
struct DsspResidue {
    char aa = 'X';          // standard letter; bridged cysteines (lower case) read as C
    char ss = 'C';          // three classes: H (H, G, I), E (E, B), C (anything else)
    int phi = 360;          // whole degrees; 360 = undefined
    int psi = 360;
    int acc = 0;
    int resnum = 0;         // residue number of the structure file
    char icode = ' ';       // insertion code
    bool break_before = false;  // a chain break ("!") precedes this residue
};
struct Structure {
    std::string source;
    std::vector<DsspResidue> res;
};
// Reads a classic DSSP file (`mkdssp --output-format dssp`). chain selects one chain
// ('\0' when the file must hold a single chain).
Structure read_dssp(const std::string& path, char chain);

// Stops with "sequences differ at residue ..." naming both files when a and b are not
// the same residues ('X' matches any letter).
void check_same_sequence(const std::string& a, const std::string& a_source,
                         const std::string& b, const std::string& b_source);

// Places the residues of a structure on a sequence: residues between two chain breaks
// cover consecutive sequence positions, residues the structure file lacks fall in the
// breaks or at the ends. Returns, per sequence position, the index of its structure
// residue or -1. Stops with "sequences differ ..." when no placement exists.
std::vector<int> place_structure(const std::string& seq, const std::string& seq_source,
                                 const Structure& st);

// Confidence digit of a predicted secondary structure from reprof's reliability index
// 0..9: 0-1 -> 0, 2-3 -> 1, 4..9 -> 2..7 (the energy table has slots 0..7 only).
int ss_confidence(int reliability);
// Typical phi/psi of a residue predicted in class ss (C, H, E), with glycine and proline
// taking the values of their own preferred regions.
void predicted_angles(char ss, char aa, int& phi, int& psi);

// Joins the inputs of one protein (structure may be null for a query).
InpRecord build_inp(const ProfileInput& profile, const Prediction& pred, const Structure* structure);
