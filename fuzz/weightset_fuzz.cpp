// Weight-set files, every line parsed (no evaluation).
#include "fuzz_support.h"
#include "io/weightset.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = write_input(data, size, "weights");
    run_guarded([&] { read_weight_sets(path, [](const Weights&) { return true; }); });
    return 0;
}
