/*
 * Reads the inputs of one protein: a profile from an ASCII PSSM or built from a sequence by
 * BLOSUM62, a reprof prediction table, and optionally a DSSP structure, then assembles an .inp
 * record from them. Every reader goes through InputLines and stops through fatal_error, naming
 * path and line, on anything malformed or outside the range the protein reader accepts. build_inp
 * requires the profile and prediction sequences to agree, with 'X' matching any letter. It places
 * the structure's break-separated segments on the sequence by dynamic programming.
 */
#include "prep/prep_inputs.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "io/inp_limits.h"
#include "refdata/residues.h"
#include "common/diagnostics.h"
#include "common/text.h"
#include "common/text_lines.h"

namespace {

// The standard BLOSUM62 matrix in half-bit units (Henikoff & Henikoff, 1992), as NCBI
// BLAST+ ships it (/usr/share/ncbi/data/BLOSUM62); rows and columns in the order
// ARNDCQEGHILKMFPSTWYV.
const int blosum62_blast_order[20][20] = {
    /* A */ { 4, -1, -2, -2,  0, -1, -1,  0, -2, -1, -1, -1, -1, -2, -1,  1,  0, -3, -2,  0},
    /* R */ {-1,  5,  0, -2, -3,  1,  0, -2,  0, -3, -2,  2, -1, -3, -2, -1, -1, -3, -2, -3},
    /* N */ {-2,  0,  6,  1, -3,  0,  0,  0,  1, -3, -3,  0, -2, -3, -2,  1,  0, -4, -2, -3},
    /* D */ {-2, -2,  1,  6, -3,  0,  2, -1, -1, -3, -4, -1, -3, -3, -1,  0, -1, -4, -3, -3},
    /* C */ { 0, -3, -3, -3,  9, -3, -4, -3, -3, -1, -1, -3, -1, -2, -3, -1, -1, -2, -2, -1},
    /* Q */ {-1,  1,  0,  0, -3,  5,  2, -2,  0, -3, -2,  1,  0, -3, -1,  0, -1, -2, -1, -2},
    /* E */ {-1,  0,  0,  2, -4,  2,  5, -2,  0, -3, -3,  1, -2, -3, -1,  0, -1, -3, -2, -2},
    /* G */ { 0, -2,  0, -1, -3, -2, -2,  6, -2, -4, -4, -2, -3, -3, -2,  0, -2, -2, -3, -3},
    /* H */ {-2,  0,  1, -1, -3,  0,  0, -2,  8, -3, -3, -1, -2, -1, -2, -1, -2, -2,  2, -3},
    /* I */ {-1, -3, -3, -3, -1, -3, -3, -4, -3,  4,  2, -3,  1,  0, -3, -2, -1, -3, -1,  3},
    /* L */ {-1, -2, -3, -4, -1, -2, -3, -4, -3,  2,  4, -2,  2,  0, -3, -2, -1, -2, -1,  1},
    /* K */ {-1,  2,  0, -1, -3,  1,  1, -2, -1, -3, -2,  5, -1, -3, -1,  0, -1, -3, -2, -2},
    /* M */ {-1, -1, -2, -3, -1,  0, -2, -3, -2,  1,  2, -1,  5,  0, -2, -1, -1, -1, -1,  1},
    /* F */ {-2, -3, -3, -3, -2, -3, -3, -3, -1,  0,  0, -3,  0,  6, -4, -2, -2,  1,  3, -1},
    /* P */ {-1, -2, -2, -1, -3, -1, -1, -2, -2, -3, -3, -1, -2, -4,  7, -1, -1, -4, -3, -2},
    /* S */ { 1, -1,  1,  0, -1,  0,  0,  0, -1, -2, -2,  0, -1, -2, -1,  4,  1, -3, -2, -2},
    /* T */ { 0, -1,  0, -1, -1, -1, -1, -2, -2, -1, -1, -1, -1, -2, -1,  1,  5, -2, -2,  0},
    /* W */ {-3, -3, -4, -4, -2, -2, -3, -2, -2, -3, -2, -3, -1,  1, -4, -3, -2, 11,  2, -3},
    /* Y */ {-2, -2, -2, -3, -2, -1, -2, -3,  2, -1, -1, -2, -1,  3, -3, -2, -2,  2,  7, -1},
    /* V */ { 0, -3, -3, -3, -1, -2, -2, -3, -3,  3,  1, -2,  1, -1, -2, -2,  0, -3, -1,  4},
};

// The whole text is one decimal integer (surrounding blanks allowed).
bool parse_int(const std::string& text, int& value) {
    // strtol skips leading blanks and the loop below skips trailing ones; '' or '12x' fails, as
    // does a value outside int. E.g. ' 7 ' gives 7.
    const char* s = text.c_str();
    char* end = nullptr;
    long v = strtol(s, &end, 10);
    if (end == s) return false;
    while (*end && isspace(static_cast<unsigned char>(*end))) end++;
    if (*end || v < INT_MIN || v > INT_MAX) return false;
    value = static_cast<int>(v);
    return true;
}

// Whatever strtod accepts passes here, nan and inf included; dssp_angle rejects those afterwards.
bool parse_real(const std::string& text, double& value) {
    const char* s = text.c_str();
    char* end = nullptr;
    double v = strtod(s, &end);
    if (end == s) return false;
    while (*end && isspace(static_cast<unsigned char>(*end))) end++;
    if (*end) return false;
    value = v;
    return true;
}

// The lines of an input file, each without its line end ("\r" of files from elsewhere
// goes too). A file that cannot be read (a directory) reads as an empty one, so the
// reader's own message about what is missing names it.
class InputLines {
public:
    // in_ is declared before lines_, so the file is open before lines_ is built on it; when
    // openfile fails, open stops the program through fatal_error instead.
    InputLines(const std::string& path, const char* what) : in_(open(path)), lines_(in_, path, what) {
        lines_.treat_errors_as_end();
    }
    ~InputLines() { fclose(in_); }
    InputLines(const InputLines&) = delete;
    InputLines& operator=(const InputLines&) = delete;

    bool next(std::string& line) {
        if (!lines_.next()) return false;
        line = lines_.line();
        while (!line.empty() && line.back() == '\r') line.pop_back();
        return true;
    }
    int number() const { return lines_.number(); }

private:
    static FILE* open(const std::string& path) {
        FILE* in = openfile(path, "r");
        if (!in) fatal_error("cannot read %s", path.c_str());
        return in;
    }
    FILE* in_;
    TextLines lines_;
};

// Nearest whole degree.
int round_angle(double a) { return static_cast<int>(a < 0 ? a - 0.5 : a + 0.5); }

// Whole degrees of a DSSP angle field; 360 or more marks an undefined angle. NaN,
// infinities and values below -360 are no angles (and no int either).
int dssp_angle(const std::string& field, const std::string& path, int lineno) {
    // E.g. ' -57.3' gives -57, '-179.6' gives -180 and '412.0' gives 360, the undefined mark; a
    // field that is not a number stops the program as a malformed line.
    double a = 0;
    if (!parse_real(field, a)) fatal_error("%s: malformed DSSP line %d", path.c_str(), lineno);
    if (!std::isfinite(a) || a < -360.0) {
        size_t start = field.find_first_not_of(' ');
        fatal_error("bad DSSP angle %s in %s line %d (expected -360 to 360)",
                    field.substr(start).c_str(), path.c_str(), lineno);
    }
    return a >= 360.0 ? 360 : round_angle(a);
}

// A number that korvane_mkinp writes into a .inp number row must lie in lo..hi (within the
// range of the protein reader, see inp_limits.h).
void check_inp_number(int v, long lo, long hi, const char* what, const std::string& path, int lineno) {
    if (v < lo || v > hi)
        fatal_error("bad %s %d in %s line %d (expected %ld to %ld)", what, v, path.c_str(), lineno, lo, hi);
}

// 'X' on either side matches any letter, as an unknown residue.
bool letters_match(char a, char b) { return a == b || a == 'X' || b == 'X'; }

std::string describe_letter(const std::string& seq, size_t i) {
    return i < seq.size() ? std::string(1, seq[i]) : std::string("no residue");
}

[[noreturn]] void sequences_differ(size_t pos, const std::string& a, const std::string& a_source,
                                   const std::string& b, const std::string& b_source,
                                   const std::string& b_note) {
    // Positions are reported from 1; a side too short to reach pos reads as 'no residue'.
    fatal_error("sequences differ at residue %zu: %s has %s, %s has %s%s", pos + 1,
                a_source.c_str(), describe_letter(a, pos).c_str(), b_source.c_str(),
                describe_letter(b, pos).c_str(), b_note.c_str());
}

}  // namespace

// Lowercase letters are accepted; anything outside the 20 standard letters, such as 'B' or 'U',
// becomes 'X'.
char standard_letter(char c) {
    char upper = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return residue_code(upper) >= 0 ? upper : 'X';
}

// a and b are alphabet codes 0..19; each is mapped to its place in the matrix order, e.g. W with W
// gives 11.
int blosum62_score(int a, int b) {
    // rn1_blast holds the letters in the matrix order.
    int ra = static_cast<int>(rn1_blast.find(residue_alphabet[static_cast<size_t>(a)]));
    int rb = static_cast<int>(rn1_blast.find(residue_alphabet[static_cast<size_t>(b)]));
    return blosum62_blast_order[ra][rb];
}

// The header is the first line whose first 40 words are single characters, and these must be the
// matrix letters twice. Rows then follow, numbered from 1 without gaps. Scores (words 2..21) and
// percentages (words 22..41) are moved from the file's column order to alphabet order. The table
// ends at the first blank line after a row, or at the first line whose first word is not an
// integer.
ProfileInput read_pssm(const std::string& path) {
    InputLines lines(path, "PSSM file");
    ProfileInput prof;
    prof.source = path;
    // Position in the alphabet of each column of the file.
    int column_type[20];
    for (int k = 0; k < 20; k++) column_type[k] = residue_code(rn1_blast[static_cast<size_t>(k)]);

    std::string line;
    bool header_seen = false;
    while (lines.next(line)) {
        const int lineno = lines.number();
        std::vector<std::string> w = split_words(line.c_str());
        if (!header_seen) {
            // Joining 40 words gives 40 characters only when each word is one character, so lines
            // of longer words are skipped.
            if (w.size() < 40) continue;
            std::string letters;
            for (size_t k = 0; k < 40; k++) letters += w[k];
            if (letters.size() != 40) continue;
            if (letters != rn1_blast + rn1_blast)
                fatal_error("%s: unexpected profile columns on line %d (expected %s twice)",
                            path.c_str(), lineno, rn1_blast.c_str());
            header_seen = true;
            continue;
        }
        if (w.empty()) {
            if (!prof.seq.empty()) break;  // the table ends at the first blank line
            continue;
        }
        int pos = 0;
        if (!parse_int(w[0], pos)) break;
        if (w.size() < 42 || w[1].size() != 1)
            fatal_error("%s: malformed profile row on line %d", path.c_str(), lineno);
        if (pos != static_cast<int>(prof.seq.size()) + 1)
            fatal_error("%s: profile row %d found where row %zu was expected (line %d)",
                        path.c_str(), pos, prof.seq.size() + 1, lineno);
        std::vector<int> score(20), percent(20);
        for (int k = 0; k < 20; k++) {
            int s = 0, p = 0;
            if (!parse_int(w[static_cast<size_t>(2 + k)], s) ||
                !parse_int(w[static_cast<size_t>(22 + k)], p))
                fatal_error("%s: malformed profile row on line %d", path.c_str(), lineno);
            // Scores are checked against the negated range and percentages against the plain one,
            // both from inp_limits.h.
            check_inp_number(s, inp_negated_min, inp_negated_max, "profile score", path, lineno);
            check_inp_number(p, inp_number_min, inp_number_max, "profile percentage", path, lineno);
            score[static_cast<size_t>(column_type[k])] = s;
            percent[static_cast<size_t>(column_type[k])] = p;
        }
        prof.seq += standard_letter(w[1][0]);
        prof.score.push_back(score);
        prof.percent.push_back(percent);
    }
    if (!header_seen) fatal_error("%s: no PSI-BLAST profile header (ASCII PSSM expected)", path.c_str());
    if (prof.seq.empty()) fatal_error("%s: the profile has no rows", path.c_str());
    return prof;
}

// At most one '>' header is allowed, and only before any sequence; a file without one is read as a
// bare sequence. Blanks and '*' are skipped, lowercase letters become capitals, and any other
// non-letter stops the program.
std::string read_fasta(const std::string& path) {
    InputLines lines(path, "FASTA file");
    std::string line, seq;
    bool header_seen = false;
    while (lines.next(line)) {
        if (!line.empty() && line[0] == '>') {
            if (header_seen || !seq.empty())
                fatal_error("%s: more than one sequence (one protein per file)", path.c_str());
            header_seen = true;
            continue;
        }
        for (char c : line) {
            if (isspace(static_cast<unsigned char>(c)) || c == '*') continue;
            if (!isalpha(static_cast<unsigned char>(c)))
                fatal_error("%s: '%c' is not a residue letter", path.c_str(), c);
            seq += standard_letter(c);
        }
    }
    if (seq.empty()) fatal_error("%s: no sequence", path.c_str());
    return seq;
}

// Each position's row is the BLOSUM62 row of its residue in alphabet order; 'X' has no code and
// gets all zeros, and the percentages are zero throughout.
ProfileInput blosum62_profile(const std::string& seq, const std::string& source) {
    ProfileInput prof;
    prof.source = source;
    prof.seq = seq;
    for (char c : seq) {
        int a = residue_code(c);
        std::vector<int> score(20, 0);
        if (a >= 0)
            for (int b = 0; b < 20; b++) score[static_cast<size_t>(b)] = blosum62_score(a, b);
        prof.score.push_back(score);
        prof.percent.push_back(std::vector<int>(20, 0));
    }
    return prof;
}

// The first line that is neither blank nor a '#' line is the header; the five named columns may
// stand in any order among others. Rows must be numbered from 1 without gaps. AA and PHEL are read
// as text and No, RI_S and PACC as integers, with reliability 0..9 and accessibility within the
// reader's range.
Prediction read_reprof(const std::string& path) {
    InputLines lines(path, "reprof file");
    Prediction pred;
    pred.source = path;
    std::string line;
    // Column positions, from the header line "No AA PHEL RI_S ... PACC ...".
    const char* names[5] = {"No", "AA", "PHEL", "RI_S", "PACC"};
    int col[5] = {-1, -1, -1, -1, -1};
    bool header_seen = false;
    while (lines.next(line)) {
        const int lineno = lines.number();
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> w = split_words(line.c_str());
        if (w.empty()) continue;
        if (!header_seen) {
            for (size_t k = 0; k < w.size(); k++)
                for (int c = 0; c < 5; c++)
                    if (w[k] == names[c]) col[c] = static_cast<int>(k);
            for (int c = 0; c < 5; c++)
                if (col[c] < 0) fatal_error("%s: no column %s in the reprof header", path.c_str(), names[c]);
            header_seen = true;
            continue;
        }
        int v[5] = {0, 0, 0, 0, 0};
        for (int c = 0; c < 5; c++) {
            if (static_cast<size_t>(col[c]) >= w.size())
                fatal_error("%s: short reprof row on line %d", path.c_str(), lineno);
            if (c != 1 && c != 2 && !parse_int(w[static_cast<size_t>(col[c])], v[c]))
                fatal_error("%s: malformed reprof row on line %d", path.c_str(), lineno);
        }
        const std::string& aa = w[static_cast<size_t>(col[1])];
        const std::string& phel = w[static_cast<size_t>(col[2])];
        if (v[0] != static_cast<int>(pred.seq.size()) + 1 || aa.size() != 1)
            fatal_error("%s: malformed reprof row on line %d", path.c_str(), lineno);
        if (phel != "H" && phel != "E" && phel != "L")
            fatal_error("%s: secondary structure '%s' on line %d is not H, E or L", path.c_str(),
                        phel.c_str(), lineno);
        if (v[3] < 0 || v[3] > 9)
            fatal_error("%s: reliability %d on line %d is not 0..9", path.c_str(), v[3], lineno);
        if (v[4] < 0) fatal_error("%s: negative accessibility on line %d", path.c_str(), lineno);
        check_inp_number(v[4], 0, inp_number_max, "accessibility", path, lineno);
        pred.seq += standard_letter(aa[0]);
        // Loop L is stored as C.
        pred.ss += (phel == "L") ? 'C' : phel[0];
        pred.reliability.push_back(v[3]);
        pred.acc.push_back(v[4]);
    }
    if (!header_seen || pred.seq.empty()) fatal_error("%s: no reprof predictions", path.c_str());
    return pred;
}

// Reading starts after the '  #  RESIDUE' header, whose labels must sit at the columns the fields
// are taken from. A '!' line marks a break, carried to the next kept residue unless none has been
// kept yet. Without a chain given, a file with more than one chain stops the program.
Structure read_dssp(const std::string& path, char chain) {
    // Fixed columns of the classic format (0-based): residue number 5-9, insertion code
    // 10, chain 11, amino acid 13 ("!" on a break line), structure 16, ACC 34-37,
    // PHI 103-108, PSI 109-114.
    InputLines lines(path, "DSSP file");
    Structure st;
    st.source = path;
    std::string line;
    bool table = false, pending_break = false;
    std::string chains;  // chains seen, in order
    while (lines.next(line)) {
        const int lineno = lines.number();
        if (!table) {
            if (line.compare(0, 12, "  #  RESIDUE") == 0) {
                if (line.find("ACC") != 35 || line.find(" PHI") != 104 || line.find(" PSI") != 110)
                    fatal_error("%s: unexpected DSSP column layout on line %d", path.c_str(), lineno);
                table = true;
            }
            continue;
        }
        if (line.empty()) continue;
        // 115 characters reach the end of the PSI field at column 114.
        if (line.size() < 115) fatal_error("%s: short DSSP line %d", path.c_str(), lineno);
        if (line[13] == '!') {
            pending_break = true;
            continue;
        }
        char ch = line[11];
        // Chains are noted before the filter, so the multi-chain error can list all of them.
        if (chains.find(ch) == std::string::npos) chains += ch;
        if (chain != '\0' && ch != chain) continue;
        DsspResidue r;
        char aa = line[13];
        // A lowercase amino acid letter is DSSP's mark for a bridged cysteine.
        r.aa = islower(static_cast<unsigned char>(aa)) ? 'C' : standard_letter(aa);
        char s = line[16];
        r.ss = (s == 'H' || s == 'G' || s == 'I') ? 'H' : (s == 'E' || s == 'B') ? 'E' : 'C';
        if (!parse_int(line.substr(5, 5), r.resnum) || !parse_int(line.substr(34, 4), r.acc))
            fatal_error("%s: malformed DSSP line %d", path.c_str(), lineno);
        r.phi = dssp_angle(line.substr(103, 6), path, lineno);
        r.psi = dssp_angle(line.substr(109, 6), path, lineno);
        r.icode = line[10];
        r.break_before = pending_break && !st.res.empty();
        pending_break = false;
        st.res.push_back(r);
    }
    if (!table) fatal_error("%s: no DSSP residue table", path.c_str());
    if (chain == '\0' && chains.size() > 1)
        fatal_error("%s holds chains %s: choose one with -chain", path.c_str(), chains.c_str());
    if (st.res.empty()) {
        if (chain != '\0') fatal_error("%s: no residues of chain %c", path.c_str(), chain);
        fatal_error("%s: no residues", path.c_str());
    }
    return st;
}

// Both must have the same length; e.g. 'ACX' and 'ACD' pass, while 'AC' against 'ACD' stops at
// residue 3 with 'no residue'.
void check_same_sequence(const std::string& a, const std::string& a_source,
                         const std::string& b, const std::string& b_source) {
    size_t n = a.size() > b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; i++)
        if (i >= a.size() || i >= b.size() || !letters_match(a[i], b[i]))
            sequences_differ(i, a, a_source, b, b_source, "");
}

// Returns, for each sequence position, the structure residue placed there or -1. Segments go left
// to right without overlap, each where all its letters match, with 'X' as any letter. E.g. two
// segments whose numbering leaves a gap of 5 prefer, among fitting starts, the pair with 5
// sequence residues between them.
std::vector<int> place_structure(const std::string& seq, const std::string& seq_source,
                                 const Structure& st) {
    // Segments of the structure: runs of residues between chain breaks.
    std::vector<size_t> seg_start;
    for (size_t r = 0; r < st.res.size(); r++)
        if (r == 0 || st.res[r].break_before) seg_start.push_back(r);
    size_t nseg = seg_start.size();
    auto seg_len = [&](size_t k) { return (k + 1 < nseg ? seg_start[k + 1] : st.res.size()) - seg_start[k]; };
    // Residues missing in a break, by the residue numbering (a hint only).
    auto expected_gap = [&](size_t k) {
        // E.g. residue numbers 45 then 50 across a break expect 4 missing; numbers that go back or
        // run on consecutively expect 0. Insertion codes are ignored.
        long g = static_cast<long>(st.res[seg_start[k]].resnum) - st.res[seg_start[k] - 1].resnum - 1;
        return g > 0 ? g : 0L;
    };
    auto fits = [&](size_t k, size_t p) {
        size_t len = seg_len(k);
        if (p + len > seq.size()) return false;
        for (size_t r = 0; r < len; r++)
            if (!letters_match(seq[p + r], st.res[seg_start[k] + r].aa)) return false;
        return true;
    };

    // Dynamic programming over segments: each segment takes a position where it fits,
    // after the end of the previous one; the cost counts missing residues placed where
    // the numbering does not expect them. Ties go to the leftmost placement.
    const long none = -1;
    std::vector<std::vector<size_t>> pos(nseg);
    std::vector<std::vector<long>> cost(nseg), from(nseg);
    for (size_t k = 0; k < nseg; k++) {
        for (size_t p = 0; p < seq.size(); p++) {
            if (!fits(k, p)) continue;
            long best = none, best_from = -1;
            if (k == 0) {
                best = 0;
            } else {
                for (size_t q = 0; q < pos[k - 1].size(); q++) {
                    size_t end = pos[k - 1][q] + seg_len(k - 1);
                    if (end > p || cost[k - 1][q] == none) continue;
                    // E.g. a previous segment ending before position 40 and this one starting at
                    // 46 skip 6 residues; with 4 expected, the cost grows by 2.
                    long c = cost[k - 1][q] + labs(static_cast<long>(p - end) - expected_gap(k));
                    // Strict < keeps the first predecessor among equal costs, which is the
                    // leftmost.
                    if (best == none || c < best) best = c, best_from = static_cast<long>(q);
                }
            }
            if (best == none) continue;
            pos[k].push_back(p);
            cost[k].push_back(best);
            from[k].push_back(best_from);
        }
        // With no fitting place, the closest attempt is reported: start after the cheapest end of
        // the previous segment, take the position with the fewest mismatches (earliest on ties),
        // and name its first differing residue.
        if (pos[k].empty()) {
            // Report the first differing residue of the closest placement of this segment.
            size_t lo = 0;
            if (k > 0) {
                size_t q = 0;
                for (size_t i = 1; i < pos[k - 1].size(); i++)
                    if (cost[k - 1][i] < cost[k - 1][q]) q = i;
                lo = pos[k - 1][q] + seg_len(k - 1);
            }
            size_t len = seg_len(k), best_p = lo, best_mismatch = SIZE_MAX;
            for (size_t p = lo; p < seq.size(); p++) {
                size_t mismatch = 0;
                for (size_t r = 0; r < len; r++)
                    if (p + r >= seq.size() || !letters_match(seq[p + r], st.res[seg_start[k] + r].aa)) mismatch++;
                if (mismatch < best_mismatch) best_mismatch = mismatch, best_p = p;
            }
            for (size_t r = 0; r < len; r++) {
                size_t i = best_p + r;
                const DsspResidue& res = st.res[seg_start[k] + r];
                if (i < seq.size() && letters_match(seq[i], res.aa)) continue;
                // other carries only the structure letter, at i, so the message shows that letter
                // beside the sequence's.
                std::string other(i + 1, ' ');
                other[i] = res.aa;
                char note[48];
                if (res.icode == ' ') snprintf(note, sizeof note, " (structure residue %d)", res.resnum);
                else snprintf(note, sizeof note, " (structure residue %d%c)", res.resnum, res.icode);
                sequences_differ(i, seq, seq_source, other, st.source, note);
            }
            fatal_error("%s: the structure does not fit the sequence of %s", st.source.c_str(),
                        seq_source.c_str());
        }
    }
    // The cheapest placement of the last segment, earliest on ties, starts the walk back through
    // from.
    size_t q = 0;
    for (size_t i = 1; i < pos[nseg - 1].size(); i++)
        if (cost[nseg - 1][i] < cost[nseg - 1][q]) q = i;
    std::vector<int> index(seq.size(), -1);
    for (size_t k = nseg; k-- > 0;) {
        size_t p = pos[k][q];
        for (size_t r = 0; r < seg_len(k); r++) index[p + r] = static_cast<int>(seg_start[k] + r);
        if (k > 0) q = static_cast<size_t>(from[k][q]);
    }
    return index;
}

// Maps reliability 0..9 to 0..7: 0 and 1 give 0, 2 and 3 give 1, and 4..9 give 2..7.
int ss_confidence(int reliability) { return reliability < 4 ? reliability / 2 : reliability - 2; }

// Typical angles of each predicted class, with prolines and loop glycines given their own regions.
void predicted_angles(char ss, char aa, int& phi, int& psi) {
    if (ss == 'H') {
        phi = (aa == 'P') ? -60 : -63;
        psi = (aa == 'P') ? -35 : -41;
    } else if (ss == 'E') {
        phi = (aa == 'P') ? -70 : -120;
        psi = (aa == 'P') ? 145 : 130;
    } else if (aa == 'G') {
        phi = 90;  // glycine loops favour the left-handed region
        psi = 0;
    } else {
        phi = (aa == 'P') ? -65 : -75;  // polyproline II, the most populated loop region
        psi = 145;
    }
}

// The profile's sequence is kept, so where only the prediction has 'X' the profile's letter stays.
// PSSM and percentages turn from per-position rows into one row per residue type. The secondary
// structure confidence is reduced by ss_confidence, while phi and psi keep the raw reliability.
InpRecord build_inp(const ProfileInput& profile, const Prediction& pred, const Structure* structure) {
    check_same_sequence(profile.seq, profile.source, pred.seq, pred.source);
    InpRecord rec;
    size_t n = profile.seq.size();
    rec.seq = profile.seq;
    for (int k = 0; k < 20; k++) {
        for (size_t i = 0; i < n; i++) {
            rec.pssm[k].push_back(profile.score[i][static_cast<size_t>(k)]);
            rec.prof[k].push_back(profile.percent[i][static_cast<size_t>(k)]);
        }
    }
    rec.ss_pred = pred.ss;
    for (size_t i = 0; i < n; i++) {
        int phi = 0, psi = 0;
        predicted_angles(pred.ss[i], rec.seq[i], phi, psi);
        rec.feat_pred[0].push_back(phi);
        rec.feat_pred[1].push_back(psi);
        rec.feat_pred[2].push_back(pred.acc[i]);
        rec.conf[0].push_back(ss_confidence(pred.reliability[i]));
        rec.conf[1].push_back(pred.reliability[i]);
        rec.conf[2].push_back(pred.reliability[i]);
    }
    if (!structure) return rec;
    // where has one entry per residue of the profile sequence, and place_structure stops the
    // program when the structure cannot be placed.
    std::vector<int> where = place_structure(profile.seq, profile.source, *structure);
    rec.has_obs = true;
    for (size_t i = 0; i < n; i++) {
        if (where[i] < 0) {
            // Not in the structure: the reader takes the predicted values here.
            rec.ss_obs += '-';
            for (int f = 0; f < 3; f++) rec.feat_obs[f].push_back(rec.feat_pred[f][i]);
            continue;
        }
        const DsspResidue& r = structure->res[static_cast<size_t>(where[i])];
        rec.ss_obs += r.ss;
        rec.feat_obs[0].push_back(r.phi);
        rec.feat_obs[1].push_back(r.psi);
        rec.feat_obs[2].push_back(r.acc);
    }
    return rec;
}
