// Telnet, as much of it as a door needs.
//
// A BBS that hands the door the caller's TCP socket hands it a telnet
// connection: the client sends commands in the middle of the caller's keys
// (option answers, a window size, keep-alives), and a 255 that the door
// sends would start a command on the client's side unless it is doubled.
// Anywhere else (a pseudo-terminal, a pipe, a Unix-domain socket, a serial
// line) byte 255 is a character like any other, so the decision is made
// once per line, from the descriptor itself.
//
// Input: IAC (255) starts a command; WILL, WONT, DO and DONT take one
// option byte; SB opens a subnegotiation that IAC SE closes; IAC IAC is a
// data byte 255. A 255 followed by anything else goes alone and the byte
// is the client's. A subnegotiation that never ends is given up after a
// bound, so that a stray IAC SB cannot mute the caller for good.
//
// Negotiation: the session opens with IAC WILL ECHO and IAC WILL SGA, which
// turn a line-mode client into one that sends each key as typed and lets
// the door do the echoing. The door goes on at once; the answers are taken
// whenever they come. Requests are answered after the rules of RFC 1143 in
// small: agreement is never repeated (an answer to our own offer needs no
// reply, so two sides cannot loop), ECHO and SGA are ours to give, the
// client may suppress its go-aheads, and every other option is refused.
#include "platform/telnet.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace {

enum State : uint8_t { data, after_iac, option, sub, sub_iac };

constexpr uint8_t SE = 240, SB = 250, WILL = 251, WONT = 252, DO = 253, DONT = 254;
constexpr uint8_t OPT_ECHO = 1, OPT_SGA = 3;

// Far more than any real subnegotiation (a terminal type, a window size, an
// environment of a few variables).
constexpr uint16_t MAX_SUB = 1024;

struct Reply {
    uint8_t (&bytes)[TELNET_REPLY_MAX];
    size_t &len;
    void send(uint8_t command, uint8_t opt) {
        bytes[0] = TELNET_IAC;
        bytes[1] = command;
        bytes[2] = opt;
        len = 3;
    }
};

TelnetOption *our_option(TelnetState &s, uint8_t opt) {
    if (opt == OPT_ECHO) return &s.echo;
    if (opt == OPT_SGA) return &s.suppress_ga;
    return nullptr;
}

void negotiate(TelnetState &s, uint8_t command, uint8_t opt, Reply reply) {
    TelnetOption *ours = our_option(s, opt);
    switch (command) {
    case DO:
        if (!ours) {
            reply.send(WONT, opt);
        } else {
            if (*ours == TelnetOption::off) reply.send(WILL, opt);
            *ours = TelnetOption::on;
        }
        break;
    case DONT:
        if (ours) {
            if (*ours == TelnetOption::on) reply.send(WONT, opt);
            *ours = TelnetOption::off;
        }
        break;
    case WILL:
        if (opt != OPT_SGA) {
            reply.send(DONT, opt);
        } else {
            if (!s.client_suppress_ga) reply.send(DO, opt);
            s.client_suppress_ga = true;
        }
        break;
    case WONT:
        if (opt == OPT_SGA && s.client_suppress_ga) {
            reply.send(DONT, opt);
            s.client_suppress_ga = false;
        }
        break;
    default:
        break;
    }
}

TelnetByte judge_after_iac(TelnetState &s, uint8_t byte) {
    s.state = data;
    if (byte == TELNET_IAC) return TelnetByte::data;
    if (byte == SB) {
        s.state = sub;
        s.length = 0;
        return TelnetByte::command;
    }
    if (byte >= WILL) {
        s.state = option;
        s.command = byte;
        return TelnetByte::command;
    }
    if (byte >= SE) return TelnetByte::command;
    // Not a command: the 255 alone goes, the byte is the client's.
    return TelnetByte::data;
}

}  // namespace

bool telnet_fd_is_tcp(int fd) {
    int domain = 0;
    socklen_t len = sizeof domain;
    if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len) != 0) return false;
    if (domain != AF_INET && domain != AF_INET6) return false;
    int protocol = 0;
    len = sizeof protocol;
    if (getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &len) != 0) return false;
    return protocol == IPPROTO_TCP;
}

bool telnet_applies(TelnetMode mode, int fd) {
    switch (mode) {
    case TelnetMode::on: return true;
    case TelnetMode::off: return false;
    default: return telnet_fd_is_tcp(fd);
    }
}

TelnetByte telnet_input_byte(TelnetState &s, uint8_t byte, uint8_t (&reply)[TELNET_REPLY_MAX],
                             size_t &reply_len) {
    reply_len = 0;
    switch (s.state) {
    case after_iac:
        return judge_after_iac(s, byte);
    case option:
        s.state = data;
        negotiate(s, s.command, byte, Reply{reply, reply_len});
        return TelnetByte::command;
    case sub:
        if (byte == TELNET_IAC)
            s.state = sub_iac;
        else if (++s.length > MAX_SUB)
            s.state = data;
        return TelnetByte::command;
    case sub_iac:
        if (byte == SE) {
            s.state = data;
            return TelnetByte::command;
        }
        if (byte == TELNET_IAC) {
            s.state = sub;
            return TelnetByte::command;
        }
        // A command inside an unfinished subnegotiation ends it.
        return judge_after_iac(s, byte);
    default:
        if (byte == TELNET_IAC) {
            s.state = after_iac;
            return TelnetByte::command;
        }
        return TelnetByte::data;
    }
}

size_t telnet_filter(TelnetState &s, uint8_t *buf, size_t len, uint8_t *reply, size_t reply_room,
                     size_t &reply_len) {
    size_t kept = 0;
    for (size_t i = 0; i < len; ++i) {
        uint8_t answer[TELNET_REPLY_MAX];
        size_t answer_len = 0;
        if (telnet_input_byte(s, buf[i], answer, answer_len) == TelnetByte::data) buf[kept++] = buf[i];
        if (answer_len > 0 && reply_len + answer_len <= reply_room) {
            std::memcpy(reply + reply_len, answer, answer_len);
            reply_len += answer_len;
        }
    }
    return kept;
}

size_t telnet_escape(const uint8_t *src, size_t n, uint8_t *dst, size_t room, size_t &used) {
    size_t written = 0, i = 0;
    for (; i < n; ++i) {
        size_t need = src[i] == TELNET_IAC ? 2 : 1;
        if (written + need > room) break;
        dst[written++] = src[i];
        if (need == 2) dst[written++] = TELNET_IAC;
    }
    used = i;
    return written;
}

size_t telnet_offer(TelnetState &s, uint8_t *out, size_t room) {
    if (room < TELNET_OFFER_SIZE) return 0;
    const uint8_t offer[TELNET_OFFER_SIZE] = {TELNET_IAC, WILL, OPT_ECHO, TELNET_IAC, WILL, OPT_SGA};
    std::memcpy(out, offer, sizeof offer);
    s.echo = TelnetOption::offered;
    s.suppress_ga = TelnetOption::offered;
    return sizeof offer;
}
