/*
 * Writes and reads the template pack file: a fixed header, one entry per template, a block of
 * names and message texts, then each template's residue rows at 64-byte aligned offsets.
 * TemplatePackWriter::add gathers rows and a checksum per template in memory, and write sets all
 * offsets and the index checksum in one pass. TemplatePack::open checks the header and index,
 * keeps the whole index in memory and builds a name map. read_rows and fill later fetch rows with
 * pread, and fill checks each template's rows against their checksum. pack_checksum is the one
 * hash used for rows, inputs, the index and the reading key.
 */
#include "templates/template_pack.h"

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

const char pack_magic[8] = {'K', 'V', 'N', 'P', 'A', 'C', 'K', '\n'};
// The mark is written as a native integer, so a machine of the other byte order reads it reversed
// and check_header rejects the file.
constexpr uint32_t byte_order_mark = 0x01020304;
// Each template's rows start on a multiple of 64 within the rows area, and the rows area itself
// starts on a multiple of 64 in the file.
constexpr size_t rows_alignment = 64;
constexpr uint32_t has_structure_flag = 1;

// The header is written and read as raw memory, so its field order and sizes are the file format;
// the static_assert pins its 80 bytes.
struct PackHeader {
    char magic[8];
    uint32_t version;
    uint32_t byte_order;
    uint64_t entries;
    uint64_t reading_key;
    uint64_t inputs_checksum;  // of every packed .inp file's bytes, in pack order
    uint64_t index_checksum;   // of the entries and the texts
    uint64_t texts_offset;
    uint64_t texts_bytes;
    uint64_t rows_offset;
    uint64_t file_bytes;
};
static_assert(sizeof(PackHeader) == 80, "pack header layout");

// One entry per template follows the header directly. Its offsets count from the start of the
// file; write turns rows_at into rows_offset by adding the header's rows_offset.
struct PackEntry {
    uint64_t name_offset;  // in the file
    uint32_t name_length;
    uint32_t messages_length;
    uint64_t messages_offset;
    int64_t input_size;
    int64_t input_mtime_ns;
    int32_t nres;
    uint32_t flags;
    uint64_t rows_offset;  // in the file
    uint64_t rows_checksum;
    uint64_t input_checksum;
};
static_assert(sizeof(PackEntry) == 72, "pack entry layout");

// Callers pass 16, 29, 32 or 48. A value of 0 would shift by 64, which C++ leaves undefined.
uint64_t rotate(uint64_t v, int bits) { return (v << bits) | (v >> (64 - bits)); }

// Scrambles a 64-bit value with alternating xor-shifts and multiplications. It is applied to each
// lane and to the final value.
uint64_t mix(uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

// The size of all packed_rows rows of a template, each holding nres int16 values: nres 100 gives
// packed_rows * 200 bytes.
size_t rows_bytes(int nres) { return static_cast<size_t>(packed_rows) * static_cast<size_t>(nres) * sizeof(int16_t); }

// Rounds up to a multiple of 64: 0 stays 0, 1 and 64 give 64, and 65 gives 128.
size_t aligned(size_t offset) { return (offset + rows_alignment - 1) / rows_alignment * rows_alignment; }

template <class T>
void append(std::string& out, const T& value) {
    // Copies the value's native bytes, so the file reads back only with the same byte order and
    // struct layout.
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

}  // namespace

// Whole 32-byte blocks go through four lanes, the leftover 0 to 31 bytes are folded in one at a
// time, and the length is mixed in last. The seed lets several pieces be chained into one
// checksum, as reading_key and inputs_checksum do.
uint64_t pack_checksum(const void* data, size_t bytes, uint64_t seed) {
    // Four independent lanes of 64-bit words, so the multiplications overlap.
    const unsigned char* p = static_cast<const unsigned char*>(data);
    const uint64_t prime = 0x9e3779b97f4a7c15ULL;
    uint64_t lane[4] = {seed ^ 0x243f6a8885a308d3ULL, seed ^ 0x13198a2e03707344ULL, seed ^ 0xa4093822299f31d0ULL,
                        seed ^ 0x082efa98ec4e6c89ULL};
    size_t at = 0;
    // For 70 bytes, two blocks cover bytes 0 to 63, and bytes 64 to 69 go to the byte loop below.
    for (; at + 32 <= bytes; at += 32)
        for (int k = 0; k < 4; k++) {
            uint64_t word;
            // memcpy reads the word without an aligned load. The word's value depends on the
            // machine's byte order, as the rest of the format does.
            memcpy(&word, p + at + 8 * k, 8);
            lane[k] = rotate(lane[k] ^ (word * prime), 29) * prime;
        }
    // Each lane is rotated by a different amount before the xor, so lanes that hold equal values
    // do not cancel out.
    uint64_t h = mix(lane[0]) ^ rotate(mix(lane[1]), 16) ^ rotate(mix(lane[2]), 32) ^ rotate(mix(lane[3]), 48);
    for (; at < bytes; at++) h = (h ^ p[at]) * 0x100000001b3ULL;
    return mix(h ^ static_cast<uint64_t>(bytes));
}

// Fills the size, the modification time and the status change time, the times in nanoseconds.
// Returns false when stat fails, for example when the file is gone.
bool stamp_of(const std::string& path, InputStamp& stamp) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    stamp.size = static_cast<int64_t>(st.st_size);
    // A time of 5 s and 250 ns gives 5000000250.
    stamp.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    stamp.status_change_ns = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec;
    return true;
}

uint64_t reading_key(const ProinpReading& reading) {
    // The 15 is the length of the literal without its terminator. The blosum percentages are
    // hashed only when a table is loaded.
    uint64_t key = pack_checksum("korvane reading", 15);
    if (reading.blosum) key = pack_checksum(reading.blosum->pct, sizeof reading.blosum->pct, key);
    // Each flag becomes one byte, 0 or 1, chained after the blosum step; a pack made with other
    // settings gets another key.
    const unsigned char flags[2] = {reading.seqonly, reading.as_written};
    return pack_checksum(flags, sizeof flags, key);
}

bool TemplatePackWriter::add(const PackInput& t) {
    // A negative nres counts as 0. Any row whose length differs from n rejects the record, so fill
    // can later cut the block into equal rows.
    const size_t n = static_cast<size_t>(std::max(t.record.nres, 0));
    bool whole = true;
    for_each_row(t.record, [&](const ResidueRow& row) { whole = whole && row.size() == n; });
    if (!whole) return false;
    Item item{t.record.name, t.messages, t.stamp, t.input_checksum, 0, t.record.nres, t.record.has_structure, 0};
    // Pads with zero bytes to the next 64-byte boundary before this template's rows. rows_at is
    // relative to the rows area until write makes it absolute.
    rows_.resize(aligned(rows_.size()));
    item.rows_at = rows_.size();
    for_each_row(t.record, [&](const ResidueRow& row) {
        rows_.append(reinterpret_cast<const char*>(row.data()), row.size() * sizeof(int16_t));
    });
    // The checksum covers exactly this template's rows, not the padding before them.
    item.rows_checksum = pack_checksum(rows_.data() + item.rows_at, rows_.size() - item.rows_at);
    items_.push_back(std::move(item));
    return true;
}

bool TemplatePackWriter::write(FILE* out) const {
    PackHeader header{};
    memcpy(header.magic, pack_magic, sizeof pack_magic);
    header.version = template_pack_version;
    header.byte_order = byte_order_mark;
    header.entries = items_.size();
    header.reading_key = key_;
    // Texts start right after the entries: with 3 templates, at 80 + 3 * 72 = 296.
    header.texts_offset = sizeof(PackHeader) + sizeof(PackEntry) * items_.size();

    // The entries and texts, then where the rows start.
    std::string index, texts;
    std::vector<PackEntry> entries(items_.size());
    for (size_t i = 0; i < items_.size(); i++) {
        const Item& t = items_[i];
        PackEntry& e = entries[i];
        // Each name is followed directly by its messages, and both offsets are absolute in the
        // file.
        e.name_offset = header.texts_offset + texts.size();
        e.name_length = static_cast<uint32_t>(t.name.size());
        texts += t.name;
        e.messages_offset = header.texts_offset + texts.size();
        e.messages_length = static_cast<uint32_t>(t.messages.size());
        texts += t.messages;
        e.input_size = t.stamp.size;
        e.input_mtime_ns = t.stamp.mtime_ns;
        e.nres = t.nres;
        e.flags = t.has_structure ? has_structure_flag : 0;
        e.rows_checksum = t.rows_checksum;
        e.input_checksum = t.input_checksum;
        // The chain starts from the zero that header{} gave, and it runs in pack order, so
        // reordering the templates changes the result.
        header.inputs_checksum = pack_checksum(&t.input_checksum, sizeof t.input_checksum, header.inputs_checksum);
    }
    header.texts_bytes = texts.size();
    // Texts ending at byte 300 put the rows at 320.
    header.rows_offset = aligned(header.texts_offset + texts.size());
    header.file_bytes = header.rows_offset + rows_.size();
    for (size_t i = 0; i < items_.size(); i++) {
        // Offsets are made absolute only now that rows_offset is known. The entries are appended
        // afterwards so the index holds the final values.
        entries[i].rows_offset = header.rows_offset + items_[i].rows_at;
        append(index, entries[i]);
    }
    index += texts;
    // The checksum covers the entries and texts but not the header, which holds the checksum
    // itself.
    header.index_checksum = pack_checksum(index.data(), index.size());
    // These zeros fill the gap from the end of the texts to rows_offset: 20 bytes when the texts
    // end at 300.
    const std::string padding(header.rows_offset - header.texts_offset - texts.size(), '\0');
    // All four writes must be complete for true; after a short write the file is left partly
    // written.
    return fwrite(&header, sizeof header, 1, out) == 1 && fwrite(index.data(), 1, index.size(), out) == index.size() &&
           fwrite(padding.data(), 1, padding.size(), out) == padding.size() &&
           fwrite(rows_.data(), 1, rows_.size(), out) == rows_.size();
}

namespace {

// base must hold at least the 80 header bytes.
const PackHeader& header_of(const unsigned char* base) { return *reinterpret_cast<const PackHeader*>(base); }

const PackEntry& entry_of(const unsigned char* base, size_t i) {
    return reinterpret_cast<const PackEntry*>(base + sizeof(PackHeader))[i];
}

// Whether [offset, offset + length) lies within [lo, hi).
bool inside(uint64_t offset, uint64_t length, uint64_t lo, uint64_t hi) {
    // Testing length <= hi - offset only after offset <= hi means offset + length is never
    // computed, so it cannot overflow. Offset 90 and length 20 in [0,100) fail, since 20 > 10.
    return offset >= lo && offset <= hi && length <= hi - offset;
}

// Why a header is not that of a usable pack of this many bytes; "" when it is.
std::string check_header(const unsigned char* base, size_t have, size_t bytes) {
    // have is 0 when the header could not be read whole, which also lands here.
    if (have < sizeof(PackHeader) || memcmp(base, pack_magic, sizeof pack_magic) != 0)
        return "not a korvane template pack";
    const PackHeader& h = header_of(base);
    if (h.version != template_pack_version)
        return "format version " + std::to_string(h.version) + ", this program reads version " +
               std::to_string(template_pack_version);
    if (h.byte_order != byte_order_mark) return "made on a machine of another byte order";
    // The size in the header must match the file exactly, so a file that was cut or grew is caught
    // before its index is trusted.
    if (h.file_bytes != bytes)
        return "truncated or damaged: " + std::to_string(bytes) + " bytes, its header says " +
               std::to_string(h.file_bytes);
    const uint64_t index_end = sizeof(PackHeader) + h.entries * sizeof(PackEntry);
    // entries is bounded by bytes / 72 first, so that entries * 72 in index_end cannot have
    // wrapped around. Texts must follow the entries directly and end before the rows.
    if (h.entries > bytes / sizeof(PackEntry) || h.texts_offset != index_end || h.rows_offset > bytes ||
        !inside(h.texts_offset, h.texts_bytes, 0, h.rows_offset))
        return "damaged: its counts do not fit its size";
    return "";
}

// Why the index (header, entries and texts, all of them in index) does not fit a pack of
// this many bytes; "" when it does.
std::string check_index(const std::string& index, size_t bytes) {
    const unsigned char* base = reinterpret_cast<const unsigned char*>(index.data());
    const PackHeader& h = header_of(base);
    const uint64_t texts_end = h.texts_offset + h.texts_bytes;
    // check_header has made texts_offset equal to the end of the entries, so this span is exactly
    // the entries and texts that write hashed.
    if (pack_checksum(base + sizeof(PackHeader), texts_end - sizeof(PackHeader)) != h.index_checksum)
        return "damaged: the checksum of its index differs";
    for (size_t i = 0; i < h.entries; i++) {
        const PackEntry& e = entry_of(base, i);
        // Names and messages must lie inside the texts block, and rows inside [rows_offset, file
        // size). A negative nres is rejected before rows_bytes converts it to size_t.
        if (e.nres < 0 || !inside(e.name_offset, e.name_length, h.texts_offset, texts_end) ||
            !inside(e.messages_offset, e.messages_length, h.texts_offset, texts_end) ||
            !inside(e.rows_offset, rows_bytes(e.nres), h.rows_offset, bytes))
            return "damaged: entry " + std::to_string(i + 1) + " points outside the file";
    }
    return "";
}

// Reads bytes at offset into out; false when the file holds fewer (it shrank) or the read fails.
bool read_exactly(int fd, void* out, size_t bytes, uint64_t offset) {
    unsigned char* to = static_cast<unsigned char*>(out);
    while (bytes > 0) {
        // pread leaves the shared file offset alone, so threads can read different templates
        // through one descriptor at once. EINTR retries, while end of file (0) or an error gives
        // false.
        const ssize_t got = pread(fd, to, bytes, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        to += got;
        bytes -= static_cast<size_t>(got);
        offset += static_cast<uint64_t>(got);
    }
    return true;
}

}  // namespace

bool file_checksum(const std::string& path, uint64_t& checksum) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string bytes;
    char buffer[1 << 16];
    ssize_t got;
    // The loop goes on while data arrives or a read is interrupted. It stops at end of file (got
    // 0) or on any other error (got < 0).
    while ((got = read(fd, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR))
        if (got > 0) bytes.append(buffer, static_cast<size_t>(got));
    close(fd);
    // After an error the partly read bytes are not hashed, and checksum is left unchanged.
    if (got < 0) return false;
    // The whole file is hashed as one piece; same_bytes_as_packed compares the result with the
    // entry's input_checksum.
    checksum = pack_checksum(bytes.data(), bytes.size());
    return true;
}

std::shared_ptr<const TemplatePack> TemplatePack::open(const std::string& path, std::string& why_not) {
    why_not.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A missing file returns nullptr with why_not empty, so a pack that is simply absent goes
        // unreported unless load_templates finds it was asked for by name.
        if (errno != ENOENT) why_not = strerror(errno);
        return nullptr;
    }
    // From here on, every nullptr return drops pack, and its destructor closes fd.
    std::shared_ptr<TemplatePack> pack(new TemplatePack());
    pack->fd_ = fd;
    pack->path_ = path;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why_not = "not a regular file";
        return nullptr;
    }
    const size_t bytes = static_cast<size_t>(st.st_size);
    // made_ns keeps the pack's modification time. same_bytes_as_packed reads only the inputs whose
    // status changed before that time is reached.
    pack->made_ns_ = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    // The index is read once and kept; the rows are read when they are used. Nothing is
    // mapped: a file that shrinks under a run gives short reads, not a fault.
    unsigned char header[sizeof(PackHeader)];
    // A file shorter than the header skips the read, and have 0 makes check_header report it as
    // not a pack.
    const bool whole_header = bytes >= sizeof header && read_exactly(fd, header, sizeof header, 0);
    why_not = check_header(header, whole_header ? sizeof header : 0, bytes);
    if (!why_not.empty()) return nullptr;
    const PackHeader& h = header_of(header);
    // index_ holds the header, entries and texts, read again from offset 0. Comparing its header
    // bytes with the first read catches a file rewritten between the two reads.
    pack->index_.resize(h.texts_offset + h.texts_bytes);
    if (!read_exactly(fd, &pack->index_[0], pack->index_.size(), 0) ||
        memcmp(pack->index_.data(), header, sizeof header) != 0) {
        why_not = "truncated or damaged: it changed while it was read";
        return nullptr;
    }
    // The check runs on the copy in memory, and later name and message lookups use only that copy.
    why_not = check_index(pack->index_, bytes);
    if (!why_not.empty()) return nullptr;
    pack->count_ = h.entries;
    pack->by_name_.reserve(pack->count_);
    for (size_t i = 0; i < pack->count_; i++) pack->by_name_.emplace(pack->name(i), i);
    return pack;
}

TemplatePack::~TemplatePack() {
    if (fd_ >= 0) close(fd_);
}

const unsigned char* TemplatePack::index() const { return reinterpret_cast<const unsigned char*>(index_.data()); }

uint64_t TemplatePack::key() const { return header_of(index()).reading_key; }

uint64_t TemplatePack::inputs_checksum() const { return header_of(index()).inputs_checksum; }

long TemplatePack::find(const std::string& name) const {
    const auto at = by_name_.find(name);
    return at == by_name_.end() ? -1 : static_cast<long>(at->second);
}

std::string TemplatePack::name(size_t i) const {
    const PackEntry& e = entry_of(index(), i);
    return std::string(index_.data() + e.name_offset, e.name_length);
}

int TemplatePack::nres(size_t i) const { return entry_of(index(), i).nres; }

// Only size and modification time are packed; status_change_ns keeps its default.
InputStamp TemplatePack::stamp(size_t i) const {
    const PackEntry& e = entry_of(index(), i);
    InputStamp s;
    s.size = e.input_size;
    s.mtime_ns = e.input_mtime_ns;
    return s;
}

uint64_t TemplatePack::input_checksum(size_t i) const { return entry_of(index(), i).input_checksum; }

std::string TemplatePack::messages(size_t i) const {
    const PackEntry& e = entry_of(index(), i);
    return std::string(index_.data() + e.messages_offset, e.messages_length);
}

bool TemplatePack::read_rows(size_t i, int first, int count, std::vector<int16_t>& rows) const {
    const PackEntry& e = entry_of(index(), i);
    const size_t n = static_cast<size_t>(e.nres), values = static_cast<size_t>(count) * n;
    rows.resize(values);
    // For nres 50, first 0 and count 3, this reads 300 bytes starting at the entry's rows_offset.
    const size_t at = e.rows_offset + static_cast<size_t>(first) * n * sizeof(int16_t);
    return read_exactly(fd_, rows.data(), values * sizeof(int16_t), at);
}

bool TemplatePack::fill(size_t i, Proinp& record) const {
    const PackEntry& e = entry_of(index(), i);
    const size_t bytes = rows_bytes(e.nres);
    // thread_local gives each thread its own buffer, reused across calls, so fills running at the
    // same time never share bytes.
    thread_local std::vector<unsigned char> rows;
    rows.resize(bytes);
    // A short read (the file shrank) or a checksum mismatch returns false before record is
    // touched; get then calls whole() to tell the two apart.
    if (!read_exactly(fd_, rows.data(), bytes, e.rows_offset) || pack_checksum(rows.data(), bytes) != e.rows_checksum)
        return false;
    record.nres = e.nres;
    record.has_structure = (e.flags & has_structure_flag) != 0;
    record.name.assign(index_.data() + e.name_offset, e.name_length);
    const size_t n = static_cast<size_t>(e.nres);
    size_t at = 0;
    // Rows are filled in for_each_row order, the order in which add appended them, n values each.
    for_each_row(record, [&](ResidueRow& row) {
        row.resize(n);
        if (n > 0) memcpy(row.data(), rows.data() + at, n * sizeof(int16_t));  // no pointers to copy between at 0
        at += n * sizeof(int16_t);
    });
    return true;
}

// Compares the file's current size with the size in the header. get calls this after a failed fill
// to decide whether the whole pack is bad or just one entry.
bool TemplatePack::whole() const {
    struct stat st;
    return fstat(fd_, &st) == 0 && static_cast<uint64_t>(st.st_size) == header_of(index()).file_bytes;
}
