// The session end, in-process: with od_noexit set od_exit returns, so the
// settled time, the files left behind and the local screen can be read
// back; without it od_exit unwinds with the exit code (SessionEnd), which
// the test catches as lquip_main would.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "bbs/config.h"
#include "bbs/ending.h"
#include "bbs/log.h"
#include "platform/clock.h"
#include "platform/screen.h"
#include "platform/session_end.h"
#include "session/control.h"
#include "session/input.h"
#include "support/pty_session.h"
#include "support/session_record.h"

namespace {

// Base instant for the tests, in seconds. The session is opened at T0, so the time it has run is
// what a test adds, as in fake_now = T0 + 90.
constexpr uint32_t T0 = 800000000;
uint32_t fake_now;
// Stands in for the system clock: time moves only when a test sets fake_now, so minute boundaries
// can be hit exactly.
uint32_t fake_clock() { return fake_now; }

const char *const days[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char *const months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// An open local session as the opening leaves it, its log in dir.
void open_test_session(const TempDir &dir) {
    open_local_session_record();
    OD_CONTROL &c = od_control;
    copy_field(c.user_name, "Jane Doe");
    copy_field(c.od_prog_name, "Lastquip version 1.02");
    copy_field(c.od_logfile_name, dir.file("LQUIP1.LOG").c_str());
    for (int i = 0; i < 7; ++i) c.od_day[i] = days[i];
    for (int i = 0; i < 12; ++i) c.od_month[i] = months[i];
    for (int i = 0; i < 14; ++i) c.od_logfile_messages[i] = log_messages[i];
    fake_now = T0;
    clock_set_source(fake_clock);
    opening_state().door_start = T0;
    opening_state().start_remaining = 60;
    opening_state()._file_bps = 0;
    opening_state().ipath[0] = '\0';
    input_queue_alloc(256);
    // Allocated only when absent, because some tests open the session several times and a second
    // calloc would lose the first block. od_exit frees it and leaves null, so the next opening
    // allocates again.
    if (!opening_state().storestr) opening_state().storestr = static_cast<char (*)[81]>(std::calloc(25, 81));
    screen_reset();
}

// The session as a door runs it, whose ending leaves by unwinding, with its
// log open.
void open_exiting_session(const TempDir &dir) {
    open_test_session(dir);
    // With od_noexit at zero, od_exit throws SessionEnd instead of returning, so the caller needs
    // a try block.
    od_control.od_noexit = 0;
    // Opened last, since the log's name and message table must already be in od_control.
    od_log_open();
}

// The last line of a CR LF text, without its line end.
std::string last_line(const std::string &text) {
    // Text under two bytes cannot hold a CR LF, and the subtraction below would wrap round.
    if (text.size() < 2) return text;
    size_t end = text.size() - 2;
    // The search starts one before the final CR LF so that it finds the previous one. For
    // "a\r\nbc\r\n" end is 5, the match is at 1, start becomes 3 and the result is "bc". With no
    // earlier line end the line starts at 0.
    size_t start = text.rfind("\r\n", end - 1);
    start = start == std::string::npos ? 0 : start + 2;
    return text.substr(start, end - start);
}

class EndingTest : public ::testing::Test {
protected:
    // The working directory is remembered because od_exit can move the process into _final_dir;
    // TearDown goes back to it.
    void SetUp() override {
        char cwd[PATH_MAX];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        cwd_ = cwd;
        open_test_session(dir_);
    }
    void TearDown() override {
        // The close hook is null once the log is closed, so this runs only for tests that leave it
        // open. It comes before od_control is wiped.
        if (log_state()._log_close) log_state()._log_close(0);
        clock_set_source(nullptr);
        input_queue_free();
        // od_exit may have freed these two buffers already. It leaves the pointers null, and free
        // accepts null, so nothing is freed twice.
        std::free(opening_state().storestr);
        opening_state().storestr = nullptr;
        std::free(config_state()._final_dir);
        config_state()._final_dir = nullptr;
        // These flags are global to the process; left set, they would carry one test's ending into
        // the next.
        session_state().inited = false;
        session_state()._preorexit = false;
        session_state()._exitreason = 0;
        od_control = OD_CONTROL{};
        ASSERT_EQ(chdir(cwd_.c_str()), 0);
    }

    TempDir dir_;
    std::string cwd_;
};

TEST_F(EndingTest, TimeIsSettledAndTheBbsRateRestored) {
    struct Case {
        const char *name;
        uint16_t start;           // minutes the drop file gave
        int16_t deduction;        // cut by MaximumDoorTime
        int16_t left;             // user_timelimit at the end
        uint32_t seconds;         // since the session opened
        uint16_t used_before;
        int16_t left_after;
        uint16_t used_after;
    };
    // The deduction goes back on the time left, and the time used changes by start - left_after -
    // whole minutes elapsed. First row: 15 + 25 = 40, and 100 + 45 - 40 - 5 = 100. Second: 18 + 25
    // = 43, and 100 + 45 - 43 - 5 = 97. Last: 0 + 60 - 63 = -3, which is 65533 in 16 bits.
    const Case cases[] = {
        {"45 capped to 20, five minutes used", 45, 25, 15, 5 * 60 + 30, 100, 40, 100},
        {"sysop gave 3 minutes", 45, 25, 18, 5 * 60, 100, 43, 97},
        {"sysop took 2 minutes", 60, 0, 57, 60, 10, 57, 12},
        {"under a minute counts nothing", 60, 0, 60, 59, 10, 60, 10},
        {"time used wraps in 16 bits", 60, 0, 63, 0, 0, 63, 65533},
    };
    for (const Case &c : cases) {
        // Each row ends the session, so it has to be opened anew, which also sets the clock back
        // to T0.
        open_test_session(dir_);
        opening_state().start_remaining = c.start;
        od_control.od_maxtime_deduction = c.deduction;
        od_control.user_timelimit = c.left;
        od_control.user_time_used = c.used_before;
        od_control.baud = 115200;  // a locked rate on the line
        opening_state()._file_bps = 0;             // what the drop file said: local
        fake_now = T0 + c.seconds;
        od_exit(0, false);
        EXPECT_FALSE(session_state().inited) << c.name;
        EXPECT_EQ(od_control.user_timelimit, c.left_after) << c.name;
        EXPECT_EQ(od_control.user_time_used, c.used_after) << c.name;
        EXPECT_EQ(od_control.baud, 0u) << c.name;
    }
}

// The notice covers rows 10 to 14 with its text on row 12. Its width is the text plus 4, for a
// border and a blank on each side.
TEST_F(EndingTest, TheHangUpNoticeIsFramedCentredAndPutBack) {
    struct Case {
        const char *text;
        int left, right;  // columns of the frame
    };
    std::string longest(90, 'L');
    std::string widest(76, 'W');    // exactly the screen's width with its frame
    std::string odd_wide(75, 'O');  // one column less: still from column 1
    // The left column is 40 less half the width, but at least 1; the right is left + width - 1,
    // but at most 80. "Bye" is 7 wide, so 40 - 3 = 37 and 37 + 6 = 43. The 90 letters would start
    // at 40 - 47 = -7, so they start at 1.
    const Case cases[] = {
        {"Terminating Call", 30, 49},
        {"Bye", 37, 43},           // odd width: the half is rounded down
        {"Bye!", 36, 43},
        {widest.c_str(), 1, 80},
        {odd_wide.c_str(), 1, 79},
        {longest.c_str(), 1, 80},  // cut at the right edge
    };
    for (const Case &c : cases) {
        // Neighbouring cells get different letters, so a saved area put back one cell off would
        // show. Attribute 0x42 differs from the notice's 0x19, which tells covered cells from
        // untouched ones.
        for (int row = 1; row <= SCREEN_ROWS; ++row)
            for (int col = 1; col <= SCREEN_COLS; ++col)
                screen_put_cell(col, row, static_cast<uint8_t>('a' + (col + row) % 26), 0x42);
        od_control.od_hanging_up = c.text;
        hangup_notice_show();

        EXPECT_EQ(screen_cell(c.left, 10).ch, 0xDA) << c.text;
        EXPECT_EQ(screen_cell(c.left, 14).ch, 0xC0) << c.text;
        EXPECT_EQ(screen_cell(c.left, 12).ch, 0xB3) << c.text;
        EXPECT_EQ(screen_cell(c.left + 1, 10).ch, 0xC4) << c.text;
        for (int row = 10; row <= 14; ++row) {
            EXPECT_EQ(screen_cell(c.left, row).attr, 0x19) << c.text << " row " << row;
            // A frame starting in column 1 has no cell to its left, and one ending in column 80
            // none to its right.
            if (c.left > 1) {
                EXPECT_EQ(screen_cell(c.left - 1, row).attr, 0x42) << c.text;
            }
            if (c.right < SCREEN_COLS) {
                EXPECT_EQ(screen_cell(c.right + 1, row).attr, 0x42) << c.text;
            }
        }
        // A text over 76 characters loses its right border at the screen's edge, so there are no
        // corners to look for.
        if (std::strlen(c.text) + 4 <= SCREEN_COLS) {
            EXPECT_EQ(screen_cell(c.right, 10).ch, 0xBF) << c.text;
            EXPECT_EQ(screen_cell(c.right, 14).ch, 0xD9) << c.text;
            EXPECT_EQ(screen_cell(c.right, 12).attr, 0x19) << c.text;
        }
        EXPECT_EQ(screen_cell(c.left + 1, 12).ch, ' ') << c.text;
        std::string row12 = screen_row_text(12);
        // A cut text runs from column 3 to 80, so 80 - 1 - 1 = 78 of the 90 letters are visible.
        // The shorter texts appear whole.
        size_t shown = std::min(std::strlen(c.text), static_cast<size_t>(c.right - c.left - 1));
        // The string counts from 0 and the screen from 1: index left + 1 is column left + 2, just
        // past the border and the blank.
        EXPECT_EQ(row12.substr(c.left + 1, shown), std::string(c.text, shown)) << c.text;
        for (int row : {9, 15}) EXPECT_EQ(screen_cell(c.left, row).attr, 0x42) << c.text;

        hangup_notice_remove();
        for (int row = 1; row <= SCREEN_ROWS; ++row)
            for (int col = 1; col <= SCREEN_COLS; ++col) {
                ScreenCell cell = screen_cell(col, row);
                // ASSERT stops at the first wrong cell, where EXPECT could report the whole
                // screen.
                ASSERT_EQ(cell.ch, 'a' + (col + row) % 26) << c.text << " " << col << "," << row;
                ASSERT_EQ(cell.attr, 0x42) << c.text;
            }
    }
}

TEST_F(EndingTest, TheLocalScreenIsGivenBackWholeAndGrey) {
    for (bool clear : {false, true}) {
        open_test_session(dir_);
        od_control.od_clear_on_exit = clear;
        // Window, colour and cursor are all moved off the values expected at the end, so each
        // check proves that od_exit reset it.
        phys_window(1, 1, 80, 23);
        phys_setattrib(0x1E);
        screen_gotoxy(10, 5);
        phys_cputs("still here");
        od_exit(4, true);  // a local session: the notice comes and goes, nothing is hung up
        ScreenWindow w = screen_window();
        EXPECT_EQ(w.left, 1);
        EXPECT_EQ(w.top, 1);
        EXPECT_EQ(w.right, 80);
        EXPECT_EQ(w.bottom, 25);
        EXPECT_EQ(screen_attrib(), 0x07);
        // The cursor goes home in both runs, including the one that leaves the text on the screen.
        EXPECT_EQ(screen_col(), 1);
        EXPECT_EQ(screen_row(), 1);
        std::string row5 = screen_row_text(5);
        if (clear)
            EXPECT_EQ(row5, std::string(80, ' '));
        else
            EXPECT_EQ(row5.substr(9, 10), "still here");
        EXPECT_EQ(screen_row_text(12).find("Terminating Call"), std::string::npos);
    }
}

TEST_F(EndingTest, FilesAreWrittenBackTheLogClosedAndTheDoorDirectoryLeft) {
    TempDir final_dir;
    // Must come from malloc's heap, since the ending frees it and sets the pointer to null.
    config_state()._final_dir = strdup(final_dir.path().c_str());
    od_control.od_info_type = 7;  // the 5-line DOOR.SYS
    copy_field(opening_state().ipath, dir_.file("DOOR.SYS").c_str());
    od_control.port = 0;
    od_control.baud = 2400;
    opening_state()._file_bps = 2400;
    od_control.user_ansi = 1;
    // The file must show the settled time, 15 + 25 = 40, and not the 15 still on the session's
    // count.
    od_control.user_timelimit = 15;
    od_control.od_maxtime_deduction = 25;
    ASSERT_TRUE(od_log_open());
    fake_now = T0 + 90;
    od_exit(0, false);

    EXPECT_EQ(dir_.read("DOOR.SYS"), "Jane Doe\r\n1\r\n2400\r\n40\r\nG\r\n");
    // The first 12 characters of a log line come before the message and are skipped.
    EXPECT_EQ(last_line(dir_.read("LQUIP1.LOG")).substr(12), "Exiting door with errorlevel 0");
    EXPECT_EQ(log_state()._log_close, nullptr);
    EXPECT_EQ(opening_state().storestr, nullptr);
    EXPECT_EQ(config_state()._final_dir, nullptr);
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    char expected[PATH_MAX];
    // getcwd gives a path with symbolic links resolved, so the temporary directory's path is
    // resolved too before they are compared.
    ASSERT_NE(realpath(final_dir.path().c_str(), expected), nullptr);
    EXPECT_STREQ(cwd, expected);
}

TEST_F(EndingTest, ADropFileThatCannotBeWrittenLeavesTheRestRunning) {
    od_control.od_info_type = 7;
    // The parent directory does not exist, so the file cannot be created. The session must still
    // close and log its last line.
    copy_field(opening_state().ipath, dir_.file("missing/DOOR.SYS").c_str());
    ASSERT_TRUE(od_log_open());
    od_exit(3, false);
    EXPECT_FALSE(session_state().inited);
    EXPECT_EQ(last_line(dir_.read("LQUIP1.LOG")).substr(12), "Exiting door with errorlevel 3");
}

TEST_F(EndingTest, ASessionLeftOpenIsClosedOnTheWayOutAndTheRunReturns) {
    ASSERT_TRUE(od_log_open());
    od_control.od_noexit = 0;  // it must return all the same
    EXPECT_NO_THROW(od_exit_on_return());
    EXPECT_FALSE(session_state().inited);
    EXPECT_TRUE(session_state()._preorexit);
    // This way out carries no exit code, so the closing line has no errorlevel.
    EXPECT_EQ(last_line(dir_.read("LQUIP1.LOG")).substr(12), "Exiting door");

    std::string before = dir_.read("LQUIP1.LOG");
    EXPECT_NO_THROW(od_exit_on_return());  // closed: nothing
    EXPECT_EQ(dir_.read("LQUIP1.LOG"), before);
}

// --- exit codes: the ending unwinds with its code ------------------------

TEST_F(EndingTest, TheEndingUnwindsWithTheCodeAndTheWayOutFindsNothingToDo) {
    struct Case {
        int16_t code;
        uint8_t reason;
        int status;
        const char *closing;
    };
    // The reason picks the closing line, and with reason 0 the line shows the code. The row with
    // 300 shows that the exception carries the full number, not just its low eight bits.
    const Case cases[] = {
        {0, 0, 0, "Exiting door with errorlevel 0"},
        {1, 1, 1, "Carrier lost, exiting door"},
        {3, 3, 3, "User's time limit expired, exiting door"},
        {300, 0, 300, "Exiting door with errorlevel 300"},
    };
    for (const Case &c : cases) {
        // The old log is removed so that the searches below see only this row's lines.
        std::remove(dir_.file("LQUIP1.LOG").c_str());
        ending_reset();
        open_exiting_session(dir_);
        session_state()._exitreason = c.reason;
        // No row expects -1, so a code that never arrived fails the comparison.
        int code = -1;
        try {
            od_exit(c.code, false);
            ADD_FAILURE() << "od_exit returned for " << c.code;
        } catch (const SessionEnd &end) {
            code = end.code;
            // While it unwinds, nothing ends the session a second time.
            EXPECT_TRUE(od_exit_running());
            // A second ending that took effect would throw from inside this handler or add a line
            // to the log. The searches below look for both possible lines.
            od_exit(9, false);
            od_exit_on_return();
        }
        EXPECT_EQ(code, c.status) << c.code;
        EXPECT_FALSE(session_state().inited);
        std::string log = dir_.read("LQUIP1.LOG");
        EXPECT_EQ(last_line(log).substr(12), c.closing) << c.code;
        EXPECT_EQ(log.find("Exiting door\r\n"), std::string::npos) << c.code;
        EXPECT_EQ(log.find("errorlevel 9"), std::string::npos) << c.code;
    }
    // Leaves the ending's state clear for whichever test runs next.
    ending_reset();
}

}  // namespace
