// A library's list of its files (TPLlib/MANIFEST), checked before a run reads the library.
#include <sys/stat.h>

#include "fuzz_support.h"
#include "io/library_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string library = [] {
        const std::string dir = fuzz_dir() + "/library";
        mkdir(dir.c_str(), 0755);
        mkdir((dir + "/TPLlib").c_str(), 0755);
        return dir;
    }();
    write_input(data, size, "library/TPLlib/MANIFEST");
    run_guarded([&] { missing_library_file(library, "korvane"); });
    return 0;
}
