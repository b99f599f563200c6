/*
 * Serves template records and residue rows either from records held in memory or from a pack read
 * on demand. When a pack read fails, the template is read from its .inp file instead. Every
 * accessor branches on pack_: without a pack, k indexes records_; with one, entries_[k] maps k
 * into the pack and paths_[k] names the file to fall back on. A shared atomic flag is set the
 * first time the pack's size no longer matches its header, and from then on every copy of the
 * library skips the pack.
 */
#include "templates/template_library.h"

#include <algorithm>
#include <atomic>

#include "common/diagnostics.h"

TemplateLibrary::TemplateLibrary(std::vector<Proinp> records) : records_(std::move(records)) {}

TemplateLibrary::TemplateLibrary(std::shared_ptr<const TemplatePack> pack, std::vector<size_t> entries,
                                 std::vector<std::string> paths, const ProinpReading& reading)
    : pack_(std::move(pack)),
      entries_(std::move(entries)),
      paths_(std::move(paths)),
      reading_(reading),
      dropped_(std::make_shared<std::atomic<bool>>(false)) {}

int TemplateLibrary::nres(size_t k) const { return pack_ ? pack_->nres(entries_[k]) : records_[k].nres; }

long TemplateLibrary::total_residues() const {
    long total = 0;
    for (size_t k = 0; k < size(); k++) total += nres(k);
    return total;
}

// Only the pack constructor creates dropped_. A library of records has none, so the null check is
// needed and such a library never drops.
bool TemplateLibrary::pack_dropped() const { return dropped_ && dropped_->load(std::memory_order_relaxed); }

const Proinp& TemplateLibrary::get(size_t k, Proinp& scratch) const {
    if (!pack_) return records_[k];
    // A failed fill can mean one damaged entry or a file that was cut or rewritten; whole() tells
    // these two cases apart.
    if (!pack_dropped() && pack_->fill(entries_[k], scratch)) return scratch;
    if (!pack_dropped()) {
        if (!pack_->whole()) {
            // Cut or rewritten in place under the run: none of its rows can be trusted now.
            if (!dropped_->exchange(true))
                report("template pack %s not used from here on (truncated or damaged while in use); reading the "
                       ".inp files\n", pack_->path().c_str());
        } else {
            // Only this template is affected here: the flag stays clear, so the other templates
            // still come from the pack. This template is reported again each time it is fetched.
            report("template pack %s: the rows of %s are damaged; reading %s\n", pack_->path().c_str(),
                   pack_->name(entries_[k]).c_str(), paths_[k].c_str());
        }
    }
    // The .inp file, unchanged since the pack was made (checked at the start), gives the
    // same record; its messages were reported when the library was loaded.
    CapturedReports already_reported;
    if (read_proinp(scratch, paths_[k], true, reading_) < 0) stop_unreadable_protein(paths_[k]);
    return scratch;
}

size_t TemplateLibrary::alignable() const {
    size_t count = 0;
    for (size_t k = 0; k < size(); k++) count += nres(k) > 0;
    return count;
}

TemplateLibrary::Residues TemplateLibrary::residues(size_t k, std::vector<int16_t>& buffer) const {
    Residues r;
    r.nres = nres(k);
    // A template without residues returns nres with null rows, whether or not a pack is used.
    if (r.nres <= 0) return r;
    if (!pack_) return residues_of(records_[k]);
    static_assert(packed_seq_row == 0 && packed_ss_obs_row == 2, "one read of the first three rows");
    // A single read covers rows 0 to 2, because the static_assert pins seq at row 0 and ss_obs at
    // row 2. With nres 100 that is 300 values, and ss_obs starts at buffer[200].
    if (!pack_dropped() && pack_->read_rows(entries_[k], packed_seq_row, 3, buffer)) {
        r.seq = buffer.data();
        r.ss_obs = buffer.data() + static_cast<size_t>(packed_ss_obs_row) * static_cast<size_t>(r.nres);
        return r;
    }
    // The pack cannot be read: the rows of the template's record, laid out as read above.
    Proinp record;
    // get may itself fall back to the .inp file. The record is local, so its rows are copied into
    // buffer before it is destroyed, in the same three-row layout as the pack read.
    const Residues of_record = residues_of(get(k, record));
    const size_t n = static_cast<size_t>(of_record.nres);
    buffer.assign(3 * n, 0);
    std::copy(of_record.seq, of_record.seq + n, buffer.begin());
    // When the record has no classes, row 2 stays zeros and r.ss_obs is null.
    if (of_record.ss_obs) std::copy(of_record.ss_obs, of_record.ss_obs + n, buffer.begin() + 2 * static_cast<long>(n));
    r.nres = of_record.nres;
    r.seq = buffer.data();
    r.ss_obs = of_record.ss_obs ? buffer.data() + 2 * n : nullptr;
    return r;
}

TemplateLibrary::Residues TemplateLibrary::residues_of(const Proinp& record) {
    Residues r;
    // nres is clamped to 0..seq.size() so the view never reaches past the sequence: nres 120 with
    // 118 letters gives 118, and negative nres gives 0.
    r.nres = static_cast<int>(std::min(static_cast<size_t>(std::max(record.nres, 0)), record.seq.size()));
    r.seq = record.seq.data();
    r.ss_obs = record.ss_obs.size() >= static_cast<size_t>(r.nres) ? record.ss_obs.data() : nullptr;
    return r;
}
