// The session end: the one way out of every session, whether the door is
// done, supervision gave up on the caller, the sysop pressed a key or the
// door's code simply returned (then lquip_main closes the session on its
// way out, as od_exit_on_return). Once the steps are done the program is
// left by unwinding (SessionEnd, caught in lquip_main), so that whatever is
// held on the way (a lock, the line, the console) is given back by its
// owner.
//
// The order is fixed because the BBS reads what is left behind: the time is
// settled before the drop files are written, the files are written before
// the log's closing entry, the line is hung up last, after everything the
// BBS needs is on disk. Every step copes with a dead line: nothing here
// writes to the caller, the output still gathered goes out as the line is
// hung up or closed, and the only waits (that output, its drain, carrier
// after DTR) are bounded.
//
// While the session end runs it holds kernal_active, so nothing it calls
// (the line's drain, a refresh) can start a supervision pass that would
// decide on another ending in the middle of this one; and once it has
// thrown, _exit_running stays set until the next run starts (ending_reset),
// so no destructor on the way out raises a second ending or opens a session
// anew.
#include "bbs/ending.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>

#include "bbs/config.h"
#include "bbs/dropfile_record.h"
#include "bbs/log.h"
#include "bbs/opening.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/line.h"
#include "platform/screen.h"
#include "platform/session_end.h"
#include "session/control.h"
#include "session/input.h"

namespace {

// The code od_exit_on_return ends with. The program keeps the code it was ending
// with, so this one only reaches the log's closing step, which writes
// "Exiting door" for it.
constexpr int16_t PREEXIT_CODE = 6;

constexpr int NOTICE_TOP = 10;
constexpr int NOTICE_BOTTOM = 14;
constexpr int NOTICE_ROWS = NOTICE_BOTTOM - NOTICE_TOP + 1;
constexpr uint8_t NOTICE_FRAME = 0x19;
constexpr uint8_t NOTICE_TEXT = 0x1F;
// Code page 437 single-line frame.
constexpr uint8_t BOX_TOP_LEFT = 0xDA, BOX_TOP_RIGHT = 0xBF, BOX_BOTTOM_LEFT = 0xC0,
                  BOX_BOTTOM_RIGHT = 0xD9, BOX_HORIZONTAL = 0xC4, BOX_VERTICAL = 0xB3;

struct HangupNotice {
    bool shown = false;
    int left = 0;
    int right = 0;
    ScreenCell saved[NOTICE_ROWS][SCREEN_COLS];
};
HangupNotice notice;

}  // namespace

// A framed box on rows 10 to 14, four columns wider than the text and
// centred: its left column is 40 less half its width, the half rounded
// down. A text too long for the screen is cut at the right edge.
void hangup_notice_show() {
    hangup_notice_remove();
    const char *text = od_control.od_hanging_up ? od_control.od_hanging_up : "Terminating Call";
    int length = static_cast<int>(std::strlen(text));
    int width = length + 4;
    int left = SCREEN_COLS / 2 - width / 2;
    if (left < 1) left = 1;
    int right = left + width - 1;
    if (right > SCREEN_COLS) right = SCREEN_COLS;

    notice.left = left;
    notice.right = right;
    for (int row = NOTICE_TOP; row <= NOTICE_BOTTOM; ++row)
        for (int col = left; col <= right; ++col)
            notice.saved[row - NOTICE_TOP][col - 1] = screen_cell(col, row);
    notice.shown = true;

    for (int row = NOTICE_TOP; row <= NOTICE_BOTTOM; ++row) {
        for (int col = left; col <= right; ++col) {
            bool top = row == NOTICE_TOP, bottom = row == NOTICE_BOTTOM;
            bool side = col == left || col == left + width - 1;
            uint8_t ch = ' ';
            uint8_t attr = NOTICE_TEXT;
            if (top || bottom) {
                attr = NOTICE_FRAME;
                if (col == left)
                    ch = top ? BOX_TOP_LEFT : BOX_BOTTOM_LEFT;
                else if (col == left + width - 1)
                    ch = top ? BOX_TOP_RIGHT : BOX_BOTTOM_RIGHT;
                else
                    ch = BOX_HORIZONTAL;
            } else if (side) {
                attr = NOTICE_FRAME;
                ch = BOX_VERTICAL;
            }
            screen_put_cell(col, row, ch, attr);
        }
    }
    int row = NOTICE_TOP + 2;
    for (int i = 0; i < length && left + 2 + i <= right; ++i)
        screen_put_cell(left + 2 + i, row, static_cast<uint8_t>(text[i]), NOTICE_TEXT);
}

void hangup_notice_remove() {
    if (!notice.shown) return;
    for (int row = NOTICE_TOP; row <= NOTICE_BOTTOM; ++row)
        for (int col = notice.left; col <= notice.right; ++col) {
            const ScreenCell &cell = notice.saved[row - NOTICE_TOP][col - 1];
            screen_put_cell(col, row, cell.ch, cell.attr);
        }
    notice.shown = false;
}

namespace {

// Drop DTR and give the caller's modem up to five seconds to let the
// carrier go. The wall clock decides, as the sysop's settings expect; a
// monotonic bound keeps a clock stepped backwards from stretching it.
void hang_up_line() {
    line_drain(192);
    // Without modem lines (a pseudo-terminal, a pipe) nothing can make the
    // carrier go; the BBS closes the connection once the door has ended.
    if (!line_drop_dtr()) return;
    uint32_t dropped = clock_now();
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(7);
    while (line_carrier() && static_cast<int32_t>(clock_now() - dropped) <= 5 &&
           std::chrono::steady_clock::now() < limit) {
        timespec pause{0, 50 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    line_raise_dtr();
}

// The BBS reads the file back as soon as the door ends; the sysop finds
// why it holds the old caller's time in the node's log.
void log_not_written_back(const char *path, const ReplaceResult &result) {
    char entry[400];
    std::snprintf(entry, sizeof entry, "%s not written back: %s%s", path,
                  result.why[0] != '\0' ? result.why : "it could not be written",
                  result.untouched ? "; the BBS's file is as it was" : "");
    od_log_write(entry);
}

}  // namespace

bool od_exit_running() { return session_state()._exit_running; }

void od_exit(int16_t code, bool hang_up) {
    // Unwinding from an ending already: the session is over.
    if (session_state()._exit_running || std::uncaught_exceptions() > 0) return;
    if (!session_state().inited) od_init();
    session_state()._exit_running = true;
    bool was_active = session_state().kernal_active;
    session_state().kernal_active = true;

    OD_CONTROL &c = od_control;
    c.user_timelimit = static_cast<int16_t>(c.user_timelimit + c.od_maxtime_deduction);
    uint32_t elapsed_minutes = (clock_now() - opening_state().door_start) / 60;
    c.user_time_used = static_cast<uint16_t>(c.user_time_used + opening_state().start_remaining -
                                             static_cast<uint16_t>(c.user_timelimit) -
                                             elapsed_minutes);
    c.baud = opening_state()._file_bps;

    if (hang_up) {
        hangup_notice_show();
        console_refresh(false);
    }

    if (config_state()._final_dir) {
        // Nothing to do about a directory that went away: the files below
        // are written by their full paths.
        if (chdir(config_state()._final_dir) != 0) {}
        std::free(config_state()._final_dir);
        config_state()._final_dir = nullptr;
    }

    if (c.od_extended_info && !write_exitinfo()) log_not_written_back(exitinfo_path(), exitinfo_last_write());
    exitinfo_free();
    if (!write_dropfile_back(opening_state().ipath)) log_not_written_back(opening_state().ipath, dropfile_last_save());

    std::free(opening_state().storestr);
    opening_state().storestr = nullptr;
    forget_kept_lines();

    if (log_state()._log_close) log_state()._log_close(code);

    // The BBS's next line must not come out in the door's last colour: an
    // ANSI caller is handed back with the attributes reset.
    if (c.user_ansi && !c.user_avatar && c.od_cur_attrib != -1 && c.od_cur_attrib != 0x07 && line_is_open()) {
        static const char reset[] = "\x1b[0m";
        line_write(reset, sizeof reset - 1);
        c.od_cur_attrib = 0x07;
    }

    if (c.baud != 0 && hang_up) hang_up_line();

    hangup_notice_remove();

    phys_window(1, 1, SCREEN_COLS, SCREEN_ROWS);
    phys_setattrib(0x07);
    if (c.od_clear_on_exit)
        phys_clrscr();
    else
        screen_gotoxy(1, 1);

    console_refresh(true);
    console_close();
    line_close();
    input_queue_free();

    session_state().inited = false;
    if (session_state().ending_returns) session_state().returned_code = code;
    if (!c.od_noexit && !session_state()._preorexit && !session_state().ending_returns) throw SessionEnd{code};

    session_state().kernal_active = was_active;
    session_state()._exit_running = false;
}

void od_exit_returning(int16_t code) {
    session_state().ending_returns = true;
    od_exit(code, false);
}

void ending_reset() { session_state() = SessionState{}; }

void od_exit_on_return() {
    if (!session_state().inited) return;
    session_state()._preorexit = true;
    od_exit(PREEXIT_CODE, false);
}
