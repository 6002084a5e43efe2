// The sysop-key step: every key the supervision pass reads from the local
// keyboard comes here first and is either one of the sysop's functions or
// input for the door.
//
// The bindings are fixed PC key codes (scan code high, character low); a
// binding of 0 means "no key" and never matches, so a key read before the
// bindings are set cannot end the session. Only the pass calls this, and it
// hands over console keys alone: nothing the caller sends on the line can
// reach it.
//
// In a session that the drop file made local, the program's own terminal
// proves nothing about who is typing: on Linux it is very often a remote
// caller's pseudo-terminal, which a BBS marks local all the same. There
// the sysop's functions come only from ConsoleDevice; the own terminal
// keeps the status-line display keys, and everything else it sends is
// input. With LocalMode in LQUIP.CFG (the sysop's own trial run) the own
// terminal is the sysop's as well, bar the shell key, which stays on
// ConsoleDevice.
#include "session/sysop.h"

#include "platform/console.h"
#include "session/chat.h"
#include "session/control.h"
#include "session/hooks.h"
#include "session/shell.h"
#include "session/statusline.h"

void sysop_set_key_bindings() {
    OD_CONTROL &c = od_control;
    c.key_hangup = 0x2300;       // Alt+H
    c.key_drop2bbs = 0x2000;     // Alt+D
    c.key_dosshell = 0x2400;     // Alt+J
    c.key_chat = 0x2E00;         // Alt+C
    c.key_sysopnext = 0x3100;    // Alt+N
    c.key_lockout = 0x2600;      // Alt+L
    c.key_keyboardoff = 0x2500;  // Alt+K
    c.key_moretime = 0x4800;     // Up
    c.key_lesstime = 0x5000;     // Down
    for (uint16_t &k : c.key_status) k = 0;
    c.key_status[STATUS_NORMAL] = 0x3B00;   // F1
    c.key_status[STATUS_HELP] = 0x4300;     // F9
    c.key_status[STATUS_NONE] = 0x4400;     // F10
}

static bool is(uint16_t key, uint16_t binding) { return binding != 0 && key == binding; }

static bool from_callers_terminal() {
    return console_last_key_source() == ConsoleKeySource::terminal && !od_control.od_force_local;
}

static SysopKeyResult status_key_step(uint16_t key) {
    OD_CONTROL &c = od_control;
    for (int i = STATUS_NORMAL; i <= STATUS_NONE; ++i) {
        if (!is(key, c.key_status[i])) continue;
        if (statusline_state().status_line != i && c.od_status_on) od_set_statusline(static_cast<uint8_t>(i));
        return SysopKeyResult::next_key;
    }
    return SysopKeyResult::input;
}

SysopKeyResult sysop_key_step(uint16_t key) {
    OD_CONTROL &c = od_control;
    if (from_callers_terminal()) return status_key_step(key);

    if (is(key, c.key_hangup)) {
        session_end(EXIT_SYSOP_HANGUP, true);
        return SysopKeyResult::next_key;
    }
    if (is(key, c.key_drop2bbs)) {
        session_end(EXIT_SYSOP_RETURN, false);
        return SysopKeyResult::next_key;
    }
    if (is(key, c.key_dosshell)) {
        // The program's own terminal may be a remote caller's: only a
        // console named by ConsoleDevice is the sysop's for certain.
        if (console_last_key_source() == ConsoleKeySource::device) sysop_shell();
        return SysopKeyResult::next_key;
    }
    if (is(key, c.key_chat)) {
        if (c.od_chat_active) {
            c.od_chat_active = 0;
        } else {
            // Chat's own key reads must run full passes.
            session_state().kernal_active = false;
            od_chat();
            session_state().kernal_active = true;
        }
        return SysopKeyResult::next_key;
    }
    if (is(key, c.key_sysopnext)) {
        c.sysop_next = !c.sysop_next;
        return SysopKeyResult::update_now;
    }
    if ((key & 0xFF) == 27 && c.od_chat_active) {
        c.od_chat_active = 0;
        return SysopKeyResult::next_key;
    }
    if (is(key, c.key_lockout)) {
        c.user_security = 0;
        session_end(EXIT_SYSOP_HANGUP, true);
        return SysopKeyResult::next_key;
    }
    if (is(key, c.key_keyboardoff)) {
        c.od_user_keyboard_on = !c.od_user_keyboard_on;
        return SysopKeyResult::update_now;
    }
    if (is(key, c.key_moretime)) {
        if (c.user_timelimit < 1440) ++c.user_timelimit;
        return SysopKeyResult::update_now;
    }
    if (is(key, c.key_lesstime)) {
        if (c.user_timelimit > 0) --c.user_timelimit;
        return SysopKeyResult::update_now;
    }
    return status_key_step(key);
}
