// Messages between ranks: byte strings of numbers and length-prefixed texts, sent whole.
#pragma once

#include <cstddef>
#include <mpi.h>
#include <string>

// Tags of the messages.
enum MessageTag : int {
    tag_ready = 1,     // helper to leader: give me work (no content)
    tag_work = 2,      // leader to helper: one query, or a block of its templates
    tag_stop = 3,      // leader to helper: no more work
    tag_result = 4,    // helper to leader: the files of one query
    tag_outcomes = 5,  // helper to leader: the outcomes of its share of the pairs
    tag_block = 6,     // helper to leader: the score lines and hits of a block of templates
};

void put_long(std::string& bytes, long value);
void put_double(std::string& bytes, double value);
void put_text(std::string& bytes, const std::string& text);

// Each reads the next value at position at and moves past it; a message shorter than
// expected is a fatal error.
long take_long(const std::string& bytes, size_t& at);
double take_double(const std::string& bytes, size_t& at);
std::string take_text(const std::string& bytes, size_t& at);

void send_message(const std::string& bytes, int to, int tag);

// Messages sent without waiting for the receiver to take them: each send first waits for
// the one before (whose bytes are kept until then); finish waits for the last.
class BackgroundSends {
public:
    BackgroundSends() = default;
    BackgroundSends(const BackgroundSends&) = delete;
    BackgroundSends& operator=(const BackgroundSends&) = delete;
    ~BackgroundSends() { finish(); }
    void send(std::string bytes, int to, int tag);
    void finish();

private:
    std::string bytes_;
    MPI_Request request_ = MPI_REQUEST_NULL;
};

// Receives the next message from source (or any rank: -1) with this tag (or any: -1);
// source and tag become the sender's and the message's.
std::string receive_message(int& source, int& tag);

// Whether a message waits, without blocking.
bool message_waiting();
