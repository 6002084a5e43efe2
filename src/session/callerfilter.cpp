// The caller's bytes, key sequences and the ends of Enter taken out. A small
// state machine, kept across passes because a sequence or a CR LF may
// arrive split over several reads of the line.
//
// Key sequences: what follows an Esc in a control sequence (ESC [ ...
// final byte) or in a single shift (ESC O and one byte) is dropped, when it
// came together with the Esc. A sequence cut short by a byte that cannot be
// part of it ends there, and that byte is judged afresh.
#include "session/callerfilter.h"

#include "platform/cp437.h"

namespace {

enum State : uint8_t {
    normal,
    after_cr,    // a CR, whose LF or NUL may follow
    after_esc,
    csi,         // ESC [ parameters, intermediates, final byte
    ss3,         // ESC O and one byte
};

constexpr uint8_t ESC = 27, CR = 13, LF = 10;

// Far more than any real key sequence.
constexpr uint16_t MAX_SEQUENCE = 32;

CallerJudged key(uint8_t k, bool together) { return {CallerByte::key, k, together}; }
CallerJudged sequence(bool together) { return {CallerByte::sequence, 0, together}; }

// A byte of a UTF-8 sequence: a key once the character is whole and has a
// CP437 letter (control glyphs are no letter a caller types).
// The letter arrived together with what came before it when its first
// byte did.
CallerJudged judge_utf8(CallerFilter &f, uint8_t byte, bool together) {
    if (f.decoder.left == 0 || (byte & 0xC0) != 0x80) f.letter_together = together;
    Utf8Result r = utf8_step(f.decoder, byte);
    if (r.step != Utf8Step::character) return sequence(together);
    const int ch = cp437_from_unicode(r.cp);
    if (ch < 0x80) return sequence(together);
    return key(static_cast<uint8_t>(ch), f.letter_together);
}

void record_report(CallerFilter &f) {
    f.report_row[0] = f.report_row[1];
    f.report_column[0] = f.report_column[1];
    f.report_row[1] = f.number[0];
    f.report_column[1] = f.number[1];
    ++f.reports;
}

// The parameters of a control sequence, kept only as far as a report
// needs them: two numbers, nothing else.
void take_parameter(CallerFilter &f, uint8_t byte) {
    if (byte >= '0' && byte <= '9' && f.numbers < 3) {
        if (f.numbers == 0) f.numbers = 1;
        uint16_t &n = f.number[f.numbers - 1];
        if (n < 10000) n = static_cast<uint16_t>(n * 10 + (byte - '0'));
    } else if (byte == ';' && f.numbers < 2) {
        if (f.numbers == 0) f.numbers = 1;
        ++f.numbers;
    } else {
        f.numbers = 3;
    }
}

CallerJudged judge_normal(CallerFilter &f, uint8_t byte, bool together) {
    f.state = normal;
    f.length = 0;
    if (f.utf8 && byte >= 0x80) return judge_utf8(f, byte, together);
    // An ASCII byte ends any sequence broken off before it.
    f.decoder = Utf8Decoder{};
    if (byte == ESC) f.state = after_esc;
    if (byte == CR) f.state = after_cr;
    return key(byte == LF ? CR : byte, together);
}

}  // namespace

CallerJudged caller_filter_byte(CallerFilter &f, uint8_t byte, uint64_t arrived_ms) {
    bool together = f.seen && arrived_ms - f.last_ms <= CALLER_TOGETHER_MS;
    f.seen = true;
    f.last_ms = arrived_ms;
    switch (f.state) {
    case after_cr:
        f.state = normal;
        if (byte == LF || byte == 0) return sequence(together);
        return judge_normal(f, byte, together);
    case after_esc:
        if (together && byte == '[') {
            f.state = csi;
            f.length = 0;
            f.number[0] = f.number[1] = 0;
            f.numbers = 0;
            return sequence(together);
        }
        if (together && byte == 'O') {
            f.state = ss3;
            return sequence(together);
        }
        return judge_normal(f, byte, together);
    case csi:
        if (byte >= 0x40 && byte <= 0x7E) {
            f.state = normal;
            if (byte == 'R' && f.numbers == 2) {
                record_report(f);
                return {CallerByte::report, 0, together};
            }
            return sequence(together);
        }
        if (byte >= 0x20 && byte <= 0x3F && ++f.length <= MAX_SEQUENCE) {
            take_parameter(f, byte);
            return sequence(together);
        }
        return judge_normal(f, byte, together);
    case ss3:
        if (byte >= 0x40 && byte <= 0x7E) {
            f.state = normal;
            return sequence(together);
        }
        return judge_normal(f, byte, together);
    default:
        return judge_normal(f, byte, together);
    }
}

bool caller_filter_in_enter(const CallerFilter &f) { return f.state == after_cr; }

uint64_t caller_filter_quiet_ms(const CallerFilter &f, uint64_t now_ms) {
    if (!f.seen) return UINT64_MAX;
    return now_ms >= f.last_ms ? now_ms - f.last_ms : 0;
}
