// Processes of this host by their id, for the files that name their writer by it
// (temporaries, claims): whether the writer still runs, and which process a live id is now.
#pragma once

// The start of process pid in clock ticks after boot (field 22 of /proc/<pid>/stat): tells
// a process from a later one that got the same id (a rerun that is process 1 of its
// container, as the killed run was). -1 when it is not known (no such process, no /proc).
long long process_start_ticks(long pid);

// Whether process pid has ended: no such process, or a zombie that only waits for its
// parent to collect its status (a rank of a killed MPI job, for a moment).
bool process_ended(long pid);
