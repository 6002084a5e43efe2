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
#include "session/statusline.h"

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

// The start of a character cut off at the end of text (a lead byte and
// fewer continuation bytes than it announces), or the text's length.
size_t cut_tail(const char *text, size_t len) {
    size_t lead = len;
    while (lead > 0 && len - lead < 3 && (static_cast<uint8_t>(text[lead - 1]) & 0xC0) == 0x80) --lead;
    if (lead == 0) return len;
    const uint8_t b = static_cast<uint8_t>(text[lead - 1]);
    const size_t whole = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
    return whole > len - (lead - 1) ? lead - 1 : len;
}

}  // namespace

void name_from_bbs(char *field, size_t size) {
    if (size == 0 || od_control.od_caller_charset == CHARSET_AS_IS) return;
    field[size - 1] = '\0';
    bool translated = utf8_text_to_cp437(field);
    if (!translated) {
        // A drop file's fixed width may have cut the BBS's last character
        // in two: without that piece, a text that is UTF-8 is taken as such.
        const size_t len = std::strlen(field);
        const size_t keep = cut_tail(field, len);
        if (keep < len) {
            char whole[256];
            if (keep < sizeof whole) {
                std::memcpy(whole, field, keep);
                whole[keep] = '\0';
                if ((translated = utf8_text_to_cp437(whole))) copy_field(field, size, whole);
            }
        }
    }
    // The CP437 form is shorter: what is left of the UTF-8 one is cleared,
    // so a record written from the field holds nothing behind its name.
    if (translated) {
        const size_t len = std::strlen(field);
        std::memset(field + len, 0, size - len);
    }
}

void charset_use(CallerCharset charset) {
    // The status line went up with the names as the BBS wrote them; once
    // Charset is set they show as CP437 (name_from_bbs).
    const bool names_change = (od_control.od_caller_charset == CHARSET_AS_IS) != (charset == CHARSET_AS_IS);
    od_control.od_caller_charset = charset;
    callerfilter_state().caller_line_filter.utf8 = charset == CHARSET_UTF8;
    callerfilter_state().caller_line_filter.decoder = Utf8Decoder{};
    if (names_change) statusline_redraw();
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
