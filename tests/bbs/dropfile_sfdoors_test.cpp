// SFDOORS.DAT: fields, the optional 33rd line, the login time from minutes
// after midnight, and the rewrite byte for byte.
#include <gtest/gtest.h>

#include "bbsfiles/dropfiles/dropfiles.h"
#include "dropfile_support.h"

using namespace dropfile_test;

namespace {

// Runs the SFDOORS.DAT reader and writer on stored fixtures and compares the results as text.
// Reading fills the session record, whose values a snapshot turns into strings for comparison with
// tables such as this one. Writing first copies the session record back into the fields read, then
// calls the writer, so a test must read a file before it rewrites one. Tests that read several
// variants clear the record and kept lines between them.
const std::vector<FieldCase> sfdoors_fields = {
    {"od_info_type", "4"},
    {"user_num", "7"},
    {"user_name", "Jane Doe"},
    {"user_password", "Secret"},
    {"baud", "14400"},
    {"port", "1"},
    {"user_timelimit", "45"},
    {"user_ansi", "1"},
    {"user_security", "100"},
    {"user_uploads", "12"},
    {"user_downloads", "34"},
    {"user_logintime", "20:30"},
    {"sysop_next", "0"},
    {"user_error_free", "1"},
    {"user_msg_area", "3"},
    {"user_file_area", "4"},
    {"od_node", "2"},
    {"user_todayk", "512"},
    {"user_upk", "2048"},
    {"user_downk", "4096"},
    {"user_homephone", "555-123-4567"},
    {"user_location", "Springfield, Usa"},
};

class SfdoorsTest : public DropfileKindTest {
protected:
    SfdoorsTest() : DropfileKindTest("SFDOORS.DAT", read_sfdoors, write_sfdoors) {}
    // What a session does: five minutes gone, the sysop wants the line
    // next, and locked the caller out.
    void run_session() {
        // Changes go into od_control because write() takes its values from there; the fixture's 45
        // minutes become 40.
        od_control.user_timelimit -= 5;
        od_control.sysop_next = 1;
        od_control.user_security = 0;
    }
};

}  // namespace

TEST_F(SfdoorsTest, FieldsInEveryLineEndForm) {
    expect_fields_in_every_line_end_form(32, sfdoors_fields);
}

TEST_F(SfdoorsTest, WrittenBackWithAsManyLinesAsRead) {
    struct Case {
        const char *file;
        const char *after;
    };
    const Case cases[] = {{"SFDOORS.DAT", "SFDOORS.DAT.after"},
                          {"sfdoors33.dat", "sfdoors33.dat.after"}};
    for (const auto &c : cases) {
        auto source = split_lines(fixture(c.file));
        for (LineEnds e : all_line_ends()) {
            reset();
            ASSERT_TRUE(read_all(join(source, e))) << c.file;
            run_session();
            // An empty line after the 32nd is a 33rd, and goes back as one.
            bool trailing_empty = e == LineEnds::CrLfTrailingEmpty || e == LineEnds::LfTrailingEmpty;
            // Only a 32-line source gains a line here: with 33 already present, the trailing empty
            // line would be a 34th and is not written back.
            std::string after = fixture(c.after) + (trailing_empty && source.size() == 32 ? "\r\n" : "");
            // The first line's end decides the whole rewrite, so the Mixed form, which starts with
            // CR LF, comes back entirely in CR LF.
            EXPECT_EQ(write(), ends_of(after, e)) << c.file << " " << line_ends_name(e);
        }
    }
}

TEST_F(SfdoorsTest, EdgeLines) {
    ASSERT_EQ(lines.size(), 32u);   // and so the rewrite
    // Login minutes split by 60: 1439 is 23 hours and 59 minutes. 99999 wraps to -31073 in 16
    // bits, and dividing by 60 gives -517; the field has room for just five characters.
    expect_edge_lines({
        {"login 1230 is 20:30", 15, "1230", {{"user_logintime", "20:30"}}, ""},
        {"login at midnight", 15, "0", {{"user_logintime", "00:00"}}, ""},
        {"login 59", 15, "59", {{"user_logintime", "00:59"}}, ""},
        {"last minute of the day", 15, "1439", {{"user_logintime", "23:59"}}, ""},
        {"a count too large for the field", 15, "99999", {{"user_logintime", "-517:"}}, ""},
        {"local caller", 5, "0", {{"baud", "0"}}, ""},
        {"ANSI off", 10, "FALSE", {{"user_ansi", "0"}}, ""},
        {"ANSI lower case", 10, "true", {{"user_ansi", "1"}}, "TRUE"},
        {"sysop next", 17, "TRUE", {{"sysop_next", "1"}}, ""},
        {"counter beyond 16 bits", 12, "70000", {{"user_uploads", "70000"}}, ""},
        {"kilobytes beyond 16 bits", 30, "123456", {{"user_downk", "123456"}}, ""},
        {"node 12", 24, "12", {{"od_node", "12"}}, ""},
        {"location cut at 25", 32, std::string(30, 'x'), {{"user_location", "X" + std::string(24, 'x')}},
         "X" + std::string(24, 'x')},
    });
}

TEST_F(SfdoorsTest, EndsEarly) {
    // Tries 0 to 31 lines, so an empty file must be refused too.
    expect_refused_when_cut(lines);
}

TEST_F(SfdoorsTest, OverlongLinesEverywhere) {
    std::vector<std::string> l;
    // Neighbouring lines get different letters, so text spilling from one line into the next field
    // would show.
    for (int i = 0; i < 33; ++i) l.push_back(long_line(static_cast<char>('a' + i % 26), 300));
    ASSERT_TRUE(read(l));
    auto s = snapshot();
    EXPECT_EQ(s["user_name"], "B" + long_line('b', 34));    // line 2, read to its own end
    std::string text;
    // A fatal assertion inside the helper only leaves the helper; this wrapper ends the test as
    // well.
    ASSERT_NO_FATAL_FAILURE(expect_sound_rewrite(&text));
}

TEST_F(SfdoorsTest, WriteNeedsAPlaceAndBuffers) {
    ASSERT_TRUE(read(lines));
    EXPECT_FALSE(write_record(write_sfdoors, "/nonexistent-dir/SFDOORS.DAT"));
    delete[] opening_state().storestr;
    // Cleared so that TearDown's delete[] gets a null pointer, not freed memory.
    opening_state().storestr = nullptr;
    EXPECT_FALSE(read(lines));
}
