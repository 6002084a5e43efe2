// The sysop-key step: each key read from the local keyboard is a sysop
// function or input.
#pragma once
#include <cstdint>

enum class SysopKeyResult {
    next_key,    // handled; the pass reads the next local key
    update_now,  // handled; the pass updates the status line at once
    input,       // not a sysop key: it is queued as input
};

SysopKeyResult sysop_key_step(uint16_t key);
void sysop_set_key_bindings();   // what statusline_state().current_status_function(STATUS_INSTALL) does
