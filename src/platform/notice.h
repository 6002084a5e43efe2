// A line for the sysop on standard error, which BBSes keep in their own
// log: what kept a comment from being stored, the node's log from being
// written, LQUIP.CFG from being read. It is written only when standard
// error is not the caller's own line (inetd and pseudo-terminal launches
// put both on one), so that a caller never reads it.
#pragma once

// "Lastquip: " and the formatted text as one line on standard error, when
// standard error is apart from the caller's line; true when written.
bool sysop_notice(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Whether standard error is apart from the caller's line: not the same
// file (device and inode) as standard input, standard output or the line's
// own descriptor, and open at all.
bool stderr_apart_from_caller();
