// The sysop's local console: the local screen drawn with ncurses in PC
// colours, and the keyboard decoded into PC key codes (scan code in the high
// byte, character in the low byte). In a local session it is the program's
// own terminal; in a remote one the terminal named by ConsoleDevice, or none.
// Without a terminal it draws nothing, reads nothing and never fails.
#pragma once
#include <cstdint>

// device null or empty: the program's own terminal, when standard input is one.
bool console_open(const char *device);
void console_close();              // terminal modes restored
// For a signal handler on the way out: puts the terminal's modes back and
// leaves the full-screen mode, with async-signal-safe calls only.
void console_restore_terminal();
bool console_active();
bool console_is_device();          // opened from ConsoleDevice, not the program's terminal
int console_device_fd();           // that device's descriptor (a program run for the sysop gets it); -1 none
int console_input_fd();            // for poll; -1 none

bool console_key_waiting();
uint16_t console_read_key();       // 0 when none waits
void console_refresh(bool force);  // draw what changed on the local screen

void console_suspend();            // leave curses mode (for the shell)
void console_resume();

void console_push_key(uint16_t key);  // tests and scripted input
