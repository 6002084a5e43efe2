// The one way out of every session.
#pragma once
#include <cstdint>

// Ends the session and then the program with code, by throwing SessionEnd
// (platform/session_end.h) to lquip_main; returns only when the program is
// already ending (_preorexit, or unwinding from an ending) or od_noexit is
// set.
void od_exit(int16_t code, bool hang_up);
// The same ending, for the door's code whose last step it is: returns
// instead of unwinding, and lquip_main ends the program with code. A
// static program's first thrown exception costs millions of instructions
// (the unwinder sorts every frame description once), which a session that
// simply ends need not pay.
void od_exit_returning(int16_t code);
// Run by lquip_main when the door's code returns: closes a session left
// open ("Exiting door") and returns; the program keeps the exit code it
// was ending with.
void od_exit_on_return();
// Puts the session's state (session_state()) back as a run starts: a
// second run in the same process (a test's) ends as the first did.
void ending_reset();
// True while od_exit runs (its steps must not start another ending).
bool od_exit_running();

// The local notice of a hang-up (od_hanging_up in a frame on rows 10 to 14)
// and its removal, which puts back what it covered.
void hangup_notice_show();
void hangup_notice_remove();
