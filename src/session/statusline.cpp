// The status line: two rows at the bottom of the local screen that tell the
// sysop who is on, how long they have left and which flags are up.
//
// Everything is written as direct cells on the in-memory screen, never
// through the door's cursor, so drawing cannot scroll the door's window or
// leave its cursor somewhere else, and nothing here ever reaches the caller.
// od_set_statusline still saves and restores the door's window, colour and
// cursor around a switch, because switching changes the window itself.
//
// While the help line is up, row 25 is blanked in the line's colour: the
// normal line's time would go stale there (the help line is never updated),
// and after F10 the row may hold the door's own text.
#include "session/statusline.h"

#include <cstdio>
#include <cstring>

#include "platform/screen.h"
#include "session/charset.h"
#include "session/control.h"
#include "session/sysop.h"


const char *const default_help_text =
    "  Alt: [C]hat [H]angup [L]ockout [J]Dos [K]eyboard-Off [D]rop to BBS            ";
const char *const default_status_line[3] = {
    "                                                                     [Node:     ",
    "%s of %s at %lu BPS",
    "Security:        Time:                                               [F9]=Help ",
};
const char *const default_time_left = "%d mins   ";
const char *const default_sysop_next = "[SN] ";
const char *const default_no_keyboard = "[Keyboard]";
const char *const default_want_chat = "[Want-Chat]";

static_assert(sizeof("  Alt: [C]hat [H]angup [L]ockout [J]Dos [K]eyboard-Off [D]rop to BBS            ") - 1 == 80);
static_assert(sizeof("                                                                     [Node:     ") - 1 == 80);
static_assert(sizeof("Security:        Time:                                               [F9]=Help ") - 1 == 79);

// A text never runs past column 80 or past max_len characters.
static void put_text(int col, int row, const char *text, uint8_t attr, int max_len = SCREEN_COLS) {
    screen_put_text(col, row, text, max_len, attr);
}

// A number in decimal, then suffix: printf's machinery was most of what
// drawing the line cost.
static void format_unsigned(char (&text)[128], unsigned value, const char *suffix) {
    char digits[16];
    size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 && n < sizeof digits);
    size_t len = 0;
    while (n > 0) text[len++] = digits[--n];
    text[len] = '\0';
    append_field(text, suffix);
}

static void put_blanks(int col, int row, int count, uint8_t attr) {
    for (int i = 0; i < count && col <= SCREEN_COLS; ++i, ++col) screen_put_cell(col, row, ' ', attr);
}

// A text or, when it is off, as many blanks, so a flag that goes away
// leaves nothing behind.
static void put_flag(int col, int row, bool on, const char *text, int width, uint8_t attr) {
    if (on) {
        put_text(col, row, text, attr, width);
        int len = static_cast<int>(strnlen(text ? text : "", static_cast<size_t>(width)));
        put_blanks(col + len, row, width - len, attr);
    } else {
        put_blanks(col, row, width, STATUS_ATTR);
    }
}

// value in decimal (a minus first when it is below zero), then suffix.
template <size_t N>
static void format_signed(char (&text)[N], long value, const char *suffix) {
    char digits[24];
    size_t n = 0;
    unsigned long magnitude =
        value < 0 ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0 && n < sizeof digits);
    size_t len = 0;
    if (value < 0) text[len++] = '-';
    while (n > 0 && len + 1 < N) text[len++] = digits[--n];
    text[len] = '\0';
    append_field(text, suffix);
}

static void draw_time_left() {
    char text[32];
    const char *format = od_control.od_time_left ? od_control.od_time_left : default_time_left;
    // The usual wording is put together by hand, as snprintf would.
    if (format == default_time_left)
        format_signed(text, od_control.user_timelimit, " mins   ");
    else
        snprintf(text, sizeof text, format, static_cast<int>(od_control.user_timelimit));
    put_text(24, 25, text, STATUS_ATTR);
}

static void draw_normal_line() {
    const OD_CONTROL &c = od_control;
    char text[128];

    put_text(1, 24, c.od_status_line[0] ? c.od_status_line[0] : default_status_line[0], STATUS_ATTR, 80);
    // The cells are CP437: the names as the door shows them to the caller.
    char name[sizeof c.user_name + 1];
    char location[sizeof c.user_location + 1];
    copy_field(name, c.user_name);
    copy_field(location, c.user_location);
    name_from_bbs(name, sizeof name);
    name_from_bbs(location, sizeof location);
    const char *caller = c.od_status_line[1] ? c.od_status_line[1] : default_status_line[1];
    if (caller == default_status_line[1]) {
        // "%s of %s at %lu BPS", put together by hand within the same room.
        copy_field(text, name);
        append_field(text, " of ");
        append_field(text, location);
        append_field(text, " at ");
        char rate[32];
        format_signed(rate, static_cast<long>(c.baud), " BPS");
        append_field(text, rate);
    } else {
        snprintf(text, sizeof text, caller, name, location, static_cast<unsigned long>(c.baud));
    }
    put_text(1, 24, text, STATUS_ATTR);
    if (c.od_node < 1000)
        format_unsigned(text, c.od_node, "]");
    else
        copy_field(text, "?]");
    put_text(77, 24, text, STATUS_ATTR);

    put_text(1, 25, c.od_status_line[2] ? c.od_status_line[2] : default_status_line[2], STATUS_ATTR, 79);
    screen_put_cell(80, 25, ' ', STATUS_ATTR);
    format_unsigned(text, c.user_security, "");
    put_text(11, 25, text, STATUS_ATTR);
    draw_time_left();
    if (c.user_ansi) put_text(40, 25, "[ANSI]", STATUS_ATTR);
    if (c.user_avatar) put_text(47, 25, "[AVT]", STATUS_ATTR);
    if (c.sysop_next) put_text(35, 25, c.od_sysop_next ? c.od_sysop_next : default_sysop_next, STATUS_ATTR);
    if (c.user_wantchat)
        put_text(57, 25, c.od_want_chat ? c.od_want_chat : default_want_chat, STATUS_ALERT_ATTR);
    if (!c.od_user_keyboard_on)
        put_text(58, 24, c.od_no_keyboard ? c.od_no_keyboard : default_no_keyboard, STATUS_ALERT_ATTR);
}

static void update_normal_line() {
    const OD_CONTROL &c = od_control;
    draw_time_left();
    put_flag(35, 25, c.sysop_next, c.od_sysop_next ? c.od_sysop_next : default_sysop_next, 5, STATUS_ATTR);
    put_flag(40, 25, c.user_ansi, "[ANSI] ", 7, STATUS_ATTR);
    put_flag(47, 25, c.user_avatar, "[AVT] ", 6, STATUS_ATTR);
    put_flag(58, 24, !c.od_user_keyboard_on, c.od_no_keyboard ? c.od_no_keyboard : default_no_keyboard, 10,
             STATUS_ALERT_ATTR);
    put_flag(57, 25, c.user_wantchat, c.od_want_chat ? c.od_want_chat : default_want_chat, 11,
             STATUS_ALERT_ATTR);
}

static void draw_help_line() {
    put_text(1, 24, od_control.od_help_text ? od_control.od_help_text : default_help_text, STATUS_ATTR, 80);
    put_blanks(1, 25, 79, STATUS_ATTR);
    screen_put_cell(80, 25, ' ', STATUS_ATTR);
}

void pdef_standard(uint8_t code) {
    switch (code) {
    case STATUS_NORMAL: draw_normal_line(); break;
    case STATUS_HELP: draw_help_line(); break;
    case STATUS_UPDATE + STATUS_NORMAL: update_normal_line(); break;
    case STATUS_INSTALL: sysop_set_key_bindings(); break;
    default: break;
    }
}

// Line n on rows 24 and 25, with the full screen as the window; the door's
// window, colour and cursor come back after.
static void draw_line(uint8_t n) {
    screen_set_cursor_visible(false);
    screen_set_scrolling(false);
    if (statusline_state().current_status_function)
        statusline_state().current_status_function(n);
    else
        pdef_standard(n);
    screen_set_cursor_visible(true);
    screen_set_scrolling(true);
    phys_window(1, statusline_state()._output_top, SCREEN_COLS, statusline_state()._output_bottom);
    phys_setattrib(doortext_state().user_text.attribute);
    screen_gotoxy(doortext_state().user_text.col, doortext_state().user_text.row);
}

void od_set_statusline(uint8_t n) {
    if (!od_control.od_status_on) return;
    if (n > STATUS_NONE) n = STATUS_NORMAL;
    if (n == statusline_state().status_line) return;

    store_cursor();
    phys_window(1, 1, SCREEN_COLS, SCREEN_ROWS);

    // The door's cursor sits where the status line is about to go: its text
    // moves up so that the cursor's row becomes row 23.
    if (statusline_state().status_line == STATUS_NONE && doortext_state().user_text.row >= 24) {
        int d = doortext_state().user_text.row - 23;
        screen_scroll_up(1, 23 + d, d);
        doortext_state().user_text.row = 23;
    }

    statusline_state().status_line = n;
    if (n == STATUS_NONE) {
        put_blanks(1, 24, SCREEN_COLS, 0x07);
        put_blanks(1, 25, SCREEN_COLS, 0x07);
        phys_setattrib(doortext_state().user_text.attribute);
        screen_gotoxy(doortext_state().user_text.col, doortext_state().user_text.row);
        return;
    }

    draw_line(n);
}

void statusline_redraw() {
    const uint8_t n = statusline_state().status_line;
    if (!od_control.od_status_on || n == STATUS_NONE) return;
    store_cursor();
    phys_window(1, 1, SCREEN_COLS, SCREEN_ROWS);
    draw_line(n);
}
