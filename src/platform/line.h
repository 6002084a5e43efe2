// The caller's line: standard input/output (a socket, pipe pair or
// pseudo-terminal handed over by the BBS) or a serial device. Bytes pass
// unchanged; writes go out whole in as few calls as the kernel allows;
// reads never block. End of input, hang-up or a dropped DCD is carrier loss.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/telnet.h"

enum class LineOpenResult { ok, no_memory, address_unknown, no_uart };

// device_pattern empty: standard input/output. Otherwise a device path in
// which a %d stands for the port number (0 is the first port).
LineOpenResult line_open(const char *device_pattern, int port, uint32_t baud);
// Restores terminal modes and descriptor flags and lets go of the line.
// Async-signal-safe, so a signal handler may call it on the way out; an
// atexit handler calls it too.
void line_close();
bool line_is_open();
bool line_on_stdio();              // the line is the standard input/output

bool line_carrier();
// Queues every byte for sending, waiting in poll while the line is full and
// running the wait hook between tries. Returns early only when the carrier
// is gone.
bool line_write(const void *buf, size_t n);
void line_set_wait_hook(void (*hook)());
// Whether the next line opened speaks telnet (Auto: where it is a TCP
// socket). Telnet commands never reach line_read_byte, and every 255 that
// line_write sends goes out doubled.
void line_set_telnet(TelnetMode mode);
bool line_telnet();                // the open line speaks telnet
// A write that sends nothing for ms milliseconds gives up (0: never, the
// default). Returns the previous limit.
uint32_t line_set_stall_limit(uint32_t ms);
bool line_byte_waiting();
int line_read_byte();              // -1 when nothing waits
void line_purge_input();
bool line_drain(uint32_t max_ticks);  // wait until sent, at most max_ticks

// Hang-up: shut a socket down, drop DTR on a terminal with modem lines.
// False when the line has nothing to drop (a pseudo-terminal, a pipe).
bool line_drop_dtr();
void line_raise_dtr();

void line_release();               // for a program the sysop runs: modes restored
void line_reclaim();               // and taken back afterwards
int line_input_fd();               // for poll; -1 when closed

// Counters of what the line sent, for benchmarks.
struct LineStats {
    uint64_t write_calls;
    uint64_t bytes;
};
LineStats line_stats();
