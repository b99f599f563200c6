// Readers of the three reference alignment formats. Each reader checks the residue
// letters of the file against the two proteins, so a reference that belongs to another
// pair stops the run, and appends exactly one record to refalign_list.
#include "rdalign_nat.h"

#include <cassert>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "predlib.h"
#include "util.h"

std::vector<Refalign> refalign_list;

namespace {

// A reference that cannot be read would leave its pair without a record, so the run stops.
FILE* open_reference(const std::string& path) {
    FILE* in = openfile(path, "r");
    if (!in) fatal_error("cannot read reference alignment %s", path.c_str());
    return in;
}

Refalign& append_record(const std::string& path) {
    refalign_list.push_back(Refalign());
    refalign_list.back().name = base_name(path);
    return refalign_list.back();
}

bool inside(const Proinp& p, int pos) {
    return pos >= 0 && pos < p.nres && pos < static_cast<int>(p.seq.size());
}

// The letter of residue pos, or '-' for a position outside the protein (for messages).
char letter_or_dash(const Proinp& p, int pos) {
    return inside(p, pos) ? residue_letter(p.seq[static_cast<size_t>(pos)]) : '-';
}

// A position outside the protein never matches, whatever the file says.
bool letter_matches(const Proinp& p, int pos, char c) {
    return inside(p, pos) && residue_letter(p.seq[static_cast<size_t>(pos)]) == c;
}

void strip_newline(char* line) {
    size_t n = strlen(line);
    if (n > 0 && line[n - 1] == '\n') line[n - 1] = '\0';
}

std::string sequence_letters(const Proinp& p) {
    std::string s;
    for (int i = 0; i < p.nres && i < static_cast<int>(p.seq.size()); i++)
        s += residue_letter(p.seq[static_cast<size_t>(i)]);
    return s;
}

}  // namespace

// Equivalence list: "x:y ... q t" lines between "@begin equivalences" and "@end", numbered
// from 1; "#shift a b" lines move all following numbers of the file.
void rdalign_prosup(const std::string& path, const Proinp& query, const Proinp& tpl) {
    FILE* in = open_reference(path);
    char line[120];
    while (read_line(in, line, sizeof line))
        if (strncmp(line, "@begin equivalences", 19) == 0) break;

    Refalign& ref = append_record(path);
    int qshift = 0, tshift = 0;
    while (read_line(in, line, sizeof line)) {
        if (strncmp(line, "@end", 4) == 0) break;
        if (strncmp(line, "#shift", 6) == 0) {
            int a = 0, b = 0;
            sscanf(line + 6, "%d%d", &a, &b);
            qshift += a;
            tshift += b;
            continue;
        }
        int x = 0, y = 0;
        if (sscanf(line, "%d:%d", &x, &y) != 2) continue;  // blank or comment line
        int qi = x - qshift - 1;
        int tj = y - tshift - 1;
        ref.qpos.push_back(qi);
        ref.tpos.push_back(tj);
        // The line ends with the query letter, a separator, the template letter and "\n".
        int n = static_cast<int>(strlen(line));
        bool ok = n >= 4 && letter_matches(query, qi, line[n - 4]) &&
                  letter_matches(tpl, tj, line[n - 2]);
        if (!ok) {
            std::string letters = sequence_letters(query) + "\n";
            fwrite(letters.data(), 1, letters.size(), stdout);
            fatal_error("diff Res: %s %d %d\n%s\n", path.c_str(), qi, tj, line);
        }
    }
    fclose(in);
}

// Aligned FASTA: upper-case columns are the pairs, lower case an unpaired residue,
// "." a gap and "X" any residue.
void rdalign_prefab(const std::string& path, const Proinp& query, const Proinp& tpl) {
    FILE* in = open_reference(path);
    char line[120];
    std::string seq1, seq2;
    if (read_line(in, line, sizeof line)) {  // first header
        std::string* seq = &seq1;
        while (read_line(in, line, sizeof line)) {
            strip_newline(line);
            if (seq == &seq1 && line[0] == '>') {
                seq = &seq2;
                continue;
            }
            *seq += line;
        }
    }
    assert(seq1.size() == seq2.size());
    fclose(in);

    Refalign& ref = append_record(path);
    int qi = 0, tj = 0;
    for (size_t k = 0; k < seq1.size(); k++) {
        char c1 = seq1[k];
        char c2 = seq2[k];
        if (c1 >= 'A' && c1 <= 'Z') {
            assert(c2>='A' && c2<='Z');
            ref.qpos.push_back(qi);
            ref.tpos.push_back(tj);
        }
        c1 = static_cast<char>(toupper(static_cast<unsigned char>(c1)));
        c2 = static_cast<char>(toupper(static_cast<unsigned char>(c2)));
        if (c1 != '.') {
            if ((c1 != 'X' || !inside(query, qi)) && !letter_matches(query, qi, c1))
                fatal_error("diff res 1: %s %d %c %c\n", path.c_str(), qi, c1,
                            letter_or_dash(query, qi));
            qi++;
        }
        if (c2 != '.') {
            if ((c2 != 'X' || !inside(tpl, tj)) && !letter_matches(tpl, tj, c2))
                fatal_error("diff res 2: %s %d %c %c\n", path.c_str(), tj, c2,
                            letter_or_dash(tpl, tj));
            tj++;
        }
    }
}

// Alignment block of a structure-superposition report (TM-align layout): after the line
// "(\":\" denotes ...", the query row, the marker row and the template row; ":" columns
// are the pairs. Residues beyond a protein's end are counted but not checked.
void rdalign_salign(const std::string& path, const Proinp& query, const Proinp& tpl) {
    FILE* in = open_reference(path);
    Refalign& ref = append_record(path);

    static const char marker[] = "(\":\" denotes";
    char line[2000];
    bool found = false;
    while (!found && read_line(in, line, sizeof line))
        found = strncmp(line, marker, 12) == 0;
    if (!found)
        fatal_error("no alignment block in superposition report %s: no line beginning with %s",
                    path.c_str(), marker);

    std::string rows[3];
    for (int r = 0; r < 3; r++) {
        if (!read_line(in, line, sizeof line))
            fatal_error("incomplete alignment block in superposition report %s: %d of 3 rows",
                        path.c_str(), r);
        strip_newline(line);
        rows[r] = line;
    }
    const std::string& qrow = rows[0];
    for (int r = 1; r < 3; r++)
        if (rows[r].size() != qrow.size())
            fatal_error("diff length in %s:\n%s\n%s\n", path.c_str(), qrow.c_str(),
                        rows[r].c_str());
    fclose(in);

    const std::string& mrow = rows[1];
    const std::string& trow = rows[2];
    int qi = 0, tj = 0;
    for (size_t j = 0; j < qrow.size(); j++) {
        if (mrow[j] == ':') {
            ref.qpos.push_back(qi);
            ref.tpos.push_back(tj);
        }
        if (qrow[j] != '-') {
            if (qi < query.nres && !letter_matches(query, qi, qrow[j]))
                fatal_error("diff res 1: %s %d %c %c\n", path.c_str(), qi, qrow[j],
                            letter_or_dash(query, qi));
            qi++;
        }
        if (trow[j] != '-') {
            if (tj < tpl.nres && !letter_matches(tpl, tj, trow[j]))
                fatal_error("diff res 2: %s %d %c %c\n", path.c_str(), tj, trow[j],
                            letter_or_dash(tpl, tj));
            tj++;
        }
    }
    if (qi > query.nres) report("more res in TM 1: %d %d\n", qi, query.nres);
    if (tj > tpl.nres) report("more res in TM 2: %d %d\n", tj, tpl.nres);
}
