/*
 * Spreads each weight-set evaluation of a benchmark over the MPI ranks. The leader runs body with
 * an aligner that broadcasts a Command, aligns its own strided share of the pairs and then passes
 * every helper's outcomes to the sink. Helpers loop on that broadcast, align their shares and send
 * one message each. A final broadcast with evaluate false ends the helpers' loop, so every rank
 * must enter cluster_benchmark.
 */
#include "cluster/cluster_benchmark.h"

#include <mpi.h>
#include <vector>

#include "cluster/messages.h"

namespace {

// What the leader broadcasts before every evaluation: whether to evaluate (or stop),
// the print level and the weights.
struct Command {
    bool evaluate = false;
    int print_level = 0;
    Weights weights;
};

// Two leading slots carry the evaluate flag and the print level; the weights follow.
const int command_size = 2 + weight_count;

// A collective call that every rank must reach equally often; the leader's values overwrite each
// helper's, so helpers pass Command{} and read the leader's command from the result.
Command broadcast_command(Command command) {
    double values[command_size] = {};
    values[0] = command.evaluate ? 1.0 : 0.0;
    values[1] = command.print_level;
    weights_to_array(command.weights, values + 2);
    MPI_Bcast(values, command_size, MPI_DOUBLE, 0, MPI_COMM_WORLD);
    command.evaluate = values[0] != 0.0;
    command.print_level = static_cast<int>(values[1]);
    command.weights = weights_from_array(values + 2);
    return command;
}

// Pairs are dealt with stride size starting at rank: with 3 ranks and 7 pairs, rank 0 gets 0, 3,
// 6, rank 1 gets 1, 4 and rank 2 gets 2, 5.
std::vector<size_t> share_of(int rank, int size, size_t pairs) {
    std::vector<size_t> share;
    for (size_t i = static_cast<size_t>(rank); i < pairs; i += static_cast<size_t>(size)) share.push_back(i);
    return share;
}

// This layout must match the reading order in take_outcomes, which also narrows the counts back to
// int.
void put_outcome(std::string& bytes, size_t i, const PairOutcome& outcome) {
    put_long(bytes, static_cast<long>(i));
    put_double(bytes, outcome.score);
    put_long(bytes, outcome.counts.nref);
    put_long(bytes, outcome.counts.nexact);
    put_long(bytes, outcome.counts.nshift4);
    put_text(bytes, outcome.block);
}

// Hands every outcome of one helper's message to the sink.
void take_outcomes(const std::string& bytes, const PairSink& sink) {
    size_t at = 0;
    const long count = take_long(bytes, at);
    for (long k = 0; k < count; k++) {
        const size_t i = static_cast<size_t>(take_long(bytes, at));
        PairOutcome outcome;
        outcome.score = take_double(bytes, at);
        outcome.counts.nref = static_cast<int>(take_long(bytes, at));
        outcome.counts.nexact = static_cast<int>(take_long(bytes, at));
        outcome.counts.nshift4 = static_cast<int>(take_long(bytes, at));
        outcome.block = take_text(bytes, at);
        sink(i, std::move(outcome));
    }
}

// The helper's share of one evaluation, in one message.
std::string evaluate_share(const Ranks& ranks, const BenchmarkSet& set, const EnergyTables& energies,
                           const Command& command) {
    const std::vector<size_t> share = share_of(ranks.rank, ranks.size, set.pairs.size());
    std::vector<PairOutcome> outcomes(set.pairs.size());
    evaluate_pairs(set, share, command.weights, energies, command.print_level,
                   [&](size_t i, PairOutcome outcome) { outcomes[i] = std::move(outcome); });
    std::string bytes;
    put_long(bytes, static_cast<long>(share.size()));
    for (size_t i : share) put_outcome(bytes, i, outcomes[i]);
    return bytes;
}

}  // namespace

void cluster_benchmark(const Ranks& ranks, const BenchmarkSet& set, const EnergyTables& energies,
                       const std::function<void(const PairAligner&)>& body) {
    if (!leads(ranks)) {
        ranks.start_talking();
        // Each pass waits in the broadcast for the leader's command and stops on the one with
        // evaluate false, sent after body returns.
        for (Command command; (command = broadcast_command(Command{})).evaluate;)
            send_message(evaluate_share(ranks, set, energies, command), 0, tag_outcomes);
        return;
    }
    const std::vector<size_t> own = share_of(0, ranks.size, set.pairs.size());
    body([&](const Weights& w, int print_level, const PairSink& sink) {
        // The command goes out before the leader aligns its own share, so the helpers work
        // meanwhile.
        broadcast_command(Command{true, print_level, w});
        evaluate_pairs(set, own, w, energies, print_level, sink);
        // Helpers are read in rank order, one whole message each, so the sink gets the leader's
        // outcomes first, then helper 1's, and so on.
        for (int helper = 1; helper < ranks.size; helper++) {
            int source = helper, tag = tag_outcomes;
            take_outcomes(receive_message(source, tag), sink);
        }
    });
    broadcast_command(Command{});
}
