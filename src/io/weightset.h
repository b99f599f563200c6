// Weight-set files: one weight vector per line (the last nweights tokens).
#pragma once

#include <string>

// Load mode (evaluate false): installs the first weight line and stops.
// Evaluation mode: installs and evaluates (calratio0) every weight line in turn.
void rdweights(const std::string& name, bool evaluate);
