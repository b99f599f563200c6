#include "templates/load_templates.h"

#include <cstdlib>
#include <memory>
#include <new>
#include <utility>

#include "common/diagnostics.h"
#include "common/text.h"
#include "io/namelist.h"
#include "templates/template_pack.h"

TemplateFiles find_template_files(const std::vector<std::string>& names) {
    TemplateFiles files;
    files.paths.resize(names.size());
    files.messages.resize(names.size());
    const long n = static_cast<long>(names.size());
    // Looked up over threads (a library on a network file system costs a round trip per
    // name); what each look-up said is kept for the loading, which reports it in list order.
#pragma omp parallel for schedule(dynamic, 64)
    for (long k = 0; k < n; k++) {
        const size_t at = static_cast<size_t>(k);
        CapturedReports finding;
        files.paths[at] = find_protein_file(names[at]);
        files.messages[at] = finding.text();
    }
    for (const std::string& path : files.paths) files.missing += path.empty();
    return files;
}

void report_missing_templates(long missing) {
    if (missing > 0) report("%s not found\n", plural(missing, "template", "templates").c_str());
}

namespace {

// The records of the templates found, read from their files over threads; each template's
// messages, and the error that stops the run, come out afterwards in list order, as from a
// reading one by one.
std::vector<Proinp> read_template_files(const TemplateFiles& files, const ProinpReading& reading, int& missing,
                                        bool quiet) {
    struct Loaded {
        bool found = false, failed = false, out_of_memory = false;
        Proinp protein;
        std::string messages, error;
    };
    std::vector<Loaded> loaded(files.paths.size());
    const long n = static_cast<long>(files.paths.size());
#pragma omp parallel for schedule(dynamic, 4)
    for (long k = 0; k < n; k++) {
        Loaded& l = loaded[static_cast<size_t>(k)];
        const std::string& path = files.paths[static_cast<size_t>(k)];
        // Out of memory, even the message of the error may not fit: nothing may leave the loop.
        try {
            CapturedReports messages;
            try {
                CatchFatalErrors catching;
                if (!path.empty()) {
                    if (read_proinp(l.protein, path, true, reading) < 0) stop_unreadable_protein(path);
                    l.found = true;
                }
            } catch (const FatalError& e) {
                l.failed = true;
                l.error = e.message;
            }
            l.messages = files.messages[static_cast<size_t>(k)] + messages.text();
        } catch (const std::bad_alloc&) {
            l.failed = l.out_of_memory = true;
            l.protein = Proinp();
        }
    }
    std::vector<Proinp> library;
    missing = 0;
    for (Loaded& l : loaded) {
        if (!l.messages.empty()) report("%s", l.messages.c_str());
        if (l.out_of_memory) {
            loaded.clear();  // the records read give the message room (the loop ends here)
            fatal_error("out of memory while reading the templates");
        }
        if (l.failed) fatal_exit(l.error);
        if (l.found) library.push_back(std::move(l.protein));
        else missing++;
    }
    long total_residues = 0;
    for (const Proinp& p : library) total_residues += p.nres;
    if (!quiet) report("npdb: %d; nres: %ld\n", static_cast<int>(library.size()), total_residues);
    if (library.empty()) {
        report_missing_templates(missing);
        exit(1);
    }
    return library;
}

// The pack a run of these templates looks for: the named one when a name is given (empty
// when it is "off"), else templates.kpack in the directory of the first template file that
// exists ("" when none does).
std::string template_pack_for(const TemplateFiles& files, const TemplatePackSetting& setting) {
    if (!setting.value.empty()) return setting.value == "off" ? "" : setting.value;
    for (const std::string& path : files.paths) {
        if (path.empty()) continue;
        const size_t slash = path.rfind('/');
        return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + template_pack_name;
    }
    return "";
}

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

std::string match_pack(const TemplatePack& pack, const TemplateFiles& files, const ProinpReading& reading,
                       PackedTemplates& found) {
    if (pack.key() != reading_key(reading))
        return "made with other reading settings: -seqonly, or another data/blosum62.qij";
    for (size_t k = 0; k < files.paths.size(); k++) {
        const std::string& path = files.paths[k];
        found.messages += files.messages[k];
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

std::vector<Proinp> load_template_library(const std::vector<std::string>& templates,
                                          const ProinpReading& reading, int& missing, bool quiet) {
    return read_template_files(find_template_files(templates), reading, missing, quiet);
}

TemplateLibrary load_templates(const std::vector<std::string>& templates, const TemplatePackSetting& setting,
                               const ProinpReading& reading, int& missing, bool quiet) {
    const TemplateFiles files = find_template_files(templates);
    const std::string pack_path = template_pack_for(files, setting);
    std::string why_not;
    std::shared_ptr<const TemplatePack> pack;
    if (!pack_path.empty()) pack = TemplatePack::open(pack_path, why_not);
    // An explicitly named pack that does not exist is named too.
    if (!pack && why_not.empty() && setting.named && !pack_path.empty()) why_not = "no such file";
    PackedTemplates found;
    if (pack) why_not = match_pack(*pack, files, reading, found);
    if (!pack || !why_not.empty()) {
        // Said once per run: the helpers of a cluster run load quietly.
        if (!why_not.empty() && !quiet)
            report("template pack %s not used (%s); reading the .inp files\n", pack_path.c_str(), why_not.c_str());
        return TemplateLibrary(read_template_files(files, reading, missing, quiet));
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
