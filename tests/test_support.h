// Helpers shared by the tests: running the built programs, scratch directories,
// small file utilities.
#pragma once

#include <map>
#include <string>
#include <vector>

struct RunResult {
    int status = -1;        // exit status, or 128 + signal number when killed
    std::string out;        // everything written to standard output
    std::string err;        // everything written to standard error
};

struct RunOptions {
    std::map<std::string, std::string> env;  // set (or, with an empty value, keep empty) in the child
    std::vector<std::string> unset_env;      // removed from the child's environment
    std::string stdin_text;                   // fed to standard input
    std::string cwd;                          // working directory of the child, empty for the current one
    std::string stdout_file;                  // standard output goes to this file (e.g. /dev/full)
    bool stderr_terminal = false;             // standard error is a pseudo-terminal
    long address_space_mib = 0;               // RLIMIT_AS of the child in MiB, 0 for none
    long open_files_limit = 0;                // RLIMIT_NOFILE of the child (which then has only its
                                              // standard streams open), 0 for the inherited one
    unsigned kill_after_seconds = 0;          // SIGALRM ends a child that hangs (status 142), 0 for never
};

// Runs program with args (args[0] is the first argument, not the program) and waits for it.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options = {});

// Waits for a forked child whose standard output and error went to the two files.
RunResult wait_for_child(int pid, const std::string& out_path, const std::string& err_path);

// For a child that a test kills at a random moment, between fork and exec: no leak check
// at its exit when it is a sanitized program. Killed while that check runs, such a program
// leaves a report of the interrupted check (or an empty one) that says nothing about it.
void no_leak_check_in_this_child();

std::string korvane_bin();      // the serial program
std::string korvane_omp_bin();  // the OpenMP program
std::string tool_bin(const std::string& name);  // e.g. "korvane_mkinp"
std::string test_data(const std::string& relative);  // path below tests/data
std::string source_dir();
// The bundled installation directory of the source tree (share/korvane), and a path below it.
std::string bundled_dir();
std::string bundled(const std::string& relative);  // e.g. "TPLlib/INPUT/list"
// A copy of program in dir/bin/, which has no installed data beside it (../share/korvane):
// it runs as a korvane without data wherever the build tree lies. Returns the copy's path.
std::string copy_without_data(const std::string& program, const std::string& dir);

// A fresh, empty directory that is removed with the object.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& text);
bool path_exists(const std::string& path);
// Every file of a directory by name, with its content.
std::map<std::string, std::string> read_dir(const std::string& dir);
std::vector<std::string> split_lines(const std::string& text);
// A synthetic v2.0 .inp file of n residues (query, or template with_structure), the same
// for the same seed.
std::string synthetic_inp(int n, unsigned seed, bool with_structure);
// An installation directory (data/ with blosum62.qij, the small test prediction library and
// the bundled confidence parameters) made in dir; returns dir with no trailing slash.
std::string make_install_dir(const std::string& dir);
