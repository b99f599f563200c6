// Template packs (templates.kpack) as a scan opens and reads them. Each input is tried as
// it is, then with its size, row and index checksums made to agree with its bytes, so that
// mutations reach the checks behind the checksums.
#include <cassert>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "templates/template_pack.h"

namespace {

// Where the header and an entry keep what the fix-up rewrites (template_pack.cpp's layout).
constexpr size_t header_bytes = 80, entry_bytes = 72;
constexpr size_t entries_at = 16, index_checksum_at = 40, texts_offset_at = 48, texts_bytes_at = 56,
                 file_bytes_at = 72;
constexpr size_t entry_nres_at = 40, entry_rows_offset_at = 48, entry_rows_checksum_at = 56;

uint64_t word(const std::string& b, size_t at) {
    uint64_t v;
    memcpy(&v, b.data() + at, sizeof v);
    return v;
}

void set_word(std::string& b, size_t at, uint64_t v) { memcpy(&b[at], &v, sizeof v); }

// The input with the checksums and the size its header claims made right where they fit.
std::string fixed_up(std::string b) {
    if (b.size() < header_bytes) return b;
    set_word(b, file_bytes_at, b.size());
    const uint64_t entries = word(b, entries_at);
    if (entries > (b.size() - header_bytes) / entry_bytes) return b;
    for (uint64_t i = 0; i < entries; i++) {
        const size_t e = header_bytes + i * entry_bytes;
        int32_t nres;
        memcpy(&nres, b.data() + e + entry_nres_at, sizeof nres);
        const uint64_t rows_at = word(b, e + entry_rows_offset_at);
        const uint64_t rows_bytes = 52ULL * static_cast<uint64_t>(nres < 0 ? 0 : nres) * 2;
        if (nres >= 0 && rows_at <= b.size() && rows_bytes <= b.size() - rows_at)
            set_word(b, e + entry_rows_checksum_at, pack_checksum(b.data() + rows_at, rows_bytes));
    }
    const uint64_t texts_end = word(b, texts_offset_at) + word(b, texts_bytes_at);
    if (texts_end >= header_bytes && texts_end <= b.size() && texts_end >= word(b, texts_offset_at))
        set_word(b, index_checksum_at, pack_checksum(b.data() + header_bytes, texts_end - header_bytes));
    return b;
}

void read_pack(const std::string& path) {
    std::string why_not;
    const auto pack = TemplatePack::open(path, why_not);
    if (!pack) return;
    Proinp record;
    std::vector<int16_t> rows;
    for (size_t i = 0; i < pack->size(); i++) {
        assert(pack->find(pack->name(i)) >= 0);
        pack->messages(i);
        pack->stamp(i);
        if (pack->nres(i) > 0) pack->read_rows(i, 0, 3, rows);
        if (pack->fill(i, record)) {
            assert(record.nres == pack->nres(i));
            for_each_row(record, [&](const ResidueRow& row) { assert(row.size() == static_cast<size_t>(record.nres)); });
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    for (const std::string& input : {bytes, fixed_up(bytes)}) {
        const std::string path =
            write_input(reinterpret_cast<const uint8_t*>(input.data()), input.size(), "templates.kpack");
        run_guarded([&] { read_pack(path); });
    }
    return 0;
}
