// Code page 437, the PC's character set, and Unicode: the local screen holds
// CP437 bytes; a UTF-8 terminal shows their Unicode equivalents, and what the
// sysop types on one comes back as CP437.
#pragma once
#include <cstdint>
#include <string>

// The Unicode code point shown for a CP437 byte. 0 shows as a blank.
uint32_t cp437_to_unicode(uint8_t ch);
// The CP437 byte for a code point, or -1 when code page 437 has none.
int cp437_from_unicode(uint32_t cp);
// A plain ASCII stand-in for terminals that cannot show the glyph.
char cp437_to_ascii(uint8_t ch);
// Appends a code point to UTF-8 text.
void utf8_append(std::string &out, uint32_t cp);
