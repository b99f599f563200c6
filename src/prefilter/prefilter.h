// The prefilter of large scans: a cheap score ranks the templates for a query, and only the
// best of them get the exact alignment. The score is the best ungapped local segment of the
// query against the template: along a diagonal, each pair adds the query's PSSM value for
// the template's residue, and 2 when the query's predicted secondary structure is the
// template's observed one, -2 when it is another (16-bit, saturating at 32767; a few
// percent of an exact alignment's cost).
//
// Off unless asked for (--prefilter, or KORVANE_PREFILTER): "on" keeps the default number
// of templates (prefilter_default_count, or prefilter_default_percent of the library when
// that is more); N keeps N, P% keeps P percent (at least prefilter_default_count); "auto"
// is "on" for a library of more than prefilter_auto_templates templates and "off" for a
// smaller one; "off", empty or unset aligns every template. Libraries of at most the
// kept number are aligned whole, as without the prefilter.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/protein.h"
#include "templates/template_library.h"

constexpr long prefilter_default_count = 200;
constexpr double prefilter_default_percent = 3.0;
// "auto" turns the prefilter on for libraries of more templates than this.
constexpr size_t prefilter_auto_templates = 1000;

struct PrefilterSettings {
    bool on = false;
    bool automatic = false;  // "auto": on or off by the library's size (prefilter_in_use)
    long count = prefilter_default_count;      // at least this many are kept
    double percent = prefilter_default_percent;  // and this share of the library
};

// The environment variable that turns the prefilter on when --prefilter is not given.
constexpr const char* prefilter_variable = "KORVANE_PREFILTER";

// The settings of a prefilter value; false for a malformed one, with why in error, which
// names the value as source=value (the option or the variable it came from). The values:
// "", "off", "on", "auto", a count (digits without a leading zero, 1 to 1,000,000,000) or
// a share (digits with an optional decimal fraction, then "%", above 0 and at most 100);
// nothing else (no sign, exponent, hexadecimal or blank).
bool parse_prefilter(const std::string& value, PrefilterSettings& settings, std::string& error,
                     const std::string& source = prefilter_variable);

// The settings a scan of library_size templates uses: "auto" decided (on above
// prefilter_auto_templates templates, else off), every other setting as it is.
PrefilterSettings prefilter_in_use(const PrefilterSettings& settings, size_t library_size);

// How many of a library's templates the prefilter keeps.
size_t prefilter_kept(size_t library_size, const PrefilterSettings& settings);

// Says on standard error how many templates each query of a scan of library_size
// templates is aligned with, when the prefilter is on.
void report_prefilter(size_t library_size, const PrefilterSettings& settings);

// What the score needs of a query, made once for a scan of the library: for each template
// residue type (20, and unknown) and observed class (3, and none) the pair score at every
// query position.
struct PrefilterQuery {
    int length = 0;
    std::vector<int16_t> rows;
    const int16_t* row(int16_t type, int16_t observed) const;
};
PrefilterQuery prefilter_query(const Proinp& query);

// The cheap score of a template for a query (higher is better): 16-bit vectors where the
// processor has them, and the plain loop beside them, which gives the same.
int prefilter_score(const PrefilterQuery& query, const TemplateLibrary::Residues& tpl);
int prefilter_score_scalar(const PrefilterQuery& query, const TemplateLibrary::Residues& tpl);
// The same for whole records.
int prefilter_score(const Proinp& query, const Proinp& tpl);

// Which templates of the library the query aligns (1) and which it passes over (0): the
// prefilter_kept best by prefilter score, ties broken by library order; empty when every
// template is aligned (the prefilter off, or a library no larger than the kept number).
std::vector<char> prefilter_choice(const Proinp& query, const TemplateLibrary& library,
                                   const PrefilterSettings& settings);
