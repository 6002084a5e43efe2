// DOOR.SYS in its 52-, 31- and 5-line forms: the field table, the rate on
// line 5, the graphics mode, the comma lines before line 24, files that end
// early, and the rewrite byte for byte.
#include <gtest/gtest.h>

#include "bbsfiles/dropfiles/dropfiles.h"
#include "dropfile_support.h"

using namespace dropfile_test;

namespace {

// Lines 1 to 31.
const std::vector<FieldCase> doorsys31_fields = {
    {"port", "1"},
    {"od_node", "2"},
    {"baud", "19200"},            // line 5 "Y"
    {"user_name", "Jane Doe"},
    {"user_location", "Springfield, USA"},
    {"user_homephone", "555-123-4567"},
    {"user_dataphone", "555-765-4321"},
    {"user_password", "SECRET"},
    {"user_security", "100"},
    {"user_numcalls", "57"},
    {"user_lastdate", "03/14/94"},
    {"user_timelimit", "45"},
    {"user_ansi", "1"},
    {"user_rip", "0"},
    {"user_screen_length", "24"},
    {"user_subdate", "12/31/99"},
    {"user_num", "42"},
    {"user_uploads", "12"},
    {"user_downloads", "34"},
    {"user_todayk", "512"},
};

// Lines 32 to 52.
const std::vector<FieldCase> doorsys52_fields = {
    {"user_birthday", "01/01/70"},
    {"sysop_name", "John Sysop"},
    {"user_handle", "The Doctor"},
    {"event_starttime", "00:00"},
    {"user_error_free", "1"},
    {"user_logintime", "20:30"},
    {"user_lasttime", "19:15"},
    {"user_upk", "2048"},
    {"user_downk", "4096"},
    {"user_comment", "Likes long walks"},
    {"user_messages", "123"},
};

// What a 31-line file leaves alone.
const std::vector<FieldCase> doorsys31_untouched = {
    {"user_birthday", ""}, {"sysop_name", ""}, {"user_handle", ""},
    {"user_logintime", ""}, {"user_messages", "0"},
};

// Hands the base class both a reader and a writer, so these tests can also compare what goes back
// to the BBS.
class DoorsysTest : public DropfileKindTest {
protected:
    DoorsysTest() : DropfileKindTest("DOOR.SYS", read_doorsys, write_doorsys) {}
    // The file cut to its first n lines. n must not be larger than the number of lines, or the
    // range runs past the end.
    std::vector<std::string> first(size_t n) {
        return std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(n));
    }
    // Five minutes gone and the sysop locked the caller out.
    void run_session() {
        // The fixtures start with 45 minutes and security 100, so a session ends at 40 minutes and
        // 0. The ".after" fixtures hold exactly that result, and a change here needs new ones.
        od_control.user_timelimit -= 5;
        od_control.user_security = 0;
    }
};

}  // namespace

TEST_F(DoorsysTest, FiftyTwoLinesInEveryLineEndForm) {
    ASSERT_EQ(lines.size(), 52u);
    for (LineEnds e : all_line_ends()) {
        // Clears what the last pass read. Without it a field that was no longer read would still
        // pass on its old value.
        reset();
        ASSERT_TRUE(read_all(join(lines, e))) << line_ends_name(e);
        // A full file of 52 lines is kind 10. The 31-line form, checked in the next test, is kind
        // 6.
        expect_fields({{"od_info_type", "10"}}, line_ends_name(e));
        expect_fields(doorsys31_fields, line_ends_name(e));
        expect_fields(doorsys52_fields, line_ends_name(e));
    }
}

TEST_F(DoorsysTest, ThirtyOneLinesInEveryLineEndForm) {
    for (LineEnds e : all_line_ends()) {
        reset();
        ASSERT_TRUE(read_all(join(first(31), e))) << line_ends_name(e);
        expect_fields({{"od_info_type", "6"}}, line_ends_name(e));
        expect_fields(doorsys31_fields, line_ends_name(e));
        // These fields come from lines past 31. They must still be empty, or zero for the
        // messages, after the reset and the read.
        expect_fields(doorsys31_untouched, line_ends_name(e));
    }
}

TEST_F(DoorsysTest, LengthDecidesTheKind) {
    struct Case {
        size_t lines;
        int kind;
        bool tail_taken;   // lines 32, 35 and 36 taken
    };
    const Case cases[] = {
        {31, 6, false}, {32, 6, false}, {35, 6, false}, {36, 6, true},
        {40, 6, true},  {51, 6, true},  {52, 10, true},
    };
    for (const auto &c : cases) {
        reset();
        ASSERT_TRUE(read(first(c.lines))) << c.lines;
        EXPECT_EQ(od_control.od_info_type, c.kind) << c.lines;
        EXPECT_STREQ(od_control.sysop_name, c.tail_taken ? "John Sysop" : "") << c.lines;
        EXPECT_STREQ(od_control.user_handle, c.tail_taken ? "The Doctor" : "") << c.lines;
        EXPECT_STREQ(od_control.user_birthday, c.tail_taken ? "01/01/70" : "") << c.lines;
    }
}

TEST_F(DoorsysTest, WrittenBackAfterASession) {
    struct Case {
        const char *name;
        size_t lines;
        const char *after;
    };
    // Only kind 10 goes back with 52 lines. A file of 40 or 51 lines is kind 6 and shrinks to the
    // 31-line form, so it shares the expected file with the 31-line case.
    const Case cases[] = {
        {"52 lines", 52, "DOOR.SYS.after"},
        {"31 lines", 31, "door31.sys.after"},
        {"40 lines, written with 31", 40, "door31.sys.after"},
        {"51 lines, written with 31", 51, "door31.sys.after"},
    };
    for (const auto &c : cases) {
        for (LineEnds e : all_line_ends()) {
            // 51 lines and an empty one are 52 lines: a round trip of its own.
            bool trailing_empty = e == LineEnds::CrLfTrailingEmpty || e == LineEnds::LfTrailingEmpty;
            // The shorter cases need no such exception: 31 lines and an empty one make 32, and 40
            // make 41, both still kind 6.
            if (c.lines == 51 && trailing_empty) continue;
            reset();
            ASSERT_TRUE(read_all(join(first(c.lines), e))) << c.name;
            run_session();
            // The expected file is stored once and given the line ends of this pass, since the
            // rewrite keeps those the file came with.
            EXPECT_EQ(write(), ends_of(fixture(c.after), e)) << c.name << " " << line_ends_name(e);
        }
    }
}

// Reading and writing with nothing in between must give back the same bytes, so each value changed
// on reading, such as the capitalised name, has to be turned back on writing.
TEST_F(DoorsysTest, UnchangedSessionGivesTheSameFile) {
    const char *files[] = {"DOOR.SYS", "door31.sys"};
    for (const char *name : files) {
        reset();
        std::string source = fixture(name);
        ASSERT_TRUE(read_all(source)) << name;
        EXPECT_EQ(write(), source) << name;
    }
}

TEST_F(DoorsysTest, EdgeLines) {
    struct Case {
        const char *name;
        std::vector<std::pair<int, std::string>> edits;   // line number, new text
        std::vector<FieldCase> want;
        std::vector<std::pair<int, std::string>> written; // line number, written back
    };
    const std::vector<Case> cases = {
        {"rate locked, N", {{2, "14400"}, {5, "N"}}, {{"baud", "14400"}}, {{5, "N"}, {2, "14400"}}},
        {"rate locked, Y", {{5, "Y"}}, {{"baud", "19200"}}, {{5, "Y"}}},
        {"rate given", {{5, "38400"}}, {{"baud", "38400"}}, {{5, "38400"}}},
        {"N anywhere in the line", {{2, "9600"}, {5, "LOCKED NO"}}, {{"baud", "9600"}}, {{5, "N"}}},
        {"y lower case", {{5, "y"}}, {{"baud", "19200"}}, {{5, "Y"}}},
        {"local caller", {{1, "COM0:"}, {5, "38400"}}, {{"port", "-1"}, {"baud", "0"}},
         {{1, "COM0:"}, {5, "0"}}},
        {"COM1", {{1, "COM1:"}}, {{"port", "0"}}, {{1, "COM1:"}}},
        {"two-digit port", {{1, "COM10:"}}, {{"port", "9"}, {"user_name", "Jane Doe"}},
         {{1, "COM10:"}}},
        {"RIP", {{20, "RIP"}}, {{"user_rip", "1"}, {"user_ansi", "1"}}, {{20, "RIP"}}},
        {"rip lower case", {{20, "rip"}}, {{"user_rip", "1"}, {"user_ansi", "1"}}, {{20, "RIP"}}},
        {"GR", {{20, "GR"}}, {{"user_rip", "0"}, {"user_ansi", "1"}}, {{20, "GR"}}},
        {"NG", {{20, "NG"}}, {{"user_rip", "0"}, {"user_ansi", "0"}}, {{20, "NG"}}},
        {"RIP with more", {{20, "RIPSCRIP"}}, {{"user_rip", "0"}, {"user_ansi", "0"}}, {{20, "NG"}}},
        {"name in lower case", {{10, "jane doe"}}, {{"user_name", "Jane Doe"}}, {{10, "JANE DOE"}}},
        {"handle in lower case", {{36, "the doctor"}}, {{"user_handle", "The Doctor"}},
         {{36, "THE DOCTOR"}}},
        {"location as written", {{11, "springfield, usa"}}, {{"user_location", "springfield, usa"}},
         {{11, "springfield, usa"}}},
        {"short dates and times", {{32, "1/1/70"}, {37, "0:00"}, {44, "8:30"}, {45, "9:15"}},
         {{"user_birthday", "1/1/70"}, {"event_starttime", "0:00"}, {"user_logintime", "8:30"},
          {"user_lasttime", "9:15"}},
         {{32, "1/1/70"}, {37, "0:00"}, {44, "8:30"}, {45, "9:15"}, {52, "123"}}},
        {"empty time", {{44, ""}}, {{"user_logintime", ""}}, {{44, ""}, {45, "19:15"}}},
        {"long times cut", {{44, "20:30:15"}}, {{"user_logintime", "20:30"}}, {{44, "20:30"}}},
        {"error correction n", {{38, "n"}}, {{"user_error_free", "0"}}, {{38, "N"}}},
        {"error correction y", {{38, "yes"}}, {{"user_error_free", "1"}}, {{38, "Y"}}},
        {"numbers of calls beyond 16 bits", {{16, "70000"}}, {{"user_numcalls", "70000"}},
         {{16, "70000"}}},
        {"kilobytes beyond 16 bits", {{48, "100000"}, {30, "65536"}},
         {{"user_upk", "100000"}, {"user_todayk", "65536"}}, {{48, "100000"}, {30, "65536"}}},
        {"a day's minutes", {{19, "1440"}}, {{"user_timelimit", "1440"}}, {{18, "86400"}, {19, "1440"}}},
        {"line 23 kept whole", {{23, std::string(100, 'c')}}, {},
         {{23, std::string(100, 'c')}, {24, "1"}}},
        {"comment of 79", {{50, std::string(90, 'm')}}, {{"user_comment", std::string(79, 'm')}},
         {{50, std::string(79, 'm')}}},
    };
    for (const auto &c : cases) {
        reset();
        auto l = lines;
        // Case tables number lines from 1 as the file format does, the vector from 0.
        for (const auto &[n, text] : c.edits) l[n - 1] = text;
        ASSERT_TRUE(read(l)) << c.name;
        expect_fields(c.want, c.name);
        auto out = written();
        // Stops the test if the count is off, because the loop below indexes lines up to 52
        // without a check of its own.
        ASSERT_EQ(out.size(), 52u) << c.name;
        for (const auto &[n, text] : c.written) EXPECT_EQ(out[n - 1], text) << c.name << " line " << n;
    }
}

TEST_F(DoorsysTest, CommaLinesBeforeLine24AreSkipped) {
    auto l = lines;
    l[23] = "5";
    l.insert(l.begin() + 23, "1,2,3,4");
    ASSERT_EQ(l.size(), 53u);
    ASSERT_TRUE(read(l));
    // The file has 53 lines, but the kind goes by those left after the comma line is skipped,
    // which are 52.
    EXPECT_EQ(od_control.od_info_type, 10);
    EXPECT_STREQ(od_control.user_subdate, "12/31/99");   // from the line after "5"
    EXPECT_EQ(od_control.user_messages, 123);
    auto out = written();
    ASSERT_EQ(out.size(), 52u);                          // one line fewer
    EXPECT_EQ(out[23], "5");
    EXPECT_EQ(out[24], "12/31/99");
    // Several comma lines, one of them longer than a kept line.
    l = lines;
    // In the second of these lines the comma comes only after 150 digits, so it has to be noticed
    // that far along for the line to be skipped.
    l.insert(l.begin() + 23, {"1,2", std::string(150, '9') + ",1", "3,4"});
    reset();
    ASSERT_TRUE(read(l));
    EXPECT_EQ(od_control.od_info_type, 10);
    EXPECT_EQ(written(), lines);
}

TEST_F(DoorsysTest, FiveLineForm) {
    auto lines5 = split_lines(fixture("door5.sys"));
    ASSERT_EQ(lines5.size(), 5u);
    for (LineEnds e : all_line_ends()) {
        reset();
        ASSERT_TRUE(read_all(join(lines5, e))) << line_ends_name(e);
        // Kind 7 has its own order of lines: name, port, rate, minutes and graphics letter.
        expect_fields({{"od_info_type", "7"}, {"user_name", "Jane Doe"}, {"port", "-1"},
                       {"baud", "0"}, {"user_timelimit", "45"}, {"user_ansi", "1"}},
                      line_ends_name(e));
        // The same session as for the long forms, since this fixture also starts with 45 minutes.
        run_session();
        // The local caller's "0" on line 2 goes back as "-1".
        EXPECT_EQ(write(), ends_of(fixture("door5.sys.after"), e)) << line_ends_name(e);
    }
    struct Case {
        const char *name;
        std::vector<std::string> lines;
        std::vector<FieldCase> want;
        std::vector<std::string> written;
    };
    const std::vector<Case> cases = {
        {"remote on port 2", {"JOHN SMITH", "2", "14400", "30", "M"},
         {{"port", "1"}, {"baud", "14400"}, {"user_ansi", "0"}, {"user_name", "John Smith"}},
         {"John Smith", "2", "14400", "30", "M"}},
        {"our own local rewrite reads again", {"Jane Doe", "-1", "0", "40", "G"},
         {{"baud", "0"}, {"user_timelimit", "40"}},
         {"Jane Doe", "-1", "0", "40", "G"}},
        {"a name that begins with Com", {"COMMANDER KEEN", "1", "2400", "10", "G"},
         {{"user_name", "Commander Keen"}, {"od_info_type", "7"}},
         {"Commander Keen", "1", "2400", "10", "G"}},
        {"COM without digits is a name", {"COM", "1", "2400", "10", "G"},
         {{"user_name", "Com"}, {"od_info_type", "7"}},
         {"Com", "1", "2400", "10", "G"}},

    };
    for (const auto &c : cases) {
        reset();
        ASSERT_TRUE(read(c.lines)) << c.name;
        expect_fields(c.want, c.name);
        EXPECT_EQ(written(), c.written) << c.name;
    }
}

TEST_F(DoorsysTest, EndsEarly) {
    // Cut from 31 lines, the shortest long form, because a 52-line file cut short can still be a
    // valid one.
    expect_refused_when_cut(first(31));
    expect_refused_when_cut(split_lines(fixture("door5.sys")), 1, "lines of the short form");
    // Only comma lines from line 24 on: line 24 is missing.
    reset();
    // The file has 33 lines in all, enough by a plain count, but only 23 are left once the comma
    // lines are skipped, so the read must fail.
    auto l = first(23);
    l.insert(l.end(), 10, "1,2");
    EXPECT_FALSE(read(l));
}

TEST_F(DoorsysTest, OverlongLinesEverywhere) {
    // The two long forms, and one with more lines than the 52 that are used.
    for (size_t count : {31u, 52u, 60u}) {
        reset();
        std::vector<std::string> l;
        l.push_back("COM1:" + long_line('z', 295));
        for (size_t i = 1; i < count; ++i) l.push_back(long_line(static_cast<char>('a' + i % 26), 300));
        ASSERT_TRUE(read(l)) << count;
        auto s = snapshot();
        EXPECT_EQ(s["port"], "0");
        std::string text;
        // A fatal failure inside a helper only leaves the helper. The macro stops this test as
        // well, so the text is not searched after a failed check.
        ASSERT_NO_FATAL_FAILURE(expect_sound_rewrite(&text)) << count;
        // Two carriage returns in a row would mean that a line kept its own when it was cut and
        // got another on writing.
        EXPECT_EQ(text.find("\r\r"), std::string::npos);
    }
}

TEST_F(DoorsysTest, WriteBackByKind) {
    ASSERT_TRUE(read(lines));
    TempDir dir;
    std::string path = dir.file("DOOR.SYS");
    struct Case {
        int kind;
        bool writes;
    };
    // Only the kind in od_control decides whether a file is written, so one record from a 52-line
    // file serves all the cases. Of the kinds listed, 6 and 10 have a write-back for it.
    const Case cases[] = {{0, false}, {1, false}, {2, false}, {5, false}, {8, false},
                          {9, false}, {11, false}, {100, false}, {6, true}, {10, true}};
    for (const auto &c : cases) {
        // Put back before each case, so that a file rewritten by an earlier kind cannot count for
        // a later one.
        dir.write("DOOR.SYS", "untouched");
        od_control.od_info_type = static_cast<uint8_t>(c.kind);
        // True for the kinds that write nothing too; whether the file was written shows only in
        // its contents.
        EXPECT_TRUE(write_dropfile_back(path.c_str())) << c.kind;
        EXPECT_EQ(dir.read("DOOR.SYS") != "untouched", c.writes) << c.kind;
    }
    od_control.od_info_type = 0;
    // Called directly, the writer refuses a kind that is not its own, while write_dropfile_back
    // above gave true for the same kind 0 because it had nothing to write.
    EXPECT_FALSE(write_record(write_doorsys, path.c_str()));   // not a DOOR.SYS kind
    od_control.od_info_type = 10;
    // Kind 10 is set again first, so that a write is really tried and the missing directory makes
    // it fail.
    EXPECT_FALSE(write_dropfile_back("/nonexistent-dir/DOOR.SYS"));
}
