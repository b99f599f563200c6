// Sensitivity of the scan's prefilter on the bundled library: every template as a query
// against the other 172 (leave one out) and the four example queries against all 173. For
// each query and numbers K of templates kept (the prefilter's best K), the share of queries
//   exact-top-10      whose 10 best templates by exact score are all kept;
//   confident-top-10  (of those with a confident hit among the first 10 of the hit table)
//                     whose confident hits among those 10 are all kept;
//   top-hit           whose first hit of the hit table is kept;
//   right-top-hit     (of those whose first hit is right: TM-score 0.5 or more, normalised
//                     by the query, in TPLlib/tm-pairs.tsv) whose hit table made of the kept
//                     templates has a right first hit too;
// then, over the queries, the prefilter rank needed to keep the whole exact top 10.
//   build-bench/bench/korvane_prefilter_recall
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "align/alignment.h"
#include "prefilter/prefilter.h"
#include "refdata/confidence_params.h"
#include "refdata/reference_data.h"
#include "run/detail/hit_output.h"
#include "run/scan.h"
#include "score/weights.h"
#include "templates/load_templates.h"

namespace {

// The bundled data of the source tree.
const std::string bundled_dir = std::string(KORVANE_SOURCE_DIR) + "/share/korvane";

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
    std::ifstream in(bundled_dir + "/TPLlib/tm-pairs.tsv");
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


// The hits of a query with the templates at positions kept, ranked and with their confidence
// as the scan's hit table has them; the E-values count searched templates.
std::vector<Hit> hit_table(const Proinp& query, const std::vector<Hit>& all, const std::vector<size_t>& kept,
                           const std::function<double(size_t)>& null_of, const ConfidenceParams& params,
                           size_t searched) {
    std::vector<Hit> hits;
    for (size_t t : kept) hits.push_back(all[t]);
    std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.source < b.source; });
    return ranked_with_confidence(
        hits, query, [&](const Proinp&, size_t source) { return null_of(source); }, params, searched);
}

struct Tally {
    long exact_top10 = 0, confident_top10 = 0, top_hit = 0, right_top = 0;
};

}  // namespace

int main() {
    const ReferenceData data = rdpredlib(bundled_dir + "/data/");
    const ConfidenceParams params = read_confidence_params(bundled_dir + "/data/confidence.params");
    ScoringModel model;
    model.energies = &data.energies;
    ProinpReading reading;
    reading.blosum = &data.blosum;
    std::vector<std::string> template_paths;
    for (const std::string& name : names_of(bundled_dir + "/TPLlib/INPUT/list"))
        template_paths.push_back(bundled_dir + "/TPLlib/INPUT/all/" + name + ".inp");
    int missing = 0;
    const TemplateLibrary library(load_template_library(template_paths, reading, missing, true));
    const auto tm = same_fold_table();
    const auto right = [&](const std::string& query, size_t t) {
        const auto at = tm.find({query, protein_name(template_paths[t])});
        return at != tm.end() && at->second >= 0.5;
    };

    struct Query {
        std::string path;
        long left_out;  // the template it is, -1 for an example query
    };
    std::vector<Query> queries;
    for (size_t k = 0; k < template_paths.size(); k++) queries.push_back({template_paths[k], static_cast<long>(k)});
    for (const std::string& name : names_of(bundled_dir + "/examples/queries/list"))
        queries.push_back({bundled_dir + "/examples/queries/" + name + ".inp", -1});

    const std::vector<long> kept_counts = {1, 2, 3, 5, 10, 15, 20, 30, 40, 50, 60, 80, 100, 120, 150};
    std::vector<Tally> tally(kept_counts.size());
    long with_confident = 0, with_right_top = 0;
    std::vector<long> needed(queries.size(), 0);  // prefilter rank that keeps the exact top 10, per query
    const long n = static_cast<long>(queries.size());
#pragma omp parallel for schedule(dynamic, 1)
    for (long qi = 0; qi < n; qi++) {
        const Query& q = queries[static_cast<size_t>(qi)];
        const Proinp query = load_proinp(q.path, false, reading);
        const Proinp reversed = reversed_query(query);
        const PrefilterQuery table = prefilter_query(query);
        const std::string qname = protein_name(q.path);
        Proinp scratch;
        std::vector<Hit> all(library.size());
        std::vector<int> cheap(library.size(), -1);
        std::vector<size_t> candidates;
        for (size_t t = 0; t < library.size(); t++) {
            if (static_cast<long>(t) == q.left_out || library.nres(t) <= 0) continue;
            const Proinp& tpl = library.get(t, scratch);
            Alignment aln;
            align_global(query, tpl, model.weights, *model.energies, aln);
            all[t] = hit_of(aln, t);
            cheap[t] = prefilter_score(table, TemplateLibrary::residues_of(tpl));
            candidates.push_back(t);
        }
        std::map<size_t, double> nulls;
        const std::function<double(size_t)> null_of = [&](size_t t) {
            const auto at = nulls.find(t);
            if (at != nulls.end()) return at->second;
            Proinp s;
            return nulls[t] = alignment_score(reversed, library.get(t, s), model);
        };
        const size_t searched = candidates.size();
        const std::vector<Hit> whole = hit_table(query, all, candidates, null_of, params, searched);
        const auto by_exact = ranked(candidates, [&](size_t t) { return all[t].score; });
        const auto by_cheap = ranked(candidates, [&](size_t t) { return -cheap[t]; });
        std::vector<long> cheap_rank(library.size(), 0);
        for (size_t r = 0; r < by_cheap.size(); r++) cheap_rank[by_cheap[r]] = static_cast<long>(r) + 1;
        long worst = 0;
        for (size_t r = 0; r < 10 && r < by_exact.size(); r++) worst = std::max(worst, cheap_rank[by_exact[r]]);
        long worst_confident = 0;
        for (size_t r = 0; r < 10 && r < whole.size(); r++)
            if (confident(whole[r], params)) worst_confident = std::max(worst_confident, cheap_rank[whole[r].source]);
        const bool right_on_top = !whole.empty() && right(qname, whole.front().source);
        std::vector<char> right_kept(kept_counts.size(), 0);
        for (size_t c = 0; c < kept_counts.size() && right_on_top; c++) {
            const long k = std::min<long>(kept_counts[c], static_cast<long>(by_cheap.size()));
            const std::vector<size_t> kept(by_cheap.begin(), by_cheap.begin() + k);
            const std::vector<Hit> filtered = hit_table(query, all, kept, null_of, params, searched);
            right_kept[c] = !filtered.empty() && right(qname, filtered.front().source);
        }
#pragma omp critical
        {
            needed[static_cast<size_t>(qi)] = worst;
            with_confident += worst_confident > 0;
            with_right_top += right_on_top;
            for (size_t c = 0; c < kept_counts.size(); c++) {
                const long k = kept_counts[c];
                Tally& t = tally[c];
                t.exact_top10 += worst <= k;
                t.confident_top10 += worst_confident > 0 && worst_confident <= k;
                t.top_hit += cheap_rank[whole.front().source] <= k;
                t.right_top += right_kept[c];
            }
        }
    }
    printf("%ld queries (%zu left out of the library, 4 example queries); %ld with a confident hit in their top 10, "
           "%ld with a right hit on top\n",
           n, template_paths.size(), with_confident, with_right_top);
    printf("kept  of-172  exact-top-10  confident-top-10  top-hit  right-top-hit\n");
    for (size_t c = 0; c < kept_counts.size(); c++)
        printf("%4ld  %5.1f%%  %6.1f%%       %6.1f%%           %6.1f%%   %6.1f%%\n", kept_counts[c],
               100.0 * kept_counts[c] / 172, 100.0 * tally[c].exact_top10 / n,
               with_confident ? 100.0 * tally[c].confident_top10 / with_confident : 0.0, 100.0 * tally[c].top_hit / n,
               with_right_top ? 100.0 * tally[c].right_top / with_right_top : 0.0);
    std::sort(needed.begin(), needed.end());
    auto at = [&](double f) { return needed[std::min(needed.size() - 1, static_cast<size_t>(f * needed.size()))]; };
    printf("prefilter rank keeping the exact top 10: median %ld, 90%% %ld, 99%% %ld, max %ld\n", at(0.5), at(0.9),
           at(0.99), needed.back());
    return 0;
}
