// Benchmark sets: the pair list with its proteins and reference alignments, and the
// accuracy of a computed alignment against its reference.
#include "eval/benchmark.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "io/namelist.h"
#include "io/proinp.h"
#include "common/text_lines.h"
#include "common/util.h"

namespace {

// The protein file of a pair-list word; an unresolved name is kept, so that the reader
// names it when it fails.
std::string protein_path(const std::string& dir, const std::string& word) {
    std::string path = resolve_input_name(dir + word);
    return path == "not found" ? dir + word : path;
}

void read_reference(int kind, const std::string& dir, const std::string& word,
                    const Proinp& query, const Proinp& tpl) {
    switch (kind) {
        case 1: rdalign_prosup(dir + "../sup/" + word, query, tpl); break;
        case 2: rdalign_prefab(dir + "../sup/" + word, query, tpl); break;
        case 3: rdalign_salign(dir + "../TM/" + word, query, tpl); break;
        default: fatal_error("not defined iflag: %d\n", kind);
    }
}

}  // namespace

// The longest pair-list line the format defines: a 120-byte buffer with the line end and
// the terminator.
const size_t max_pair_line = 118;

// Each line of the pair list names a query, a template and a reference file; proteins lie
// in dir, references in dir/../sup/ (run types 1, 2) or dir/../TM/ (run type 3).
void load_benchmark_pairs(const std::string& dir, const std::string& list, int runtype) {
    FILE* in = openfile(list, "r");
    if (!in) fatal_error("cannot read benchmark pair list %s", list.c_str());
    const int kind = abs(runtype);
    TextLines lines(in, list, "benchmark pair list");
    int npairs = 0;
    while (lines.next()) {
        lines.limit(max_pair_line);
        if (lines.text()[0] == '#') continue;
        std::vector<std::string> w = split_words(lines.text());
        if (w.size() < 3)
            fatal_error("%s line %d: expected three names (query, template, reference)",
                        list.c_str(), lines.number());
        proinp_list.emplace_back(protein_path(dir, w[0]), false);
        proinp_list.emplace_back(protein_path(dir, w[1]), true);
        const Proinp& query = proinp_list[proinp_list.size() - 2];
        const Proinp& tpl = proinp_list.back();
        read_reference(kind, dir, w[2], query, tpl);
        npairs++;
    }
    fclose(in);
    // An empty set would be evaluated as a perfect score of nothing.
    if (npairs == 0) fatal_error("no benchmark pairs in %s", list.c_str());
    long total = 0;
    for (const Proinp& p : proinp_list) total += p.nres;
    report("npdb: %d; nres: %ld\n", static_cast<int>(proinp_list.size()), total);
}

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
