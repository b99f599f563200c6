// The templates of a library run: records read from their .inp files and held in memory,
// or, when a valid template pack covers them, taken from the pack one at a time as they
// are aligned. Either way a template comes out as the .inp reader makes it.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "io/proinp.h"
#include "templates/template_pack.h"

class TemplateLibrary {
public:
    TemplateLibrary() = default;
    // Records read from their files.
    explicit TemplateLibrary(std::vector<Proinp> records);
    // Templates of a pack: entries[k] is template k's position in the pack, paths[k] its
    // .inp file (read, with reading, should its packed rows turn out damaged).
    TemplateLibrary(std::shared_ptr<const TemplatePack> pack, std::vector<size_t> entries,
                    std::vector<std::string> paths, const ProinpReading& reading);

    size_t size() const { return pack_ ? entries_.size() : records_.size(); }
    bool empty() const { return size() == 0; }
    int nres(size_t k) const;
    long total_residues() const;
    // How many templates have residues (a query can be aligned with).
    size_t alignable() const;
    // The pack the templates come from; nullptr when they were read from their files.
    const TemplatePack* pack() const { return pack_.get(); }
    // Template k: its record held in memory, or scratch filled from the pack (valid until
    // scratch is filled again), or from the .inp file when the pack can no longer be read.
    // Safe from several threads, each with its own scratch.
    const Proinp& get(size_t k, Proinp& scratch) const;
    // The residues and observed classes of template k (nres of each): in its record, or
    // read from the pack into buffer (valid until buffer is used again).
    struct Residues {
        int nres = 0;
        const int16_t* seq = nullptr;
        const int16_t* ss_obs = nullptr;  // nullptr: none observed
    };
    Residues residues(size_t k, std::vector<int16_t>& buffer) const;
    // The same view of a record (classes only when it has one for every residue).
    static Residues residues_of(const Proinp& record);

private:
    std::vector<Proinp> records_;
    std::shared_ptr<const TemplatePack> pack_;
    std::vector<size_t> entries_;
    std::vector<std::string> paths_;
    ProinpReading reading_;
    // Set once the pack was found cut or rewritten under the run: from then on every
    // template is read from its .inp file. Shared by the copies of the library.
    std::shared_ptr<std::atomic<bool>> dropped_;
    bool pack_dropped() const;
};

// The template pack a run asks for: named (by --pack, or KORVANE_TEMPLATE_PACK; "off":
// none) or, when not named or named empty, templates.kpack beside the templates.
struct TemplatePackSetting {
    bool named = false;  // the option or the variable was given, even empty
    std::string value;
};

// The pack a run of these templates looks for: the named one when a name is given (empty
// when it is "off"), else templates.kpack in the directory of the first template file that
// exists ("" when none does).
std::string template_pack_for(const std::vector<std::string>& templates, const TemplatePackSetting& setting);

// What load_template_library does (the same messages, the same records), taking the
// templates from their pack when it is valid for every template found: a pack that cannot
// be used is named with the reason ("template pack P not used (R); reading the .inp
// files", unless quiet) and the .inp files are read.
TemplateLibrary load_templates(const std::vector<std::string>& templates, const TemplatePackSetting& pack,
                               const ProinpReading& reading, int& missing, bool quiet = false);
