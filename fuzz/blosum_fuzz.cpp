// BLOSUM62 target-frequency files.
#include "fuzz_support.h"
#include "refdata/reference_data.h"

// libFuzzer calls this once before the first input, so assertions_refuse_input() is in effect for
// every run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    assertions_refuse_input();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The reader takes a file path, so each fuzz input is first written to a file.
    std::string path = write_input(data, size, "blosum62.qij");
    run_guarded([&] { rdblosum62_qij(path); });
    return 0;
}
