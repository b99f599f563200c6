// .inp files of the v2.0 layout as the preparation tools read them back (korvane_mkpredlib).
#include "fuzz_support.h"
#include "prep/prep_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = write_input(data, size, "input.inp");
    run_guarded([&] { read_inp(path); });
    return 0;
}
