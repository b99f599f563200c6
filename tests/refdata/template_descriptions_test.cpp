// The template descriptions of hit tables, from TPLlib/sources.tsv: a table with Windows
// line ends reads as the same table with plain ones.
#include <gtest/gtest.h>

#include <filesystem>

#include "refdata/template_descriptions.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

const std::string table =
    "# name\trole\tdescription\n"
    "t1\ttemplate\tfirst template\n"
    "t2\ttemplate\t-\n"
    "t3\ttemplate\tthird, with blanks\n";

std::string with_crlf(const std::string& text) {
    std::string crlf;
    for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return crlf;
}

}  // namespace

TEST(TemplateDescriptions, CrlfLineEndsReadAsPlainOnes) {
    ScratchDir dir;
    write_file(dir.file("lf.tsv"), table);
    write_file(dir.file("crlf.tsv"), with_crlf(table));
    const auto plain = read_template_descriptions(dir.file("lf.tsv"));
    EXPECT_EQ(plain, (std::map<std::string, std::string>{{"t1", "first template"}, {"t3", "third, with blanks"}}));
    EXPECT_EQ(read_template_descriptions(dir.file("crlf.tsv")), plain);
}

// End to end: the hit table of a library whose sources.tsv has Windows line ends.
TEST(TemplateDescriptions, HitTablesShowTheDescriptionsOfACrlfTable) {
    ScratchDir home;
    make_install_dir(home.path());
    fs::create_directories(home.file("TPLlib"));
    const std::string lib = test_data("scan");
    RunOptions options;
    options.env["KORVANEDIR"] = home.path();
    std::map<std::string, std::string> tables;
    for (const std::string& text : {table, with_crlf(table)}) {
        write_file(home.file("TPLlib/sources.tsv"), text);
        const RunResult r = run_program(korvane_bin(),
                                        {"-q", lib + "/q1", "-tlist", lib, lib + "/tlist", "-hits", home.file("q1.hits")},
                                        options);
        ASSERT_EQ(r.status, 0) << r.err;
        tables[text] = read_file(home.file("q1.hits"));
    }
    EXPECT_EQ(tables[with_crlf(table)], tables[table]);
    std::map<std::string, std::string> shown;  // template -> what its line ends with
    for (const std::string& line : split_lines(tables[table])) {
        if (line.rfind("rank", 0) == 0) continue;
        char name[64];
        ASSERT_EQ(sscanf(line.c_str(), "%*d %63s", name), 1);
        shown[name] = line;
    }
    const auto ends_with = [](const std::string& line, const std::string& end) {
        return line.size() >= end.size() && line.compare(line.size() - end.size(), end.size(), end) == 0;
    };
    EXPECT_TRUE(ends_with(shown["t1"], " first template")) << shown["t1"];
    EXPECT_TRUE(ends_with(shown["t2"], " -")) << shown["t2"];
    EXPECT_TRUE(ends_with(shown["t3"], " third, with blanks")) << shown["t3"];
    EXPECT_TRUE(ends_with(shown["t4"], " -")) << shown["t4"];
}

// A description is one field of one line for every reader of a hit table, also those that
// end lines at form feeds, U+0085 or the Unicode separators: such characters become blanks,
// one per character, and a description of blanks only is none.
TEST(TemplateDescriptions, LineBreakingCharactersBecomeBlanks) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a\fb\vc\x1c" "d\x1f" "e\x7f" "f", "a b c d e f"},
        {"next \xc2\x85line", "next  line"},
        {"C1 \xc2\x80\xc2\x9b" "2J", "C1   2J"},
        {"line\xe2\x80\xa8" "1 x 99.9", "line 1 x 99.9"},
        {"para\xe2\x80\xa9graph", "para graph"},
        {"kept \xc2\xa0\xc2\xb2 \xe2\x80\xa7 \xe2\x80\xaa \xc3\xa9", "kept \xc2\xa0\xc2\xb2 \xe2\x80\xa7 \xe2\x80\xaa \xc3\xa9"},
        {"cut at the end \xe2\x80", "cut at the end \xe2\x80"},
        {"trailing \xc2", "trailing \xc2"},
    };
    ScratchDir dir;
    std::string table = "# name\tdescription\n";
    for (size_t k = 0; k < cases.size(); k++) table += "t" + std::to_string(k) + "\t" + cases[k].first + "\n";
    table += "blank\t\xe2\x80\xa8\xc2\x85\f\n";
    write_file(dir.file("sources.tsv"), table);
    const auto read = read_template_descriptions(dir.file("sources.tsv"));
    for (size_t k = 0; k < cases.size(); k++)
        EXPECT_EQ(template_description(read, "t" + std::to_string(k)), cases[k].second) << cases[k].first;
    EXPECT_EQ(template_description(read, "blank"), "-");
}
