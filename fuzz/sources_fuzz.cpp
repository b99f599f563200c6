// The library's metadata table (TPLlib/sources.tsv), read for the template descriptions.
#include "fuzz_support.h"
#include "refdata/template_descriptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = write_input(data, size, "sources.tsv");
    run_guarded([&] { template_description(read_template_descriptions(path), "1a0lA"); });
    return 0;
}
