/*
 * Turns template .inp files into the prediction library. read_template_residues yields the
 * residues with an observed structure, count_predictions tallies predicted against observed
 * features with randomly paired backgrounds, and format_predlib writes the counts as text. A
 * single generator started from the seed makes every draw, so the same residues in the same order
 * with the same seed give the same library. Each line is checked against the loader's piece sizes
 * as it is added.
 */
#include "prep/predlib_stats.h"

#include <climits>
#include <cmath>
#include <cstdlib>

#include "refdata/residues.h"
#include "common/diagnostics.h"
#include "common/text.h"

namespace {

// splitmix64: a small generator whose sequence is the same on every platform.
struct Generator {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    size_t below(size_t n) { return static_cast<size_t>(next() % n); }
};

// The loader reads the first two lines in pieces of 119 characters and the rest in
// pieces of 199, line end included.
const size_t max_head_line = 118;
const size_t max_line = 198;

struct LibraryText {
    std::string text;
    int lines = 0;

    void add(const std::string& line) {
        // The line number decides the limit, so the comment line and the line after it get the
        // shorter one.
        size_t limit = lines < 2 ? max_head_line : max_line;
        if (line.size() > limit)
            fatal_error("library line %d would be %zu characters long (at most %zu can be read)",
                        lines + 1, line.size(), limit);
        text += line;
        text += '\n';
        lines++;
    }
};

// add is the pseudocount and is checked after it is added; with a 32-bit int, INT_MAX / 18 is
// 119304647.
std::string number_row(const long* values, int n, long add) {
    std::string line;
    for (int i = 0; i < n; i++) {
        long v = values[i] + add;
        // Small enough that a row of 18 such counts still sums within an int.
        if (v > INT_MAX / 18) fatal_error("count %ld too large for the library", v);
        if (i) line += ' ';
        line += std::to_string(v);
    }
    return line;
}

}  // namespace

std::vector<PairedResidue> paired_residues(const Proinp& tpl) {
    std::vector<PairedResidue> out;
    if (!tpl.has_structure) return out;
    for (size_t i = 0; i < static_cast<size_t>(tpl.nres); i++) {
        // ss_obs -1 marks a residue missing from the structure; it is left out of every count.
        if (tpl.ss_obs[i] < 0) continue;
        PairedResidue r;
        r.type = tpl.seq[i];
        r.ss_pred = tpl.ss_pred[i];
        r.ss_obs = tpl.ss_obs[i];
        for (int f = 0; f < 3; f++) {
            r.conf[f] = tpl.conf_pred[f][i];
            r.pred[f] = tpl.feat_pred[f][i];
            r.obs[f] = tpl.feat_obs[f][i];
        }
        out.push_back(r);
    }
    return out;
}

// The reader's fatal errors are caught so that this file's stop message follows the reader's; an
// outcome below 0 means unreadable, above 0 no observed structure.
std::vector<PairedResidue> read_template_residues(const std::string& path) {
    ProinpReading reading;
    reading.as_written = true;
    Proinp tpl;
    int outcome = -1;
    try {
        CatchFatalErrors guard;
        outcome = read_proinp(tpl, path, true, reading);
    } catch (const FatalError& e) {
        // Some of the reader's format checks stop without naming the file ("unknown SS").
        report("%s", e.message.c_str());
        stop_unreadable_protein(path);
    }
    if (outcome < 0) stop_unreadable_protein(path);
    if (outcome > 0) fatal_error("%s has no observed structure (not a template)", path.c_str());
    return paired_residues(tpl);
}

// The pools hold observed values to pair at random: phi and psi leave out 360, the undefined mark,
// while accessibility takes every value. Residues draw their partners in turn from one generator,
// and a residue whose observed angle falls in no bin draws nothing for that angle, so the draws of
// later residues depend on it.
PredlibCounts count_predictions(const std::vector<PairedResidue>& residues, uint64_t seed, int draws) {
    PredlibCounts c;
    // Observed values the random partners are drawn from.
    std::vector<int> pool[3];
    for (const PairedResidue& r : residues) {
        for (int f = 0; f < 2; f++)
            if (r.obs[f] < 360) pool[f].push_back(r.obs[f]);
        pool[2].push_back(r.obs[2]);
    }
    Generator gen{seed};
    for (const PairedResidue& r : residues) {
        c.residues++;
        c.ss_background[r.ss_obs]++;
        // Confidence digits 0..7 index the slot directly; 8 and 9 have no slot and are only
        // counted as skipped.
        if (r.conf[0] <= 7) c.ss[r.conf[0]][r.ss_pred][r.ss_obs]++;
        else c.skipped_ss++;
        for (int f = 0; f < 2; f++) {
            int level = r.conf[f + 1];
            int b = angle_bin(r.pred[f], r.obs[f]);
            if (b < 0) continue;
            c.angle[f][level][b]++;
            for (int k = 0; k < draws; k++) {
                int rb = angle_bin(r.pred[f], pool[f][gen.below(pool[f].size())]);
                if (rb < 0) continue;
                c.angle_background[f][level][rb]++;
                // Row 10 gathers the random pairs of all confidence levels.
                c.angle_background[f][10][rb]++;
            }
        }
        int b = asa_bin(r.pred[2], r.obs[2]);
        // A residue of type -1 has no accessibility row of its own but still adds to the all-types
        // background row 20.
        if (r.type >= 0) c.asa[r.type][b]++;
        for (int k = 0; k < draws; k++) {
            int rb = asa_bin(r.pred[2], pool[2][gen.below(pool[2].size())]);
            if (r.type >= 0) c.asa_background[r.type][rb]++;
            c.asa_background[20][rb]++;
        }
    }
    return c;
}

std::string format_predlib(const PredlibCounts& c, const std::string& comment) {
    LibraryText lib;
    lib.add(comment);
    // Secondary structure: background of the observed classes, then one row per
    // predicted class and level; the loader keeps level L in slot L - 2, so levels 2..9
    // fill the slots 0..7 of the confidence digits.
    double bg[3], sum = 0;
    // One pseudocount per class keeps each share above 0; e.g. counts 9, 4, 4 become 10, 5, 5 and
    // shares 0.5, 0.25, 0.25.
    for (int k = 0; k < 3; k++) sum += bg[k] = static_cast<double>(c.ss_background[k] + 1);
    char buf[128];
    snprintf(buf, sizeof buf, "B %.6f %.6f %.6f", bg[0] / sum, bg[1] / sum, bg[2] / sum);
    lib.add(buf);
    // 24 lines, predicted class 0..2 by level 2..9, each with the three observed-class counts of
    // that slot.
    for (int a = 0; a < 3; a++)
        for (int slot = 0; slot < 8; slot++)
            lib.add(std::to_string(a) + " " + std::to_string(slot + 2) + " " + number_row(c.ss[slot][a], 3, 0));

    const char* angle_name[2] = {"phi", "psi"};
    for (int f = 0; f < 2; f++) {
        lib.add(std::string("# ") + angle_name[f] +
                ": per confidence 0..9, total then counts of |predicted - observed| in bins of 10 degrees");
        for (int level = 0; level < 10; level++) {
            long total = 0;
            for (int b = 0; b < 18; b++) total += c.angle[f][level][b];
            // The total goes through number_row as well, so it meets the same size limit as the
            // counts.
            lib.add(number_row(&total, 1, 0) + " " + number_row(c.angle[f][level], 18, 0));
        }
    }
    for (int f = 0; f < 2; f++) {
        lib.add(std::string("# ") + angle_name[f] +
                " background: random pairs per confidence 0..9, then all; pseudocount 1");
        for (int row = 0; row < 11; row++) lib.add(number_row(c.angle_background[f][row], 18, 1));
    }

    lib.add("# accessibility: counts of |predicted - observed| in bins of 5 (last: 95 and more)");
    lib.add("# one row per residue type " + residue_alphabet);
    for (int t = 0; t < 20; t++)
        lib.add(std::string(1, residue_letter(t)) + " " + number_row(c.asa[t], 20, 0));
    lib.add("# background: random pairs per residue type, then all types (*); pseudocount 1");
    for (int t = 0; t < 21; t++)
        lib.add(std::string(1, t < 20 ? residue_letter(t) : '*') + " " + number_row(c.asa_background[t], 20, 1));
    return lib.text;
}
