// The caller's bytes, telnet commands and key sequences taken out. A small
// state machine, kept across passes because a sequence may arrive split
// over several reads of the line.
//
// Telnet: IAC (255) starts a command; WILL, WONT, DO and DONT take one
// option byte; SB opens a subnegotiation that IAC SE closes; IAC IAC is a
// data byte 255. Nothing is answered: clients carry on without replies, and
// the door does not want to change the BBS's settings of the connection.
//
// Key sequences: the Esc itself is kept as the caller's key (so that an
// arrow key still counts as "any key" and a lone Esc reaches the door as
// before); what follows it in a control sequence (ESC [ ... final byte) or
// in a single shift (ESC O and one byte) is dropped. A sequence cut short
// by a byte that cannot be part of it ends there, and that byte is judged
// afresh.
#include "session/callerfilter.h"

CallerFilter caller_line_filter;

namespace {

enum State : uint8_t {
    normal,
    after_iac,
    option,      // the option byte of WILL, WONT, DO, DONT
    sub,         // inside SB ... IAC SE
    sub_iac,     // an IAC inside a subnegotiation
    after_esc,
    csi,         // ESC [ parameters, intermediates, final byte
    ss3,         // ESC O and one byte
};

constexpr uint8_t IAC = 255, SB = 250, SE = 240, WILL = 251;
constexpr uint8_t ESC = 27;

// Far more than any real subnegotiation (a terminal type, a window size, an
// environment of a few variables) or key sequence.
constexpr uint16_t MAX_SUB = 1024;
constexpr uint16_t MAX_SEQUENCE = 32;

CallerByte judge_normal(CallerFilter &f, uint8_t byte) {
    f.state = normal;
    f.length = 0;
    if (byte == IAC) {
        f.state = after_iac;
        return CallerByte::telnet;
    }
    if (byte == ESC) f.state = after_esc;
    return CallerByte::key;
}

CallerByte judge_after_iac(CallerFilter &f, uint8_t byte) {
    f.state = normal;
    if (byte == IAC) return CallerByte::key;
    if (byte == SB) {
        f.state = sub;
        f.length = 0;
        return CallerByte::telnet;
    }
    if (byte >= WILL) {
        f.state = option;
        return CallerByte::telnet;
    }
    if (byte >= SE) return CallerByte::telnet;
    // Not a command: the 255 alone goes, the byte is the caller's.
    return judge_normal(f, byte);
}

}  // namespace

CallerByte caller_filter_byte(CallerFilter &f, uint8_t byte) {
    switch (f.state) {
    case after_iac:
        return judge_after_iac(f, byte);
    case option:
        f.state = normal;
        return CallerByte::telnet;
    case sub:
        if (byte == IAC)
            f.state = sub_iac;
        else if (++f.length > MAX_SUB)
            f.state = normal;
        return CallerByte::telnet;
    case sub_iac:
        if (byte == SE) {
            f.state = normal;
            return CallerByte::telnet;
        }
        if (byte == IAC) {
            f.state = sub;
            return CallerByte::telnet;
        }
        // A command inside an unfinished subnegotiation ends it.
        return judge_after_iac(f, byte);
    case after_esc:
        if (byte == '[') {
            f.state = csi;
            f.length = 0;
            return CallerByte::sequence;
        }
        if (byte == 'O') {
            f.state = ss3;
            return CallerByte::sequence;
        }
        return judge_normal(f, byte);
    case csi:
        if (byte >= 0x40 && byte <= 0x7E) {
            f.state = normal;
            return CallerByte::sequence;
        }
        if (byte >= 0x20 && byte <= 0x3F && ++f.length <= MAX_SEQUENCE) return CallerByte::sequence;
        return judge_normal(f, byte);
    case ss3:
        if (byte >= 0x40 && byte <= 0x7E) {
            f.state = normal;
            return CallerByte::sequence;
        }
        return judge_normal(f, byte);
    default:
        return judge_normal(f, byte);
    }
}
