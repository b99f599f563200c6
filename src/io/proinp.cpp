// Reader of .inp protein files. Two layouts exist, chosen by the token after the residue
// count on line 1: "v2.0" (letters for sequence and secondary structure, pssm stored with
// its sign inverted) and the legacy layout (every line a row of numbers).
#include "io/proinp.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "io/input_sniff.h"
#include "io/inp_limits.h"
#include "refdata/residues.h"
#include "common/diagnostics.h"
#include "common/text.h"
#include "common/text_lines.h"

namespace {

// Whole lines of any length, without their line ends, counted.
class LineReader {
public:
    // A file that cannot be read (a directory) reads as an empty one.
    LineReader(FILE* in, const std::string& path) : lines_(in, path, ".inp file") {
        lines_.treat_errors_as_end();
    }
    // Next line; false at end of file (the line is then empty).
    bool next() {
        bool got = lines_.next();
        number_++;
        text_ = got ? lines_.line() : std::string();
        return got;
    }
    const std::string& text() const { return text_; }
    int number() const { return number_; }

private:
    TextLines lines_;
    std::string text_;
    int number_ = 0;
};

// Values of a row of 16-bit integers: read from the start of the line until the first
// token that is not an integer; a value outside the 16-bit range ends the row uncounted.
ResidueRow parse_row(const std::string& line) {
    ResidueRow row;
    for (long v : parse_longs(line.c_str())) {
        if (!inp_number_fits(v)) break;
        row.push_back(static_cast<int16_t>(v));
    }
    return row;
}

int16_t clamp16(double v) {
    if (v > INT16_MAX) return INT16_MAX;
    if (v < INT16_MIN) return INT16_MIN;
    return static_cast<int16_t>(v);
}

// Parses line 1 like "%d%s": the residue count, then a token of at most 20 characters.
// Returns false when the line does not start with a count.
bool parse_header(const std::string& line, int& nres, bool& v20) {
    const char* p = line.c_str();
    char* end = nullptr;
    errno = 0;
    long n = strtol(p, &end, 10);
    if (end == p || errno == ERANGE || n < INT_MIN || n > INT_MAX) return false;
    nres = static_cast<int>(n);
    char token[21] = "";
    // The field width keeps a longer token inside the buffer (it is then never "v2.0").
    if (sscanf(end, "%20s", token) != 1) token[0] = '\0';
    v20 = strcmp(token, "v2.0") == 0;
    return true;
}

struct Reader {
    Proinp& p;
    const std::string& path;
    const ProinpReading& reading;
    LineReader lines;

    // A row of N numbers; with_message reports a count mismatch as "wrong number".
    bool number_row(ResidueRow& row, bool with_message) {
        bool got = lines.next();
        row = parse_row(lines.text());
        if (got && static_cast<long>(row.size()) == p.nres) return true;
        if (with_message && static_cast<long>(row.size()) != p.nres)
            report("wrong number: %d %d\n%s\n", p.nres, static_cast<int>(row.size()),
                   lines.text().c_str());
        return false;
    }

    // A character line of exactly N characters (a trailing space or "\r" counts).
    bool char_line() {
        bool got = lines.next();
        return got && static_cast<long>(lines.text().size()) == p.nres;
    }

    // Secondary-structure letters of the current line; '-' (only where allowed) is -1.
    ResidueRow ss_letters(bool allow_missing) {
        ResidueRow row;
        for (char c : lines.text()) {
            if (c == 'C') row.push_back(0);
            else if (c == 'H') row.push_back(1);
            else if (c == 'E') row.push_back(2);
            else if (c == '-' && allow_missing) row.push_back(-1);
            else fatal_error("unknown SS: %c\n", c);
        }
        return row;
    }

    // Rejects values that would later index a table outside its bounds.
    void check_range(const ResidueRow& row, int lo, int hi, const char* what,
                     const char* expected) {
        for (int16_t v : row)
            if (v < lo || v > hi)
                fatal_error("bad %s %d in %s line %d (expected %s)\n", what, v, path.c_str(),
                            lines.number(), expected);
    }

    int read_v20();
    int read_legacy();
};

int Reader::read_v20() {
    bool got = lines.next();
    const std::string& s = lines.text();
    if (!got || static_cast<long>(s.size()) != p.nres) {
        report("diff nres: %d %d\n%s\n", p.nres, static_cast<int>(s.size()), s.c_str());
        return -1;
    }
    for (char c : s) p.seq.push_back(static_cast<int16_t>(residue_code(c)));

    for (auto& row : p.pssm) {
        if (!number_row(row, true)) return -1;
        for (auto& v : row) v = v == INT16_MIN ? INT16_MAX : static_cast<int16_t>(-v);
    }
    for (auto& row : p.prof)
        if (!number_row(row, true)) return -1;

    if (!char_line()) return -1;
    p.ss_pred = ss_letters(false);

    for (auto& row : p.feat_pred)
        if (!number_row(row, true)) return -1;

    for (auto& row : p.conf_pred) {
        if (!char_line()) return -1;
        for (char c : lines.text()) {
            if (c < '0' || c > '9')
                fatal_error("bad confidence digit '%c' in %s line %d\n", c, path.c_str(),
                            lines.number());
            row.push_back(static_cast<int16_t>(c - '0'));
        }
    }
    if (!p.has_structure) return 0;
    if (reading.seqonly) return 0;

    if (!lines.next()) {
        report("no dssp in inp: %s\n", p.name.c_str());
        return 1;
    }
    if (static_cast<long>(lines.text().size()) != p.nres) return -1;
    p.ss_obs = ss_letters(true);
    for (auto& row : p.feat_obs)
        if (!number_row(row, false)) return -1;

    if (reading.as_written) return 0;
    // Residues without an observed class take their predicted class and features.
    for (int i = 0; i < p.nres; i++) {
        if (p.ss_obs[i] != -1) continue;
        p.ss_obs[i] = p.ss_pred[i];
        for (int k = 0; k < 3; k++) p.feat_obs[k][i] = p.feat_pred[k][i];
    }
    return 0;
}

int Reader::read_legacy() {
    bool got = lines.next();
    p.seq = parse_row(lines.text());
    if (!got || static_cast<long>(p.seq.size()) != p.nres) {
        report("diff nres: %d %d\n", p.nres, static_cast<int>(p.seq.size()));
        return -1;
    }
    check_range(p.seq, -1, 19, "residue code", "-1 to 19");

    for (auto& row : p.pssm)
        if (!number_row(row, false)) return -1;
    for (auto& row : p.prof)
        if (!number_row(row, false)) return -1;
    if (!number_row(p.ss_pred, false)) return -1;
    check_range(p.ss_pred, 0, 2, "secondary structure class", "0 to 2");
    for (auto& row : p.feat_pred)
        if (!number_row(row, false)) return -1;
    for (auto& row : p.conf_pred) {
        if (!number_row(row, false)) return -1;
        check_range(row, 0, 9, "confidence level", "0 to 9");
    }
    if (!p.has_structure) return 0;
    if (reading.seqonly) return 0;

    if (!number_row(p.ss_obs, false)) return -1;
    check_range(p.ss_obs, INT16_MIN, 2, "observed class", "2 or less");
    for (auto& row : p.feat_obs)
        if (!number_row(row, false)) return -1;
    return 0;
}

// Brings every residue's profile column to a sum of 100; columns too weak to trust are
// replaced by the BLOSUM62 substitution percentages of the residue's type.
void normalise_profile(Proinp& p, const Blosum62* blosum) {
    for (int i = 0; i < p.nres; i++) {
        double s = 0.0;
        for (int k = 0; k < 20; k++) s += p.prof[k][i];
        if (s == 100.0) continue;
        if (s > 50.0) {
            for (int k = 0; k < 20; k++) p.prof[k][i] = clamp16(p.prof[k][i] / (s / 100) + 0.5);
            continue;
        }
        int r = p.seq[i];
        if (r < 0) continue;  // an unknown letter has no BLOSUM62 row: keep the column
        double t = 0.0;
        if (blosum)
            for (int k = 0; k < 20; k++) t += blosum->pct[r][k];
        if (t / 100 < 0.0001) fatal_error("not initialized blosum\n");
        for (int k = 0; k < 20; k++)
            p.prof[k][i] = static_cast<int16_t>(blosum->pct[r][k] / (t / 100) + 0.5);
    }
}

}  // namespace

std::string protein_name(const std::string& path) {
    std::string name = base_name(path);
    if (name.size() >= 5 && name.compare(name.size() - 4, 4, ".inp") == 0)
        name.erase(name.size() - 4);
    return name;
}

namespace {

// Why the last read_proinp of this thread could not open its file (an errno), 0 when it
// could; stop_unreadable_protein names it, as the reason may be gone by then (a
// descriptor limit reached for a moment by several threads).
thread_local int failed_open = 0;

}  // namespace

int read_proinp(Proinp& p, const std::string& path, bool has_structure, const ProinpReading& reading) {
    p = Proinp();
    p.has_structure = has_structure;
    p.name = protein_name(path);

    FILE* in = fopen(path.c_str(), "r");  // reported by stop_unreadable_protein
    failed_open = in ? 0 : (errno != 0 ? errno : EIO);
    if (!in) return -1;
    int outcome;
    try {
        Reader reader{p, path, reading, LineReader(in, path)};
        if (!reader.lines.next()) {
            report("Null file: %s\n", p.name.c_str());
            outcome = -1;
        } else {
            bool v20 = false;
            if (!parse_header(reader.lines.text(), p.nres, v20)) {
                report("no residue count in %s line 1\n", path.c_str());
                outcome = -1;
            } else {
                outcome = v20 ? reader.read_v20() : reader.read_legacy();
            }
        }
    } catch (const std::bad_alloc&) {
        fclose(in);
        fatal_error("out of memory while reading %s", path.c_str());
    } catch (...) {  // a fatal error of a format check, on its way out of a parallel loop
        fclose(in);
        throw;
    }
    fclose(in);

    if (outcome == 0 && p.has_structure && reading.seqonly) {
        p.ss_obs = p.ss_pred;
        for (int k = 0; k < 3; k++) p.feat_obs[k] = p.feat_pred[k];
    }
    if (outcome != 0) {
        // A record that was not read completely holds no residues at all.
        Proinp empty;
        empty.has_structure = p.has_structure;
        empty.name = p.name;
        p = empty;
        return outcome;
    }
    if (!reading.as_written) normalise_profile(p, reading.blosum);
    return 0;
}

Proinp load_proinp(const std::string& path, bool has_structure, const ProinpReading& reading) {
    Proinp p;
    if (read_proinp(p, path, has_structure, reading) < 0) stop_unreadable_protein(path);
    return p;
}

void stop_unreadable_protein(const std::string& path) {
    const std::string hint =
        failed_open != 0 ? "cannot read " + path + ": " + strerror(failed_open) : not_an_inp_hint(path);
    if (!hint.empty()) report("%s\n", hint.c_str());
    fatal_error("Error input: %s\n", path.c_str());
}
