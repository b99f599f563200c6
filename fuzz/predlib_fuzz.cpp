// Prediction libraries (dphipsiss_pred).
#include "fuzz_support.h"
#include "refdata/reference_data.h"

// Runs once before any input. From then on, a failed assertion inside the reader refuses the input
// instead of aborting, because this table's format checks are assertions.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    assertions_refuse_input();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = write_input(data, size, "dphipsiss_pred");
    run_guarded([&] { read_energy_tables(path); });
    return 0;
}
