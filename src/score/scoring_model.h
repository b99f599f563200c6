// The scoring model of a run: the weights and the energy tables, made once by main and
// passed down to every alignment.
#pragma once

#include "refdata/reference_data.h"
#include "score/weights.h"

struct ScoringModel {
    Weights weights;
    const EnergyTables* energies = nullptr;  // not owned
};
