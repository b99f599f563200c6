// Prediction libraries (dphipsiss_pred), loaded next to the bundled BLOSUM62 file.
#include <filesystem>

#include "fuzz_support.h"
#include "refdata/predlib.h"
#include "common/util.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::filesystem::copy_file(source_path("data/blosum62.qij"), fuzz_dir() + "/blosum62.qij");
    data_dir = fuzz_dir() + "/";
    assertions_refuse_input();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    write_input(data, size, "dphipsiss_pred");
    run_guarded([] { rdpredlib(); });
    return 0;
}
