// The caller's character set: what the door's CP437 text becomes on the way
// out, and the probe that finds out what a caller's terminal takes.
//
// The door's texts, the wall and the names stay CP437 throughout; only the
// line sees UTF-8, so every width the door counts in bytes is a count of
// characters on the caller's screen too.
#pragma once

#include <cstddef>
#include <cstdint>

#include "session/record.h"

// The session's character set from here on: od_caller_charset, and whether
// the caller filter decodes UTF-8.
void charset_use(CallerCharset charset);

// A name or location from the drop file (size bytes, terminated) as the
// door shows and stores it, in place. Some Linux BBSes write their drop
// files in UTF-8; once the sysop has set Charset, such a text is taken as
// UTF-8 and kept as CP437, like every other text of the door. Without
// Charset it stays as the BBS wrote it.
void name_from_bbs(char *field, size_t size);

// Text for the caller's line, translated when the caller takes UTF-8. Bytes
// below 0x80 pass as they are, so colour and cursor sequences written among
// the text are untouched.
void charset_line_write(const char *text, size_t size);

struct CharsetProbe {
    CallerCharset found;
    bool answered;      // the terminal reported its cursor both times
    uint32_t waited_ms;
};

// Finds out by asking: the cursor's position, a character whose UTF-8 form
// is two bytes, the position again. A UTF-8 terminal moved one column, any
// other one column a byte. What was written is erased. Without two answers
// within wait_ms the terminal is taken for a CP437 one. The caller's keys
// that arrive meanwhile are queued as always, and the answers never are.
CharsetProbe charset_probe(uint32_t wait_ms);
