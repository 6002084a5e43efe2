// Colour descriptions: the words between two delimiters inside text for
// od_printf, and the words alone as a colour setting's value. On its own,
// apart from the send operations, so that a program that only reads the
// configuration file (the sysop's tool checking a set-up) gets the parser
// without the line, the screen and supervision.
#include <cctype>
#include <cstring>

#include "session/control.h"
#include "session/hooks.h"
#include "session/output.h"

const char *const od_default_colour_names[12] = {
    "BLACK", "BLUE", "GREEN", "CYAN", "RED", "MAGENTA",
    "YELLOW", "WHITE", "BROWN", "GREY", "BRIGHT", "FLASHING",
};

const char *colour_end_pos;

namespace {

constexpr int COLOUR_WORD_MAX = 39;

enum ColourEntry { ENTRY_BRIGHT = 10, ENTRY_FLASHING = 11 };

void ensure_open() { session_open(); }

}  // namespace

void output_fill_colour_names() {
    for (int i = 0; i < 12; ++i) {
        if (od_control.od_colour_names[i][0] == '\0')
            copy_field(od_control.od_colour_names[i], od_default_colour_names[i]);
    }
}

static bool colour_word_end(char c) {
    return c == '\0' || c == ' ' || c == '\t' || (session_state().colour_check_char != 0 && c == session_state().colour_check_char);
}

uint8_t od_colour_config(const char *text) {
    ensure_open();
    uint8_t attr = 0x07;
    if (text == nullptr) {
        colour_end_pos = nullptr;
        return attr;
    }
    bool foreground_next = true;
    const char *p = text;
    for (;;) {
        while (*p == ' ' || *p == '\t') ++p;
        if (*p == '\0' || (session_state().colour_check_char != 0 && *p == session_state().colour_check_char)) break;
        char word[COLOUR_WORD_MAX + 1];
        size_t len = 0;
        for (; !colour_word_end(*p); ++p) {
            if (len < COLOUR_WORD_MAX)
                word[len++] = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
        }
        word[len] = '\0';
        int entry = -1;
        for (int i = 0; i < 12; ++i) {
            const char *name = od_control.od_colour_names[i];
            size_t name_len = strnlen(name, sizeof od_control.od_colour_names[i]);
            if (name_len == len && std::memcmp(name, word, len) == 0) {
                entry = i;
                break;
            }
        }
        if (entry == ENTRY_BRIGHT) {
            attr |= 0x08;
        } else if (entry == ENTRY_FLASHING) {
            attr |= 0x80;
        } else if (entry >= 0) {
            const uint8_t colour = entry == 8 ? 6 : entry == 9 ? 7 : static_cast<uint8_t>(entry);
            if (foreground_next) {
                attr = static_cast<uint8_t>((attr & ~0x07) | colour);
                foreground_next = false;
            } else {
                attr = static_cast<uint8_t>((attr & 0x8F) | (colour << 4));
            }
        }
    }
    colour_end_pos = p;
    return attr;
}

