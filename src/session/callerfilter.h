// What a caller's terminal sends besides the keys typed: telnet commands
// (the BBS hands many doors the raw telnet socket, and clients report a
// window resize or answer an option at any moment) and the escape
// sequences of cursor and function keys. Neither is text for the door, and
// both carry printable bytes: a window of 78 columns arrives as an "N" at
// the L/N/A question, the Up arrow as "[A". The supervision pass runs every
// byte from the caller's line through this filter before it queues it.
//
// Trade-offs: a lone byte 255 followed by anything but a telnet command is
// dropped while the byte after it is kept (a plain serial caller can hardly
// type it, and the door accepts nothing above 127 but in chat); an Esc that
// the caller presses on its own swallows a "[" or "O" typed right after it
// together with the next key. A subnegotiation that never ends is given up
// after a bound, so a stray IAC SB cannot mute the caller for good.
#pragma once

#include <cstdint>

enum class CallerByte : uint8_t {
    key,      // a key typed by the caller: queue it, it is activity
    sequence, // part of a cursor or function key's sequence: activity only
    telnet,   // part of a telnet command: neither
};

struct CallerFilter {
    uint8_t state = 0;
    uint16_t length = 0;  // bytes of the current subnegotiation or sequence
};

// Judges one byte received from the caller. Bytes judged key are the
// caller's own, unchanged (an escaped IAC IAC yields one 255 as key).
CallerByte caller_filter_byte(CallerFilter &filter, uint8_t byte);

// The filter of the caller's line, kept across the supervision passes.
extern CallerFilter caller_line_filter;
