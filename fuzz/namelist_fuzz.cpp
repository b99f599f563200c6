// Name lists (template libraries, query lists).
#include <vector>

#include "fuzz_support.h"
#include "io/namelist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = write_input(data, size, "list");
    run_guarded([&] {
        std::vector<std::string> names;
        // The names land in a local vector, so none carry between inputs, and the fixed prefix
        // "dir/" is passed.
        read_name_list("dir/", path, names);
    });
    return 0;
}
