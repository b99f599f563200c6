// Classic DSSP files (korvane_mkinp -dssp), without and with a chain choice.
#include "fuzz_support.h"
#include "prep/prep_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = write_input(data, size, "input.dssp");
    for (char chain : {'\0', 'A'}) run_guarded([&] { read_dssp(path, chain); });
    return 0;
}
