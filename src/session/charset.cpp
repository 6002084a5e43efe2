// Trade-offs:
// - Output is translated in pieces through a buffer on the stack, and a
//   text without a byte of 0x80 or more (the colour sequences, most of the
//   door's own lines) goes to the line untouched: no allocation, no copy.
// - The probe asks twice, before and after its character, so that it needs
//   to know nothing of where the BBS left the cursor; one round trip holds
//   both questions. It erases from the first answer's position to the end
//   of the line, which is where the probe wrote.
// - The answers are taken by the ordinary supervision pass, through the
//   caller filter, so the caller's keys typed ahead keep their order and
//   an answer arriving after the wait was given up is dropped just the same.
#include "session/charset.h"

#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "platform/line.h"
#include "platform/utf8.h"
#include "platform/wait.h"
#include "session/callerfilter.h"
#include "session/control.h"
#include "session/kernel.h"

namespace {

// U+00E4 is narrow in every terminal, East Asian ones included; its UTF-8
// form is two bytes, so a CP437 terminal moves two columns.
constexpr char PROBE[] = "\x1b[6n\xc3\xa4\x1b[6n";
constexpr size_t TRANSLATE_CHUNK = 1024;

bool all_ascii(const char *text, size_t size) {
    for (size_t i = 0; i < size; ++i)
        if (static_cast<uint8_t>(text[i]) >= 0x80) return false;
    return true;
}

}  // namespace

void charset_use(CallerCharset charset) {
    od_control.od_caller_charset = charset;
    callerfilter_state().caller_line_filter.utf8 = charset == CHARSET_UTF8;
    callerfilter_state().caller_line_filter.decoder = Utf8Decoder{};
}

void charset_line_write(const char *text, size_t size) {
    if (od_control.od_caller_charset != CHARSET_UTF8 || all_ascii(text, size)) {
        line_write(text, size);
        return;
    }
    char out[TRANSLATE_CHUNK];
    while (size > 0) {
        size_t taken = 0;
        const size_t n = cp437_to_utf8(text, size, out, sizeof out, &taken);
        line_write(out, n);
        text += taken;
        size -= taken;
    }
}

CharsetProbe charset_probe(uint32_t wait_ms) {
    CharsetProbe result{CHARSET_CP437, false, 0};
    const uint32_t before = callerfilter_state().caller_line_filter.reports;
    line_write(PROBE, sizeof PROBE - 1);
    line_flush();
    const uint64_t start = clock_monotonic_ms();
    for (;;) {
        od_kernel();
        if (!session_state().inited) return result;
        if (callerfilter_state().caller_line_filter.reports - before >= 2) break;
        const uint64_t now = clock_monotonic_ms();
        if (now - start >= wait_ms) break;
        wait_for_input(static_cast<int>(wait_ms - (now - start)));
    }
    result.waited_ms = static_cast<uint32_t>(clock_monotonic_ms() - start);
    const uint32_t answers = callerfilter_state().caller_line_filter.reports - before;
    char erase[32];
    if (answers >= 2) {
        const CallerFilter &f = callerfilter_state().caller_line_filter;
        result.answered = true;
        if (f.report_row[0] == f.report_row[1] && f.report_column[1] == f.report_column[0] + 1)
            result.found = CHARSET_UTF8;
        std::snprintf(erase, sizeof erase, "\x1b[%u;%uH\x1b[K", static_cast<unsigned>(f.report_row[0]),
                      static_cast<unsigned>(f.report_column[0]));
    } else {
        std::snprintf(erase, sizeof erase, "\r\x1b[K");
    }
    line_write(erase, std::strlen(erase));
    return result;
}
