#include "cluster/cluster_scan.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mpi.h>
#include <new>
#include <thread>
#include <utility>

#include "cluster/messages.h"
#include "common/diagnostics.h"
#include "common/progress.h"
#include "io/namelist.h"
#include "output/ordered_output.h"
#include "prefilter/prefilter.h"
#include "run/scan.h"
#include "run/scan_steps.h"
#include "templates/load_templates.h"

namespace {

// A piece of the work of a scan: query i of the plan whole (its files are made where it
// is done), or part `part` of it, the templates [first, last), whose score lines and hits
// go back to the leader.
struct WorkUnit {
    long i = 0;
    bool whole = true;
    long part = 0, first = 0, last = 0;
};

// The score lines and hits of one block of templates of a query.
struct Block {
    std::string lines;
    std::vector<Hit> hits;
};

std::string pack_files(long i, const QueryFiles& files) {
    std::string bytes;
    put_long(bytes, i);
    put_long(bytes, files.found ? 1 : 0);
    put_text(bytes, files.result);
    put_text(bytes, files.hit_table);
    put_text(bytes, files.alignments);
    put_text(bytes, files.summary);
    put_text(bytes, files.messages);
    return bytes;
}

QueryFiles unpack_files(const std::string& bytes, long& i) {
    size_t at = 0;
    QueryFiles files;
    i = take_long(bytes, at);
    files.found = take_long(bytes, at) != 0;
    files.result = take_text(bytes, at);
    files.hit_table = take_text(bytes, at);
    files.alignments = take_text(bytes, at);
    files.summary = take_text(bytes, at);
    files.messages = take_text(bytes, at);
    return files;
}

std::string pack_unit(const ScanPlan& plan, const WorkUnit& unit) {
    std::string bytes;
    for (long value : {unit.i, unit.whole ? 1L : 0L, unit.part, unit.first, unit.last}) put_long(bytes, value);
    put_text(bytes, plan.queries[static_cast<size_t>(unit.i)]);
    return bytes;
}

WorkUnit unpack_unit(const std::string& bytes, std::string& query) {
    size_t at = 0;
    WorkUnit unit;
    unit.i = take_long(bytes, at);
    unit.whole = take_long(bytes, at) != 0;
    unit.part = take_long(bytes, at);
    unit.first = take_long(bytes, at);
    unit.last = take_long(bytes, at);
    query = take_text(bytes, at);
    return unit;
}

// A hit as a block makes it: before ranking, without its confidence.
void put_hit(std::string& bytes, const Hit& hit) {
    put_long(bytes, static_cast<long>(hit.source));
    put_text(bytes, hit.tpl_name);
    put_long(bytes, hit.tpl_length);
    put_double(bytes, hit.score);
    const LocalPath& p = hit.path;
    for (int value : {p.pairs, p.identical, p.qfirst, p.qlast, p.tfirst, p.tlast}) put_long(bytes, value);
}

Hit take_hit(const std::string& bytes, size_t& at) {
    Hit hit;
    hit.source = static_cast<size_t>(take_long(bytes, at));
    hit.tpl_name = take_text(bytes, at);
    hit.tpl_length = static_cast<int>(take_long(bytes, at));
    hit.score = take_double(bytes, at);
    LocalPath& p = hit.path;
    for (int* value : {&p.pairs, &p.identical, &p.qfirst, &p.qlast, &p.tfirst, &p.tlast})
        *value = static_cast<int>(take_long(bytes, at));
    return hit;
}

std::string pack_block(const WorkUnit& unit, const Block& block) {
    std::string bytes;
    put_long(bytes, unit.i);
    put_long(bytes, unit.part);
    put_text(bytes, block.lines);
    put_long(bytes, static_cast<long>(block.hits.size()));
    for (const Hit& hit : block.hits) put_hit(bytes, hit);
    return bytes;
}

Block unpack_block(const std::string& bytes, long& i, long& part) {
    size_t at = 0;
    Block block;
    i = take_long(bytes, at);
    part = take_long(bytes, at);
    block.lines = take_text(bytes, at);
    const long hits = take_long(bytes, at);
    for (long h = 0; h < hits; h++) block.hits.push_back(take_hit(bytes, at));
    return block;
}

// Templates [first, last) of the library against the query. The leader has read the query
// and shown what its reading said, so this reading is silent.
Block scan_block(const std::string& query, const WorkUnit& unit, const TemplateLibrary& library,
                 const RunContext& run) {
    const Proinp record = [&] {
        CapturedReports shown_by_the_leader;
        return load_proinp(resolve_input_name(query), false, run.reading);
    }();
    // Each block of a query makes the same choice: the prefilter ranks the whole library.
    const std::vector<char> chosen = prefilter_choice(record, library, run.prefilter);
    Block block;
    block.lines = text_of([&](FILE* out) {
        block.hits = scan_templates(record, library, static_cast<size_t>(unit.first), static_cast<size_t>(unit.last),
                                    run, out, several_threads(), chosen);
    });
    return block;
}

// How many parts each query is cut into. Whole queries are the cheapest unit and keep
// every rank busy when there are several per rank; fewer queries are cut into blocks of
// templates, about four units per rank, so no rank idles while one works alone.
long parts_per_query(long queries, int ranks, size_t templates) {
    const long wanted = 4L * ranks;
    if (ranks < 2 || queries >= wanted) return 1;
    return std::min<long>((wanted + queries - 1) / queries, static_cast<long>(templates));
}

// Where the blocks start, about equal in residues (their cost), with the library's end
// last; a template longer than a block's share makes fewer blocks.
std::vector<long> block_bounds(const TemplateLibrary& library, long parts) {
    long total = 0;
    for (size_t k = 0; k < library.size(); k++) total += std::max(library.nres(k), 0);
    std::vector<long> bounds = {0};
    long residues = 0;
    for (size_t k = 0; k < library.size(); k++) {
        // Template k starts a new block when the residues before it reach the next share.
        const long next_share = total * static_cast<long>(bounds.size()) / parts;
        if (k > 0 && static_cast<long>(bounds.size()) < parts && residues >= next_share)
            bounds.push_back(static_cast<long>(k));
        residues += std::max(library.nres(k), 0);
    }
    bounds.push_back(static_cast<long>(library.size()));
    return bounds;
}

// A query cut into blocks, gathered by the leader until every block is in.
struct Gathering {
    Proinp query;
    std::vector<Block> blocks;
    long missing = 0;
};

// The leader's book of the work, used by both of its threads: it hands out units (the
// queries of the dispenser, cut into blocks when they are few), gathers the blocks of
// each query, and queues every query whose blocks are all in for the local worker to
// finish (its null alignments, ranking and files).
class LeaderWork {
public:
    enum class Next { unit, finish, wait, finished };

    LeaderWork(const ScanPlan& plan, QueryDispenser& dispenser, const TemplateLibrary& library,
               const RunContext& run, long parts)
        : plan_(plan), dispenser_(dispenser), run_(run), bounds_(block_bounds(library, parts)) {}

    // For a helper: a unit; wait (only queries other runs hold are left for now); or
    // finished (nothing is left to hand out).
    Next next_unit(WorkUnit& unit) {
        std::lock_guard<std::mutex> lock(mutex_);
        return take_unit(unit);
    }

    // For the local worker: a gathered query to finish (i) before anything else, else as
    // next_unit; it waits while blocks of queries are still out, and is finished only
    // when every query is.
    Next next_for_leader(WorkUnit& unit, long& i) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!ready_.empty()) {
            i = ready_.front();
            ready_.pop_front();
            return Next::finish;
        }
        const Next next = take_unit(unit);
        if (next == Next::unit || (next == Next::finished && gathering_.empty())) return next;
        // Until a block comes in, or it is time to look at the other runs' queries again.
        changed_.wait_for(lock, std::chrono::milliseconds(QueryDispenser::wait_milliseconds));
        return Next::wait;
    }

    void block_done(const WorkUnit& unit, Block block) {
        std::lock_guard<std::mutex> lock(mutex_);
        Gathering& g = gathering_.at(unit.i);
        g.blocks[static_cast<size_t>(unit.part)] = std::move(block);
        if (--g.missing == 0) ready_.push_back(unit.i);
        changed_.notify_all();
    }

    // The gathered query i: its record, its score lines and its hits in library order.
    void take_gathered(long i, Proinp& query, std::string& lines, std::vector<Hit>& hits) {
        std::lock_guard<std::mutex> lock(mutex_);
        Gathering& g = gathering_.at(i);
        query = std::move(g.query);
        for (Block& b : g.blocks) {
            lines += b.lines;
            for (Hit& hit : b.hits) hits.push_back(std::move(hit));
        }
        gathering_.erase(i);
    }

private:
    Next take_unit(WorkUnit& unit) {
        if (units_.empty() && !dispenser_finished_) {
            size_t i = 0;
            const QueryDispenser::Next next = dispenser_.next(i);
            if (next == QueryDispenser::Next::wait) return Next::wait;
            if (next == QueryDispenser::Next::finished) dispenser_finished_ = true;
            else cut(static_cast<long>(i));
        }
        if (units_.empty()) return Next::finished;
        unit = units_.front();
        units_.pop_front();
        return Next::unit;
    }

    // Hands query i out whole when it is not cut, or when the leader cannot read it (its
    // worker then reports why, as in a whole query); otherwise in blocks.
    void cut(long i) {
        const size_t blocks = bounds_.size() - 1;
        Proinp query;
        if (blocks > 1 && read_query(plan_.queries[static_cast<size_t>(i)], query)) {
            Gathering& g = gathering_[i];
            g.query = std::move(query);
            g.blocks.resize(blocks);
            g.missing = static_cast<long>(blocks);
            for (size_t b = 0; b < blocks; b++)
                units_.push_back(WorkUnit{i, false, static_cast<long>(b), bounds_[b], bounds_[b + 1]});
        } else {
            units_.push_back(WorkUnit{i, true, 0, 0, 0});
        }
    }

    // Reads a query as make_query_files would, showing its messages once; false when it
    // cannot be found, read or used (the worker that gets it whole reports why).
    bool read_query(const std::string& name, Proinp& query) {
        std::string messages;
        if (!read_scan_query(name, run_.reading, query, messages)) return false;
        if (!messages.empty()) report("%s", messages.c_str());
        return true;
    }

    const ScanPlan& plan_;
    QueryDispenser& dispenser_;
    const RunContext& run_;
    const std::vector<long> bounds_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<WorkUnit> units_;
    std::map<long, Gathering> gathering_;
    std::deque<long> ready_;
    bool dispenser_finished_ = false;
};

// The leader's own share: a thread that takes units like any helper, so the leader's core
// works too while its main thread answers the helpers, and that finishes the queries
// whose blocks are gathered. The files it makes are written by the main thread, so that
// the worker does not wait for the disk.
class LocalWorker {
public:
    LocalWorker(const ScanPlan& plan, LeaderWork& work, const TemplateLibrary& library, const RunContext& run)
        : plan_(plan), work_(work), library_(library), run_(run), thread_(&LocalWorker::work, this) {}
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
    // Whether the thread has ended (its last files are then among the made ones).
    bool done() const { return done_.load(); }

    // The files made since the last call, with their positions in the plan.
    std::vector<std::pair<size_t, QueryFiles>> take_made() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(made_, {});
    }

private:
    void work() {
        try {
            CatchFatalErrors catching;
            WorkUnit unit;
            long i = 0;
            for (LeaderWork::Next next; (next = work_.next_for_leader(unit, i)) != LeaderWork::Next::finished;) {
                if (next == LeaderWork::Next::finish) {
                    finish(i);
                } else if (next == LeaderWork::Next::unit && unit.whole) {
                    const size_t q = static_cast<size_t>(unit.i);
                    store(q, make_query_files(plan_.queries[q], library_, run_, several_threads()));
                } else if (next == LeaderWork::Next::unit) {
                    work_.block_done(unit, scan_block(plan_.queries[static_cast<size_t>(unit.i)], unit, library_, run_));
                }
            }
        } catch (const FatalError& e) {
            fail(e.message);
        } catch (const std::bad_alloc&) {
            fail("out of memory\n");
        }
        done_ = true;
    }

    void fail(const std::string& message) {
        std::lock_guard<std::mutex> lock(mutex_);
        error_ = message;
        failed_ = true;
    }

    void finish(long i) {
        Proinp query;
        std::string lines;
        std::vector<Hit> hits;
        work_.take_gathered(i, query, lines, hits);
        store(static_cast<size_t>(i),
              finish_query_files(query, std::move(lines), std::move(hits), library_, run_, several_threads()));
    }

    void store(size_t i, QueryFiles files) {
        std::lock_guard<std::mutex> lock(mutex_);
        made_.emplace_back(i, std::move(files));
    }

    const ScanPlan& plan_;
    LeaderWork& work_;
    const TemplateLibrary& library_;
    const RunContext& run_;
    std::mutex mutex_;
    std::string error_;
    std::vector<std::pair<size_t, QueryFiles>> made_;
    std::atomic<bool> failed_{false}, done_{false};
    std::thread thread_;
};

// Answers the helpers until each has been told to stop and has sent its last result, and
// writes the files of the helpers and of the local worker until it has ended. A helper is
// kept two units ahead (the one it aligns and the next, waiting in its queue), so it never
// waits for this thread, which can sleep between looks; one that asks while the only
// queries left are held by other runs waits in line.
void serve_helpers(const Ranks& ranks, const ScanPlan& plan, LeaderWork& work, QueryDispenser& dispenser,
                   ClaimBook& claims, Progress& progress, LocalWorker& local) {
    const auto store = [&](size_t i, const QueryFiles& files) {
        dispenser.stored(store_query(plan, i, files, claims));
        progress.step();
    };
    const auto store_local = [&] {
        for (const auto& [i, files] : local.take_made()) store(i, files);
    };
    int working = ranks.size - 1;  // helpers not told to stop
    long units_out = 0;  // handed out, results not back
    std::vector<char> stopped(static_cast<size_t>(ranks.size), 0);
    std::deque<int> in_line;
    // Hands the helper a unit (true), puts it in line, or tells it to stop.
    auto answer = [&](int helper) {
        WorkUnit unit;
        const LeaderWork::Next next = work.next_unit(unit);
        if (next == LeaderWork::Next::unit) {
            send_message(pack_unit(plan, unit), helper, tag_work);
            units_out++;
            return true;
        }
        if (next == LeaderWork::Next::wait) {
            in_line.push_back(helper);
        } else {
            send_message("", helper, tag_stop);
            stopped[static_cast<size_t>(helper)] = 1;
            working--;
        }
        return false;
    };
    // Sleeps from 1 ms while messages come in up to 8 ms while none do.
    int pause_ms = 1;
    while (working > 0 || units_out > 0 || !local.done()) {
        if (local.failed()) fatal_exit(local.error());
        store_local();
        for (size_t k = in_line.size(); k > 0; k--) {
            const int helper = in_line.front();
            in_line.pop_front();
            answer(helper);
        }
        // A blocking receive would spin on this core, which the local worker needs.
        if (!message_waiting()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
            pause_ms = std::min(2 * pause_ms, 8);
            continue;
        }
        pause_ms = 1;
        int source = -1, tag = -1;
        const std::string bytes = receive_message(source, tag);
        if (tag == tag_ready) {
            if (answer(source)) answer(source);
            continue;
        }
        units_out--;
        if (tag == tag_result) {
            long i = 0;
            const QueryFiles files = unpack_files(bytes, i);
            store(static_cast<size_t>(i), files);
        } else if (tag == tag_block) {
            WorkUnit unit;
            Block block = unpack_block(bytes, unit.i, unit.part);
            work.block_done(unit, std::move(block));
        }
        // Its next unit is waiting in its queue: one more keeps it two ahead. A helper told
        // to stop or in line gets none.
        const bool waiting = std::find(in_line.begin(), in_line.end(), source) != in_line.end();
        if (!waiting && !stopped[static_cast<size_t>(source)]) answer(source);
    }
    store_local();  // what the worker made after the last look
}

int lead_scan(const Ranks& ranks, const std::vector<std::string>& templates,
              const std::vector<std::string>& queries, const std::string& outdir, const RunContext& run,
              Random& random) {
    const ScanPlan plan = plan_scan(queries, outdir, random);
    long todo = static_cast<long>(plan.todo.size());
    MPI_Bcast(&todo, 1, MPI_LONG, 0, MPI_COMM_WORLD);
    if (todo == 0) return 0;

    int missing_templates = 0;
    const TemplateLibrary library = load_templates(templates, run.template_pack, run.reading, missing_templates);
    report_prefilter(library.size(), run.prefilter);
    Progress progress("queries", run.verbosity.progress ? todo : 0);
    ClaimBook claims;
    QueryDispenser dispenser(plan, claims);
    LeaderWork work(plan, dispenser, library, run, parts_per_query(todo, ranks.size, library.size()));
    LocalWorker local(plan, work, library, run);
    serve_helpers(ranks, plan, work, dispenser, claims, progress, local);
    local.join();
    if (local.failed()) fatal_exit(local.error());
    return finish_scan(plan, dispenser.tally(), missing_templates);
}

void help_scan(const Ranks& ranks, const std::vector<std::string>& templates, const RunContext& run) {
    long todo = 0;
    MPI_Bcast(&todo, 1, MPI_LONG, 0, MPI_COMM_WORLD);
    if (todo == 0) return ranks.start_talking();
    int missing_templates = 0;
    const TemplateLibrary library = load_templates(templates, run.template_pack, run.reading, missing_templates, true);
    ranks.start_talking();
    send_message("", 0, tag_ready);
    BackgroundSends results;
    for (;;) {
        // A blocking receive would spin on a core that another rank may need meanwhile.
        while (!message_waiting()) std::this_thread::sleep_for(std::chrono::microseconds(100));
        int source = 0, tag = -1;
        const std::string bytes = receive_message(source, tag);
        if (tag == tag_stop) return;
        std::string query;
        const WorkUnit unit = unpack_unit(bytes, query);
        // Sent without waiting for the leader to take them, which it does between sleeps.
        if (unit.whole)
            results.send(pack_files(unit.i, make_query_files(query, library, run, several_threads())), 0, tag_result);
        else
            results.send(pack_block(unit, scan_block(query, unit, library, run)), 0, tag_block);
    }
}

}  // namespace

int cluster_scan(const Ranks& ranks, const std::vector<std::string>& templates,
                 const std::vector<std::string>& queries, const std::string& outdir, const RunContext& run,
                 Random& random) {
    if (leads(ranks)) return lead_scan(ranks, templates, queries, outdir, run, random);
    help_scan(ranks, templates, run);
    return 0;
}
