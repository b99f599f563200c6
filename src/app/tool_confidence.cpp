// korvane_confidence: the null scores, Z-scores and E-values of hits as korvane's hit
// ranking computes them (rank/hits.h), for tools/fit-confidence, which fits the
// calibration on them instead of computing them a second time.
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "common/diagnostics.h"
#include "rank/hits.h"
#include "refdata/confidence_params.h"

namespace {

const char* usage_text =
    "Usage: korvane_confidence [-zfloor F] < LINES\n"
    "       korvane_confidence -check FILE\n"
    "Prints what korvane's hit ranking computes of the hits given on standard input, one\n"
    "line of numbers each (%.17g, read back exactly):\n"
    "  query QLEN              a query of QLEN residues; its hits follow\n"
    "  hit TLEN SCORE NULL     a hit of the query, in rank order (best score first): the\n"
    "                          template's length, the alignment score (<= 0) and the reversed\n"
    "                          query's alignment score with the template, '-' when it is not\n"
    "                          measured (the measured hits come first); prints \"N Z\", the null\n"
    "                          score (measured, or estimated from the measured ones) and the\n"
    "                          Z-score, when the query ends\n"
    "  evalue X MU BETA N      prints the E-value of a fold logit X in a library of N\n"
    "                          templates under the null of location MU and scale BETA\n"
    "QLEN and TLEN are whole numbers from 1 to 2147483647, SCORE and NULL numbers from\n"
    "-1e100 to 1e100, BETA positive, N 0 or more; anything else stops it with status 1.\n"
    "  -zfloor F   the floor of the null score under the square root (default 25)\n"
    "  -check FILE reads the parameter file FILE as korvane does and checks that it gives\n"
    "              every hit finite figures; silent with status 0 when it does, else\n"
    "              korvane's message and status 1 (standard input is not read)\n"
    "  -h, --help  this text;  --version  its version\n";

[[noreturn]] void usage() {
    fputs(usage_text, stderr);
    exit(1);
}

double number(const std::string& word, long line) {
    char* end = nullptr;
    errno = 0;
    const double value = strtod(word.c_str(), &end);
    if (word.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(value))
        fatal_error("standard input line %ld: '%s' is not a number", line, word.c_str());
    return value;
}

// A number of the line that must lie in [low, high] (a whole one when whole is set);
// range says so in the message.
double number_in(const std::string& word, long line, const char* name, double low, double high, const char* range,
                 bool whole = false) {
    const double value = number(word, line);
    if (value < low || value > high || (whole && value != std::floor(value)))
        fatal_error("standard input line %ld: %s must be %s, got '%s'", line, name, range, word.c_str());
    return value;
}

// A residue count: a whole number that fits an int.
int length(const std::string& word, long line, const char* name) {
    return static_cast<int>(number_in(word, line, name, 1, INT_MAX, "a whole number from 1 to 2147483647", true));
}

// An alignment score: alignment scores lie far inside this range. Within it, and with the
// lengths and the floor above, every null score and Z-score is finite (|Z| < 1e272).
double score(const std::string& word, long line, const char* name) {
    return number_in(word, line, name, -1e100, 1e100, "a number from -1e100 to 1e100");
}

// The floor of the null score: positive, or every Z-score of a null score of 0 is infinite.
double z_floor_of(const std::string& word) {
    char* end = nullptr;
    errno = 0;
    const double value = strtod(word.c_str(), &end);
    if (word.empty() || *end != '\0' || errno == ERANGE || !(value > 0.0) || !std::isfinite(value))
        fatal_error("-zfloor must be a positive number, got '%s'", word.c_str());
    return value;
}

struct Query {
    int length = 0;
    std::vector<Hit> hits;
    std::vector<double> null_scores;   // of the first hits, in rank order
};

void print_query(Query& q, const ConfidenceParams& params) {
    if (q.hits.empty()) return;
    assign_confidence(q.hits, q.length, q.null_scores, params);
    for (const Hit& hit : q.hits) printf("%.17g %.17g\n", hit.null_score, hit.z);
    q.hits.clear();
    q.null_scores.clear();
}

// The E-value of a hit whose fold logit is x: one hit under a calibration of the logit
// x alone, its E-value for a library of one scaled to n.
double evalue(double x, double mu, double beta, double n) {
    ConfidenceParams params;
    params.format = 2;
    params.b0 = x;
    params.null_mu = mu;
    params.null_beta = beta;
    std::vector<Hit> one(1);
    assign_confidence(one, 1, {}, params);
    return n * one[0].evalue;
}

}  // namespace

int main(int argc, char** argv) {
    answer_help_or_version(argc, argv, usage_text);
    ConfidenceParams params;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        if (arg == "-zfloor" && i + 1 < argc) params.z_floor = z_floor_of(argv[++i]);
        else if (arg == "-check" && i + 1 < argc && argc == 3) {
            stop_on_unusable_confidence(read_confidence_params(argv[++i]));
            return 0;
        } else usage();
    }
    Query query;
    std::string text;
    for (long line = 1; std::getline(std::cin, text); line++) {
        std::istringstream in(text);
        std::string kind;
        std::vector<std::string> words;
        in >> kind;
        for (std::string w; in >> w;) words.push_back(w);
        if (kind == "query" && words.size() == 1) {
            print_query(query, params);
            query.length = length(words[0], line, "QLEN");
        } else if (kind == "hit" && words.size() == 3 && query.length > 0) {
            Hit hit;
            hit.tpl_length = length(words[0], line, "TLEN");
            hit.score = score(words[1], line, "SCORE");
            if (words[2] != "-") {
                if (query.null_scores.size() != query.hits.size())
                    fatal_error("standard input line %ld: a measured null score after one that is not", line);
                query.null_scores.push_back(score(words[2], line, "NULL"));
            }
            query.hits.push_back(hit);
        } else if (kind == "evalue" && words.size() == 4) {
            print_query(query, params);
            const double x = number(words[0], line), mu = number(words[1], line);
            const double beta = number_in(words[2], line, "BETA", std::numeric_limits<double>::denorm_min(), DBL_MAX, "a positive number");
            const double n = number_in(words[3], line, "N", 0, DBL_MAX, "a number of templates, 0 or more");
            printf("%.17g\n", evalue(x, mu, beta, n));
        } else if (!kind.empty()) {
            fatal_error("standard input line %ld: expected 'query QLEN', 'hit TLEN SCORE NULL' or "
                        "'evalue X MU BETA N'", line);
        }
    }
    print_query(query, params);
    check_written(stdout, "standard output");
    return 0;
}
