// FASTA sequences (korvane_mkinp -fasta), and the BLOSUM62 profile made from them.
#include "fuzz_support.h"
#include "prep/prep_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = write_input(data, size, "input.fasta");
    run_guarded([&] { blosum62_profile(read_fasta(path), path); });
    return 0;
}
