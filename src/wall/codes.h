// Stored colour codes and macros: a backtick and one character inside a
// comment, turned into colour sequences (backtick-delimited, for od_printf)
// and into words that depend on who is viewing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Who is looking at the comment: the macros are filled in from these. Each
// text is taken as it stands, up to its own length; the program that fills
// a viewer in bounds it by the field it comes from.
struct Viewer {
    std::string_view name;
    std::string_view handle;      // empty: the macro falls back to the name
    char sex;                     // 'M', 'F' or anything else for unknown
    std::string_view system_name;
};

// A name the sysop typed into LQUIP.CFG (SystemName) in the wall's own
// CP437, as a viewer and a league entry hold it: a file written on Linux is
// UTF-8, one kept from DOS days is CP437 already. Valid UTF-8 beyond ASCII
// becomes CP437 (a letter code page 437 lacks becomes '?'); anything else
// stays as typed.
std::string cp437_from_typed(std::string_view typed);

// Converts a zero-terminated text for viewer. The result stays valid until the next
// call; it is never cut, whatever the codes expand to. A null input gives "".
const char *color_convert(const char *in, const Viewer &viewer);

// The same conversion handed out as it goes, for an output that acts on
// colours itself: text() gets the plain characters and the macro texts in
// order (adjacent pieces belong together: color_convert would have joined
// them), colour() each colour code with the sequence color_convert writes
// for it and the attribute that sequence sets where the colour words are
// the usual ones.
class CodeSink {
public:
    virtual void text(std::string_view piece) = 0;
    virtual void colour(char code, std::string_view sequence, uint8_t attribute) = 0;

protected:
    ~CodeSink() = default;
};
void color_walk(const char *in, const Viewer &viewer, CodeSink &sink);

// A piece of a converted text: characters shown in one PC text attribute
// (bits 0-2 foreground, 3 bright, 4-6 background, 7 flashing).
struct ShownRun {
    uint8_t attribute;
    std::string text;
};

// The same conversion as runs, for outputs that draw colours themselves (a
// terminal, a web page): the text starts in attribute start, each colour
// code changes it exactly as its colour sequence does in the session, and
// the macros fill in for viewer. Runs of one attribute are merged and empty
// runs dropped. A null input gives no runs.
std::vector<ShownRun> color_runs(const char *in, const Viewer &viewer, uint8_t start);

// The text alone, as the viewer reads it: codes gone, macros filled in.
std::string color_plain(const char *in, const Viewer &viewer);
