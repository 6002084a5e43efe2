// Stored colour codes and macros: a backtick and one character inside a
// comment, turned into colour sequences (backtick-delimited, for od_printf)
// and into words that depend on who is viewing.
#pragma once

// Converts a zero-terminated text. The result stays valid until the next
// call; it is never cut, whatever the codes expand to. A null input gives "".
const char *color_convert(const char *in);
