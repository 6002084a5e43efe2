// What a caller's terminal sends besides the keys typed, once the line has
// taken out any telnet commands: the escape sequences of cursor and
// function keys, and Enter in its several spellings. Neither is text for
// the door: the Up arrow would arrive as "[A", and the LF of a CR LF as a
// second key at whatever prompt comes next. The supervision pass runs every
// byte from the caller's line through this filter before it queues it.
//
// Enter arrives as CR, CR LF (telnet's newline), CR NUL or a lone LF (some
// clients, and pipes). Each is one Enter, queued as CR; the byte that
// completes a pair is no key, however long after the CR it comes.
//
// Esc: a cursor or function key sends Esc and the rest of its sequence at
// once, while a caller typing Esc and then "[" or "O" types them apart.
// What follows an Esc is taken as a sequence only when it arrives together
// with it (in the same read, or within CALLER_TOGETHER_MS); a sequence once
// begun is dropped to its end, so arrow and function keys never become
// text. The Esc itself stays the caller's key, so an arrow still counts as
// "any key".
//
// A terminal's answer to the cursor-position request (Esc [ row ; column R)
// is no key at all: it is judged a report, and the pass takes back the Esc
// it queued for it, so no prompt ever sees one.
//
// A caller whose terminal speaks UTF-8 (utf8 set) sends a letter as two to
// four bytes. Each character that code page 437 has arrives as its one
// CP437 byte, judged at the sequence's last byte; one it lacks, a control
// glyph and any invalid or overlong sequence are no key, dropped whole.
#pragma once

#include <cstdint>

#include "platform/utf8.h"

// Bytes that come this close together were sent together: a terminal
// writes a key's sequence, or a client its line, in one piece, while no one
// types two keys this fast.
constexpr uint32_t CALLER_TOGETHER_MS = 50;

enum class CallerByte : uint8_t {
    key,      // a key typed by the caller: queue it, it is activity
    sequence, // the rest of a key's sequence, or the end of an Enter: activity only
    report,   // the end of a cursor-position report: the Esc before it is no key
};

struct CallerFilter {
    uint8_t state = 0;
    uint16_t length = 0;      // bytes of the current sequence
    uint64_t last_ms = 0;     // when the byte before arrived
    bool seen = false;        // a byte has arrived at all
    uint16_t number[2] = {};  // the parameters of the current control sequence
    uint8_t numbers = 0;      // parameters begun, 3 once it can be no report
    bool utf8 = false;        // the caller's terminal speaks UTF-8
    Utf8Decoder decoder;
    bool letter_together = false;  // the lead byte of the current letter came together
    // The last two cursor-position reports, the latest in [1]; reports
    // counts them all.
    uint16_t report_row[2] = {};
    uint16_t report_column[2] = {};
    uint32_t reports = 0;
};

struct CallerJudged {
    CallerByte kind;
    uint8_t key;              // for a key: what the door sees (CR for a lone LF)
    bool together;            // it arrived together with the byte before it
};

// Judges one byte received from the caller at arrived_ms (monotonic).
CallerJudged caller_filter_byte(CallerFilter &filter, uint8_t byte, uint64_t arrived_ms);

// A CR has come whose LF or NUL may still follow.
bool caller_filter_in_enter(const CallerFilter &filter);

// Milliseconds since the last byte arrived; "long ago" before the first.
uint64_t caller_filter_quiet_ms(const CallerFilter &filter, uint64_t now_ms);

// The filter of the caller's line, kept across the supervision passes.
struct CallerFilterState {
    CallerFilter caller_line_filter;
};
inline CallerFilterState &callerfilter_state() {
    static CallerFilterState state{};
    return state;
}
