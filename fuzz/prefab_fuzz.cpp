// Aligned FASTA references (benchmark run type 2).
#include "reference_pairs.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    load_reference_pairs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    read_reference(data, size, rdalign_prefab);
    return 0;
}
