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
