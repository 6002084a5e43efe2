// The one way out of every session.
#pragma once
#include <cstdint>

// Ends the program with code; returns only when the program is already
// ending (_preorexit) or od_noexit is set.
void od_exit(int16_t code, bool hang_up);
// Registered with atexit by the opening: closes a session the program left
// open ("Exiting door"); the program keeps the exit code it was ending with.
void _preexit();
// True while od_exit runs (its steps must not start another ending).
bool od_exit_running();

// The local notice of a hang-up (od_hanging_up in a frame on rows 10 to 14)
// and its removal, which puts back what it covered.
void hangup_notice_show();
void hangup_notice_remove();
