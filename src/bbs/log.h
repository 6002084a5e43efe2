// The per-node session log.
#pragma once
#include <cstdint>

#include "session/hooks.h"

bool od_log_open();
// A run that opens its log a little later (after a DISPLAY's heading) arms
// it first: a standard entry or the session's end before then opens the
// log as it is written, so no block is lost or left without its header.
void od_log_arm();
bool od_log_write(const char *text);
bool log_write_entry(int index);
void log_close_file(int exit_code);
// A run whose opening failed: a block of its own in the log named by
// od_logfile_name, with the message and the detail, when logging is on.
bool log_failed_opening(const char *message, const char *detail);

// A standard entry through _log_wrt, which the log sets while it is open:
// the session layer's log hook (session/hooks.h).
void log_standard_entry(LogEntry entry);

// The log's own state. _log_wrt and _log_close are set while the log is
// open or armed: its writer of standard entries and its closing.
struct LogState {
    bool (*_log_wrt)(int index);
    void (*_log_close)(int exit_code);
    int log_fd = -1;        // the open log; -1 while closed
    char globworkstr[257];  // a standard entry filled with its parameter
    bool failure_told;      // the sysop is told once a run, not at every entry
};
inline LogState &log_state() {
    static LogState state{};
    return state;
}
extern const char *const log_messages[LOG_ENTRY_COUNT];
