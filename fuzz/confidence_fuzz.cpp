// Confidence parameter files (data/confidence.params) as korvane reads and checks them:
// parameters it accepts must give finite figures to every hit whose Z-score lies in the
// range the check before the run tries (a hit outside it is for the check at each hit).
#include <cassert>
#include <cmath>

#include "fuzz_support.h"
#include "rank/hits.h"
#include "refdata/confidence_params.h"

namespace {

// Hits of a query of 100 residues between the edges the check tries: scores, null scores,
// template lengths, coverages and identities of every kind.
void rank_hits_of(const ConfidenceParams& params) {
    if (!unusable_confidence(params).empty()) return;
    std::vector<Hit> hits;
    std::vector<double> nulls;
    for (const double score : {0.0, -1.0, -37.5, -400.0, -5000.0})
        for (const int tlen : {1, 60, 100, 900})
            for (const int covered : {0, 1, 50, 100}) {
                Hit hit;
                hit.tpl_name = "t";
                hit.score = score;
                hit.tpl_length = tlen;
                if (covered > 0) {
                    hit.path.qfirst = 0;
                    hit.path.qlast = covered - 1;
                    hit.path.tfirst = 0;
                    hit.path.tlast = std::min(covered, tlen) - 1;
                    hit.path.pairs = std::min(covered, tlen);
                    hit.path.identical = hit.path.pairs / 2;
                }
                hits.push_back(hit);
                if (nulls.size() < 7) nulls.push_back(score == 0.0 ? 0.0 : score * 0.6);
            }
    assign_confidence(hits, 100, nulls, params, 17300);
    for (const Hit& hit : hits)
        if (std::fabs(hit.z) <= 1e4) assert(nonfinite_figure(hit) == nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = write_input(data, size, "confidence.params");
    run_guarded([&] { rank_hits_of(read_confidence_params(path)); });
    return 0;
}
