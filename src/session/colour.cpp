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

enum ColourEntry { ENTRY_BRIGHT = 10, ENTRY_FLASHING = 11 };

void ensure_open() { session_open(); }

}  // namespace

void output_fill_colour_names() {
    for (int i = 0; i < 12; ++i) {
        if (od_control.od_colour_names[i][0] == '\0')
            copy_field(od_control.od_colour_names[i], od_default_colour_names[i]);
    }
}

static bool colour_word_end(char c, char check) {
    return c == '\0' || c == ' ' || c == '\t' || (check != 0 && c == check);
}

// The words are ASCII, and a description comes with nearly every run of
// text: ASCII is raised here, and only another byte asks the C library,
// whose answer for it depends on the locale.
static char upper(char c) {
    if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
    if (static_cast<unsigned char>(c) < 0x80) return c;
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

// The entry whose stored word is word[0, len) in capitals, or -1. The
// stored words are compared as they stand: one stored in small letters
// never matches.
static int colour_entry(const char *word, size_t len) {
    constexpr size_t NAME_FIELD = sizeof od_control.od_colour_names[0];
    if (len > NAME_FIELD) return -1;
    const char first = len > 0 ? upper(word[0]) : '\0';
    for (int i = 0; i < 12; ++i) {
        const char *name = od_control.od_colour_names[i];
        if (name[0] != first) continue;
        size_t same = 1;
        while (same < len && name[same] == upper(word[same])) ++same;
        if (same >= len && (len == NAME_FIELD || name[len] == '\0')) return i;
    }
    return -1;
}

uint8_t od_colour_config(const char *text) {
    ensure_open();
    uint8_t attr = 0x07;
    if (text == nullptr) {
        colour_end_pos = nullptr;
        return attr;
    }
    const char check = session_state().colour_check_char;
    bool foreground_next = true;
    const char *p = text;
    for (;;) {
        while (*p == ' ' || *p == '\t') ++p;
        if (*p == '\0' || (check != 0 && *p == check)) break;
        const char *word = p;
        while (!colour_word_end(*p, check)) ++p;
        const int entry = colour_entry(word, static_cast<size_t>(p - word));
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

