// Readers of the three reference alignment formats. Each reader checks the residue
// letters of the file against the two proteins, so a reference that belongs to another
// pair stops the run, and returns one record.
#include "io/refalign.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/diagnostics.h"
#include "common/text.h"
#include "common/text_lines.h"
#include "refdata/residues.h"

namespace {

// A reference that cannot be read would leave its pair without a record, so the run stops.
FILE* open_reference(const std::string& path) {
    FILE* in = openfile(path, "r");
    if (!in) fatal_error("cannot read reference alignment %s", path.c_str());
    return in;
}

Refalign new_record(const std::string& path) {
    Refalign ref;
    ref.name = base_name(path);
    return ref;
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

// The longest lines the formats define: buffers of 120 and 2000 bytes with the line end
// and the terminator.
const size_t max_equivalence_line = 118;
const size_t max_report_row = 1998;

// Reads an integer as "%d" does (leading blanks, a sign) at text, advancing it. False when
// no number is there; a number beyond int stops the run, so no later sum can overflow.
bool read_int(const char*& text, int& value, const std::string& path, int lineno) {
    char* end = nullptr;
    errno = 0;
    long v = strtol(text, &end, 10);
    if (end == text) return false;
    if (errno == ERANGE || v < INT_MIN || v > INT_MAX)
        fatal_error("number out of range in %s line %d", path.c_str(), lineno);
    text = end;
    value = static_cast<int>(v);
    return true;
}

// A residue number of the file (from 1) minus the accumulated shift, as a 0-based position.
int file_position(long long number, long long shift, const std::string& path, int lineno) {
    long long pos = number - shift - 1;
    if (pos < INT_MIN || pos > INT_MAX)
        fatal_error("number out of range in %s line %d", path.c_str(), lineno);
    return static_cast<int>(pos);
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
Refalign rdalign_prosup(const std::string& path, const Proinp& query, const Proinp& tpl) {
    FILE* in = open_reference(path);
    TextLines lines(in, path, "reference alignment");
    while (lines.next())
        if (strncmp(lines.text(), "@begin equivalences", 19) == 0) break;

    Refalign ref = new_record(path);
    long long qshift = 0, tshift = 0;  // sums of ints over at most INT_MAX lines
    while (lines.next()) {
        lines.limit(max_equivalence_line);
        const char* line = lines.text();
        if (strncmp(line, "@end", 4) == 0) break;
        if (strncmp(line, "#shift", 6) == 0) {
            const char* p = line + 6;
            int a = 0, b = 0;
            if (read_int(p, a, path, lines.number())) read_int(p, b, path, lines.number());
            qshift += a;
            tshift += b;
            continue;
        }
        const char* p = line;
        int x = 0, y = 0;
        if (!read_int(p, x, path, lines.number()) || *p++ != ':' ||
            !read_int(p, y, path, lines.number()))
            continue;  // blank or comment line
        int qi = file_position(x, qshift, path, lines.number());
        int tj = file_position(y, tshift, path, lines.number());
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
    return ref;
}

// Aligned FASTA: upper-case columns are the pairs, lower case an unpaired residue,
// "." a gap and "X" any residue. Lines of any length; sequence lines are joined.
Refalign rdalign_prefab(const std::string& path, const Proinp& query, const Proinp& tpl) {
    FILE* in = open_reference(path);
    TextLines lines(in, path, "reference alignment");
    std::string seq1, seq2;
    if (lines.next()) {  // first header
        std::string* seq = &seq1;
        while (lines.next()) {
            std::string line(lines.text());
            if (!line.empty() && line.back() == '\n') line.pop_back();
            if (seq == &seq1 && line[0] == '>') {
                seq = &seq2;
                continue;
            }
            *seq += line;
        }
    }
    fclose(in);
    if (seq1.size() != seq2.size())
        fatal_error("aligned sequences of different lengths in %s: %zu and %zu", path.c_str(),
                    seq1.size(), seq2.size());

    Refalign ref = new_record(path);
    int qi = 0, tj = 0;
    for (size_t k = 0; k < seq1.size(); k++) {
        char c1 = seq1[k];
        char c2 = seq2[k];
        if (c1 >= 'A' && c1 <= 'Z') {
            if (!(c2 >= 'A' && c2 <= 'Z'))
                fatal_error("unpaired upper-case letter in %s column %zu: %c opposite %c", path.c_str(),
                            k + 1, c1, c2);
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
    return ref;
}

// Alignment block of a structure-superposition report (TM-align layout): after the line
// "(\":\" denotes ...", the query row, the marker row and the template row; ":" columns
// are the pairs. Residues beyond a protein's end are counted but not checked.
Refalign rdalign_salign(const std::string& path, const Proinp& query, const Proinp& tpl) {
    FILE* in = open_reference(path);
    Refalign ref = new_record(path);

    static const char marker[] = "(\":\" denotes";
    TextLines lines(in, path, "reference alignment");
    bool found = false;
    while (!found && lines.next())
        found = strncmp(lines.text(), marker, 12) == 0;
    if (!found)
        fatal_error("no alignment block in superposition report %s: no line beginning with %s",
                    path.c_str(), marker);

    std::string rows[3];
    for (int r = 0; r < 3; r++) {
        if (!lines.next())
            fatal_error("incomplete alignment block in superposition report %s: %d of 3 rows",
                        path.c_str(), r);
        lines.limit(max_report_row);
        rows[r] = lines.text();
        if (!rows[r].empty() && rows[r].back() == '\n') rows[r].pop_back();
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
    return ref;
}
