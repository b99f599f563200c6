// Benchmark sets: the pair list with its proteins and reference alignments, and the
// accuracy of a computed alignment against its reference.
#include "eval/benchmark_set.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "io/namelist.h"
#include "io/proinp.h"
#include "common/text_lines.h"
#include "common/diagnostics.h"
#include "common/text.h"

namespace {

// The protein file of a pair-list word; an unresolved name is kept, so that the reader
// names it when it fails.
std::string protein_path(const std::string& dir, const std::string& word) {
    std::string path = resolve_input_name(dir + word);
    return path == "not found" ? dir + word : path;
}

Refalign read_reference(ReferenceFormat format, const std::string& dir, const std::string& word,
                        const Proinp& query, const Proinp& tpl) {
    switch (format) {
        case ReferenceFormat::equivalences: return rdalign_prosup(dir + "../sup/" + word, query, tpl);
        case ReferenceFormat::aligned_fasta: return rdalign_prefab(dir + "../sup/" + word, query, tpl);
        case ReferenceFormat::tm_align: return rdalign_salign(dir + "../TM/" + word, query, tpl);
    }
    fatal_error("not defined iflag: %d\n", static_cast<int>(format));
}

}  // namespace

// The longest pair-list line the format defines: a 120-byte buffer with the line end and
// the terminator.
const size_t max_pair_line = 118;

// Each line of the pair list names a query, a template and a reference file; proteins lie
// in dir, references in dir/../sup/ (equivalence lists, aligned FASTA) or dir/../TM/.
BenchmarkSet load_benchmark_pairs(const std::string& dir, const std::string& list, ReferenceFormat format,
                                  const ProinpReading& reading) {
    BenchmarkSet set;
    FILE* in = openfile(list, "r");
    if (!in) fatal_error("cannot read benchmark pair list %s", list.c_str());
    TextLines lines(in, list, "benchmark pair list");
    int npairs = 0;
    while (lines.next()) {
        lines.limit(max_pair_line);
        if (lines.text()[0] == '#') continue;
        std::vector<std::string> w = split_words(lines.text());
        if (w.size() < 3)
            fatal_error("%s line %d: expected three names (query, template, reference)",
                        list.c_str(), lines.number());
        BenchmarkPair pair{load_proinp(protein_path(dir, w[0]), false, reading),
                           load_proinp(protein_path(dir, w[1]), true, reading), Refalign()};
        pair.ref = read_reference(format, dir, w[2], pair.query, pair.tpl);
        set.pairs.push_back(std::move(pair));
        npairs++;
    }
    fclose(in);
    // An empty set would be evaluated as a perfect score of nothing.
    if (npairs == 0) fatal_error("no benchmark pairs in %s", list.c_str());
    long total = 0;
    for (const BenchmarkPair& p : set.pairs) total += p.query.nres + p.tpl.nres;
    report("npdb: %d; nres: %ld\n", static_cast<int>(2 * set.pairs.size()), total);
    return set;
}

