// What a caller of the library scan needs to know of a library before it runs one (the
// question korvane --check-library answers): the library checked as a scan would take it
// (its MANIFEST complete, the files a scan reads present, the calibration usable, the
// templates of its list), its size, the prefilter setting a scan of it would use and the
// confidence threshold of its hit tables.
#pragma once

#include <string>

#include "prefilter/prefilter.h"

struct LibraryFacts {
    size_t templates = 0;  // named in TPLlib/INPUT/list with a file in TPLlib/INPUT/all
    size_t missing = 0;    // named without a file (a scan leaves them out)
    std::string prefilter;  // the setting a scan would use: "auto" decided, others as given
    double confident = 0;   // a hit is confident from this probability on (0 to 1)
};

// Stops the program when dir has a MANIFEST that lists a file it lacks: "PROGRAM: library
// DIR is incomplete: P (listed in TPLlib/MANIFEST) is missing; rebuild it with
// tools/build-library" ("PROGRAM: " left out when program is empty).
void check_library_complete(const std::string& dir, const std::string& program);

// The files of a library that every scan reads, relative to its directory.
extern const char* const library_required_files[5];

// Checks the library in dir and returns its facts for the prefilter value asked (already
// parsed into prefilter, given as prefilter_text: "" when none). A library that a scan
// would refuse stops the program with one message naming the file: "library DIR is
// incomplete: P (listed in TPLlib/MANIFEST) is missing; rebuild it with
// tools/build-library", "DIR is not a template library: P is missing", the messages of the
// calibration's reader.
LibraryFacts check_library(const std::string& dir, const PrefilterSettings& prefilter,
                           const std::string& prefilter_text);

// The facts as lines "key<TAB>value": library, templates, missing, prefilter, confident
// (written so that it reads back as the same double).
std::string library_facts_text(const std::string& dir, const LibraryFacts& facts);
