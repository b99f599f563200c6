// What the hit table says a template is: the molecule name of each protein of a library,
// from the library's description table (TPLlib/sources.tsv).
#pragma once

#include <map>
#include <string>

// template name -> description. The table is tab-separated with a header line
// "# name<TAB>...<TAB>description<TAB>..." naming its columns; the columns "name" and
// "description" are used. A file that does not exist, or has no such columns, gives no
// descriptions; lines without a description, or with "-", are left out. Control
// characters (C0 and C1) and the line separators U+2028 and U+2029 become blanks, so that a
// description is one field of one line for every reader. Descriptions are metadata only:
// nothing in them can stop a run.
std::map<std::string, std::string> read_template_descriptions(const std::string& path);

// The description of name, "-" when there is none.
std::string template_description(const std::map<std::string, std::string>& descriptions,
                                 const std::string& name);
