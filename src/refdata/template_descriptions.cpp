#include "refdata/template_descriptions.h"

#include <algorithm>
#include <fstream>
#include <vector>

namespace {

std::vector<std::string> tab_fields(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
        fields.push_back(line.substr(start, tab - start));
    fields.push_back(line.substr(start));
    return fields;
}

// The position of column in the header's fields, or -1.
long column_of(const std::vector<std::string>& header, const std::string& column) {
    for (size_t i = 0; i < header.size(); i++)
        if (header[i] == column) return static_cast<long>(i);
    return -1;
}

// The length of the line-breaking character that begins at text[i] in UTF-8, 0 for any
// other: the C1 controls U+0080-U+009F (U+0085 among them) and the separators U+2028, U+2029,
// which some readers of text files take as line ends.
size_t line_break_length(const std::string& text, size_t i) {
    const auto byte = [&](size_t k) { return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u; };
    if (byte(i) == 0xc2 && byte(i + 1) >= 0x80 && byte(i + 1) <= 0x9f) return 2;
    if (byte(i) == 0xe2 && byte(i + 1) == 0x80 && (byte(i + 2) == 0xa8 || byte(i + 2) == 0xa9)) return 3;
    return 0;
}

// A description is shown as one field of one line: control characters and line separators
// become blanks, one per character.
std::string printable(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (const size_t n = line_break_length(text, i)) {
            out += ' ';
            i += n;
        } else {
            out += c < ' ' || c == 0x7f ? ' ' : text[i];
            i++;
        }
    }
    return out;
}

// The next line without its line end, "\n" or "\r\n" (a file written on Windows).
bool next_line(std::istream& in, std::string& line) {
    if (!std::getline(in, line)) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

}  // namespace

std::map<std::string, std::string> read_template_descriptions(const std::string& path) {
    std::map<std::string, std::string> descriptions;
    std::ifstream in(path);
    std::string line;
    if (!in || !next_line(in, line) || line.rfind("# ", 0) != 0) return descriptions;
    const std::vector<std::string> header = tab_fields(line.substr(2));
    const long name_at = column_of(header, "name");
    const long text_at = column_of(header, "description");
    if (name_at < 0 || text_at < 0) return descriptions;
    while (next_line(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const std::vector<std::string> fields = tab_fields(line);
        if (static_cast<long>(fields.size()) <= std::max(name_at, text_at)) continue;
        const std::string& text = fields[static_cast<size_t>(text_at)];
        const std::string shown = printable(text);
        if (shown.find_first_not_of(' ') == std::string::npos || shown == "-") continue;
        descriptions.emplace(fields[static_cast<size_t>(name_at)], shown);
    }
    return descriptions;
}

std::string template_description(const std::map<std::string, std::string>& descriptions,
                                 const std::string& name) {
    auto it = descriptions.find(name);
    return it == descriptions.end() ? "-" : it->second;
}
