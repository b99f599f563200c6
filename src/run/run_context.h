// What a library run passes down to every query: the scoring model, how proteins are
// read and how much is written.
#pragma once

#include "common/verbosity.h"
#include "io/proinp.h"
#include "score/scoring_model.h"

struct RunContext {
    ScoringModel model;
    ProinpReading reading;
    Verbosity verbosity;
};
