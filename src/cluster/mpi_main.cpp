// korvane_mpi: the program with the scan, the all-against-all, the weight-set evaluation
// and the training shared over the ranks of an MPI job (and over OpenMP threads inside
// each rank). Rank 0 writes every file and all standard output; the other ranks start up
// as it does, silently, then align what it hands them.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mpi.h>
#include <string>
#include <unistd.h>

#include "app/korvane_main.h"
#include "cluster/cluster_benchmark.h"
#include "cluster/cluster_scan.h"
#include "cluster/ranks.h"

namespace {

// The state of this process that its exit handler needs.
struct ExitState {
    bool finalized = false;
    int rank = 0;
    int saved_stderr = -1;  // a helper's real standard error while its start-up is silent
    FILE* start_up_messages = nullptr;
};

ExitState exit_state;

bool asks_for_help_or_version(int argc, char** argv) {
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help" || arg == "-v" || arg == "--version") return true;
    }
    return false;
}

// A helper repeats the leader's start-up and would repeat its messages: they go to a
// temporary file, shown only if the helper fails on its own (see end_job).
void silence_start_up() {
    if (!freopen("/dev/null", "w", stdout)) return;
    exit_state.start_up_messages = tmpfile();
    if (!exit_state.start_up_messages) return;
    fflush(stderr);
    exit_state.saved_stderr = dup(2);
    dup2(fileno(exit_state.start_up_messages), 2);
}

void start_talking() {
    if (exit_state.saved_stderr < 0) return;
    fflush(stderr);
    dup2(exit_state.saved_stderr, 2);
    close(exit_state.saved_stderr);
    exit_state.saved_stderr = -1;
    fclose(exit_state.start_up_messages);
    exit_state.start_up_messages = nullptr;
}

// A helper that fails during its silent start-up most likely fails as the leader does,
// which reports it: the helper waits a moment for the leader to end the job, and shows
// its own messages only if it is still there.
void show_start_up_failure() {
    if (exit_state.saved_stderr < 0) return;
    sleep(2);
    fflush(stderr);
    rewind(exit_state.start_up_messages);
    std::string text;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, exit_state.start_up_messages)) > 0;) text.append(buf, n);
    const std::string shown = "korvane_mpi rank " + std::to_string(exit_state.rank) + ":\n" + text;
    if (write(exit_state.saved_stderr, shown.data(), shown.size()) < 0) {
        // nowhere left to say it
    }
}

// Runs at every exit: a run that ended early (a fatal error, on any rank) ends the whole
// job, since the other ranks may be waiting for this one.
void end_job(int status, void*) {
    if (exit_state.finalized) return;
    if (status == 0) {
        MPI_Finalize();
        return;
    }
    show_start_up_failure();
    MPI_Abort(MPI_COMM_WORLD, status);
}

WorkSharing shared_over(const Ranks& ranks) {
    WorkSharing sharing;
    sharing.scan = [ranks](const std::vector<std::string>& templates, const std::vector<std::string>& queries,
                           const std::string& outdir, const RunContext& run, Random& random) {
        return cluster_scan(ranks, templates, queries, outdir, run, random);
    };
    sharing.benchmark = [ranks](const BenchmarkSet& set, const EnergyTables& energies,
                                const std::function<void(const PairAligner&)>& body) {
        cluster_benchmark(ranks, set, energies, body);
    };
    sharing.single = [ranks](const std::function<int()>& run_mode) { return leads(ranks) ? run_mode() : 0; };
    return sharing;
}

}  // namespace

int main(int argc, char** argv) {
    // Answered without starting MPI, like the other programs.
    if (asks_for_help_or_version(argc, argv)) return korvane_main(argc, argv, this_process_alone());

    int provided = 0;
    // Only the main thread of a rank talks to the others.
    MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
    Ranks ranks;
    MPI_Comm_rank(MPI_COMM_WORLD, &ranks.rank);
    MPI_Comm_size(MPI_COMM_WORLD, &ranks.size);
    exit_state.rank = ranks.rank;
    on_exit(end_job, nullptr);
    if (!leads(ranks)) {
        silence_start_up();
        ranks.start_talking = start_talking;
    }
    const int status = korvane_main(argc, argv, shared_over(ranks));
    fflush(stdout);
    fflush(stderr);
    MPI_Finalize();
    exit_state.finalized = true;
    return status;
}
