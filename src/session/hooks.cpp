// The hooks through which the session layer opens and ends the session and
// writes log entries.
#include "session/hooks.h"

namespace {

SessionHooks installed;

}  // namespace

void session_install_hooks(const SessionHooks &hooks) { installed = hooks; }

void session_open() {
    if (!session_state().inited && installed.open != nullptr) installed.open();
}

void session_end(ExitReason reason, bool hang_up) {
    session_state()._exitreason = reason;
    if (installed.end != nullptr) installed.end(static_cast<int16_t>(reason), hang_up);
}

void session_log(LogEntry entry) {
    if (installed.log != nullptr) installed.log(entry);
}
