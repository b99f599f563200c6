/*
 * Captures a writer's stream output as a string, and writes numbered texts from any thread to one
 * stream in index order.
 */
#include "output/ordered_output.h"

#include <cstdlib>

#include "common/diagnostics.h"

std::string text_of(const std::function<void(FILE*)>& write) {
    char* buffer = nullptr;
    size_t size = 0;
    FILE* mem = open_memstream(&buffer, &size);
    if (!mem) fatal_error("out of memory");
    // A throw from write frees the stream and its buffer before it passes on.
    try {
        write(mem);
    } catch (...) {  // a fatal error on its way out of a parallel loop
        fclose(mem);
        free(buffer);
        throw;
    }
    fclose(mem);
    std::string text(buffer, size);
    free(buffer);
    return text;
}

OrderedOutput::OrderedOutput(FILE* out, size_t count) : out_(out), waiting_(count), ready_(count, 0) {}

void OrderedOutput::put(size_t index, std::string text) {
    std::lock_guard<std::mutex> lock(mutex_);
    waiting_[index] = std::move(text);
    ready_[index] = 1;
    // Writes the unbroken run of ready texts from next_, freeing each one; e.g. with 0 written and
    // 2 waiting, putting 1 writes 1 and 2 and leaves next_ at 3.
    for (; next_ < ready_.size() && ready_[next_]; next_++) {
        std::string& next = waiting_[next_];
        fwrite(next.data(), 1, next.size(), out_);
        std::string().swap(next);
    }
}
