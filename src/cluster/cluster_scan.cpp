#include "cluster/cluster_scan.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mpi.h>
#include <thread>

#include "cluster/messages.h"
#include "common/diagnostics.h"
#include "common/progress.h"
#include "run/scan.h"

namespace {

std::string pack_files(long i, const QueryFiles& files) {
    std::string bytes;
    put_long(bytes, i);
    put_long(bytes, files.found ? 1 : 0);
    put_text(bytes, files.result);
    put_text(bytes, files.hit_table);
    put_text(bytes, files.summary);
    return bytes;
}

QueryFiles unpack_files(const std::string& bytes, long& i) {
    size_t at = 0;
    QueryFiles files;
    i = take_long(bytes, at);
    files.found = take_long(bytes, at) != 0;
    files.result = take_text(bytes, at);
    files.hit_table = take_text(bytes, at);
    files.summary = take_text(bytes, at);
    return files;
}

// The leader's own share: a thread that takes queries like any helper, so the leader's
// core works too while its main thread answers the helpers.
class LocalWorker {
public:
    LocalWorker(const ScanPlan& plan, QueryDispenser& dispenser, ClaimBook& claims,
                const std::vector<Proinp>& library, const RunContext& run, Progress& progress)
        : thread_(&LocalWorker::work, this, std::cref(plan), std::ref(dispenser), std::ref(claims), std::cref(library),
                  std::cref(run), std::ref(progress)) {}
    ~LocalWorker() { join(); }
    LocalWorker(const LocalWorker&) = delete;
    LocalWorker& operator=(const LocalWorker&) = delete;

    void join() {
        if (thread_.joinable()) thread_.join();
    }
    // The fatal error that ended the thread, "" if none.
    std::string error() {
        std::lock_guard<std::mutex> lock(mutex_);
        return error_;
    }
    bool failed() const { return failed_.load(); }

private:
    void work(const ScanPlan& plan, QueryDispenser& dispenser, ClaimBook& claims,
              const std::vector<Proinp>& library, const RunContext& run, Progress& progress) {
        try {
            CatchFatalErrors catching;
            size_t i = 0;
            for (QueryDispenser::Next next; (next = dispenser.next(i)) != QueryDispenser::Next::finished;) {
                if (next == QueryDispenser::Next::wait) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(QueryDispenser::wait_milliseconds));
                    continue;
                }
                const QueryFiles files = make_query_files(plan.queries[i], library, run, several_threads());
                dispenser.stored(store_query(plan, i, files, claims));
                progress.step();
            }
        } catch (const FatalError& e) {
            std::lock_guard<std::mutex> lock(mutex_);
            error_ = e.message;
            failed_ = true;
        }
    }

    std::mutex mutex_;
    std::string error_;
    std::atomic<bool> failed_{false};
    std::thread thread_;
};

void send_work(const ScanPlan& plan, int helper, long i) {
    std::string bytes;
    put_long(bytes, i);
    put_text(bytes, plan.queries[static_cast<size_t>(i)]);
    send_message(bytes, helper, tag_work);
}

// Answers the helpers until each has been told to stop: a helper that asks gets the next
// query, or waits in line while the only queries left are held by other runs.
void serve_helpers(const Ranks& ranks, const ScanPlan& plan, QueryDispenser& dispenser, ClaimBook& claims,
                   Progress& progress, LocalWorker& local) {
    int helpers = ranks.size - 1;
    std::deque<int> in_line;
    auto answer = [&](int helper) {
        size_t i = 0;
        const QueryDispenser::Next next = dispenser.next(i);
        if (next == QueryDispenser::Next::query) return send_work(plan, helper, static_cast<long>(i));
        if (next == QueryDispenser::Next::wait) return in_line.push_back(helper);
        send_message("", helper, tag_stop);
        helpers--;
    };
    while (helpers > 0) {
        if (local.failed()) fatal_exit(local.error());
        for (size_t k = in_line.size(); k > 0; k--) {
            const int helper = in_line.front();
            in_line.pop_front();
            answer(helper);
        }
        // A blocking receive would spin on this core, which the local worker needs.
        if (!message_waiting()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        int source = -1, tag = -1;
        const std::string bytes = receive_message(source, tag);
        if (tag == tag_result) {
            long i = 0;
            const QueryFiles files = unpack_files(bytes, i);
            dispenser.stored(store_query(plan, static_cast<size_t>(i), files, claims));
            progress.step();
        }
        answer(source);
    }
}

int lead_scan(const Ranks& ranks, const std::vector<std::string>& templates,
              const std::vector<std::string>& queries, const std::string& outdir, const RunContext& run) {
    const ScanPlan plan = plan_scan(queries, outdir);
    long todo = static_cast<long>(plan.todo.size());
    MPI_Bcast(&todo, 1, MPI_LONG, 0, MPI_COMM_WORLD);
    if (todo == 0) return 0;

    int missing_templates = 0;
    const std::vector<Proinp> library = load_template_library(templates, run.reading, missing_templates);
    Progress progress("queries", run.verbosity.progress ? todo : 0);
    ClaimBook claims;
    QueryDispenser dispenser(plan, claims);
    LocalWorker local(plan, dispenser, claims, library, run, progress);
    serve_helpers(ranks, plan, dispenser, claims, progress, local);
    local.join();
    if (local.failed()) fatal_exit(local.error());
    return finish_scan(plan, dispenser.tally(), missing_templates);
}

void help_scan(const Ranks& ranks, const std::vector<std::string>& templates, const RunContext& run) {
    long todo = 0;
    MPI_Bcast(&todo, 1, MPI_LONG, 0, MPI_COMM_WORLD);
    if (todo == 0) return ranks.start_talking();
    int missing_templates = 0;
    const std::vector<Proinp> library = load_template_library(templates, run.reading, missing_templates, true);
    ranks.start_talking();
    send_message("", 0, tag_ready);
    for (;;) {
        // A blocking receive would spin on a core that another rank may need meanwhile.
        while (!message_waiting()) std::this_thread::sleep_for(std::chrono::microseconds(100));
        int source = 0, tag = -1;
        const std::string bytes = receive_message(source, tag);
        if (tag == tag_stop) return;
        size_t at = 0;
        const long i = take_long(bytes, at);
        const std::string query = take_text(bytes, at);
        send_message(pack_files(i, make_query_files(query, library, run, several_threads())), 0, tag_result);
    }
}

}  // namespace

int cluster_scan(const Ranks& ranks, const std::vector<std::string>& templates,
                 const std::vector<std::string>& queries, const std::string& outdir, const RunContext& run) {
    if (leads(ranks)) return lead_scan(ranks, templates, queries, outdir, run);
    help_scan(ranks, templates, run);
    return 0;
}
