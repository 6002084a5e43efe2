// CHAIN.TXT: fields, the seconds on line 16, "KB" for a local caller, and
// the rewrite compared byte for byte with what the BBS must get back.
#include <gtest/gtest.h>

#include "bbsfiles/dropfiles/dropfiles.h"
#include "dropfile_support.h"

using namespace dropfile_test;

namespace {

const std::vector<FieldCase> chain_fields = {
    {"od_info_type", "3"},
    {"user_num", "42"},
    {"user_handle", "The Doctor"},
    {"user_name", "Jane Doe"},
    {"user_callsign", "Kb1abc"},
    {"user_sex", "F"},
    {"user_lastdate", "03/14/94"},
    {"user_screenwidth", "80"},
    {"user_screen_length", "25"},
    {"user_security", "100"},
    {"user_ansi", "1"},
    {"user_timelimit", "30"},
    {"baud", "0"},
    {"port", "-1"},
    {"user_password", "Secret"},
};

class ChainTest : public DropfileKindTest {
protected:
    ChainTest() : DropfileKindTest("CHAIN.TXT", read_chain, write_chain) {}
};

}  // namespace

TEST_F(ChainTest, FieldsInEveryLineEndForm) {
    expect_fields_in_every_line_end_form(30, chain_fields);
}

TEST_F(ChainTest, WrittenBackAfterASession) {
    ASSERT_TRUE(read_all(original));
    // One minute charged, then the sysop locked the caller out.
    od_control.user_timelimit -= 1;
    od_control.user_security = 0;
    EXPECT_EQ(write(), fixture("CHAIN.TXT.after"));
}

// Written back with the line ends it came with: those of its first line.
TEST_F(ChainTest, EveryLineEndFormIsWrittenBackWithItsOwnLineEnds) {
    for (LineEnds e : all_line_ends()) {
        reset();
        ASSERT_TRUE(read_all(join(lines, e))) << line_ends_name(e);
        od_control.user_timelimit -= 1;
        od_control.user_security = 0;
        EXPECT_EQ(write(), ends_of(fixture("CHAIN.TXT.after"), e)) << line_ends_name(e);
    }
}

TEST_F(ChainTest, EdgeLines) {
    ASSERT_EQ(lines.size(), 30u);   // and so the rewrite
    expect_edge_lines({
        {"KB is a local caller", 20, "KB", {{"baud", "0"}}, ""},
        {"a remote rate", 20, "14400", {{"baud", "14400"}}, ""},
        {"seconds with .00", 16, "1800.00", {{"user_timelimit", "30"}}, "    1800.00"},
        {"remainder dropped", 16, "1799.99", {{"user_timelimit", "29"}}, "    1740.00"},
        {"more than nine hours", 16, "36000.00", {{"user_timelimit", "600"}}, "    36000.00"},
        {"negative seconds", 16, "-120.00", {{"user_timelimit", "-2"}}, "    -120.00"},
        {"port 2", 21, "2", {{"port", "1"}}, ""},
        {"no sex given", 6, "", {{"user_sex", "(none)"}}, ""},
        {"sex M", 6, "M", {{"user_sex", "M"}}, ""},
        {"short date", 8, "3/4/94", {{"user_lastdate", "3/4/94"}}, ""},
        {"long date cut", 8, "03/14/1994", {{"user_lastdate", "03/14/19"}}, "03/14/19"},
        {"width kept to 8 bits", 9, "257", {{"user_screenwidth", "1"}}, "1"},
        {"handle lower case", 2, "the doctor", {{"user_handle", "The Doctor"}}, "The Doctor"},
    });
}

TEST_F(ChainTest, OneMinuteLessIsSixtySecondsLess) {
    ASSERT_TRUE(read(lines));
    EXPECT_EQ(written()[15], "    1800.00");
    od_control.user_timelimit -= 1;
    EXPECT_EQ(written()[15], "    1740.00");
}

TEST_F(ChainTest, RemoteCallerWrittenBack) {
    auto l = lines;
    l[14] = "1";       // remote
    l[19] = "14400";
    l[20] = "2";
    ASSERT_TRUE(read(l));
    auto out = written();
    EXPECT_EQ(out[14], "1");
    EXPECT_EQ(out[19], "14400");
    EXPECT_EQ(out[20], "2");
    // A session that ends local writes a local caller.
    od_control.baud = 0;
    out = written();
    EXPECT_EQ(out[14], "0");
    EXPECT_EQ(out[19], "KB");
}

TEST_F(ChainTest, EndsEarly) {
    expect_refused_when_cut(lines);
}

TEST_F(ChainTest, ALongNameNeverShiftsTheLinesAfterIt) {
    // Line 2 has room for 33 characters and its line end; the rest of a
    // longer handle is dropped, and line 3 is still the name.
    auto l = lines;
    l[1] = std::string(34, 'H') + "NAME";
    ASSERT_TRUE(read(l));
    EXPECT_EQ(std::string(od_control.user_handle), "H" + std::string(32, 'h'));
    EXPECT_STREQ(od_control.user_name, "Jane Doe");
    EXPECT_STREQ(od_control.user_callsign, "Kb1abc");
    auto out = written();
    ASSERT_EQ(out.size(), 30u);
    EXPECT_EQ(out[1], "H" + std::string(32, 'h'));
    for (size_t i = 2; i < 30; ++i) EXPECT_EQ(out[i], split_lines(write())[i]) << i;
    EXPECT_EQ(out[2], "Jane Doe");
}

TEST_F(ChainTest, OverlongLinesEverywhere) {
    std::vector<std::string> l;
    for (int i = 0; i < 30; ++i) l.push_back(long_line(static_cast<char>('A' + i % 26), 300));
    ASSERT_TRUE(read(l));
    auto s = snapshot();
    // Every line is read to its own end: line n gives its own letter, as
    // much of it as its field takes.
    EXPECT_EQ(s["user_handle"], "B" + long_line('b', 32));
    EXPECT_EQ(s["user_name"], "C" + long_line('c', 32));
    EXPECT_EQ(s["user_callsign"], "D" + long_line('d', 9));
    // The rewrite holds only sound DOS lines, none longer than a field line.
    std::string text;
    ASSERT_NO_FATAL_FAILURE(expect_sound_rewrite(&text));
    EXPECT_EQ(text.find("\r\r"), std::string::npos);
}

TEST_F(ChainTest, WriteFailsQuietlyWhereNoFileCanBe) {
    ASSERT_TRUE(read(lines));
    EXPECT_FALSE(write_record(write_chain, "/nonexistent-dir/CHAIN.TXT"));
    // Without the record's kept-line buffers the opening reads nothing.
    delete[] opening_state().storestr;
    opening_state().storestr = nullptr;
    EXPECT_FALSE(read(lines));
}
