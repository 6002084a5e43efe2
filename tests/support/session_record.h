// The session record as a local session leaves the opening, for tests that
// run the supervision pass or the ending in-process: open, not ending, and
// with an ending that returns instead of leaving the process, so what it
// settled can be read back. Each test adds its own settings on top.
#pragma once

#include "session/control.h"

inline void open_local_session_record() {
    od_control = OD_CONTROL{};
    OD_CONTROL &c = od_control;
    session_state().inited = true;
    session_state().kernal_active = false;
    session_state()._exitreason = 0;
    session_state()._preorexit = false;
    c.od_noexit = 1;
    c.od_clear_on_exit = 0;
    c.od_hanging_up = "Terminating Call";
    c.user_timelimit = 60;
}
