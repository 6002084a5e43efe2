// Giving the caller's line and the sysop's terminal back when the door dies
// of a fault or SIGQUIT, before the signal's old action runs.
#pragma once

// Installs the handlers once; later calls do nothing.
void restore_on_fatal_signals();
