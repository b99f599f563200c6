/*
 * Checks a template library the way a scan would take it, then gathers its facts. check_library
 * checks the MANIFEST, the required files and the confidence calibration in that order, and the
 * program stops at the first failure. Only then does it count the templates of the name list and
 * settle the prefilter setting. library_facts_text writes the facts as key-tab-value lines.
 */
#include "run/library_check.h"

#include <cstdio>
#include <vector>

#include "common/diagnostics.h"
#include "io/library_manifest.h"
#include "io/namelist.h"
#include "rank/hits.h"
#include "refdata/confidence_params.h"

const char* const library_required_files[5] = {"TPLlib/INPUT/list", "TPLlib/INPUT/all", "data/dphipsiss_pred",
                                               "data/blosum62.qij", "data/confidence.params"};

void check_library_complete(const std::string& dir, const std::string& program) {
    const std::string missing = missing_library_file(dir, program);
    if (!missing.empty())
        fatal_error("%slibrary %s is incomplete: %s (listed in %s) is missing; rebuild it with tools/build-library",
                    program.empty() ? "" : (program + ": ").c_str(), shown(dir).c_str(), shown(missing).c_str(),
                    library_manifest);
}

LibraryFacts check_library(const std::string& dir, const PrefilterSettings& prefilter,
                           const std::string& prefilter_text) {
    // Adds a trailing '/' so that relative file names join directly; an empty dir stays empty and
    // the files are looked for in the current directory.
    const std::string home = dir.empty() || dir.back() == '/' ? dir : dir + "/";
    check_library_complete(dir, "");
    for (const char* file : library_required_files)
        if (!file_exists(home + file)) fatal_error("%s is not a template library: %s is missing", shown(dir).c_str(), file);
    LibraryFacts facts;
    const ConfidenceParams params = read_confidence_params(home + "data/confidence.params");
    stop_on_unusable_confidence(params);
    facts.confident = params.confident;
    std::vector<std::string> names;
    read_name_list(home + "TPLlib/INPUT/all/", home + "TPLlib/INPUT/list", names);
    for (const std::string& name : names) {
        // A name that resolve_input_name reports as "not found" counts as missing; every other
        // name counts as a template.
        if (resolve_input_name(name) == "not found") facts.missing++;
        else facts.templates++;
    }
    const bool decided = prefilter.automatic;
    // An automatic prefilter is decided from the template count just taken, so the counting must
    // come first; otherwise the given text is reported, "off" when none was given.
    facts.prefilter = decided ? (prefilter_in_use(prefilter, facts.templates).on ? "on" : "off")
                              : (prefilter_text.empty() ? "off" : prefilter_text);
    return facts;
}

std::string library_facts_text(const std::string& dir, const LibraryFacts& facts) {
    char confident[64];
    // %.17g keeps enough digits for the double to read back unchanged.
    snprintf(confident, sizeof confident, "%.17g", facts.confident);
    return "library\t" + dir + "\ntemplates\t" + std::to_string(facts.templates) + "\nmissing\t" +
           std::to_string(facts.missing) + "\nprefilter\t" + facts.prefilter + "\nconfident\t" + confident + "\n";
}
