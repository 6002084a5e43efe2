// Stored colour codes and macros: a backtick and one character inside a
// comment, turned into colour sequences (backtick-delimited, for od_printf)
// and into words that depend on who is viewing.
#pragma once

#include <string_view>

// Who is looking at the comment: the macros are filled in from these. Each
// text is taken as it stands, up to its own length; the program that fills
// a viewer in bounds it by the field it comes from.
struct Viewer {
    std::string_view name;
    std::string_view handle;      // empty: the macro falls back to the name
    char sex;                     // 'M', 'F' or anything else for unknown
    std::string_view system_name;
};

// Converts a zero-terminated text for viewer. The result stays valid until the next
// call; it is never cut, whatever the codes expand to. A null input gives "".
const char *color_convert(const char *in, const Viewer &viewer);
