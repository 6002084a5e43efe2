// The session opening: everything between "the BBS ran us" and "the door
// may talk to the caller". It settles the node, finds and reads the drop
// file (or opens a local session), puts the session record's defaults in
// place, caps the caller's time, opens the line and the console, starts the
// supervision clocks and draws the status line.
//
// Trade-offs:
// - A failed opening must leave the BBS's world untouched: the message goes
//   to standard error (standard output is the caller's line) and no drop
//   file is written. Every failure happens before the line or the console
//   is opened, so no terminal mode needs restoring. A BBS may redraw its
//   menu at once and hide the message, so the failure also says, on a
//   second line and in the node's log, where the door looked and what it
//   found, and ends with an exit code (10) that no session end uses: a
//   door that never started must not look like a good run.
// - The steps that only read (node, drop file, caller) are dropsearch.cpp's, so
//   that the sysop's set-up check can run them without a session.
// - Which names are looked for, in which order, and which reader takes a
//   file is the table of kinds (dropfiles/kinds.h), not this file's.
// - The session layer below cannot call up to open or end the session or
//   to write a log entry: the opening hands it od_init, od_exit and the
//   log's standard entries as hooks (session/hooks.h), which the program's
//   main installs first thing, so the first operation of the door,
//   whichever it is, opens the session as it always did.
#include "bbs/opening.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "bbs/config.h"
#include "bbs/dropfile_record.h"
#include "bbs/ending.h"
#include "bbs/dropsearch.h"
#include "bbs/log.h"
#include "bbsfiles/dropfiles/door32.h"
#include "bbsfiles/paths.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/line.h"
#include "platform/screen.h"
#include "platform/session_end.h"
#include "session/control.h"
#include "session/hooks.h"
#include "session/input.h"
#include "session/kernel.h"
#include "session/output.h"
#include "session/chat.h"
#include "session/shell.h"
#include "session/statusline.h"

namespace {

// A failed opening ends the program with a code of its own, which no
// session end gives (they give 0 to 5), so that a BBS can tell a door that
// never started from a good run.
constexpr int OPENING_FAILED_EXIT = 10;

const char *const msg_no_memory = "Critical Error [DoorKit]: Not enough memory.\n";
const char *const msg_no_dropfile =
    "Critical Error [DoorKit]: Unable to read door information (drop) file.\n";
const char *const msg_port_unknown = "Critical Error [DoorKit]: Serial port address unknown.\n";
const char *const msg_no_uart = "Critical Error [DoorKit]: No UART at specified port address.\n";

const char *const day_names[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char *const month_names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};


bool (*name_log_for_failure)();

[[noreturn]] void fail_opening(const char *message, const std::string &detail) {
    std::fputs(message, stderr);
    std::fprintf(stderr, "Lastquip: %s\n", detail.c_str());
    std::fflush(stderr);
    if (name_log_for_failure != nullptr && name_log_for_failure()) {
        std::string entry(message);
        if (!entry.empty() && entry.back() == '\n') entry.pop_back();
        log_failed_opening(entry.c_str(), detail.c_str());
    }
    throw SessionEnd{OPENING_FAILED_EXIT};
}
void set_default_texts() {
    OD_CONTROL &c = od_control;
    kernel_set_default_texts();
    set_default_sysop_texts();
    c.od_hanging_up = "Terminating Call";

    if (c.od_logfile_name[0] == '\0') copy_field(c.od_logfile_name, "DOOR.LOG");
    for (int i = 0; i < LOG_ENTRY_COUNT; ++i)
        if (c.od_logfile_messages[i] == nullptr) c.od_logfile_messages[i] = log_messages[i];
    if (c.od_prog_name[0] == '\0') copy_field(c.od_prog_name, "Lastquip");
    for (int i = 0; i < 7; ++i) c.od_day[i] = day_names[i];
    for (int i = 0; i < 12; ++i) c.od_month[i] = month_names[i];
}

// A remote caller on standard input needs something there that can be a
// connection. A BBS set to hand a socket gives a door set up for DOOR.SYS
// /dev/null instead (or a file, from a launch script): the door would read
// its end at once and report carrier loss for a caller who never was.
void check_stdin_holds_caller() {
    const char *what = line_stdin_no_caller();
    if (what == nullptr) return;
    fail_opening(msg_port_unknown, std::string("the BBS handed no caller on standard input (it is ") + what +
                                       "); a BBS that hands the caller's socket wants DOOR32.SYS, which names it");
}

// DOOR32.SYS names the line itself: an inherited socket or terminal, the
// serial device of LQUIP.CFG, or standard input and output.
LineOpenResult open_door32_line(uint32_t rate) {
    const OD_CONTROL &c = od_control;
    const Door32 &said = opened_dropfile().door32;
    Door32Line line = door32_line(said, c.od_serial_device[0] != '\0');
    switch (line.way) {
        case Door32Way::descriptor: return line_open_fd(line.fd, said.rate);
        case Door32Way::serial_device: return line_open(c.od_serial_device, c.port, said.rate);
        case Door32Way::stdio:
        case Door32Way::local: break;
    }
    check_stdin_holds_caller();
    return line_open("", c.port, rate);
}

// A LockedBPS of 0 is ignored: it would turn a remote caller's session into
// a local one, whose console is the program's own terminal, and that is the
// caller's connection: the caller would get the sysop's keys.
void open_line() {
    OD_CONTROL &c = od_control;
    if (c.baud != 0 && config_state()._forced_bps != 1 && config_state()._forced_bps != 0) c.baud = config_state()._forced_bps;
    if (config_state()._forced_port != 255) c.port = static_cast<int8_t>(config_state()._forced_port);
    if (c.baud == 0) return;
    const DropFileKind *opened_from = dropsearch_kind_read();
    bool from_door32 = opened_from != nullptr && opened_from->kind == DropKind::door32;
    line_set_telnet(static_cast<TelnetMode>(c.od_telnet <= 2 ? c.od_telnet : 0));
    if (!from_door32 && c.od_serial_device[0] == '\0') check_stdin_holds_caller();
    LineOpenResult result = from_door32 ? open_door32_line(c.baud) : line_open(c.od_serial_device, c.port, c.baud);
    std::string device = std::string("the caller's line, SerialDevice ") + c.od_serial_device + " for port " +
                         std::to_string(c.port);
    switch (result) {
        case LineOpenResult::ok: return;
        case LineOpenResult::no_memory: fail_opening(msg_no_memory, "no memory for the caller's line");
        case LineOpenResult::address_unknown:
            if (c.od_serial_device[0] == '\0')
                fail_opening(msg_port_unknown, "standard input or output is not open for the caller's line");
            fail_opening(msg_port_unknown, device + ", cannot be opened");
        case LineOpenResult::no_uart: fail_opening(msg_no_uart, device + ", is not a terminal");
    }
    fail_opening(msg_no_uart, device + ", cannot be used");
}

void complete_opening() {
    OD_CONTROL &c = od_control;

    c.od_noexit = 0;
    c.od_colour_char = 0x40;
    c.od_colour_delimiter = '`';
    c.od_cur_attrib = -1;
    c.od_inactivity = 200;
    c.od_inactive_warning = 10;
    c.od_clear_on_exit = 1;
    c.od_status_on = 1;
    if (c.od_chat_colour1 == 0) c.od_chat_colour1 = 0x0C;
    if (c.od_chat_colour2 == 0) c.od_chat_colour2 = 0x0F;

    set_default_texts();
    dropsearch_apply_time_cap();

    if (c.sysop_name[0] == '\0') copy_field(c.sysop_name, "Sysop");
    if (c.od_force_local && c.user_name[0] == '\0')
        copy_field(c.user_name, config_state().sysop_name_set ? config_state().forced_sysop_name : c.sysop_name);

    opening_state()._file_bps = c.baud;
    // Before the line's modes change: a signal from here on is only
    // recorded, and the first pass ends the session properly.
    kernel_install_signal_handlers();
    open_line();

    // A local session's console is the terminal we were started in, and
    // the one the sysop named besides, whose keys alone are the sysop's for
    // certain; a remote one gets a console only where the sysop named one.
    if (c.baud == 0) {
        console_open(nullptr);
        if (c.od_console_device[0] != '\0') console_open_sysop(c.od_console_device);
    } else if (c.od_console_device[0] != '\0') {
        console_open(c.od_console_device);
    }

    uint32_t now = clock_now();
    session_state().last_activity = now;
    session_state().next_statup = now + 3;
    session_state().next_minute = now + 60;

    screen_reset();
    statusline_state()._output_top = 1;
    statusline_state()._output_bottom = 23;
    phys_window(1, statusline_state()._output_top, SCREEN_COLS, statusline_state()._output_bottom);
    statusline_state().current_status_function = pdef_standard;
    statusline_state().current_status_function(STATUS_INSTALL);
    od_set_statusline(STATUS_NORMAL);

    if (c.user_rip) od_clr_scr();
}

// Everything after the configuration file: node number, drop file or local
// session, defaults, the line, the console and the status line.
void open_session() {
    OD_CONTROL &c = od_control;

    session_state()._multitasker = 0;
    opening_state().door_start = clock_now();

    if (!dropsearch_keep_lines()) fail_opening(msg_no_memory, "no memory for the drop file's lines");
    dropsearch_settle_node();
    dropsearch_presets();

    if (!input_queue_alloc(c.od_in_buf_size != 0 ? c.od_in_buf_size : 256))
        fail_opening(msg_no_memory, "no memory for the input queue");

    c.user_wantchat = 0;
    c.sysop_next = 0;
    c.user_reasonforchat[0] = '\0';
    c.od_user_keyboard_on = 1;

    if (dropsearch_read() == DropSearchResult::no_dropfile) fail_opening(msg_no_dropfile, dropsearch_failure());

    complete_opening();
}

}  // namespace

void set_default_sysop_texts() {
    OD_CONTROL &c = od_control;
    c.od_before_chat = default_before_chat;
    c.od_after_chat = default_after_chat;
    c.od_before_shell = default_before_shell;
    c.od_after_shell = default_after_shell;
    c.od_help_text = default_help_text;
    for (int i = 0; i < 3; ++i) c.od_status_line[i] = default_status_line[i];
    c.od_time_left = default_time_left;
    c.od_sysop_next = default_sysop_next;
    c.od_no_keyboard = default_no_keyboard;
    c.od_want_chat = default_want_chat;
}

// The configuration file is read first, the rest of the opening runs on
// what it set, and the few settings that must beat the drop file are
// applied last. The reader only reads: the opening runs each stage itself.
void od_init() {
    // Not while an ending unwinds: whatever runs on the way out finds the
    // session closed, not opened anew.
    if (session_state()._is_callback || session_state().inited || session_state()._exit_running) return;
    session_state().inited = true;
    bbs_install_session_hooks();
    output_fill_colour_names();
    od_config_file_fn reader = od_control.od_config_file;
    try {
        if (reader != nullptr) reader();
        open_session();
    } catch (const SessionEnd &) {
        session_state().inited = false;  // it never opened; a later run opens afresh
        throw;
    }
    if (reader != nullptr) config_apply_read_settings();
}

void opening_set_log_namer(bool (*name_log)()) { name_log_for_failure = name_log; }

void bbs_install_session_hooks() { session_install_hooks(SessionHooks{od_init, od_exit, log_standard_entry}); }

