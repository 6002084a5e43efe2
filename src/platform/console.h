// The sysop's local console: the local screen drawn with ncurses in PC
// colours, and the keyboard decoded into PC key codes (scan code in the high
// byte, character in the low byte). In a local session it is the program's
// own terminal, and ConsoleDevice besides when one is named; in a remote one
// the terminal named by ConsoleDevice, or none.
// Without a terminal it draws nothing, reads nothing and never fails.
#pragma once
#include <cstdint>

// device null or empty: the program's own terminal, when standard input is one.
bool console_open(const char *device);
// A local session's second terminal, ConsoleDevice: drawn like the first,
// and its keys are the sysop's. A device that is the program's own
// terminal is not opened twice; that terminal's keys become the sysop's.
bool console_open_sysop(const char *device);
void console_close();              // terminal modes restored
// The console's owner for a run of the program: however the run is left,
// the terminals get their modes back.
struct ConsoleHold {
    ConsoleHold() = default;
    ConsoleHold(const ConsoleHold &) = delete;
    ConsoleHold &operator=(const ConsoleHold &) = delete;
    ~ConsoleHold() { console_close(); }
};
// For a signal handler on the way out: puts the terminal's modes back and
// leaves the full-screen mode, with async-signal-safe calls only.
void console_restore_terminal();
bool console_active();
bool console_is_device();          // opened from ConsoleDevice, not the program's terminal
int console_device_fd();           // that device's descriptor (a program run for the sysop gets it); -1 none
int console_input_fd();            // for poll; -1 none
int console_sysop_input_fd();      // the second terminal's, for poll; -1 none

bool console_key_waiting();
uint16_t console_read_key();       // 0 when none waits
// Where the key read last came from: pushed by the program, the program's
// own terminal, or a terminal that is the sysop's (ConsoleDevice).
enum class ConsoleKeySource : uint8_t { pushed, terminal, device };
ConsoleKeySource console_last_key_source();
void console_refresh(bool force);  // draw what changed on the local screen

void console_suspend();            // leave curses mode (for the shell)
void console_resume();

void console_push_key(uint16_t key);  // tests and scripted input
