// Characters between the sysop's terminal and the wall's CP437 bytes.
//
// What the sysop types arrives in the terminal's character set (the
// locale's: UTF-8 on today's terminals) and is stored as code page 437,
// byte for byte as a caller's DOS terminal would have sent it. What is shown
// goes back the same way. A character code page 437 lacks is refused, never
// replaced: a stored question mark would be a silent change of the sysop's
// words.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lqwall {

enum class Charset : uint8_t {
    utf8,    // the locale is UTF-8 (or says nothing: C and POSIX)
    cp437,   // the terminal itself is a PC's: bytes as they are
    ascii,   // anything else: what ASCII cannot show gets a stand-in
};

// The terminal's character set, from the locale (LC_ALL, LC_CTYPE, LANG).
Charset terminal_charset();

// Text to store, from the sysop: each character to its CP437 byte. False,
// with problem saying which character and why, when one cannot be stored:
// not in code page 437, a control character the door would send to callers
// as such, or byte 0x80, which the door's output takes as a colour escape.
// Invalid UTF-8 is refused as well.
bool to_cp437(std::string_view typed, Charset from, std::string &stored, std::string &problem);

// Stored CP437 text for the sysop's terminal.
std::string from_cp437(std::string_view stored, Charset to);

// Stored CP437 text as UTF-8, for files (JSON, the remarks' text form).
inline std::string cp437_utf8(std::string_view stored) { return from_cp437(stored, Charset::utf8); }

// A JSON string literal of UTF-8 text, quotes included.
std::string json_string(std::string_view utf8);

}  // namespace lqwall
