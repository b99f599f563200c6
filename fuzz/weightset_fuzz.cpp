// Weight-set files, read in load mode (parsing only, no evaluation).
#include "align/align_pair.h"
#include "fuzz_support.h"
#include "io/weightset.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = write_input(data, size, "weights");
    install_default_weights();
    run_guarded([&] { rdweights(path, false); });
    return 0;
}
