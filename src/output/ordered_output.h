// Texts made by several threads in any order, written in their own order: each text is
// written as soon as every text before it has been, so only finished texts that wait for
// an earlier one are held in memory.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// What write puts on a stream, as a string.
std::string text_of(const std::function<void(FILE*)>& write);

class OrderedOutput {
public:
    // Texts 0 .. count - 1 go to out.
    OrderedOutput(FILE* out, size_t count);
    // Hands over text number index (each index once; safe from any thread).
    void put(size_t index, std::string text);

private:
    FILE* out_;
    std::mutex mutex_;
    std::vector<std::string> waiting_;
    std::vector<char> ready_;
    size_t next_ = 0;
};
