// A colour described in words; see colour_words.h.
#include "platform/colour_words.h"

#include <cctype>
#include <cstddef>
#include <cstring>

// Turns a run of words into one PC text attribute byte by matching each word against this table
// and folding its bits in. The position of a name is its colour number for the first eight, and
// ENTRY_BROWN to ENTRY_FLASHING must follow any reordering.
const char *const colour_word_names[12] = {
    "BLACK", "BLUE", "GREEN", "CYAN", "RED", "MAGENTA",
    "YELLOW", "WHITE", "BROWN", "GREY", "BRIGHT", "FLASHING",
};

namespace {

constexpr size_t COLOUR_WORD_MAX = 39;
enum ColourEntry { ENTRY_BROWN = 8, ENTRY_GREY = 9, ENTRY_BRIGHT = 10, ENTRY_FLASHING = 11 };

bool word_end(char c, char stop) { return c == '\0' || c == ' ' || c == '\t' || (stop != 0 && c == stop); }

}  // namespace

// "bright white on blue" goes 0x07, 0x0F, 0x0F, skips "on", and ends as 0x1F.
uint8_t colour_words(const char *text, char stop, const char **end) {
    uint8_t attr = 0x07;
    if (text == nullptr) {
        if (end != nullptr) *end = nullptr;
        return attr;
    }
    bool foreground_next = true;
    const char *p = text;
    for (;;) {
        while (*p == ' ' || *p == '\t') ++p;
        if (*p == '\0' || (stop != 0 && *p == stop)) break;
        char word[COLOUR_WORD_MAX + 1];
        size_t len = 0;
        // An overlong word is consumed whole but stored cut to 39 characters, longer than any
        // name, so it cannot match.
        for (; !word_end(*p, stop); ++p)
            if (len < COLOUR_WORD_MAX) word[len++] = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
        word[len] = '\0';
        int entry = -1;
        for (int i = 0; i < 12; ++i)
            if (std::strcmp(colour_word_names[i], word) == 0) {
                entry = i;
                break;
            }
        if (entry == ENTRY_BRIGHT) {
            attr |= 0x08;
        } else if (entry == ENTRY_FLASHING) {
            attr |= 0x80;
        } else if (entry >= 0) {
            const uint8_t colour = entry == ENTRY_BROWN ? 6 : entry == ENTRY_GREY ? 7 : static_cast<uint8_t>(entry);
            if (foreground_next) {
                // Keeps bit 0x08, so BRIGHT counts before or after the colour.
                attr = static_cast<uint8_t>((attr & ~0x07) | colour);
                foreground_next = false;
            } else {
                // 0x8F clears only the background, so a third colour replaces the second.
                attr = static_cast<uint8_t>((attr & 0x8F) | (colour << 4));
            }
        }
    }
    // Points at the stop character or the terminating null, neither consumed.
    if (end != nullptr) *end = p;
    return attr;
}
