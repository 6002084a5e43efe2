// The per-node session log.
#pragma once
#include <cstdint>

bool od_log_open();
bool od_log_write(const char *text);
bool _log_write(int index);
void _close_logfile(int exit_code);

extern bool (*_log_wrt)(int index);
extern void (*_log_close)(int exit_code);
extern const char *const _log_messages[14];
