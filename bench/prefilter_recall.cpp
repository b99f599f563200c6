// Sensitivity of the scan's prefilter on the bundled library: every template as a query
// against the other 172 (leave one out) and the four example queries against all 173. For
// each query the exact alignment scores rank the templates; the prefilter's scores rank
// them too. Printed: for numbers K of templates kept, the share of queries whose exact top
// 10 are all among the prefilter's best K, the share whose exact best hit is, and the share
// whose right top hit (the best by
// exact score whose TM-score, normalised by the query, is 0.5 or more in TPLlib/tm-pairs.tsv)
// is; then, over the queries, the prefilter rank needed to keep the whole exact top 10.
//   build-s-bench/bench/korvane_prefilter_recall
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "refdata/reference_data.h"
#include "run/hit_output.h"
#include "run/prefilter.h"
#include "run/scan.h"
#include "score/weights.h"

namespace {

const std::string source_dir = KORVANE_SOURCE_DIR;

std::vector<std::string> names_of(const std::string& list) {
    std::vector<std::string> names;
    std::ifstream in(list);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#') names.push_back(line.substr(0, line.find_first_of(" \t")));
    return names;
}

// TM-score of (query, template) normalised by the query.
std::map<std::pair<std::string, std::string>, double> same_fold_table() {
    std::map<std::pair<std::string, std::string>, double> tm;
    std::ifstream in(source_dir + "/TPLlib/tm-pairs.tsv");
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string a, b;
        double la, lb, tm1, tm2;
        fields >> a >> b >> la >> lb >> tm1 >> tm2;
        tm[{a, b}] = tm1;
        tm[{b, a}] = tm2;
    }
    return tm;
}

// Positions of the templates best first by a key (lower first), ties in library order.
template <class Key>
std::vector<size_t> ranked(const std::vector<size_t>& candidates, Key key) {
    std::vector<size_t> order = candidates;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return key(a) < key(b); });
    return order;
}

}  // namespace

int main() {
    const ReferenceData data = rdpredlib(source_dir + "/data/");
    ScoringModel model;
    model.energies = &data.energies;
    ProinpReading reading;
    reading.blosum = &data.blosum;
    std::vector<std::string> template_paths;
    for (const std::string& name : names_of(source_dir + "/TPLlib/INPUT/list"))
        template_paths.push_back(source_dir + "/TPLlib/INPUT/all/" + name + ".inp");
    int missing = 0;
    const TemplateLibrary library(load_template_library(template_paths, reading, missing, true));
    const auto tm = same_fold_table();

    struct Query {
        std::string path;
        long left_out;  // the template it is, -1 for an example query
    };
    std::vector<Query> queries;
    for (size_t k = 0; k < template_paths.size(); k++) queries.push_back({template_paths[k], static_cast<long>(k)});
    for (const std::string& name : names_of(source_dir + "/examples/queries/list"))
        queries.push_back({source_dir + "/examples/queries/" + name + ".inp", -1});

    const std::vector<long> kept_counts = {1, 2, 3, 5, 10, 15, 20, 30, 40, 50, 60, 80, 100, 120, 150};
    std::vector<long> top10_kept(kept_counts.size(), 0), right_kept(kept_counts.size(), 0);
    std::vector<long> top1_kept(kept_counts.size(), 0);
    std::vector<long> needed;  // prefilter rank that keeps the exact top 10, per query
    long with_right_hit = 0;
    const long n = static_cast<long>(queries.size());
    std::vector<std::vector<double>> exact(queries.size());
    std::vector<std::vector<int>> cheap(queries.size());
#pragma omp parallel for schedule(dynamic, 1)
    for (long qi = 0; qi < n; qi++) {
        const Proinp query = load_proinp(queries[static_cast<size_t>(qi)].path, false, reading);
        Proinp scratch;
        for (size_t t = 0; t < library.size(); t++) {
            const Proinp& tpl = library.get(t, scratch);
            exact[static_cast<size_t>(qi)].push_back(tpl.nres > 0 ? alignment_score(query, tpl, model) : 0.0);
            cheap[static_cast<size_t>(qi)].push_back(prefilter_score(query, tpl));
        }
    }
    for (size_t qi = 0; qi < queries.size(); qi++) {
        std::vector<size_t> candidates;
        for (size_t t = 0; t < library.size(); t++)
            if (static_cast<long>(t) != queries[qi].left_out) candidates.push_back(t);
        const auto by_exact = ranked(candidates, [&](size_t t) { return exact[qi][t]; });
        const auto by_cheap = ranked(candidates, [&](size_t t) { return -cheap[qi][t]; });
        std::vector<long> cheap_rank(library.size(), 0);
        for (size_t r = 0; r < by_cheap.size(); r++) cheap_rank[by_cheap[r]] = static_cast<long>(r) + 1;
        long worst = 0;
        for (size_t r = 0; r < 10 && r < by_exact.size(); r++) worst = std::max(worst, cheap_rank[by_exact[r]]);
        needed.push_back(worst);
        const std::string qname = protein_name(queries[qi].path);
        long right = 0;
        for (size_t t : by_exact) {
            const auto at = tm.find({qname, protein_name(template_paths[t])});
            if (at != tm.end() && at->second >= 0.5) {
                right = cheap_rank[t];
                break;
            }
        }
        with_right_hit += right > 0;
        for (size_t c = 0; c < kept_counts.size(); c++) {
            top10_kept[c] += worst <= kept_counts[c];
            top1_kept[c] += cheap_rank[by_exact.front()] <= kept_counts[c];
            right_kept[c] += right > 0 && right <= kept_counts[c];
        }
    }
    printf("%ld queries (%zu left out of the library, 4 example queries); %ld with a right hit\n", n,
           template_paths.size(), with_right_hit);
    printf("kept  of-172  exact-top-10-kept  exact-top-1-kept  right-top-hit-kept\n");
    for (size_t c = 0; c < kept_counts.size(); c++)
        printf("%4ld  %5.1f%%  %6.1f%%            %6.1f%%           %6.1f%%\n", kept_counts[c],
               100.0 * kept_counts[c] / 172, 100.0 * top10_kept[c] / n, 100.0 * top1_kept[c] / n,
               with_right_hit ? 100.0 * right_kept[c] / with_right_hit : 0.0);
    std::sort(needed.begin(), needed.end());
    auto at = [&](double q) { return needed[std::min(needed.size() - 1, static_cast<size_t>(q * needed.size()))]; };
    printf("prefilter rank keeping the exact top 10: median %ld, 90%% %ld, 99%% %ld, max %ld\n", at(0.5), at(0.9),
           at(0.99), needed.back());
    return 0;
}
