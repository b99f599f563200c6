// .inp protein files as korvane reads them (both layouts): as query, as template, as
// template whose structural fields come from its predictions (-seqonly), and as
// korvane_mkpredlib reads templates (values as written).
#include "fuzz_support.h"
#include "io/proinp.h"
#include "refdata/reference_data.h"

namespace {
// Weak profile columns are filled from the BLOSUM62 percentages.
Blosum62 blosum;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    blosum = rdblosum62_qij(source_path("share/korvane/data/blosum62.qij"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = write_input(data, size, "input.inp");
    const struct {
        bool has_structure, seqonly, as_written;
    } readings[] = {{false, false, false}, {true, false, false}, {true, true, false}, {true, false, true}};
    for (const auto& r : readings) {
        run_guarded([&] {
            Proinp p;
            read_proinp(p, path, r.has_structure, ProinpReading{&blosum, r.seqonly, r.as_written});
        });
    }
    return 0;
}
