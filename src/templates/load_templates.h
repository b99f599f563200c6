// How a run gets its templates: each name is looked up once, as its .inp file, and the
// templates are then taken from their pack, when a valid one covers them all, or read
// from those files.
#pragma once

#include <string>
#include <vector>

#include "io/proinp.h"
#include "templates/template_library.h"

// The template pack a run asks for: named (by --pack, or KORVANE_TEMPLATE_PACK; "off":
// none) or, when not named or named empty, templates.kpack beside the templates.
struct TemplatePackSetting {
    bool named = false;  // the option or the variable was given, even empty
    std::string value;
};

// The files of a run's template names, in list order: paths[k] is the .inp file of name
// k, "" when it has none, and messages[k] what its look-up said ("file not exists: N"),
// reported when the templates are loaded.
struct TemplateFiles {
    std::vector<std::string> paths;
    std::vector<std::string> messages;
    int missing = 0;
};
TemplateFiles find_template_files(const std::vector<std::string>& names);

// "N templates not found" on standard error when N > 0: the summary that ends a run
// in which some template names had no file.
void report_missing_templates(long missing);

// Loads the templates that can be found; missing counts the others. Exits with 1 when
// none could be loaded. quiet: no "npdb" line (a helper of a run that reports it).
std::vector<Proinp> load_template_library(const std::vector<std::string>& templates,
                                          const ProinpReading& reading, int& missing, bool quiet = false);

// What load_template_library does (the same messages, the same records), taking the
// templates from their pack when it is valid for every template found: a pack that cannot
// be used is named with the reason ("template pack P not used (R); reading the .inp
// files", unless quiet) and the .inp files are read. The pack is the named one when a
// name is given (none when it is "off"), else templates.kpack in the directory of the
// first template file that exists.
TemplateLibrary load_templates(const std::vector<std::string>& templates, const TemplatePackSetting& pack,
                               const ProinpReading& reading, int& missing, bool quiet = false);
