// Turning what a terminal sends into PC key codes: the scan code in the high
// byte, the character in the low byte. Keys that type a character come as
// that character with scan code 0 (Esc too: 0x001B, Enter 13), so that
// code comparing whole 16-bit codes sees one value per character. The
// Backspace key is 8 whether the terminal sends BS or DEL (most send DEL):
// the PC's Backspace gave 8, and a DEL would be typed into the door's line
// editor and chat as a character instead of erasing one. Keys without a
// character (Alt with a letter or digit, arrows, F1 to F12, Home, End,
// Insert, Delete, the page keys) come with character 0. Modifiers on the cursor and function
// keys (Shift, Ctrl) are dropped: the base key is returned.
//
// Alt+letter arrives as Esc and the letter, or as the letter with the meta
// bit (0x80) set. On a UTF-8 terminal a byte of 0x80 or more that begins a
// valid UTF-8 sequence is a typed character and comes back in code page 437
// (or not at all when the PC has no such character); only a byte that is no
// valid UTF-8 is taken as meta.
//
// The decoder is a pure function so that it can be tested with a table; the
// console feeds it the bytes it reads.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

constexpr uint16_t PCKEY_ESC = 0x001B;
constexpr uint16_t PCKEY_ENTER = 0x000D;
constexpr uint16_t PCKEY_BACKTAB = 0x0F00;
constexpr uint16_t PCKEY_F1 = 0x3B00;   // F1..F10 are 0x3B00..0x4400
constexpr uint16_t PCKEY_F11 = 0x8500;
constexpr uint16_t PCKEY_F12 = 0x8600;
constexpr uint16_t PCKEY_HOME = 0x4700;
constexpr uint16_t PCKEY_UP = 0x4800;
constexpr uint16_t PCKEY_PGUP = 0x4900;
constexpr uint16_t PCKEY_LEFT = 0x4B00;
constexpr uint16_t PCKEY_RIGHT = 0x4D00;
constexpr uint16_t PCKEY_END = 0x4F00;
constexpr uint16_t PCKEY_DOWN = 0x5000;
constexpr uint16_t PCKEY_PGDN = 0x5100;
constexpr uint16_t PCKEY_INSERT = 0x5200;
constexpr uint16_t PCKEY_DELETE = 0x5300;

// Alt with a letter (either case) or a digit; 0 for any other character.
uint16_t pckey_alt(char c);

// Decodes bytes into at most max_keys codes, stored in keys; *count gets how
// many. With more_may_follow set, a sequence cut off at the end (a lone Esc,
// an unfinished escape sequence or UTF-8 character) is left undecoded, so
// the caller can wait a moment for the rest. Returns the bytes used.
size_t console_decode_keys(std::string_view bytes, bool utf8, bool more_may_follow, uint16_t *keys,
                           size_t max_keys, size_t *count);

// All of bytes, nothing left over: a lone Esc at the end is Esc.
std::vector<uint16_t> console_decode(std::string_view bytes, bool utf8 = true);
