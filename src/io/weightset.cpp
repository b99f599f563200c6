// Weight-set files: one weight vector per line, the weights being the last nweights
// tokens, so that summary lines and training logs can be read back as they are.
#include "io/weightset.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/text_lines.h"
#include "common/diagnostics.h"
#include "common/text.h"

namespace {

// The longest line the format defines: a 200-byte buffer with the line end and the
// terminator.
const size_t max_weight_line = 198;

// strtod gives 0 for a token that is not a number; NaN and infinities are refused, since
// every score computed with them would be meaningless.
double weight_value(const std::string& token, const std::string& name, int lineno) {
    double v = strtod(token.c_str(), nullptr);
    if (!std::isfinite(v))
        fatal_error("bad weight %s in %s line %d (expected a finite number)", token.c_str(),
                    name.c_str(), lineno);
    return v;
}

}  // namespace

void read_weight_sets(const std::string& name, const std::function<bool(const Weights&)>& each) {
    FILE* in = openfile(name, "r");
    if (!in) fatal_error("cannot read weight-set file %s", name.c_str());
    TextLines lines(in, name, "weight-set file");
    double value[weight_count];
    bool any = false;
    while (lines.next()) {
        lines.limit(max_weight_line);
        const char* line = lines.text();
        if (line[0] == '#') continue;
        const std::vector<std::string> tokens = split_words(line);
        const int k = static_cast<int>(tokens.size());
        if (k < weight_count) {
            fclose(in);
            fatal_error("error line: %s\n", line);
        }
        for (int i = 0; i < weight_count; i++)
            value[i] = weight_value(tokens[static_cast<size_t>(k - weight_count + i)], name, lines.number());
        any = true;
        if (!each(weights_from_array(value))) break;
    }
    fclose(in);
    if (!any) fatal_error("no weight set in %s", name.c_str());
}

Weights first_weight_set(const std::string& name) {
    Weights first;
    read_weight_sets(name, [&first](const Weights& w) {
        first = w;
        return false;
    });
    return first;
}
