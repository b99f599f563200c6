#include "refdata/reference_data.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <memory>
#include <cmath>
#include <vector>

#include "common/diagnostics.h"
#include "common/text.h"
#include "common/text_lines.h"
#include "refdata/residues.h"

namespace {

// A reference-data file read line by line. Lines longer than the buffer come in pieces,
// each piece counting as one line. Running out of lines ends the program.
struct DataFile {
    std::string path;
    FILE* in = nullptr;
    int line = 0;  // number of the line last read, 1-based

    explicit DataFile(const std::string& file_path) : path(file_path) {
        in = openfile(path, "r");
        if (!in) fatal_error("Error: cannot read %s", path.c_str());
        lines = std::make_unique<TextLines>(in, path, "reference-data file");
        lines->treat_errors_as_end();  // reported as an unexpected end below
    }
    ~DataFile() {
        lines.reset();
        if (in) fclose(in);
    }
    DataFile(const DataFile&) = delete;
    DataFile& operator=(const DataFile&) = delete;

    // Reads the next line in pieces of at most size - 1 characters.
    const char* next(int size) {
        if (!lines->next_piece(static_cast<size_t>(size)))
            fatal_error("Error %s line %d: unexpected end of file", path.c_str(), line + 1);
        line++;
        return lines->text();
    }

    [[noreturn]] void reject(const char* what) const {
        fatal_error("Error %s line %d: %s", path.c_str(), line, what);
    }

private:
    std::unique_ptr<TextLines> lines;
};

}  // namespace

Blosum62 rdblosum62_qij(const std::string& path) {
    Blosum62 blosum;
    int order[20];  // order[i]: residue code of the letter at position i of rn1_blast
    for (int i = 0; i < 20; i++) {
        order[i] = residue_code(rn1_blast[static_cast<size_t>(i)]);
        assert(order[i] >= 0);
    }

    DataFile file(path);
    const char* line = file.next(120);
    while (line[0] == '#') line = file.next(120);
    std::string str = line;
    if (!str.empty() && str.back() == '\n') str.pop_back();
    assert(rn1_blast == str);

    for (int i = 0; i < 20; i++) {
        line = file.next(200);
        std::vector<double> q = parse_doubles(line);
        int nt = static_cast<int>(q.size());
        assert(nt == 20);
        double s = 0.0;
        for (int j = 0; j < 20; j++) s += q[static_cast<size_t>(j)];
        // A row holding "nan" or "inf" is as unusable as an empty one.
        if (s < 0.001 || !std::isfinite(s)) fatal_error("wrong blosum_qij: %f %s\n", s, line);
        for (int j = 0; j < 20; j++) blosum.pct[order[i]][order[j]] = q[static_cast<size_t>(j)] / s * 100.0;
    }
    return blosum;
}

double count_energy(double count, double total, double background) {
    if (!(count > 0.0)) return energy_cap;
    double energy = -std::log((count / total) / background);
    // A background far below the observed frequency overflows the quotient; the
    // difference of logarithms then gives the same (large negative) energy.
    if (energy == -HUGE_VAL) energy = std::log(background) - std::log(count / total);
    // Only a total or background that is not positive gets here; nothing sound to say.
    if (std::isnan(energy) || energy == -HUGE_VAL) return energy_cap;
    return std::min(energy_cap, energy);
}

namespace {

// Largest torsion-angle count accepted, so that a total of 18 counts still fits an int.
constexpr long max_count = INT_MAX / 18;

int sum(int n, const int* v) {
    int s = 0;
    for (int k = 0; k < n; k++) s += v[k];
    return s;
}

// Counts are non-negative finite numbers.
void check_counts(const DataFile& file, const double* v, int n) {
    for (int k = 0; k < n; k++) {
        if (!std::isfinite(v[k])) file.reject("count is not a finite number");
        if (v[k] < 0.0) file.reject("negative count");
    }
}

// Divides a background row by its sum; entries must be finite, non-negative, sum positive.
void normalise_background(const DataFile& file, double* v, int n) {
    double s = 0.0;
    for (int k = 0; k < n; k++) {
        if (!std::isfinite(v[k])) file.reject("background frequency is not a finite number");
        if (v[k] < 0.0) file.reject("negative background frequency");
        s += v[k];
    }
    if (!(s > 0.0) || !std::isfinite(s)) file.reject("background frequencies do not sum to a positive number");
    for (int k = 0; k < n; k++) v[k] /= s;
}

// Converts one row of counts in place against its background row. count_line is the line
// the counts came from: a positive count against a zero background is rejected there.
void convert_row(const std::string& path, int count_line, double* n, const double* f, int len) {
    double s = 0.0;
    for (int k = 0; k < len; k++) s += n[k];
    for (int k = 0; k < len; k++) {
        if (n[k] > 0.0 && f[k] == 0.0)
            fatal_error("Error %s line %d: positive count against a zero background frequency",
                        path.c_str(), count_line);
    }
    for (int k = 0; k < len; k++) n[k] = count_energy(n[k], s, f[k]);
}

// The numbers of the next line after its one-character label.
std::vector<double> labelled_row(DataFile& file) {
    const char* line = file.next(200);
    return parse_doubles(line[0] ? line + 1 : line);
}

void read_ss_section(DataFile& file, double (&ss_energy)[10][3][3]) {
    const char* line = file.next(120);
    if (line[0] != '#') fatal_error("Error dphipsiss: %s\n", line);

    line = file.next(120);
    std::vector<double> bg = parse_doubles(line[0] ? line + 1 : line);
    if (bg.size() < 3) file.reject("expected three background frequencies of coil, helix and strand");
    normalise_background(file, bg.data(), 3);

    // A slot without a row holds zero counts (also when the library is loaded again).
    std::fill(&ss_energy[0][0][0], &ss_energy[0][0][0] + 10 * 3 * 3, 0.0);
    int count_line[9][3] = {};  // line of the row last stored in each slot, 0 for none
    for (int r = 0; r < 24; r++) {
        line = file.next(200);
        std::vector<long> v = parse_longs(line);
        int nt = static_cast<int>(v.size());
        assert(nt == 5);
        long a = v[0];
        long level = v[1];
        if (a < 0 || a > 2) file.reject("predicted class must be 0, 1 or 2");
        long it = std::max(level, 2L) - 2;
        assert(it < 9);
        double counts[3] = {static_cast<double>(v[2]), static_cast<double>(v[3]), static_cast<double>(v[4])};
        check_counts(file, counts, 3);
        for (int k = 0; k < 3; k++) ss_energy[it][a][k] = counts[k];
        count_line[it][a] = file.line;
    }

    // Slot 8 (level 10) keeps its counts as read.
    for (int slot = 0; slot < 8; slot++)
        for (int a = 0; a < 3; a++) convert_row(file.path, count_line[slot][a], ss_energy[slot][a], bg.data(), 3);
}

void read_phipsi_section(DataFile& file, double (&phipsi_energy)[2][10][18]) {
    int count_line[2][10];
    for (int angle = 0; angle < 2; angle++) {
        const char* line = file.next(200);
        if (line[0] != '#') fatal_error("Error dphipsi: %s\n", line);
        for (int r = 0; r < 10; r++) {
            line = file.next(200);
            std::vector<long> v = parse_longs(line);
            int nt = static_cast<int>(v.size());
            assert(nt == 19);
            int dat[19];
            for (int k = 0; k < 19; k++) {
                if (v[static_cast<size_t>(k)] < 0) file.reject("negative count");
                if (v[static_cast<size_t>(k)] > max_count) file.reject("count too large");
                dat[k] = static_cast<int>(v[static_cast<size_t>(k)]);
            }
            assert(dat[0] == sum(18, dat+1));
            for (int m = 0; m < 18; m++) phipsi_energy[angle][r][m] = dat[m + 1];
            count_line[angle][r] = file.line;
        }
    }

    double bg[2][11][18];
    for (int angle = 0; angle < 2; angle++) {
        const char* line = file.next(200);
        if (line[0] != '#') fatal_error("Error dphipsi: %s\n", line);
        for (int r = 0; r < 11; r++) {
            line = file.next(200);
            std::vector<double> v = parse_doubles(line);
            int nt = static_cast<int>(v.size());
            assert(nt == 18);
            std::copy(v.begin(), v.end(), bg[angle][r]);
            normalise_background(file, bg[angle][r], 18);
        }
    }

    for (int angle = 0; angle < 2; angle++)
        for (int r = 0; r < 10; r++)
            convert_row(file.path, count_line[angle][r], phipsi_energy[angle][r], bg[angle][r], 18);
}

void read_asa_section(DataFile& file, double (&asa_energy)[20][20]) {
    const char* line = file.next(200);
    if (line[0] != '#') fatal_error("Error asa: %s\n", line);
    file.next(200);

    int count_line[20];
    for (int t = 0; t < 20; t++) {
        std::vector<double> v = labelled_row(file);
        int nt = static_cast<int>(v.size());
        assert(nt == 20);
        check_counts(file, v.data(), 20);
        std::copy(v.begin(), v.end(), asa_energy[t]);
        count_line[t] = file.line;
    }

    file.next(200);
    double bg[20];
    for (int r = 0; r < 21; r++) {
        std::vector<double> v = labelled_row(file);
        int nt = static_cast<int>(v.size());
        assert(nt == 20);
        std::copy(v.begin(), v.end(), bg);
        normalise_background(file, bg, 20);
    }
    // bg now holds the last row: the background of every residue type.
    for (int t = 0; t < 20; t++) convert_row(file.path, count_line[t], asa_energy[t], bg, 20);
}

}  // namespace

EnergyTables read_energy_tables(const std::string& path) {
    EnergyTables tables;
    DataFile file(path);
    read_ss_section(file, tables.ss);
    read_phipsi_section(file, tables.phipsi);
    read_asa_section(file, tables.asa);
    return tables;
}

ReferenceData rdpredlib(const std::string& data_dir) {
    ReferenceData data;
    data.blosum = rdblosum62_qij(data_dir + "blosum62.qij");
    data.energies = read_energy_tables(data_dir + "dphipsiss_pred");
    return data;
}
