// UTF-8 beside code page 437: the door keeps every text as CP437 bytes, and
// a caller or a BBS that speaks UTF-8 is translated at the edge. Reading is
// incremental, one byte at a time, because a caller's character may arrive
// split over several reads of the line.
#pragma once
#include <cstddef>
#include <cstdint>

// The state of one incremental decode between bytes.
struct Utf8Decoder {
    uint32_t cp = 0;      // the bits gathered so far
    uint32_t least = 0;   // the smallest code point the sequence may give
    uint8_t left = 0;     // continuation bytes still to come
};

enum class Utf8Step : uint8_t {
    more,       // part of a sequence: nothing yet
    character,  // a whole character, in cp
    invalid,    // this byte ends a sequence that is no character
};

struct Utf8Result {
    Utf8Step step;
    uint32_t cp;
};

// Takes the next byte. A sequence broken off by a byte that cannot continue
// it is given up without a word, and that byte starts afresh; a stray
// continuation byte, an overlong form, a surrogate or a code point beyond
// U+10FFFF is invalid as a whole, at its last byte.
Utf8Result utf8_step(Utf8Decoder &decoder, uint8_t byte);

// A CP437 byte as a UTF-8 terminal shows it: its form (one to three bytes)
// and their number. Bytes below 0x80 stand for themselves, control bytes
// included, so colour and cursor sequences pass unchanged.
struct Utf8Form {
    uint8_t length;
    char bytes[3];
};
const Utf8Form &cp437_utf8_form(uint8_t ch);

// Translates CP437 text into out for a UTF-8 terminal. Stops before the
// first character whose form would not fit; returns the bytes written and
// sets *taken to the input bytes translated.
size_t cp437_to_utf8(const char *in, size_t n, char *out, size_t room, size_t *taken);

// A text that is valid UTF-8 and holds characters beyond ASCII becomes
// CP437 in place (a character code page 437 lacks becomes '?'); anything
// else is CP437 already and stays as it is. True when it was translated.
bool utf8_text_to_cp437(char *text);
