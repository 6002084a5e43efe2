// Telnet on the caller's line: where it applies, the commands taken out of
// what the client sends (with the answers they call for), byte 255 doubled
// on the way out, and the offer of character-at-a-time mode that opens a
// session. Pure functions over caller-supplied buffers and a small state,
// so that the line can apply them where bytes cross it and a table can test
// them; nothing here reads or writes a descriptor except the question
// whether one is a TCP socket.
#pragma once
#include <cstddef>
#include <cstdint>

// The Telnet keyword: Auto (telnet exactly where the line is a TCP socket),
// Yes (everywhere) or No (nowhere). The values are the setting's as kept in
// the session record.
enum class TelnetMode : uint8_t { automatic = 0, on = 1, off = 2 };

// The decision for one descriptor, whether it came on standard input or by
// its number: true for a TCP socket (IPv4 or IPv6), false for anything else
// (a pseudo-terminal, a pipe, a Unix-domain socket, a serial device, a
// closed descriptor).
bool telnet_fd_is_tcp(int fd);
bool telnet_applies(TelnetMode mode, int fd);

// Our side of an option: off, offered and not yet answered, or on.
enum class TelnetOption : uint8_t { off, offered, on };

struct TelnetState {
    uint8_t state = 0;
    uint8_t command = 0;     // WILL, WONT, DO or DONT awaiting its option byte
    uint16_t length = 0;     // bytes of the current subnegotiation
    TelnetOption echo = TelnetOption::off;         // we echo (WILL ECHO)
    TelnetOption suppress_ga = TelnetOption::off;  // we send no go-ahead (WILL SGA)
    bool client_suppress_ga = false;               // the client sends none (DO SGA agreed)
};

constexpr uint8_t TELNET_IAC = 255;
constexpr size_t TELNET_REPLY_MAX = 3;

enum class TelnetByte : uint8_t {
    data,     // the client's own byte (IAC IAC arrives as one data 255)
    command,  // part of a command: not the caller's
};

// Judges one byte from the client. When the byte completes a request that
// calls for an answer, the answer's bytes go to reply and reply_len says
// how many (0 otherwise).
TelnetByte telnet_input_byte(TelnetState &state, uint8_t byte, uint8_t (&reply)[TELNET_REPLY_MAX],
                             size_t &reply_len);

// Takes the commands out of buf in place and returns how many data bytes
// are left at its start. Answers are appended to reply within reply_room;
// one that does not fit is dropped whole. *reply_len is advanced.
size_t telnet_filter(TelnetState &state, uint8_t *buf, size_t len, uint8_t *reply, size_t reply_room,
                     size_t &reply_len);

// Copies src to dst with every 255 doubled, stopping before a byte whose
// bytes would not fit whole. used gets the source bytes taken; the result
// is the bytes written.
size_t telnet_escape(const uint8_t *src, size_t n, uint8_t *dst, size_t room, size_t &used);

// The opening offer, IAC WILL ECHO and IAC WILL SUPPRESS-GO-AHEAD, written
// to out (room for TELNET_OFFER_SIZE bytes); the state then waits for the
// client's answers, which no one needs to wait for.
constexpr size_t TELNET_OFFER_SIZE = 6;
size_t telnet_offer(TelnetState &state, uint8_t *out, size_t room);
