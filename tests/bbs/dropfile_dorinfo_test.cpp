// DORINFO1.DEF: the field table over the fixture in every line-end form a
// BBS may write, the edge lines, and files that end early.
#include <gtest/gtest.h>

#include "bbsfiles/dropfiles/dropfiles.h"
#include "dropfile_support.h"

using namespace dropfile_test;

namespace {

const std::vector<FieldCase> dorinfo_fields = {
    {"od_info_type", "0"},
    {"system_name", "Lastquip Test BBS"},
    {"sysop_name", "John Sysop"},
    {"port", "1"},
    {"baud", "2400"},
    {"user_name", "Jane Doe"},
    {"user_location", "Springfield, Usa"},
    {"user_ansi", "1"},
    {"user_security", "100"},
    {"user_timelimit", "45"},
    {"user_handle", ""},
    {"user_sex", "(none)"},
};

class DorinfoTest : public DropfileKindTest {
protected:
    DorinfoTest() : DropfileKindTest("DORINFO1.DEF", read_dorinfo) {}
};

}  // namespace

TEST_F(DorinfoTest, FieldsInEveryLineEndForm) {
    expect_fields_in_every_line_end_form(12, dorinfo_fields);
}

TEST_F(DorinfoTest, EdgeLines) {
    expect_edge_lines({
        {"local caller on COM0", 4, "COM0", {{"port", "-1"}, {"baud", "0"}}},
        {"COM1", 4, "COM1", {{"port", "0"}, {"baud", "2400"}}},
        {"a short port line", 4, "CO", {{"port", "-49"}, {"baud", "2400"}}},
        {"no last name", 8, "", {{"user_name", "Jane"}}},
        {"lower-case name", 7, "jANE", {{"user_name", "Jane Doe"}}},
        {"no sysop last name", 3, "", {{"sysop_name", "John"}}},
        {"first name cut at 17", 7, "BARTHOLOMEWHENRYJAMES", {{"user_name", "Bartholomewhenryj Doe"}}},
        {"system name cut at 39", 1, std::string(50, 'S'), {{"system_name", std::string(39, 'S')}}},
        {"system name kept as written", 1, "the BBS", {{"system_name", "the BBS"}}},
        {"ANSI off", 10, "0", {{"user_ansi", "0"}}},
        {"ANSI from any other text", 10, "2", {{"user_ansi", "1"}}},
        {"rate 14400", 5, "14400 BAUD,N,8,1", {{"baud", "14400"}}},
        {"negative time", 12, "-5", {{"user_timelimit", "-5"}}},
        {"security without digits", 11, "none", {{"user_security", "0"}}},
    });
}

TEST_F(DorinfoTest, EndsEarly) {
    expect_refused_when_cut(lines);
    // The last line without its line end is still there.
    reset();
    std::string text = join_crlf(lines);
    text.resize(text.size() - 3);   // "45\r\n" -> "4"
    EXPECT_TRUE(read_all(text));
    EXPECT_EQ(od_control.user_timelimit, 4);
}

TEST_F(DorinfoTest, OverlongLinesAreEachTheirOwnLine) {
    // Line i holds only the letter 'a' + i, 300 times; each is read to its
    // own end, so line n gives its own letter.
    std::vector<std::string> l;
    for (int i = 0; i < 12; ++i) l.push_back(long_line(static_cast<char>('a' + i), 300));
    ASSERT_TRUE(read(l));
    auto s = snapshot();   // also checks that every field is terminated inside itself
    EXPECT_EQ(s["system_name"], long_line('a', 39));
    EXPECT_EQ(s["sysop_name"], "B" + long_line('b', 18) + " C" + long_line('c', 18));
    EXPECT_EQ(s["user_name"], "G" + long_line('g', 16) + " H" + long_line('h', 16));
    EXPECT_EQ(s["user_location"], "I" + long_line('i', 24));
}

TEST_F(DorinfoTest, NoKeptLineBuffers) {
    delete[] opening_state().storestr;
    opening_state().storestr = nullptr;
    EXPECT_FALSE(read(lines));
}
