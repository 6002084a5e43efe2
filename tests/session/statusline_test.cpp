// The status lines on the in-memory local screen, cell by cell: what the
// sysop sees on rows 24 and 25, what an update rewrites, and how switching
// lines gives the door's window its rows back and takes them again.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bbs/opening.h"
#include "platform/screen.h"
#include "session/charset.h"
#include "session/control.h"
#include "session/statusline.h"
#include "session/sysop.h"

namespace {

// Draws the status lines on the screen kept in memory and reads them back as strings: the text of
// rows 24 and 25, and the 80 attribute bytes of each row. The fixture starts every test with the
// lines hidden and a known caller; a test then selects a line with od_set_statusline or a sysop
// key, or calls the line's function with a numeric code. Expected text and expected colours are
// built from lists of pieces placed by column. The session record, the line state and the screen
// are global, so loops over independent cases run SetUp again before each one.
constexpr uint8_t LINE = 0x70;
constexpr uint8_t ALERT = 0xF0;

// An 80-column row built from pieces laid over blanks, so each case states
// only where its texts go.
struct Piece {
    // Counts from 1, as screen_gotoxy does, so the helpers subtract 1 to get a string offset:
    // "[Node:" at 70 fills offsets 69 to 74.
    int col;
    std::string text;
};
std::string row_of(const std::vector<Piece> &pieces) {
    std::string row(80, ' ');
    // Pieces are laid in order and a later one covers an earlier one. The row stays 80 long as
    // long as no piece runs past column 80; one that did would lengthen the string, and the
    // comparison with the screen would fail.
    for (const Piece &p : pieces) row.replace(static_cast<size_t>(p.col - 1), p.text.size(), p.text);
    return row;
}

// Packs one attribute into each char, so a whole row's colours compare in a single EXPECT_EQ and a
// wrong cell shows up by its position.
std::string attrs_of_row(int row) {
    std::string a;
    for (int col = 1; col <= 80; ++col) a += static_cast<char>(screen_cell(col, row).attr);
    return a;
}

// The attribute every cell of a row should have: the line's colour with
// alert runs in 0xF0.
std::string expected_attrs(const std::vector<Piece> &alerts) {
    // The attributes are narrowed to char here just as in attrs_of_row, so 0xF0 compares equal on
    // both sides whether char is signed or not.
    std::string a(80, static_cast<char>(LINE));
    // Of an alert's text its length alone counts. {57, "[Want-Chat]"} is 11 characters long, so it
    // colours columns 57 to 67.
    for (const Piece &p : alerts)
        a.replace(static_cast<size_t>(p.col - 1), p.text.size(), p.text.size(), static_cast<char>(ALERT));
    return a;
}

class StatusLine : public ::testing::Test {
protected:
    // The record is cleared first because pdef_standard(20) writes into it; clearing later would
    // wipe what that call has set.
    void SetUp() override {
        std::memset(&od_control, 0, sizeof od_control);
        screen_reset();
        // 8 is the state without a status line, in which the door owns all 25 rows. Starting from
        // it gives the first od_set_statusline(0) of a test a real switch to make.
        statusline_state().status_line = 8;
        statusline_state().current_status_function = pdef_standard;
        set_default_sysop_texts();   // the texts as the opening sets them
        // Code 20 draws nothing here: it fills in the key bindings that sysop_key_step compares
        // with. Without them F9 and F10 would come back as ordinary input.
        pdef_standard(20);
        OD_CONTROL &c = od_control;
        c.od_status_on = 1;
        c.od_user_keyboard_on = 1;
        copy_field(c.user_name, "Jane Doe");
        copy_field(c.user_location, "Springfield");
        c.baud = 38400;
        c.od_node = 2;
        c.user_security = 50;
        c.user_timelimit = 60;
    }
    // The line number is set directly, without a switch; screen_reset then deals with the rows and
    // the window.
    void TearDown() override {
        statusline_state().status_line = 8;
        screen_reset();
    }
};

// setup changes the record after SetUp and before the line is drawn. The row lists give the text
// and the alert lists the colour, so a flag shown in alert colour appears in both.
struct NormalCase {
    const char *name;
    void (*setup)(OD_CONTROL &);
    std::vector<Piece> row24;
    std::vector<Piece> row25;
    std::vector<Piece> alerts24;
    std::vector<Piece> alerts25;
};

// What row 25 shows for the fixture's security of 50 and limit of 60 minutes. A case that changes
// either value spells out its own row instead.
const std::vector<Piece> kRow25Base = {{1, "Security:"}, {11, "50"}, {18, "Time:"}, {24, "60 mins"},
                                       {70, "[F9]=Help"}};

// Takes the base by value, so kRow25Base itself is not changed, and appends the extra pieces so
// that they are laid on top.
std::vector<Piece> with(std::vector<Piece> base, std::vector<Piece> more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
}

// The node number starts at column 77, which leaves room for three digits and the bracket: "999]"
// ends exactly on column 80, while node 1000 is shown as "?]".
const NormalCase kNormalCases[] = {
    {"plain", [](OD_CONTROL &) {},
     {{1, "Jane Doe of Springfield at 38400 BPS"}, {70, "[Node:"}, {77, "2]"}}, kRow25Base, {}, {}},
    {"ansi", [](OD_CONTROL &c) { c.user_ansi = 1; },
     {{1, "Jane Doe of Springfield at 38400 BPS"}, {70, "[Node:"}, {77, "2]"}},
     with(kRow25Base, {{40, "[ANSI]"}}), {}, {}},
    {"avatar", [](OD_CONTROL &c) { c.user_avatar = 1; },
     {{1, "Jane Doe of Springfield at 38400 BPS"}, {70, "[Node:"}, {77, "2]"}},
     with(kRow25Base, {{47, "[AVT]"}}), {}, {}},
    {"ansi_and_avatar", [](OD_CONTROL &c) { c.user_ansi = c.user_avatar = 1; },
     {{1, "Jane Doe of Springfield at 38400 BPS"}, {70, "[Node:"}, {77, "2]"}},
     with(kRow25Base, {{40, "[ANSI]"}, {47, "[AVT]"}}), {}, {}},
    {"sysop_next", [](OD_CONTROL &c) { c.sysop_next = 1; },
     {{1, "Jane Doe of Springfield at 38400 BPS"}, {70, "[Node:"}, {77, "2]"}},
     with(kRow25Base, {{35, "[SN]"}}), {}, {}},
    {"want_chat", [](OD_CONTROL &c) { c.user_wantchat = 1; },
     {{1, "Jane Doe of Springfield at 38400 BPS"}, {70, "[Node:"}, {77, "2]"}},
     with(kRow25Base, {{57, "[Want-Chat]"}}), {}, {{57, "[Want-Chat]"}}},
    {"keyboard_off", [](OD_CONTROL &c) { c.od_user_keyboard_on = 0; },
     {{1, "Jane Doe of Springfield at 38400 BPS"}, {58, "[Keyboard]"}, {70, "[Node:"}, {77, "2]"}},
     kRow25Base, {{58, "[Keyboard]"}}, {}},
    {"speed_115200", [](OD_CONTROL &c) { c.baud = 115200; },
     {{1, "Jane Doe of Springfield at 115200 BPS"}, {70, "[Node:"}, {77, "2]"}}, kRow25Base, {}, {}},
    {"node_999", [](OD_CONTROL &c) { c.od_node = 999; },
     {{1, "Jane Doe of Springfield at 38400 BPS"}, {70, "[Node:"}, {77, "999]"}}, kRow25Base, {}, {}},
    {"node_1000", [](OD_CONTROL &c) { c.od_node = 1000; },
     {{1, "Jane Doe of Springfield at 38400 BPS"}, {70, "[Node:"}, {77, "?]"}}, kRow25Base, {}, {}},
    {"security_65535_and_no_time", [](OD_CONTROL &c) { c.user_security = 65535; c.user_timelimit = 0; },
     {{1, "Jane Doe of Springfield at 38400 BPS"}, {70, "[Node:"}, {77, "2]"}},
     {{1, "Security:"}, {11, "65535"}, {18, "Time:"}, {24, "0 mins"}, {70, "[F9]=Help"}}, {}, {}},
    // The longest name and location, the highest rate and time running
    // out: the texts put together as printf's would be.
    {"full_width_fields_and_time_gone",
     [](OD_CONTROL &c) {
         // 35 + 4 + 25 + 4 + 10 + 4 characters make 82. The speed's digits run from column 69 to
         // 78, so they cover the "[Node:" label at 70 to 75, while "2]" is laid over them at 77
         // and 78. What is left of " BPS" is the " B" on columns 79 and 80.
         copy_field(c.user_name, std::string(35, 'N').c_str());
         copy_field(c.user_location, std::string(25, 'L').c_str());
         c.baud = 4294967295u;
         // The text "-32768 mins" takes columns 24 to 34 and so ends right before column 35, where
         // "[SN]" would begin.
         c.user_timelimit = -32768;
     },
     // 82 characters: the screen's edge cuts them, the node number on top
     {{1, (std::string(35, 'N') + " of " + std::string(25, 'L') + " at 4294967295 BPS").substr(0, 76)},
      {77, "2]"},
      {79, " B"}},
     {{1, "Security:"}, {11, "50"}, {18, "Time:"}, {24, "-32768 mins"}, {70, "[F9]=Help"}}, {}, {}},
    // A BBS that writes its drop files in UTF-8: once Charset is set the
    // door keeps such names as CP437, and the sysop's cells show them so;
    // without it every byte is a cell, as always.
    {"utf8_names_under_charset",
     [](OD_CONTROL &c) {
         // Each accented letter is two bytes in UTF-8 and one cell in CP437, so the text after it
         // moves left: the four bytes of the first three letters become three cells, ending in
         // 0x89.
         c.od_caller_charset = CHARSET_UTF8;
         copy_field(c.user_name, "Zo\xc3\xab M\xc3\xbcller");
         copy_field(c.user_location, "K\xc3\xb6ln");
     },
     {{1, "Zo\x89 M\x81ller of K\x94ln at 38400 BPS"}, {70, "[Node:"}, {77, "2]"}}, kRow25Base, {}, {}},
    {"cp437_names_under_charset",
     [](OD_CONTROL &c) {
         // These bytes are in the screen's own character set already, so they must come through
         // unchanged and give the same row as the UTF-8 case.
         c.od_caller_charset = CHARSET_CP437;
         copy_field(c.user_name, "Zo\x89 M\x81ller");
         copy_field(c.user_location, "K\x94ln");
     },
     {{1, "Zo\x89 M\x81ller of K\x94ln at 38400 BPS"}, {70, "[Node:"}, {77, "2]"}}, kRow25Base, {}, {}},
    {"utf8_names_without_charset",
     [](OD_CONTROL &c) {
         // The charset field keeps the zero from SetUp, so nothing is converted and each accented
         // letter takes two columns.
         copy_field(c.user_name, "Zo\xc3\xab");
         copy_field(c.user_location, "K\xc3\xb6ln");
     },
     {{1, "Zo\xc3\xab of K\xc3\xb6ln at 38400 BPS"}, {70, "[Node:"}, {77, "2]"}}, kRow25Base, {}, {}},
    {"everything_at_once",
     [](OD_CONTROL &c) {
         // With every flag up no two texts may overlap: [SN] ends at column 38, [ANSI] runs from
         // 40 to 45, [AVT] from 47 to 51 and [Want-Chat] from 57 to 67, before the help hint at
         // 70.
         c.user_ansi = c.user_avatar = c.sysop_next = c.user_wantchat = 1;
         c.od_user_keyboard_on = 0;
     },
     {{1, "Jane Doe of Springfield at 38400 BPS"}, {58, "[Keyboard]"}, {70, "[Node:"}, {77, "2]"}},
     with(kRow25Base, {{35, "[SN]"}, {40, "[ANSI]"}, {47, "[AVT]"}, {57, "[Want-Chat]"}}),
     {{58, "[Keyboard]"}}, {{57, "[Want-Chat]"}}},
};

TEST_F(StatusLine, NormalLineCellByCell) {
    for (const NormalCase &tc : kNormalCases) {
        SCOPED_TRACE(tc.name);
        // Called by hand because the framework runs it once per test, not per case; flags and
        // names from the previous case would otherwise stay in the record.
        SetUp();
        tc.setup(od_control);
        od_set_statusline(0);
        EXPECT_EQ(statusline_state().status_line, 0);
        EXPECT_EQ(screen_row_text(24), row_of(tc.row24));
        EXPECT_EQ(screen_row_text(25), row_of(tc.row25));
        EXPECT_EQ(attrs_of_row(24), expected_attrs(tc.alerts24));
        EXPECT_EQ(attrs_of_row(25), expected_attrs(tc.alerts25));
    }
}

// The line goes up before the character set is settled: once Charset is
// set, the names a BBS wrote in UTF-8 are drawn again as CP437, and the
// door's window and cursor stay where they were.
TEST_F(StatusLine, SettlingTheCharsetDrawsTheNamesAgain) {
    copy_field(od_control.user_name, "Zo\xc3\xab M\xc3\xbcller");
    copy_field(od_control.user_location, "K\xc3\xb6ln");
    od_set_statusline(0);
    ASSERT_EQ(screen_row_text(24), row_of({{1, "Zo\xc3\xab M\xc3\xbcller of K\xc3\xb6ln at 38400 BPS"},
                                           {70, "[Node:"}, {77, "2]"}}));
    // The cursor is placed after the first drawing, so that the checks on column 5 and row 7 speak
    // for the redraw alone.
    screen_gotoxy(5, 7);
    charset_use(CHARSET_UTF8);
    EXPECT_EQ(screen_row_text(24), row_of({{1, "Zo\x89 M\x81ller of K\x94ln at 38400 BPS"}, {70, "[Node:"}, {77, "2]"}}));
    EXPECT_EQ(screen_row_text(25), row_of(kRow25Base));
    EXPECT_EQ(statusline_state().status_line, 0);
    EXPECT_EQ(screen_col(), 5);
    EXPECT_EQ(screen_row(), 7);
    EXPECT_EQ(screen_window().bottom, 23) << "the door's window keeps its rows";
    // Leaves the UTF-8 setting again for the tests that expect names byte for byte. The ASSERT
    // that can end this test early stands before the first charset_use, so this line is reached
    // whenever the setting was changed.
    charset_use(CHARSET_AS_IS);
}

TEST_F(StatusLine, LongestCallerTextStaysOnRow24) {
    // 35 + 25 characters and a ten-digit speed run past column 80; the row
    // is cut there instead of spilling into row 25.
    copy_field(od_control.user_name, std::string(35, 'N').c_str());
    copy_field(od_control.user_location, std::string(25, 'L').c_str());
    od_control.baud = 4294967295u;
    od_set_statusline(0);
    std::string expected = std::string(35, 'N') + " of " + std::string(25, 'L') + " at 4294967295 BPS";
    expected.resize(80);
    // Offset 76 is column 77: the node number is drawn over the caller's text, not hidden by it.
    expected.replace(76, 2, "2]");
    EXPECT_EQ(screen_row_text(24), expected);
    EXPECT_EQ(screen_row_text(25), row_of(kRow25Base));
}

TEST_F(StatusLine, HelpLineAndItsBlankSecondRow) {
    od_set_statusline(0);
    ASSERT_EQ(sysop_key_step(0x4300), SysopKeyResult::next_key);  // F9
    EXPECT_EQ(statusline_state().status_line, 7);
    EXPECT_EQ(screen_row_text(24),
              row_of({{1, "  Alt: [C]hat [H]angup [L]ockout [J]Dos [K]eyboard-Off [D]rop to BBS"}}));
    EXPECT_EQ(screen_row_text(25), std::string(80, ' '));
    EXPECT_EQ(attrs_of_row(24), expected_attrs({}));
    EXPECT_EQ(attrs_of_row(25), expected_attrs({}));
    // The help line has no update: the pass's code 17 leaves it alone.
    od_control.user_timelimit = 5;
    statusline_state().current_status_function(17);
    EXPECT_EQ(screen_row_text(25), std::string(80, ' '));
}

TEST_F(StatusLine, UpdateRewritesOnlyWhatCanChange) {
    // Three digits to begin with, so that the first step also shows the update clearing what a
    // shorter text leaves behind: "100 mins" has to become "9 mins" followed by blanks.
    od_control.user_timelimit = 100;
    od_control.user_ansi = 1;
    od_set_statusline(0);
    // Marks on cells the update must not touch.
    screen_put_cell(1, 24, '#', 0x1F);
    // The marks stand on the security value, the node number and the first letter of the name. A
    // full redraw would put the real characters back over them.
    screen_put_cell(11, 25, '#', 0x1F);
    screen_put_cell(77, 24, '#', 0x1F);

    // The steps build on one another, as no SetUp runs between them: [ANSI] stays up from before
    // the first step until the last one clears it, and the 9 minutes carry over into the second.
    struct Step {
        const char *name;
        void (*change)(OD_CONTROL &);
        std::vector<Piece> row24_from_58;  // columns 58..67
        std::vector<Piece> row25_from_24;  // columns 24..67
        bool keyboard_alert, chat_alert;
    };
    const Step steps[] = {
        {"time down to 9", [](OD_CONTROL &c) { c.user_timelimit = 9; }, {}, {{24, "9 mins"}, {40, "[ANSI]"}},
         false, false},
        {"flags on",
         [](OD_CONTROL &c) {
             c.sysop_next = c.user_avatar = c.user_wantchat = 1;
             c.od_user_keyboard_on = 0;
         },
         {{58, "[Keyboard]"}},
         {{24, "9 mins"}, {35, "[SN]"}, {40, "[ANSI]"}, {47, "[AVT]"}, {57, "[Want-Chat]"}}, true, true},
        {"flags off",
         [](OD_CONTROL &c) {
             c.sysop_next = c.user_avatar = c.user_wantchat = c.user_ansi = 0;
             c.od_user_keyboard_on = 1;
             c.user_timelimit = 1440;
         },
         {}, {{24, "1440 mins"}}, false, false},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        s.change(od_control);
        statusline_state().current_status_function(10);
        // Slices are compared instead of whole rows, because the marks make the rest differ from
        // anything row_of would build. Offset 57 is column 58.
        EXPECT_EQ(screen_row_text(24).substr(57, 10), row_of(s.row24_from_58).substr(57, 10));
        EXPECT_EQ(screen_row_text(25).substr(23, 45), row_of(s.row25_from_24).substr(23, 45));
        // The colour is checked in both directions: a cell turned to 0xF0 by a flag has to be back
        // at 0x70 once the flag is off, even though it is blank by then.
        for (int col = 58; col <= 67; ++col)
            EXPECT_EQ(screen_cell(col, 24).attr, s.keyboard_alert ? ALERT : LINE) << "column " << col;
        for (int col = 57; col <= 67; ++col)
            EXPECT_EQ(screen_cell(col, 25).attr, s.chat_alert ? ALERT : LINE) << "column " << col;
        EXPECT_EQ(screen_cell(1, 24).ch, '#');
        EXPECT_EQ(screen_cell(11, 25).ch, '#');
        EXPECT_EQ(screen_cell(77, 24).ch, '#');
        EXPECT_EQ(screen_row_text(25).substr(69), "[F9]=Help  ");
    }
}

TEST_F(StatusLine, ShowingALineKeepsTheDoorToRows1To23) {
    // Colour and cursor get values that the status line does not use itself, so a drawing that
    // failed to restore them would be noticed.
    phys_setattrib(0x1E);
    screen_gotoxy(5, 10);
    od_set_statusline(0);
    ScreenWindow w = screen_window();
    EXPECT_EQ(w.left, 1);
    EXPECT_EQ(w.top, 1);
    EXPECT_EQ(w.right, 80);
    EXPECT_EQ(w.bottom, 23);
    EXPECT_EQ(screen_col(), 5);
    EXPECT_EQ(screen_row(), 10);
    EXPECT_EQ(screen_attrib(), 0x1E);
    EXPECT_TRUE(screen_cursor_visible());

    // The door's text now scrolls above the status line.
    screen_gotoxy(1, 23);
    // The line feed on row 23, the last of the window, scrolls rows 1 to 23: "bottom" moves to row
    // 22 and "next" lands on 23, with row 24 untouched.
    phys_cputs("bottom\r\nnext");
    EXPECT_EQ(screen_row_text(22).substr(0, 6), "bottom");
    EXPECT_EQ(screen_row_text(23).substr(0, 4), "next");
    EXPECT_EQ(screen_row_text(24), row_of({{1, "Jane Doe of Springfield at 38400 BPS"}, {70, "[Node:"}, {77, "2]"}}));
}

TEST_F(StatusLine, F10GivesTheRowsBackAndF1TakesThemAgain) {
    od_set_statusline(0);
    phys_setattrib(0x0A);
    screen_gotoxy(1, 1);

    ASSERT_EQ(sysop_key_step(0x4400), SysopKeyResult::next_key);  // F10
    EXPECT_EQ(statusline_state().status_line, 8);
    EXPECT_EQ(screen_row_text(24), std::string(80, ' '));
    EXPECT_EQ(screen_row_text(25), std::string(80, ' '));
    // The rows come back in the plain attribute 0x07, not in the 0x0A that the door has set.
    EXPECT_EQ(attrs_of_row(24), std::string(80, '\x07'));
    EXPECT_EQ(attrs_of_row(25), std::string(80, '\x07'));
    EXPECT_EQ(screen_window().bottom, 25);
    EXPECT_EQ(screen_attrib(), 0x0A);

    // The door fills all 25 rows and leaves its cursor on row 25.
    for (int row = 1; row <= 25; ++row) {
        // Each row is addressed by the cursor and no line feed is written, so filling row 25
        // scrolls nothing. "row 25" has six characters and leaves the cursor in column 7.
        screen_gotoxy(1, row);
        phys_cputs(("row " + std::to_string(row)).c_str());
    }
    ASSERT_EQ(screen_row(), 25);
    ASSERT_EQ(screen_col(), 7);

    ASSERT_EQ(sysop_key_step(0x3B00), SysopKeyResult::next_key);  // F1
    EXPECT_EQ(statusline_state().status_line, 0);
    // The cursor was on row 25 and the new window ends at 23, so the text moves up by two: row 1
    // now holds "row 3" and row 23 holds "row 25". The cursor goes with its text and keeps its
    // column.
    for (int row = 1; row <= 23; ++row)
        EXPECT_EQ(screen_row_text(row), row_of({{1, "row " + std::to_string(row + 2)}})) << "row " << row;
    EXPECT_EQ(screen_row_text(24), row_of({{1, "Jane Doe of Springfield at 38400 BPS"}, {70, "[Node:"}, {77, "2]"}}));
    EXPECT_EQ(screen_row_text(25), row_of(kRow25Base));
    EXPECT_EQ(screen_row(), 23);
    EXPECT_EQ(screen_col(), 7);
    EXPECT_EQ(screen_window().bottom, 23);
    EXPECT_EQ(screen_attrib(), 0x0A);
}

TEST_F(StatusLine, CursorOnRow24MovesTheTextUpOneRow) {
    od_set_statusline(8);
    ASSERT_EQ(statusline_state().status_line, 8);
    for (int row = 1; row <= 24; ++row) {
        screen_gotoxy(1, row);
        phys_cputs(("line " + std::to_string(row)).c_str());
    }
    od_set_statusline(0);
    EXPECT_EQ(screen_row_text(1).substr(0, 6), "line 2");
    EXPECT_EQ(screen_row_text(23).substr(0, 7), "line 24");
    EXPECT_EQ(screen_row(), 23);
}

TEST_F(StatusLine, SwitchesThatDoNothing) {
    struct Case {
        const char *name;
        uint8_t shown;     // line shown before
        bool status_on;
        uint16_t key;
    };
    // In all four the key still counts as handled, so it does not reach the door as input.
    const Case cases[] = {
        {"F1 while the normal line is shown", 0, true, 0x3B00},
        {"F9 while the help line is shown", 7, true, 0x4300},
        {"F9 with status lines disabled", 0, false, 0x4300},
        {"F10 with status lines disabled", 0, false, 0x4400},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.name);
        SetUp();
        od_set_statusline(tc.shown);
        // Set after the line has been drawn, so the drawing itself still happens with status lines
        // enabled.
        od_control.od_status_on = tc.status_on;
        // Something the sysop can see change if the line were redrawn.
        screen_put_cell(30, 24, '#', 0x4F);
        screen_put_cell(30, 25, '#', 0x4F);
        screen_gotoxy(3, 4);
        ScreenCell before[SCREEN_ROWS][SCREEN_COLS];
        screen_save(before);

        EXPECT_EQ(sysop_key_step(tc.key), SysopKeyResult::next_key);
        EXPECT_EQ(statusline_state().status_line, tc.shown);
        ScreenCell after[SCREEN_ROWS][SCREEN_COLS];
        screen_save(after);
        // Compares characters and attributes of all 25 rows at once, so a change in the door's
        // part of the screen would fail as well.
        EXPECT_EQ(std::memcmp(before, after, sizeof before), 0);
        EXPECT_EQ(screen_col(), 3);
        EXPECT_EQ(screen_row(), 4);
    }
}

TEST_F(StatusLine, NumberOutsideTheRangeCountsAsNormal) {
    // 200 lies far beyond 8, the highest line number used here, and must be neither stored nor
    // taken as hidden.
    od_set_statusline(200);
    EXPECT_EQ(statusline_state().status_line, 0);
    EXPECT_EQ(screen_row_text(25), row_of(kRow25Base));
}

TEST_F(StatusLine, CodesWithoutAMeaningDrawNothing) {
    ScreenCell before[SCREEN_ROWS][SCREEN_COLS];
    screen_save(before);
    // These lie around the codes that do have a meaning: 0, 10 and 20. Among them are 17 and 18,
    // the update requests for the help line and for the hidden state.
    for (uint8_t code : {1, 8, 11, 17, 18, 19, 21, 255}) {
        SCOPED_TRACE(code);
        pdef_standard(code);
        ScreenCell after[SCREEN_ROWS][SCREEN_COLS];
        screen_save(after);
        EXPECT_EQ(std::memcmp(before, after, sizeof before), 0);
    }
}

}  // namespace
