/*
 * Writes an InpRecord in the v2.0 layout: a header with the residue count, the sequence, negated
 * log-odds rows, percentage rows, predicted letters, feature rows and confidence digits, then the
 * observed part only when has_obs is set.
 */
#include "io/inp_writer.h"

namespace {

void write_row(FILE* out, const std::vector<int>& row, int sign) {
    for (size_t i = 0; i < row.size(); i++) fprintf(out, i ? " %d" : "%d", sign * row[i]);
    fputc('\n', out);
}

void write_digits(FILE* out, const std::vector<int>& row) {
    // Each value becomes one character, '0' plus the value, so {7, 3, 9} gives "739".
    for (int v : row) fputc('0' + v, out);
    fputc('\n', out);
}

}  // namespace

void write_inp(FILE* out, const InpRecord& rec) {
    fprintf(out, "%zu v2.0\n%s\n", rec.seq.size(), rec.seq.c_str());
    // The reader inverts the sign of these rows, so it stores the profile's log-odds.
    for (int k = 0; k < 20; k++) write_row(out, rec.pssm[k], -1);
    for (int k = 0; k < 20; k++) write_row(out, rec.prof[k], 1);
    fprintf(out, "%s\n", rec.ss_pred.c_str());
    for (int f = 0; f < 3; f++) write_row(out, rec.feat_pred[f], 1);
    for (int f = 0; f < 3; f++) write_digits(out, rec.conf[f]);
    if (!rec.has_obs) return;
    fprintf(out, "%s\n", rec.ss_obs.c_str());
    for (int f = 0; f < 3; f++) write_row(out, rec.feat_obs[f], 1);
}
