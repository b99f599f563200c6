// What every fuzzing harness shares. A harness writes its input to a file and hands the
// path to one reader of outside input. Refusing the input is a normal outcome: a fatal
// error or a call of exit() inside the reader returns to the harness. Everything the
// sanitizers report is a finding, and so is a failed assertion, except in the readers of
// reference tables, whose format checks are assertions by design.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// Directory of this process's temporary files (made on first use, removed at exit).
const std::string& fuzz_dir();

// Writes the input to fuzz_dir()/name, the same file for every input of the process,
// and returns its path.
std::string write_input(const uint8_t* data, size_t size, const std::string& name);

// From now on a failed assertion inside a reader refuses the input (reference tables).
void assertions_refuse_input();

// Runs a reader and returns when it completes or refuses its input. With the environment
// variable KORVANE_FUZZ_VERBOSE set, a refusal's message goes to standard error (useful
// when replaying one input).
void run_guarded(const std::function<void()>& reader);

// Path of a file of the source tree (reference data and proteins the harnesses load).
std::string source_path(const std::string& relative);
