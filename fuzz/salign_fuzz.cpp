// TM-align reports as references (benchmark run type 3).
#include "reference_pairs.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    load_reference_pairs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    read_reference(data, size, rdalign_salign);
    return 0;
}
