// .inp protein files as korvane reads them (both layouts), as query and as template.
#include "fuzz_support.h"
#include "refdata/predlib.h"
#include "io/proinp.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Weak profile columns are filled from the BLOSUM62 percentages.
    rdblosum62_qij(source_path("data/blosum62.qij"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = write_input(data, size, "input.inp");
    for (bool has_structure : {false, true}) {
        run_guarded([&] {
            Proinp p;
            read_proinp(p, path, has_structure);
        });
    }
    return 0;
}
