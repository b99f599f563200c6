// The processes of a cluster job (MPI ranks) as korvane sees them: rank 0 leads (plans,
// hands out work, writes every file and all standard output), the others help.
#pragma once

#include <functional>

struct Ranks {
    int rank = 0;
    int size = 1;
    // Called by a helper when its start-up is over: its standard error, silent while it
    // repeated the leader's start-up messages, is given back for its own messages.
    std::function<void()> start_talking = [] {};
};

inline bool leads(const Ranks& ranks) { return ranks.rank == 0; }
