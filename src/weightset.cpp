// Weight-set files: one weight vector per line, the weights being the last nweights
// tokens, so that summary lines and training logs can be read back as they are.
#include "weightset.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "align_pair.h"
#include "train.h"
#include "util.h"

void rdweights(const std::string& name, bool evaluate) {
    FILE* in = openfile(name, "r");
    if (!in) fatal_error("cannot read weight-set file %s", name.c_str());
    char line[200];  // a longer line is read as several, cut every 199 characters
    std::vector<double> value(static_cast<size_t>(nweights));
    while (read_line(in, line, sizeof line)) {
        if (line[0] == '#') continue;
        const std::vector<std::string> tokens = split_words(line);
        const int k = static_cast<int>(tokens.size());
        if (k < nweights) fatal_error("error line: %s\n", line);
        for (int i = 0; i < nweights; i++) {
            // strtod gives 0 for a token that is not a number
            value[static_cast<size_t>(i)] =
                strtod(tokens[static_cast<size_t>(k - nweights + i)].c_str(), nullptr);
            weights[i] = value[static_cast<size_t>(i)];
        }
        if (!evaluate) break;
        calratio0(value.data());
    }
    fclose(in);
}
