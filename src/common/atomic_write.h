// Files written whole or not at all.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

// Writes a file through write(stream). The content goes to a temporary file of this
// process beside path (temporary_name), is flushed to disk and renamed over path only
// when complete, so path holds either its old content or the whole new one, even when
// several processes write it at once or the process is killed. An existing path that is
// not a regular file (a device, a FIFO) is written directly, never replaced; a directory
// is refused; "--" is standard output. Returns "" on success, otherwise the reason
// (strerror text); no temporary is left behind either way. A FatalError thrown by
// write removes the temporary and goes on up. before_rename, when given, runs once the
// temporary is complete and closed, just before the rename (a file that must be in place
// first: this write then holds no descriptor meanwhile); what it throws also removes the
// temporary and goes on up.
std::string write_atomically(const std::string& path, const std::function<void(FILE*)>& write,
                             const std::function<void()>& before_rename = {});

// The temporary of path for this process: "<path>.part.<host>.<pid>".
std::string temporary_name(const std::string& path);

// A temporary of another host not written to for this long is abandoned: its writer would
// have renamed it long before (it writes a whole file it holds in memory).
constexpr int abandoned_temporary_seconds = 600;

// Removes, in directory dir, the temporaries whose writers were killed during a write:
// those of processes of this host that have ended (also those that are zombies, as the
// ranks of a killed MPI job for a moment), of ids that belong to other processes now
// (started after the file was last written, or this one), and those of other hosts not
// written to for abandoned_temporary_seconds. Returns how many were removed.
int remove_stale_temporaries(const std::string& dir);

// Removes the temporaries of writes still in progress; called on a fatal exit.
void remove_unfinished_temporaries();

// Other files of this process that a fatal exit removes with the temporaries while they
// are listed (claims on queries in progress).
void list_for_removal_on_fatal_exit(const std::string& path);
void unlist_for_removal_on_fatal_exit(const std::string& path);
