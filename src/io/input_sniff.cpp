/*
 * Guesses why a file is not a .inp file from its stat result and the first line of its contents:
 * it cannot be read, or it is a directory, an empty file, FASTA or a PDB or mmCIF structure. An
 * empty string means that no kind was recognised.
 */
#include "io/input_sniff.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace {

const char* const how_to_make = "make a .inp with korvane_mkinp (see README, Preparing inputs)";

// Record names that begin PDB files, and the block header of mmCIF files.
bool looks_like_structure(const std::string& head) {
    for (const char* record : {"HEADER", "ATOM  ", "HETATM", "CRYST1", "REMARK", "COMPND", "TITLE ",
                               "MODEL ", "EXPDTA", "SEQRES", "data_"})
        if (head.compare(0, strlen(record), record) == 0) return true;
    return false;
}

std::string first_line(FILE* in) {
    std::string line;
    int c;
    while ((c = fgetc(in)) != EOF && c != '\n' && line.size() < 80) line.push_back(static_cast<char>(c));
    return line;
}

}  // namespace

std::string not_an_inp_hint(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return "cannot read " + path + ": " + strerror(errno);
    if (S_ISDIR(st.st_mode)) return path + " is a directory, not a .inp file";
    FILE* in = fopen(path.c_str(), "r");
    if (!in) return "cannot read " + path + ": " + strerror(errno);
    const std::string head = first_line(in);
    fclose(in);
    // Only a regular file's size shows that it holds nothing; for other kinds the size says
    // nothing about their contents.
    if (S_ISREG(st.st_mode) && st.st_size == 0) return path + " is empty; " + how_to_make;
    if (!head.empty() && head[0] == '>') return path + " looks like a FASTA file; " + how_to_make;
    if (looks_like_structure(head))
        return path + " looks like a PDB or mmCIF structure file; make a .inp with mkdssp, psiblast, "
                      "reprof and korvane_mkinp (see README, Preparing inputs)";
    return "";
}
