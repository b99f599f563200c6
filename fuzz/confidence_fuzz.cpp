// Confidence parameter files (data/confidence.params).
#include "fuzz_support.h"
#include "refdata/confidence_params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = write_input(data, size, "confidence.params");
    run_guarded([&] { read_confidence_params(path); });
    return 0;
}
