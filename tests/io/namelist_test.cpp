/*
 * Tests how name lists are read and how input names are resolved. read_name_list appends to
 * whatever the vector already holds. It skips empty or blank lines and lines whose first character
 * is '#', keeps only each line's first word, and drops a trailing CR. A missing list file adds
 * nothing. resolve_input_name prefers the path exactly as given, then the path with ".inp" added,
 * and otherwise returns "not found".
 */
#include <gtest/gtest.h>

#include "io/namelist.h"
#include "test_support.h"

TEST(NameList, CommentsEmptyLinesExtraWordsAndIndentedHash) {
    ScratchDir dir;
    write_file(dir.file("list"), "# a comment\n\n1abc two three\n  #x\n\t \nlast");
    std::vector<std::string> names{"given"};
    read_name_list("lib/", dir.file("list"), names);
    EXPECT_EQ(names, (std::vector<std::string>{"given", "lib/1abc", "lib/#x", "lib/last"}));
}

TEST(NameList, DuplicatesStayAndEmptyDirectoryUsesTheWordAsPath) {
    ScratchDir dir;
    write_file(dir.file("list"), "t1\nt1\r\n");
    std::vector<std::string> names;
    read_name_list("", dir.file("list"), names);
    EXPECT_EQ(names, (std::vector<std::string>{"t1", "t1"}));
}

TEST(NameList, MissingListAddsNothing) {
    std::vector<std::string> names;
    read_name_list("d/", "/nonexistent/list", names);
    EXPECT_TRUE(names.empty());
}

// "y" exists with and without the suffix, and the bare file wins; "x" exists only as "x.inp", so
// the suffix is added.
TEST(NameList, InputNameResolution) {
    ScratchDir dir;
    write_file(dir.file("x.inp"), "");
    write_file(dir.file("y"), "");
    write_file(dir.file("y.inp"), "");
    EXPECT_EQ(resolve_input_name(dir.file("x")), dir.file("x.inp"));
    EXPECT_EQ(resolve_input_name(dir.file("y")), dir.file("y"));
    EXPECT_EQ(resolve_input_name(dir.file("x.inp")), dir.file("x.inp"));
    EXPECT_EQ(resolve_input_name(dir.file("z")), "not found");
    EXPECT_TRUE(file_exists(dir.file("y")));
    EXPECT_FALSE(file_exists(dir.file("z")));
}
