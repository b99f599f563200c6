/*
 * Converts Weights to and from the six-value file order and prints them. The two converters must
 * keep the same index for each field.
 */
#include "score/weights.h"

void weights_to_array(const Weights& w, double* values) {
    values[0] = w.gap_open_factor;
    values[1] = w.gap_extend;
    values[2] = w.offset;
    values[3] = w.ss;
    values[4] = w.phipsi;
    values[5] = w.asa;
}

Weights weights_from_array(const double* values) {
    Weights w;
    w.gap_open_factor = values[0];
    w.gap_extend = values[1];
    w.offset = values[2];
    w.ss = values[3];
    w.phipsi = values[4];
    w.asa = values[5];
    return w;
}

void print_weights(FILE* out, const Weights& w, const char* tail) {
    // weight_count sizes the buffer, and it must cover every slot that weights_to_array writes.
    double values[weight_count];
    weights_to_array(w, values);
    for (double v : values) fprintf(out, " %g", v);
    fputs(tail, out);
}
