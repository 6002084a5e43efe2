// CALLINFO.BBS: the ten lines the door uses out of thirty-one.
#include <gtest/gtest.h>

#include "bbsfiles/dropfiles/dropfiles.h"
#include "dropfile_support.h"

using namespace dropfile_test;

namespace {

// Values as they stand after the read, not as the file spells them. The port counts from zero: the
// edge case below turns COM1 into 0, so the 1 here is COM2.
const std::vector<FieldCase> callinfo_fields = {
    {"od_info_type", "5"},
    {"user_name", "Jane Doe"},
    {"user_location", "Springfield, Usa"},
    {"user_security", "100"},
    {"user_timelimit", "45"},
    {"user_ansi", "1"},
    {"user_password", "Secret"},
    {"user_homephone", "555-123-4567"},
    {"user_screen_length", "24"},
    {"port", "1"},
    {"baud", "2400"},
};

class CallinfoTest : public DropfileKindTest {
protected:
    CallinfoTest() : DropfileKindTest("CALLINFO.BBS", read_callinfo) {}
};

}  // namespace

TEST_F(CallinfoTest, FieldsInEveryLineEndForm) {
    expect_fields_in_every_line_end_form(31, callinfo_fields);
}

TEST_F(CallinfoTest, EdgeLines) {
    expect_edge_lines({
        {"monochrome", 6, "MONO", {{"user_ansi", "0"}}},
        {"port COM1", 29, "COM1", {{"port", "0"}}},
        {"rate 38400", 31, "38400", {{"baud", "38400"}}},
        {"name cut at 35", 1, std::string(40, 'Q'), {{"user_name", "Q" + std::string(34, 'q')}}},
        {"phone cut at 12", 17, "555-123-4567 ext 9", {{"user_homephone", "555-123-4567"}}},
    });
}

TEST_F(CallinfoTest, EndsEarly) {
    expect_refused_when_cut(lines);
}

TEST_F(CallinfoTest, OverlongLinesEverywhere) {
    std::vector<std::string> l;
    for (int i = 0; i < 31; ++i) l.push_back(long_line(static_cast<char>('a' + i % 26), 300));
    ASSERT_TRUE(read(l));
    auto s = snapshot();
    EXPECT_EQ(s["user_name"], "A" + long_line('a', 34));
    EXPECT_EQ(s["user_location"], "C" + long_line('c', 24));   // each line read to its own end
    EXPECT_EQ(s["user_screen_length"], "0");                    // line 23: no digits
}

TEST_F(CallinfoTest, NotWrittenBack) {
    ASSERT_TRUE(read(lines));
    TempDir dir;
    dir.write("CALLINFO.BBS", "as the BBS wrote it");
    // True although nothing is written: a kind without a write-back does not count as a failure.
    EXPECT_TRUE(write_dropfile_back(dir.file("CALLINFO.BBS").c_str()));
    EXPECT_EQ(dir.read("CALLINFO.BBS"), "as the BBS wrote it");
}
