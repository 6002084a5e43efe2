// The state that the session layer, the BBS integration and the door share
// besides the session record itself (session/record.h): whether the session
// is open, how it is ending, the supervision clocks and what the opening
// leaves for the session end.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/fields.h"
#include "session/record.h"

// Why supervision or a sysop key ends the session. The exit code the BBS
// reads equals it, and the log's closing entry follows it.
enum ExitReason : uint8_t {
    EXIT_REASON_NONE = 0,
    EXIT_CARRIER_LOST = 1,
    EXIT_SYSOP_HANGUP = 2,     // hang-up or lock-out
    EXIT_TIME_UP = 3,
    EXIT_INACTIVITY = 4,
    EXIT_SYSOP_RETURN = 5,     // the caller sent back to the BBS
};

// --- state shared across the session layer -----------------------------
extern bool inited;               // the session is open
extern bool _is_callback;         // the configuration file is being read
extern bool _preorexit;           // the door's code returned: the ending only closes
extern bool _exit_running;        // the session end is under way
extern uint8_t _exitreason;       // an ExitReason

// Supervision state (the pass itself lives in kernel.cpp).
extern bool kernal_active;
extern uint32_t last_activity;
extern int16_t last_inactivity_setting;
extern bool warned;
extern uint32_t next_minute;
extern uint32_t next_statup;
extern bool _force_update;
extern uint32_t _last_kernel;
extern bool sysop_key;
extern uint8_t _multitasker;

// Opening state read back by the session end.
extern char (*storestr)[81];      // 25 kept drop-file lines, or null
extern char ipath[120];
extern char exitpath[120];
extern uint32_t door_start;
extern uint16_t start_remaining;
extern uint32_t _file_bps;
