// The supervision pass run by every input and output operation: carrier,
// inactivity, the caller's minutes, the sysop's keys, the status line and
// the caller's bytes into the input queue.
#pragma once

void od_kernel();
// The pass the output path runs around each block it sends; every output
// operation runs a whole pass (od_kernel) first. A block only adds to what
// the line gathers, in memory: until the line hands bytes to the kernel
// (where it may wait for room, and so for time), has news of the caller, or
// a signal comes, a pass would find what the operation's first one found
// and cost only its clock reads. So one runs then, and otherwise not: a
// local session's screen, too, is drawn by the operation's pass and the
// waits.
void kernel_output_pass();
// The yield between passes while the door waits: one poll on the line and
// the console, ending by the next whole second at the latest.
void giveup_slice();

// SIGHUP (carrier loss), SIGTERM and SIGINT (the caller sent back to the
// BBS) only record themselves; the next pass ends the session for them.
// Also makes kernel_line_wait() the line's wait hook. The opening calls
// this once, after the line is open (line_open clears the hook).
void kernel_install_signal_handlers();

// The hook for line_set_wait_hook(): while the caller's line is full, a
// pass runs between tries; inside a pass (or the session end) only a
// recorded signal is acted on.
void kernel_line_wait();

// The four texts the pass shows, as the opening sets them.
extern const char *const kernel_default_inactivity_timeout;
extern const char *const kernel_default_inactivity_warning;
extern const char *const kernel_default_time_warning;
extern const char *const kernel_default_no_time;
// Sets od_inactivity_timeout, od_inactivity_warning, od_time_warning and
// od_no_time to the defaults above; the opening calls it.
void kernel_set_default_texts();
