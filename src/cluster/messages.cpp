/*
 * Packs longs, doubles and length-prefixed texts into byte strings by raw memory copy and sends
 * them whole between ranks of MPI_COMM_WORLD. A reader carries a position that each take advances,
 * so values come back in the order they were put. A read past the end is fatal.
 */
#include "cluster/messages.h"

#include <climits>
#include <cstring>
#include <mpi.h>

#include "common/diagnostics.h"

namespace {

template <class T>
void put_raw(std::string& bytes, T value) {
    bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
}

template <class T>
T take_raw(const std::string& bytes, size_t& at) {
    // The first test keeps the subtraction from wrapping when at already lies past the end.
    if (at > bytes.size() || bytes.size() - at < sizeof(T)) fatal_error("korvane_mpi: truncated message");
    T value;
    memcpy(&value, bytes.data() + at, sizeof value);
    at += sizeof value;
    return value;
}

// The length of a message as MPI counts it; longer than MPI can send is a fatal error.
int message_size(const std::string& bytes) {
    if (bytes.size() > static_cast<size_t>(INT_MAX)) fatal_error("korvane_mpi: a message of %zu bytes is too long", bytes.size());
    return static_cast<int>(bytes.size());
}

}  // namespace

void put_long(std::string& bytes, long value) { put_raw(bytes, value); }
void put_double(std::string& bytes, double value) { put_raw(bytes, value); }

void put_text(std::string& bytes, const std::string& text) {
    // The prefix is a long, so put_text("ab") appends sizeof(long) bytes holding 2, then the two
    // characters.
    put_long(bytes, static_cast<long>(text.size()));
    bytes += text;
}

long take_long(const std::string& bytes, size_t& at) { return take_raw<long>(bytes, at); }
double take_double(const std::string& bytes, size_t& at) { return take_raw<double>(bytes, at); }

std::string take_text(const std::string& bytes, size_t& at) {
    const long size = take_long(bytes, at);
    // take_long has already moved at past the prefix. A negative size, or one beyond what remains,
    // counts as truncation.
    if (size < 0 || static_cast<size_t>(size) > bytes.size() - at) fatal_error("korvane_mpi: truncated message");
    std::string text = bytes.substr(at, static_cast<size_t>(size));
    at += static_cast<size_t>(size);
    return text;
}

void send_message(const std::string& bytes, int to, int tag) {
    MPI_Send(bytes.data(), message_size(bytes), MPI_BYTE, to, tag, MPI_COMM_WORLD);
}

void BackgroundSends::send(std::string bytes, int to, int tag) {
    // Waiting first lets bytes_ be replaced: MPI_Isend reads from bytes_ until its request
    // completes, and MPI_Wait resets request_.
    finish();
    const int size = message_size(bytes);
    bytes_ = std::move(bytes);
    MPI_Isend(bytes_.data(), size, MPI_BYTE, to, tag, MPI_COMM_WORLD, &request_);
}

void BackgroundSends::finish() {
    if (request_ != MPI_REQUEST_NULL) MPI_Wait(&request_, MPI_STATUS_IGNORE);
}

std::string receive_message(int& source, int& tag) {
    MPI_Status status;
    MPI_Probe(source < 0 ? MPI_ANY_SOURCE : source, tag < 0 ? MPI_ANY_TAG : tag, MPI_COMM_WORLD, &status);
    int count = 0;
    MPI_Get_count(&status, MPI_BYTE, &count);
    std::string bytes(static_cast<size_t>(count), '\0');
    // Receiving by the probed source and tag rather than wildcards takes the very message whose
    // size was measured.
    MPI_Recv(bytes.data(), count, MPI_BYTE, status.MPI_SOURCE, status.MPI_TAG, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    source = status.MPI_SOURCE;
    tag = status.MPI_TAG;
    return bytes;
}

bool message_waiting() {
    int flag = 0;
    MPI_Iprobe(MPI_ANY_SOURCE, MPI_ANY_TAG, MPI_COMM_WORLD, &flag, MPI_STATUS_IGNORE);
    return flag != 0;
}
