// The prefilter of large scans: a cheap score ranks the templates for a query, and only the
// best of them get the exact alignment. The score is the best ungapped local segment of the
// query's PSSM against the template's residues plus that of the template's PSSM against the
// query's residues (16-bit, saturating; a few percent of an exact alignment's cost).
//
// Off unless asked for: KORVANE_PREFILTER=on keeps the default number of templates
// (prefilter_default_count, or prefilter_default_percent of the library when that is
// more); KORVANE_PREFILTER=N keeps N, KORVANE_PREFILTER=P% keeps P percent (at least
// prefilter_default_count); "off" or unset aligns every template. Libraries of at most the
// kept number are aligned whole, as without the prefilter.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/protein.h"
#include "run/template_library.h"

constexpr long prefilter_default_count = 50;
constexpr double prefilter_default_percent = 3.0;

struct PrefilterSettings {
    bool on = false;
    long count = prefilter_default_count;      // at least this many are kept
    double percent = prefilter_default_percent;  // and this share of the library
};

// The settings of a value of KORVANE_PREFILTER; false (why in error) for a malformed one.
bool parse_prefilter(const std::string& value, PrefilterSettings& settings, std::string& error);

// The run's settings from KORVANE_PREFILTER, read once; a malformed value ends the program
// ("KORVANE_PREFILTER=x: expected on, off, a count or a percentage such as 5%").
const PrefilterSettings& prefilter_settings();

// How many of a library's templates the prefilter keeps.
size_t prefilter_kept(size_t library_size, const PrefilterSettings& settings);

// The cheap score of a template for a query (higher is better).
int prefilter_score(const Proinp& query, const Proinp& tpl);

// Which templates of the library the query aligns (1) and which it passes over (0): the
// prefilter_kept best by prefilter score, ties broken by library order; empty when every
// template is aligned (the prefilter off, or a library no larger than the kept number).
std::vector<char> prefilter_choice(const Proinp& query, const TemplateLibrary& library,
                                   const PrefilterSettings& settings);
