// The caller's line: standard input/output (a socket, pipe pair or
// pseudo-terminal handed over by the BBS), a descriptor the BBS let the
// door inherit, or a serial device. Bytes pass unchanged; output is
// gathered and handed to the kernel whole at flush points; reads never
// block. End of input, hang-up or a dropped DCD is carrier loss.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/telnet.h"

enum class LineOpenResult { ok, no_memory, address_unknown, no_uart };

// device_pattern empty: standard input/output. Otherwise a device path in
// which a %d stands for the port number (0 is the first port).
LineOpenResult line_open(const char *device_pattern, int port, uint32_t baud);
// What standard input is when it can hold no caller: "/dev/null" itself or
// "a regular file", as a BBS set to hand a socket gives a door set up for
// another drop file. Null for anything that may be a caller's connection
// (a terminal, a socket, a pipe, any other device) and for a closed one.
const char *line_stdin_no_caller();
// The caller on an inherited descriptor (a socket or a terminal), both ways.
// line_close closes it and never shuts it down: the BBS keeps its own copy
// and the connection. Only line_drop_dtr (a hang-up) shuts a socket down.
LineOpenResult line_open_fd(int fd, uint32_t baud);
// Restores terminal modes and descriptor flags and lets go of the line.
// Async-signal-safe, so a signal handler may call it on the way out.
void line_close();
// The line's owner for a run of the program: however the run is left, the
// line is closed and its descriptors get their modes back.
struct LineHold {
    LineHold() = default;
    LineHold(const LineHold &) = delete;
    LineHold &operator=(const LineHold &) = delete;
    ~LineHold() { line_close(); }
};
bool line_is_open();
bool line_on_stdio();              // the line is the standard input/output
bool line_on_given_descriptor();   // the line is a descriptor the BBS handed over

// What the line knows of the carrier, after one look at the line when the
// last look is old enough (see line_byte_waiting).
bool line_carrier();

// Output. line_write() is the one way bytes for the caller come in: they
// are gathered, in order, and handed to the kernel by line_flush(), or by
// line_write() itself once the gathered bytes reach the line's bound (a few
// KB; about a second of output on a slow serial line). Bytes written before
// the first flush (an offer made at the opening) go out with the first
// screen. False when the carrier is gone (or a flush gave up, see
// line_set_stall_limit).
bool line_write(const void *buf, size_t n);
// Hands every gathered byte to the kernel, waiting in poll while the line is
// full and running the wait hook between tries. Returns early only when the
// carrier is gone or the stall limit ran out; what was left is dropped.
bool line_flush();
size_t line_gathered();            // gathered, not yet handed to the kernel
size_t line_gather_bound();
void line_set_wait_hook(void (*hook)());
// Whether the next line opened speaks telnet (Auto: where it is a TCP
// socket, on standard I/O or inherited). Telnet commands never reach
// line_read_byte, and every 255 that line_write takes goes out doubled. An
// inherited socket gets no offer: the BBS has negotiated on it already.
void line_set_telnet(TelnetMode mode);
bool line_telnet();                // the open line speaks telnet
// A flush that sends nothing for ms milliseconds gives up (0: never, the
// default). The time counts from the moment the line stopped taking bytes,
// so nested or repeated flushes to a caller who stopped reading share one
// bound. Returns the previous limit.
uint32_t line_set_stall_limit(uint32_t ms);

// Input. A look at the line costs at most one system call: a read when the
// last poll said the line is readable (or the last read filled the buffer),
// otherwise a zero-timeout poll, and that only when the last look is older
// than a tick; a look in between makes no call. A wait's own poll counts as
// a look (line_poll_result). A read that brought only telnet commands and
// filled the buffer is followed by another at once, up to 64 KB a look.
bool line_byte_waiting();
int line_read_byte();              // -1 when nothing waits
// True when a pass has something to learn at once: bytes taken and not yet
// read, a poll that said readable, or the carrier known lost. No system call.
bool line_input_news();
// The outcome of a poll that included line_input_fd(): its revents.
void line_poll_result(short revents);
void line_purge_input();
bool line_drain(uint32_t max_ticks);  // flush, then wait until sent; at most max_ticks

// Hang-up: shut a socket down, drop DTR on a terminal with modem lines.
// False when the line has nothing to drop (a pseudo-terminal, a pipe).
bool line_drop_dtr();
void line_raise_dtr();

void line_release();               // for a program the sysop runs: modes restored
void line_reclaim();               // and taken back afterwards
int line_input_fd();               // for poll; -1 when closed

// Counters of the calls made on the line, for benchmarks and tests.
struct LineStats {
    uint64_t write_calls;
    uint64_t bytes;                // handed to the kernel
    uint64_t read_calls;
    uint64_t poll_calls;           // polls that included the line
    uint64_t mode_calls;           // terminal modes or descriptor flags set, or given back
};
LineStats line_stats();
