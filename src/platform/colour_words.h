// A colour described in words ("bright white on blue", "flashing red"), as
// LQUIP.CFG's colour settings and the door's colour codes write it: the
// first colour is the foreground, the next the background; BRIGHT and
// FLASHING add to the attribute. Unknown words are skipped.
#pragma once

#include <cstdint>

// The standard names, by their entries: 0 to 7 the eight colours, BROWN
// (yellow's dark half) and GREY (white's), BRIGHT and FLASHING.
extern const char *const colour_word_names[12];

// The attribute text describes with the standard names (0x07 as it
// starts), up to its end or to stop (0: none). end, when given, is where
// the description stopped.
uint8_t colour_words(const char *text, char stop = 0, const char **end = nullptr);
