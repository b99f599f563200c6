// The steps of a library scan, shared by align_scanlist (run/scan.h) and the runs that
// share the queries out in other ways (the cluster scan): the plan, the files of one
// query made in memory and stored, the dispenser of queries, the closing report.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/random.h"
#include "io/proinp.h"
#include "output/claims.h"
#include "rank/hits.h"
#include "run/run_context.h"
#include "templates/load_templates.h"

// The queries in the order they are done, with their result, hit table and alignments
// files, and the positions of those to do (no result file yet; the first of the entries
// naming one file).
struct ScanPlan {
    std::string outdir;
    std::vector<std::string> queries;
    std::vector<std::string> results;
    std::vector<std::string> hit_tables;
    std::vector<std::string> alignment_files;  // written with --alignments only
    std::vector<size_t> todo;
};

// Orders the queries (a shuffle by random's rand() stream), removes what killed runs left
// in outdir (temporaries, abandoned claims), reports the queries skipped as done and, when
// there is work, checks that a result file can be created (a fatal error otherwise).
ScanPlan plan_scan(const std::vector<std::string>& queries, const std::string& outdir, Random& random);

// The files of one query made in memory: its result file, its hit table, its alignments
// file (empty when the run writes none) and the summary of its best hits for a terminal
// ("" when the run shows none). found is false when the
// query could not be found, read or used (the query fails alone); messages holds what its
// reading said (why it failed), reported when the query is stored.
struct QueryFiles {
    bool found = false;
    std::string result, hit_table, alignments, summary;
    std::string messages;
};

// Reads the query of a scan and checks it before it is aligned: its file exists and reads
// as a .inp file, and its predicted angles have bins against every template
// (max_binned_prediction). False when it does not; messages holds what the reading said
// (whole lines, the reason of a failure last), which the caller reports.
bool read_scan_query(const std::string& name, const ProinpReading& reading, Proinp& query, std::string& messages);

QueryFiles make_query_files(const std::string& query, const TemplateLibrary& library, const RunContext& run,
                            bool split);

// The files of a query whose score lines (result) and hits, in library order, are made:
// the null alignments of its best hits, its ranking, its hit table, the alignments of its
// top hits (run.alignments) and summary.
QueryFiles finish_query_files(const Proinp& query, std::string result, std::vector<Hit> hits,
                              const TemplateLibrary& library, const RunContext& run, bool split);

// Reports the messages of the query's reading, writes the hit table and the alignments
// file (when the run writes one), then the result file that marks query i done, each whole or not at all, and releases its claim; shows the
// summary. False (reported) when a file could not be written or the query was not found
// or could not be read.
bool store_query(const ScanPlan& plan, size_t i, const QueryFiles& files, ClaimBook& claims);

// What became of the queries to do.
struct ScanTally {
    long failed = 0;     // not found, unreadable, or not written
    long elsewhere = 0;  // done by another run
};

// Hands out the queries to do of a plan, each once, claimed (safe from any thread).
// Queries that other runs hold are offered again once their claims are given up or
// abandoned, so a run ends only when every query of its list is done or failed; the wait
// for them is reported once. A query whose claim cannot be read fails (reported).
class QueryDispenser {
public:
    enum class Next { query, wait, finished };
    // How long to wait before asking again after Next::wait.
    static constexpr int wait_milliseconds = 200;

    QueryDispenser(const ScanPlan& plan, ClaimBook& claims);
    // query: position i of the plan is claimed for the caller, who makes and stores it;
    // wait: nothing now, but queries other runs are doing may come back; finished: none left.
    Next next(size_t& i);
    // The caller's query is stored (or failed).
    void stored(bool ok);
    ScanTally tally();

private:
    bool offer(size_t i);
    void announce_wait();
    bool take_waiting(size_t& i);

    const ScanPlan& plan_;
    ClaimBook& claims_;
    std::mutex mutex_;
    size_t next_ = 0;
    std::vector<size_t> waiting_;  // held by other runs at our last look
    std::map<size_t, std::string> holders_;  // who held them then
    bool announced_ = false;       // the wait for them is reported
    std::chrono::steady_clock::time_point last_look_;
    ScanTally tally_;
};

// The closing report on standard error; returns the exit status of the scan.
int finish_scan(const ScanPlan& plan, const ScanTally& tally, int missing_templates);

// Whether this process runs more than one thread (OpenMP), so one query can use them all.
bool several_threads();
