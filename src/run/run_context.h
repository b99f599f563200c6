// What a library run passes down to every query: the scoring model, how proteins are
// read, how much is written, and what the hit tables need.
#pragma once

#include <map>
#include <string>

#include "common/verbosity.h"
#include "io/proinp.h"
#include "prefilter/prefilter.h"
#include "refdata/confidence_params.h"
#include "score/scoring_model.h"
#include "templates/load_templates.h"

// The calibration of the confidence of hits, the descriptions of the templates, and
// whether a summary of the best hits goes to standard error (a person at a terminal).
struct HitTableSettings {
    ConfidenceParams confidence;
    std::map<std::string, std::string> descriptions;
    bool summary = false;
};

struct RunContext {
    ScoringModel model;
    ProinpReading reading;
    Verbosity verbosity;
    HitTableSettings hits;
    PrefilterSettings prefilter;  // which templates a scan aligns with each query
    TemplatePackSetting template_pack;  // where a library run looks for its template pack
    size_t alignments = 0;  // a scan writes the alignments of this many top hits to <query>.aln
};
