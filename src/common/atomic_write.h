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
// write removes the temporary and goes on up.
std::string write_atomically(const std::string& path, const std::function<void(FILE*)>& write);

// The temporary of path for this process: "<path>.part.<host>.<pid>".
std::string temporary_name(const std::string& path);

// Removes, in directory dir, the temporaries left by processes of this host that no
// longer run (killed during a write). Returns how many were removed.
int remove_stale_temporaries(const std::string& dir);

// Removes the temporaries of writes still in progress; called on a fatal exit.
void remove_unfinished_temporaries();

// Other files of this process that a fatal exit removes with the temporaries while they
// are listed (claims on queries in progress).
void list_for_removal_on_fatal_exit(const std::string& path);
void unlist_for_removal_on_fatal_exit(const std::string& path);
