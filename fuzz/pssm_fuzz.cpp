// PSI-BLAST ASCII profiles (korvane_mkinp -pssm).
#include "fuzz_support.h"
#include "prep/prep_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = write_input(data, size, "input.pssm");
    // A fatal error or exit() in read_pssm returns here, and any streams it left open are closed.
    run_guarded([&] { read_pssm(path); });
    return 0;
}
