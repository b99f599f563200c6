// What a later run removes of the files killed writers left in an output directory: a
// temporary "<file>.part.<host>.<pid>" once its writer has ended (also as a zombie, as the
// ranks of a killed MPI job are for a moment), when its id belongs to another process now,
// or, from another host, once it has not been written to for long.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include "common/atomic_write.h"
#include "common/processes.h"
#include "test_support.h"

namespace {

// This host as temporary names spell it.
std::string host() {
    char buf[256] = {0};
    gethostname(buf, sizeof buf - 1);
    std::string name = buf;
    for (char& c : name)
        if (c == '/' || c == '.' || c <= ' ') c = '_';
    return name;
}

void set_age(const std::string& path, int seconds) {
    const time_t then = time(nullptr) - seconds;
    struct utimbuf times = {then, then};
    ASSERT_EQ(utime(path.c_str(), &times), 0);
}

// A child process that lives until it is killed.
pid_t live_child() {
    const pid_t pid = fork();
    if (pid == 0) {
        pause();
        _exit(0);
    }
    return pid;
}

}  // namespace

TEST(StaleTemporaries, RemovedOnceTheirWriterIsGoneWhicheverWay) {
    ScratchDir dir;
    const pid_t ended = fork();
    if (ended == 0) _exit(0);
    waitpid(ended, nullptr, 0);
    const pid_t zombie = fork();  // ended, its status not collected yet
    if (zombie == 0) _exit(0);
    const pid_t later = live_child();  // started after the file below was written
    const pid_t parent = getppid();     // started before any file here
    for (int tries = 0; tries < 1000 && !process_ended(zombie); tries++) usleep(1000);
    ASSERT_TRUE(process_ended(zombie));

    struct Row {
        std::string what, name;
        int age;
        bool removed;
    };
    const std::string here = ".part." + host() + ".";
    const std::vector<Row> rows = {
        {"writer ended", "a.out" + here + std::to_string(ended), 0, true},
        {"writer a zombie", "b.out" + here + std::to_string(zombie), 0, true},
        {"id of a process started since", "c.out" + here + std::to_string(later), 3600, true},
        {"this process, which is not writing it", "d.out" + here + std::to_string(getpid()), 0, true},
        {"writer alive", "e.out" + here + std::to_string(parent), 0, false},
        {"another host, written to long ago", "f.hits.part.elsewhere.1", abandoned_temporary_seconds + 60, true},
        {"another host, written to just now", "g.hits.part.elsewhere.1", 0, false},
        {"not a temporary name", "h.out.part.x", 3600, false},
        {"a result", "i.out", 3600, false},
    };
    for (const Row& row : rows) {
        write_file(dir.file(row.name), "partial\n");
        set_age(dir.file(row.name), row.age);
    }
    int expected = 0;
    for (const Row& row : rows) expected += row.removed;
    EXPECT_EQ(remove_stale_temporaries(dir.path()), expected);
    for (const Row& row : rows) EXPECT_EQ(!path_exists(dir.file(row.name)), row.removed) << row.what;

    kill(later, SIGKILL);
    waitpid(later, nullptr, 0);
    waitpid(zombie, nullptr, 0);
}

// A rerun removes them whether it has work or not.
TEST(StaleTemporaries, ARerunRemovesThoseOfAZombieWriter) {
    ScratchDir home;
    make_install_dir(home.path());
    const std::string lib = test_data("scan"), out = home.file("out");
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    const std::vector<std::string> args = {"-q", lib + "/q1", "-q", lib + "/q2", "-t", lib + "/t1", "-odir", out};
    RunOptions options;
    options.env["KORVANEDIR"] = home.path();
    ASSERT_EQ(run_program(korvane_bin(), args, options).status, 0);
    const auto done = read_dir(out);
    for (const bool work_left : {false, true}) {
        SCOPED_TRACE(work_left ? "a query to do" : "nothing to do");
        if (work_left) remove((out + "/q2.out").c_str());
        const pid_t zombie = fork();
        if (zombie == 0) _exit(0);
        for (int tries = 0; tries < 1000 && !process_ended(zombie); tries++) usleep(1000);
        const std::string left = out + "/q2.out.part." + host() + "." + std::to_string(zombie);
        write_file(left, "partial\n");
        const RunResult r = run_program(korvane_bin(), args, options);
        waitpid(zombie, nullptr, 0);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(read_dir(out) == done);
    }
}
