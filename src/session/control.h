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

// The session's own state: whether it is open, how it is ending, and the
// supervision clocks. One record, owned by the session layer; every layer
// that must know reads it through session_state(). The names are the ones
// the door kit's documentation gives this state.
struct SessionState {
    bool inited;               // the session is open
    bool _is_callback;         // the configuration file is being read
    bool _preorexit;           // the door's code returned: the ending only closes
    bool _exit_running;        // the session end is under way, or unwinding
    uint8_t _exitreason;       // an ExitReason
    bool ending_returns;       // the ending returns to the door's code (od_exit_returning)
    int16_t returned_code;     // and the program ends with this code

    // Supervision (the pass itself lives in kernel.cpp).
    bool kernal_active;
    uint32_t last_activity;
    int16_t last_inactivity_setting;
    bool warned;
    uint32_t next_minute;
    uint32_t next_statup;
    bool _force_update;
    uint64_t writes_at_last_pass;  // what the line had handed over at the last pass
    bool passed_yet;               // a pass has run (see kernel_output_pass)
    bool sysop_key;
    uint8_t _multitasker;

    // The sysop's features and the colour parser.
    bool sysop_color;          // the colour in force in chat is the sysop's
    bool is_shell;             // the program being run is the sysop's shell
    char colour_check_char;    // where a colour description stops besides its end
};
// Inline, so that the passes around every byte of output pay no call.
inline SessionState &session_state() {
    static SessionState state{};
    return state;
}

// What the opening leaves for the session end: the kept drop-file lines,
// where the drop file was found, and the clock and time limit at the start.
// Owned by the opening (bbs/opening.cpp fills it), read back by the ending.
struct OpeningState {
    char (*storestr)[81];      // 25 kept drop-file lines, or null
    char ipath[120];
    char exitpath[120];
    uint32_t door_start;
    uint16_t start_remaining;
    uint32_t _file_bps;
};
inline OpeningState &opening_state() {
    static OpeningState state{};
    return state;
}
