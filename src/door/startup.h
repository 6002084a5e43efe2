// Start-up of the door: the command line, the usage text, the paths of the
// data files, the door's own configuration keywords, and the order in which
// the session is opened and handed to the DISPLAY or INPUT session.
//
// Everything is here rather than in main.cpp so that tests link it: main()
// only calls lquip_main(). Paths live in fixed 128-byte buffers because the
// rest of the door (lock names, log) works with those widths; a data
// directory that would not fit is refused at start-up, never cut.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/version.h"
#include "wall/paths.h"

// Charset: what the callers' terminals take. None keeps every byte as the
// door has always sent and taken it.
enum class DoorCharset : uint8_t { none, cp437, utf8, automatic };

struct LQUIPCFG {
    uint8_t showname;   // non-zero: sign comments with the real name
    uint16_t seclevel;  // lowest security level shown the macro help
    char wallpage[128]; // WallPage: the web page kept up to date, or empty
    DoorCharset charset;
    uint32_t charset_wait_ms;  // CharsetWait: how long Auto waits for the answer
};

constexpr uint32_t CHARSET_WAIT_DEFAULT_MS = 500;
constexpr uint32_t CHARSET_WAIT_MOST_MS = 60000;  // a larger CharsetWait counts as this

// The door's own settings from LQUIP.CFG.
struct DoorState {
    LQUIPCFG lquipcfg;
};
inline DoorState &door_state() {
    static DoorState state{};
    return state;
}

// Prints the usage text on standard error and ends the run (exit code 1,
// by throwing SessionEnd to lquip_main).
[[noreturn]] void syntax();

// Fills the data files' paths (wall/paths.h) from the data directory and
// points od_control.od_config_filename at config. Returns false, leaving all three
// empty, when any of them would not fit its buffer.
bool set_datafile_paths(const char *path);

// Writes the log path for od_control.od_node into od_logfile_name. Returns
// false, leaving the name empty, when it would not fit.
bool set_logfile_path(const char *path);

// The configuration reader's hook for keywords it does not know itself.
void custom_line_function(char *keyword, char *options);

// Reads a number the way the command line and the door's keywords are read:
// leading blanks, an optional sign, digits up to the first non-digit; no
// digits gives 0. Wraps modulo 2^32 instead of overflowing.
uint32_t read_decimal(const char *text);

// Settles the caller's character set as Charset says; with Auto, asks the
// caller's terminal and logs what it found.
void settle_charset();

// The whole run, in order; returns main's exit code. Every ending, from a
// bad command line to the caller's hang-up in any wait, unwinds to here.
// Runs again in the same process as it ran the first time.
int lquip_main(int argc, char **argv);
