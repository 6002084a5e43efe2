// The per-node session log.
#pragma once
#include <cstdint>

#include "session/hooks.h"

bool od_log_open();
bool od_log_write(const char *text);
bool _log_write(int index);
void _close_logfile(int exit_code);

// _log_wrt, the session layer's way to the log, is in session/hooks.h.
extern void (*_log_close)(int exit_code);
extern const char *const _log_messages[LOG_ENTRY_COUNT];
