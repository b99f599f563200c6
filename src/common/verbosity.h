// How much a run writes besides its results.
#pragma once

struct Verbosity {
    // 2 or more adds the alignment after every score line; evaluation writes per-pair
    // blocks from 2 and their alignments from 4, and nothing at all at 0.
    int print_level = 1;
    // The progress line on a terminal (off with -quiet).
    bool progress = true;
};
