// Alignment accuracy against a reference alignment.
#include "eval/accuracy.h"

#include <algorithm>
#include <cstdlib>

// Every exactly reproduced reference pair is worth 1; any other pair 0.1 / shift, where the
// shift is the smaller distance of the computed partners of x and of y from y and x.
double compare_alignment(const Refalign& ref, const std::vector<int>& qpos,
                         const std::vector<int>& tpos, AlignCounts& counts) {
    counts.nref = static_cast<int>(ref.qpos.size());
    counts.nexact = 0;
    counts.nshift4 = 0;
    double total = 0.0;
    for (size_t k = 0; k < ref.qpos.size(); k++) {
        const int x = ref.qpos[k], y = ref.tpos[k];
        int e = -100;
        for (size_t c = 0; c < qpos.size(); c++)
            if (qpos[c] == x) {
                e = tpos[c];
                break;
            }
        if (e == y) {
            counts.nexact++;
            counts.nshift4++;
            total += 1.0;
            continue;
        }
        int f = -100;
        for (size_t c = 0; c < tpos.size(); c++)
            if (tpos[c] == y) {
                f = qpos[c];
                break;
            }
        int shift = std::min(abs(x - f), abs(y - e));
        if (shift <= 4) counts.nshift4++;
        total += 0.1 / shift;
    }
    return total;
}
