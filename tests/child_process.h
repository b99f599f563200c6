// Runs a piece of the program in a forked child with its standard streams captured, so
// that functions which end the process (fatal errors, assertions) can be tested for their
// whole output and exit status.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "test_support.h"

inline RunResult run_in_child(const std::function<void()>& body, const std::string& stdin_text = "") {
    ScratchDir dir;
    std::string in_path = dir.file("in"), out_path = dir.file("out"), err_path = dir.file("err");
    write_file(in_path, stdin_text);
    write_file(out_path, "");
    write_file(err_path, "");
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        int in = open(in_path.c_str(), O_RDONLY);
        int out = open(out_path.c_str(), O_WRONLY | O_TRUNC);
        int err = open(err_path.c_str(), O_WRONLY | O_TRUNC);
        if (in < 0 || out < 0 || err < 0) _exit(125);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        clearerr(stdin);
        body();
        fflush(stdout);
        fflush(stderr);
        _exit(0);
    }
    return wait_for_child(pid, out_path, err_path);
}
