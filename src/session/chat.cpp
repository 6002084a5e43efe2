// Sysop chat: both keyboards type into one conversation, each side in its
// own colour, with word wrap at column 75 so that a word is never split
// across lines on an 80-column terminal.
//
// Chat runs inside a supervision pass (the sysop's Alt+C), with the pass's
// guard cleared so that its own key reads run full passes: those take the
// sysop's keys (Alt+C or Esc end chat), watch the carrier and the caller's
// inactivity. The caller's minutes stand still by moving the next charge
// forward every turn.
//
// Chat yields the processor on turns that found no key. Our yield blocks
// until input arrives or the next second begins, so yielding on a turn that
// just handled a key would hold back keys already in the queue, and never
// yielding on an idle turn would spin.
#include "session/chat.h"

#include <cstring>

#include "platform/clock.h"
#include "platform/erase_key.h"
#include "platform/line.h"
#include "session/control.h"
#include "session/hooks.h"
#include "session/input.h"
#include "session/kernel.h"
#include "session/output.h"

const char *const default_before_chat =
    "\n\rThe system operator has placed you in chat mode to talk with you:\n\r\n\r";
const char *const default_after_chat = "\n\rChat mode ended.\n\r\n\r";


namespace {
constexpr int CHAT_WRAP_COLUMN = 75;
constexpr int CHAT_WORD_MAX = 70;

void show(const char *text) { od_disp_str(text ? text : ""); }
}  // namespace

void od_chat() {
    session_open();
    OD_CONTROL &c = od_control;

    c.od_chat_active = 1;
    int16_t remembered_attrib = c.od_cur_attrib;
    // The caller sees what the door said before the sysop breaks in.
    line_flush();

    c.user_wantchat = 0;
    session_state()._force_update = true;
    od_kernel();
    if (!c.od_chat_active) return;

    od_set_attrib(c.od_chat_colour1);
    show(c.od_before_chat ? c.od_before_chat : default_before_chat);
    session_state().sysop_color = true;
    session_log(LOG_CHAT_START);

    char word[CHAT_WORD_MAX + 1] = {};
    int word_len = 0;
    int column = 0;
    // Backspaces, blanks, a line end and the word: the longest wrap text.
    char wrap_text[CHAT_WORD_MAX * 3 + 3];

    while (c.od_chat_active) {
        session_state().next_minute = clock_now() + 60;

        // Whole keys: an arrow or function key of the sysop's is no text.
        uint16_t key = input_get_whole_key(0);

        if (session_state().sysop_key != session_state().sysop_color) {
            od_set_attrib(session_state().sysop_key ? c.od_chat_colour1 : c.od_chat_colour2);
            session_state().sysop_color = session_state().sysop_key;
        }

        uint8_t ch = static_cast<uint8_t>(erase_key_normal(key) & 0xFF);
        if (key == 0) {
            if (input_queue_empty() && c.od_chat_active) giveup_slice();
        } else if (key > 0xFF) {
            // A key without a character shows nothing.
        } else if (ch >= 32) {
            od_putch(static_cast<char>(ch));
            if (ch == ' ') {
                word_len = 0;
            } else if (word_len < CHAT_WORD_MAX) {
                word[word_len++] = static_cast<char>(ch);
            }
            if (column < CHAT_WRAP_COLUMN) {
                ++column;
            } else {
                if (word_len >= 1 && word_len < CHAT_WORD_MAX) {
                    int n = 0;
                    for (int i = 0; i < word_len; ++i) wrap_text[n++] = '\b';
                    for (int i = 0; i < word_len; ++i) wrap_text[n++] = ' ';
                    wrap_text[n++] = '\n';
                    wrap_text[n++] = '\r';
                    std::memcpy(wrap_text + n, word, static_cast<size_t>(word_len));
                    n += word_len;
                    od_disp(wrap_text, static_cast<uint16_t>(n), 1);
                    column = word_len;
                } else {
                    od_disp("\n\r", 2, 1);
                    column = 0;
                }
                word_len = 0;
            }
        } else if (ch == 8) {
            od_disp("\b \b", 3, 1);
            if (word_len > 0) --word_len;
            if (column > 0) --column;
        } else if (ch == 13) {
            od_disp("\n\r", 2, 1);
            word_len = 0;
            column = 0;
        }
    }

    od_set_attrib(c.od_chat_colour1);
    show(c.od_after_chat ? c.od_after_chat : default_after_chat);
    session_log(LOG_CHAT_END);
    od_set_attrib(remembered_attrib);
}
