// Weight-set files: one weight vector per line, the weights being the last six tokens,
// so that summary lines and training logs can be read back as they are.
#pragma once

#include <functional>
#include <string>

#include "score/weights.h"

// Calls each with the weights of every weight line in file order, until it returns false.
// A bad line stops the run when it is reached, after the earlier lines were handled.
void read_weight_sets(const std::string& name, const std::function<bool(const Weights&)>& each);

// The weights of the first weight line.
Weights first_weight_set(const std::string& name);
