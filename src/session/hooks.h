// How the session layer reaches the layer above it without knowing it.
//
// Every public operation of the session layer opens the session when it is
// not open yet, supervision and the sysop's keys end it, and chat and the
// shell write log entries; opening, ending and the log all belong to the BBS
// integration above. Instead of calling up, the session layer calls these
// hooks, which the session opening installs when the program starts. A
// program that links the session layer without an opening (a tool, a test)
// gets a session that never opens by itself and never ends the program.
#pragma once

#include <cstdint>

#include "session/control.h"

struct SessionHooks {
    void (*open)();                               // opens the session
    void (*end)(int16_t code, bool hang_up);      // ends it with the exit code
    void (*log)(LogEntry entry);                  // a standard entry, if the log is open
};

void session_install_hooks(const SessionHooks &hooks);

// Opens the session through the hook when it is not open yet.
void session_open();
// Records why the session ends and ends it with that reason's exit code.
// Returns only when the program is already on its way out (or od_noexit
// is set).
void session_end(ExitReason reason, bool hang_up);
// One of the log's standard entries, written while the log is open.
void session_log(LogEntry entry);
