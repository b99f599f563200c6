// A template pack: the records of a library's templates exactly as the .inp reader makes
// them, in one file laid out for direct use. A run reads the pack's index once and a
// template's rows when it aligns that template, so nothing is parsed and the library's text
// is never held whole; the processes and ranks of a machine share the file's pages in the
// page cache. The rows are read, not mapped: a pack truncated or replaced in place under a
// run gives a failed read, which the run turns into reading the .inp files, never a fault.
// The .inp files stay the source of truth: the pack records each file's size,
// modification time and checksum, and a record is used only while its file still has
// them (see TemplateLibrary for when the checksum is compared).
//
// Layout (native byte order, marked): a header, one fixed-size entry per template, the
// names and the reading messages of the templates, then each template's 52 rows of nres
// 16-bit values (for_each_row's order), 64-byte aligned. The header carries the format
// version, the counts, the reading settings' key, a checksum of the .inp files' bytes and
// one of the entries and texts; each template's rows carry a checksum of their own,
// checked whenever they are copied out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "io/proinp.h"

constexpr uint32_t template_pack_version = 1;

// The pack of a template directory, inside it.
constexpr const char* template_pack_name = "templates.kpack";

// Calls f on every row of a record, in the order a pack stores them.
template <class Record, class F>
void for_each_row(Record& p, F f) {
    f(p.seq);
    f(p.ss_pred);
    f(p.ss_obs);
    for (auto& row : p.conf_pred) f(row);
    for (auto& row : p.pssm) f(row);
    for (auto& row : p.prof) f(row);
    for (auto& row : p.feat_obs) f(row);
    for (auto& row : p.feat_pred) f(row);
}
constexpr int packed_rows = 52;
// Where the residues and the observed classes are among them.
constexpr int packed_seq_row = 0, packed_ss_obs_row = 2;

// A 64-bit checksum of bytes (not cryptographic: it finds damage, not tampering).
uint64_t pack_checksum(const void* data, size_t bytes, uint64_t seed = 0);

// The checksum of a whole file's bytes; false when it cannot be read.
bool file_checksum(const std::string& path, uint64_t& checksum);

// The size and modification time of a file; false when it cannot be looked up. Its
// status change time comes along but is neither stored nor compared: every change of the
// file (a write, a touch, a rename, a copy made by cp -p or rsync) sets it to the present,
// and nothing sets it back, so a file whose status changed after a pack was made may
// differ from its packed record even when its size and modification time are as packed.
struct InputStamp {
    int64_t size = -1;
    int64_t mtime_ns = 0;
    int64_t status_change_ns = 0;
    bool operator==(const InputStamp& o) const { return size == o.size && mtime_ns == o.mtime_ns; }
};
bool stamp_of(const std::string& path, InputStamp& stamp);

// The key of the settings a template's record depends on besides its file: -seqonly, the
// raw reading of statistics, and the BLOSUM62 table that fills weak profile columns.
uint64_t reading_key(const ProinpReading& reading);

// One template to pack: its record as read (name, has_structure, every row nres long or
// all empty), what its reading reported, and its file's stamp and checksum.
struct PackInput {
    Proinp record;
    std::string messages;
    InputStamp stamp;
    uint64_t input_checksum = 0;
};

// Makes a pack of templates read with the settings of key, one template at a time (only
// their rows are kept until the file is written).
class TemplatePackWriter {
public:
    explicit TemplatePackWriter(uint64_t key) : key_(key) {}
    // False when the record's rows are not all nres long (nothing added).
    bool add(const PackInput& t);
    size_t size() const { return items_.size(); }
    // Writes the whole file; false when a write fails.
    bool write(FILE* out) const;

private:
    struct Item {
        std::string name, messages;
        InputStamp stamp;
        uint64_t input_checksum, rows_checksum;
        int nres;
        bool has_structure;
        size_t rows_at;  // in rows_
    };
    uint64_t key_;
    std::vector<Item> items_;
    std::string rows_;
};

// A pack opened for reading, its index checked and held in memory. Safe to use from
// several threads.
class TemplatePack {
public:
    // nullptr when the file is missing or refused; why_not then says why ("" for a file
    // that does not exist).
    static std::shared_ptr<const TemplatePack> open(const std::string& path, std::string& why_not);
    ~TemplatePack();
    TemplatePack(const TemplatePack&) = delete;
    TemplatePack& operator=(const TemplatePack&) = delete;

    const std::string& path() const { return path_; }
    size_t size() const { return count_; }
    // When the pack was written (its modification time when opened), in ns.
    int64_t made_ns() const { return made_ns_; }
    uint64_t key() const;
    uint64_t inputs_checksum() const;
    // The position of the template of this name, -1 when the pack has none.
    long find(const std::string& name) const;
    std::string name(size_t i) const;
    int nres(size_t i) const;
    InputStamp stamp(size_t i) const;
    // The checksum of template i's .inp file when it was packed (file_checksum).
    uint64_t input_checksum(size_t i) const;
    std::string messages(size_t i) const;
    // Copies template i into record (rows reusing record's storage). False, with record
    // untouched, when its rows cannot be read whole (the file shrank) or fail their
    // checksum (a damaged file).
    bool fill(size_t i, Proinp& record) const;
    // Rows first .. first + count - 1 of template i read into rows (count * nres values),
    // unchecked: for a quick look at every template (values of any kind are safe to read;
    // the rows a result is made of come from fill, which checks them). False when they
    // cannot be read whole.
    bool read_rows(size_t i, int first, int count, std::vector<int16_t>& rows) const;
    // Whether the file still has the size it had when opened (a failed read with the size
    // unchanged means damaged rows; a changed size, a pack cut or rewritten in place).
    bool whole() const;

private:
    TemplatePack() = default;
    const unsigned char* index() const;
    std::string path_;
    std::string index_;  // the header, the entries and the texts
    size_t count_ = 0;
    int64_t made_ns_ = 0;
    int fd_ = -1;
    std::unordered_map<std::string, size_t> by_name_;
};
