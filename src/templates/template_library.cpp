#include "templates/template_library.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "common/diagnostics.h"
#include "io/namelist.h"
#include "run/pairwise.h"
#include "run/scan.h"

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

bool TemplateLibrary::pack_dropped() const { return dropped_ && dropped_->load(std::memory_order_relaxed); }

const Proinp& TemplateLibrary::get(size_t k, Proinp& scratch) const {
    if (!pack_) return records_[k];
    if (!pack_dropped() && pack_->fill(entries_[k], scratch)) return scratch;
    if (!pack_dropped()) {
        if (!pack_->whole()) {
            // Cut or rewritten in place under the run: none of its rows can be trusted now.
            if (!dropped_->exchange(true))
                report("template pack %s not used from here on (truncated or damaged while in use); reading the "
                       ".inp files\n", pack_->path().c_str());
        } else {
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
    if (r.nres <= 0) return r;
    if (!pack_) return residues_of(records_[k]);
    static_assert(packed_seq_row == 0 && packed_ss_obs_row == 2, "one read of the first three rows");
    if (!pack_dropped() && pack_->read_rows(entries_[k], packed_seq_row, 3, buffer)) {
        r.seq = buffer.data();
        r.ss_obs = buffer.data() + static_cast<size_t>(packed_ss_obs_row) * static_cast<size_t>(r.nres);
        return r;
    }
    // The pack cannot be read: the rows of the template's record, laid out as read above.
    Proinp record;
    const Residues of_record = residues_of(get(k, record));
    const size_t n = static_cast<size_t>(of_record.nres);
    buffer.assign(3 * n, 0);
    std::copy(of_record.seq, of_record.seq + n, buffer.begin());
    if (of_record.ss_obs) std::copy(of_record.ss_obs, of_record.ss_obs + n, buffer.begin() + 2 * static_cast<long>(n));
    r.nres = of_record.nres;
    r.seq = buffer.data();
    r.ss_obs = of_record.ss_obs ? buffer.data() + 2 * n : nullptr;
    return r;
}

TemplateLibrary::Residues TemplateLibrary::residues_of(const Proinp& record) {
    Residues r;
    r.nres = static_cast<int>(std::min(static_cast<size_t>(std::max(record.nres, 0)), record.seq.size()));
    r.seq = record.seq.data();
    r.ss_obs = record.ss_obs.size() >= static_cast<size_t>(r.nres) ? record.ss_obs.data() : nullptr;
    return r;
}

std::string template_pack_for(const std::vector<std::string>& templates, const TemplatePackSetting& setting) {
    if (!setting.value.empty()) return setting.value == "off" ? "" : setting.value;
    for (const std::string& name : templates) {
        const std::string path = resolve_input_name(name);
        if (path == "not found") continue;
        const size_t slash = path.rfind('/');
        return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + template_pack_name;
    }
    return "";
}

namespace {

// The templates of the run as the pack holds them, with what their finding and reading
// reported, in list order; "" when the pack covers them all, else why it cannot be used.
struct PackedTemplates {
    std::vector<size_t> entries;
    std::vector<std::string> paths;
    std::string messages;
    int missing = 0;
};

// Whether a file whose size and modification time are as packed also holds the packed
// bytes. Only a file whose status changed since the pack was written is read and its
// checksum compared: a file rewritten with its size and time put back (touch -d, cp -p,
// rsync, a restored backup) has a later status change time.
bool same_bytes_as_packed(const TemplatePack& pack, size_t at, const std::string& path, const InputStamp& stamp) {
    if (stamp.status_change_ns < pack.made_ns()) return true;
    uint64_t checksum = 0;
    return file_checksum(path, checksum) && checksum == pack.input_checksum(at);
}

std::string match_pack(const TemplatePack& pack, const std::vector<std::string>& templates,
                       const ProinpReading& reading, PackedTemplates& found) {
    if (pack.key() != reading_key(reading))
        return "made with other reading settings: -seqonly, or another data/blosum62.qij";
    for (const std::string& name : templates) {
        std::string path;
        {
            CapturedReports finding;
            path = find_protein_file(name);
            found.messages += finding.text();
        }
        if (path.empty()) {
            found.missing++;
            continue;
        }
        const long at = pack.find(protein_name(path));
        if (at < 0) return "it holds no template " + protein_name(path);
        InputStamp stamp;
        if (!stamp_of(path, stamp) || !(stamp == pack.stamp(static_cast<size_t>(at))) ||
            !same_bytes_as_packed(pack, static_cast<size_t>(at), path, stamp))
            return path + " changed since it was made";
        found.entries.push_back(static_cast<size_t>(at));
        found.paths.push_back(path);
        found.messages += pack.messages(static_cast<size_t>(at));
    }
    return "";
}

}  // namespace

TemplateLibrary load_templates(const std::vector<std::string>& templates, const TemplatePackSetting& setting,
                               const ProinpReading& reading, int& missing, bool quiet) {
    const std::string pack_path = template_pack_for(templates, setting);
    std::string why_not;
    std::shared_ptr<const TemplatePack> pack;
    if (!pack_path.empty()) pack = TemplatePack::open(pack_path, why_not);
    // An explicitly named pack that does not exist is named too.
    if (!pack && why_not.empty() && setting.named && !pack_path.empty()) why_not = "no such file";
    PackedTemplates found;
    if (pack) why_not = match_pack(*pack, templates, reading, found);
    if (!pack || !why_not.empty()) {
        // Said once per run: the helpers of a cluster run load quietly.
        if (!why_not.empty() && !quiet)
            report("template pack %s not used (%s); reading the .inp files\n", pack_path.c_str(), why_not.c_str());
        return TemplateLibrary(load_template_library(templates, reading, missing, quiet));
    }
    if (!found.messages.empty()) report("%s", found.messages.c_str());
    missing = found.missing;
    TemplateLibrary library(pack, std::move(found.entries), std::move(found.paths), reading);
    if (!quiet) report("npdb: %d; nres: %ld\n", static_cast<int>(library.size()), library.total_residues());
    if (library.empty()) {
        report_missing_templates(missing);
        exit(1);
    }
    return library;
}
