// A template pack: the records of a library's templates exactly as the .inp reader makes
// them, in one file laid out for direct use. A run maps the file into memory and copies a
// template's rows out of it when it aligns that template, so nothing is parsed and the
// library's text is never held whole; the processes and ranks of a machine share the
// file's pages. The .inp files stay the source of truth: the pack records each file's size
// and modification time, and a record is used only while its file still has them.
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

// The size and modification time of a file; false when it cannot be looked up.
struct InputStamp {
    int64_t size = -1;
    int64_t mtime_ns = 0;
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

// A pack mapped into memory, checked when opened. Safe to use from several threads.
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
    uint64_t key() const;
    uint64_t inputs_checksum() const;
    // The position of the template of this name, -1 when the pack has none.
    long find(const std::string& name) const;
    std::string name(size_t i) const;
    int nres(size_t i) const;
    InputStamp stamp(size_t i) const;
    std::string messages(size_t i) const;
    // Copies template i into record (rows reusing record's storage). False, with record
    // untouched, when its rows fail their checksum (a damaged file).
    bool fill(size_t i, Proinp& record) const;
    // Rows first .. first + count - 1 of template i read into rows (count * nres values),
    // unchecked: for a quick look at every template (values of any kind are safe to read;
    // the rows a result is made of come from fill, which checks them). Read from the file,
    // not through the mapping, so that a look at a whole library adds none of it to the
    // process's memory.
    void read_rows(size_t i, int first, int count, std::vector<int16_t>& rows) const;

private:
    TemplatePack() = default;
    std::string path_;
    const unsigned char* base_ = nullptr;
    size_t bytes_ = 0;
    size_t count_ = 0;
    int fd_ = -1;  // the file, for read_rows
    std::unordered_map<std::string, size_t> by_name_;
};
