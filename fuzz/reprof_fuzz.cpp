// reprof predictions (korvane_mkinp -reprof).
#include "fuzz_support.h"
#include "prep/prep_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = write_input(data, size, "input.reprof");
    // The tables read are discarded; only sanitizer reports and aborts from failed assertions
    // count as findings.
    run_guarded([&] { read_reprof(path); });
    return 0;
}
