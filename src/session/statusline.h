// The two-row status line at the bottom of the local screen.
#pragma once
#include <cstdint>

#include "session/doortext.h"

// The codes a status-line function is called with. 0 to 8 draw a line
// (od_set_statusline), a line's code plus STATUS_UPDATE brings it up to
// date, and STATUS_INSTALL is the call the opening makes once.
enum StatusCode : uint8_t {
    STATUS_NORMAL = 0,
    STATUS_HELP = 7,
    STATUS_NONE = 8,           // no status line
    STATUS_UPDATE = 10,
    STATUS_INSTALL = 20,       // sets the sysop's key bindings
};

struct StatusLineState {
    uint8_t status_line = STATUS_NONE;   // a StatusCode from 0 to 8
    void (*current_status_function)(uint8_t code) = nullptr;
    uint8_t _output_top = 1;
    uint8_t _output_bottom = 23;
};
inline StatusLineState &statusline_state() {
    static StatusLineState state{};
    return state;
}


void od_set_statusline(uint8_t n);
// Draws the line that is up once more, for a change in how its texts are
// shown (the character set, settled after the line was first drawn).
void statusline_redraw();
void pdef_standard(uint8_t code);

// The default texts of the sysop console, which the session opening puts
// into the session record.
extern const char *const default_help_text;
extern const char *const default_status_line[3];
extern const char *const default_time_left;
extern const char *const default_sysop_next;
extern const char *const default_no_keyboard;
extern const char *const default_want_chat;

// Status-line colours: the line, and the two alerts.
constexpr uint8_t STATUS_ATTR = 0x70;
constexpr uint8_t STATUS_ALERT_ATTR = 0xF0;
