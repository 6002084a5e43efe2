// The session opening: everything between "the BBS ran us" and "the door
// may talk to the caller". It settles the node, finds and reads the drop
// file (or opens a local session), puts the session record's defaults in
// place, caps the caller's time, opens the line and the console, starts the
// supervision clocks and draws the status line.
//
// Trade-offs:
// - A failed opening must leave the BBS's world untouched: the message goes
//   to standard error (standard output is the caller's line), nothing is
//   logged and no drop file is written. Every failure happens before the
//   line or the console is opened, so no terminal mode needs restoring.
// - Linux BBS software writes drop files in either case, so a directory is
//   scanned and its names compared without regard to case; the path kept in
//   ipath is the name as it stands on disk.
// - "Newest" compares whole seconds of the modification time: two files the
//   BBS wrote in the same second tie, and the earlier name wins, as it does
//   on a file system that keeps coarse times.
// - A directory too long for ipath or exitpath (a runaway RA variable, say)
//   is skipped as if it held nothing: cutting it would name another place.
// - Which names are looked for, in which order, and which reader takes a
//   file is the table of kinds (dropfiles/kinds.h), not this file's.
// - The session layer below cannot call up to open or end the session or
//   to write a log entry: the opening hands it od_init, od_exit and the
//   log's standard entries as hooks (session/hooks.h) before main runs, so
//   the first operation of the door, whichever it is, opens the session as
//   it always did.
#include "bbs/opening.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bbs/config.h"
#include "bbs/dropfiles/kinds.h"
#include "bbs/ending.h"
#include "bbs/exitinfo.h"
#include "bbs/log.h"
#include "bbs/paths.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/line.h"
#include "platform/screen.h"
#include "session/control.h"
#include "session/hooks.h"
#include "session/input.h"
#include "session/kernel.h"
#include "session/output.h"
#include "session/statusline.h"

namespace {

constexpr uint8_t NOT_FOUND = DROPFILE_NOT_FOUND;
// A failed opening ends the program with the code a BBS reads as a normal
// end: the door did nothing, and the message says why.
constexpr int OPENING_FAILED_EXIT = 0;
constexpr int KEPT_LINES = 25;
constexpr int KEPT_LINE_SIZE = 81;

const char *const msg_no_memory = "Critical Error [DoorKit]: Not enough memory.\n";
const char *const msg_no_dropfile =
    "Critical Error [DoorKit]: Unable to read door information (drop) file.\n";
const char *const msg_port_unknown = "Critical Error [DoorKit]: Serial port address unknown.\n";
const char *const msg_no_uart = "Critical Error [DoorKit]: No UART at specified port address.\n";

const char *const day_names[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char *const month_names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The directories searched after info_path and the current directory.
const char *const search_vars[4] = {"RA", "QUICK", "PCB", "BBS"};

[[noreturn]] void fail_opening(const char *message) {
    std::fputs(message, stderr);
    std::fflush(stderr);
    std::exit(OPENING_FAILED_EXIT);
}

// dir and name joined with '/' unless dir is empty or already ends in one.
// False when the result would not fit.
bool join_path(const char *dir, const char *name, char *out, size_t size) {
    size_t dl = std::strlen(dir);
    const char *sep = (dl == 0 || dir[dl - 1] == '/') ? "" : "/";
    int n = std::snprintf(out, size, "%s%s%s", dir, sep, name);
    return n >= 0 && static_cast<size_t>(n) < size;
}

bool regular_file_mtime(const char *path, time_t &mtime) {
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    mtime = st.st_mtime;
    return true;
}

// An empty TASK counts as not set, as it does for the directory variables:
// DOS has no empty variables, and a launch script that exports TASK= with
// nothing behind it must not move every caller to node 0.
void settle_node_number() {
    const char *task = std::getenv("TASK");
    if (task != nullptr && task[0] != '\0') {
        od_control.od_node = static_cast<uint16_t>(dropfile_number(task));
    } else if (_node_number != 65535) {
        od_control.od_node = _node_number;
    } else if (od_control.od_node == 0) {
        od_control.od_node = 1;
    }
}

// Chooses the drop file into ipath and exitpath; null when there is none.
const DropFileKind *choose_dropfile() {
    ipath[0] = '\0';
    exitpath[0] = '\0';
    const char *info = od_control.info_path;

    if (info[0] != '\0' && _accessmode(info, 4) == 0) {
        const DropFileKind *kind = dropfile_kind_named_by(info);
        if (kind != nullptr) {
            copy_field(ipath, info);
            return kind;
        }
    }

    DropFileSearch search;
    dropfile_search_list(od_control.od_node, search);
    uint8_t found = search_for_infofile(search.names, search.count, ipath, sizeof ipath, exitpath,
                                        sizeof exitpath);
    return found < search.count ? search.kinds[found] : nullptr;
}

bool read_dropfile(const DropFileKind &kind) {
    FILE *file = std::fopen(ipath, "r");
    if (file == nullptr) return false;
    bool ok = kind.read(file);
    std::fclose(file);
    return ok;
}

void open_local_session() {
    OD_CONTROL &c = od_control;
    c.od_info_type = INFO_LOCAL;
    c.baud = 0;
    c.user_ansi = 1;
    c.user_timelimit = 60;
    if (system_name_set)
        copy_field(c.user_location, forced_system_name);
    else if (c.system_name[0] != '\0')
        copy_field(c.user_location, c.system_name);
    else
        copy_field(c.user_location, "Unknown Location");
}

void set_default_texts() {
    OD_CONTROL &c = od_control;
    kernel_set_default_texts();
    set_default_sysop_texts();
    c.od_hanging_up = "Terminating Call";

    if (c.od_logfile_name[0] == '\0') copy_field(c.od_logfile_name, "DOOR.LOG");
    for (int i = 0; i < LOG_ENTRY_COUNT; ++i)
        if (c.od_logfile_messages[i] == nullptr) c.od_logfile_messages[i] = _log_messages[i];
    if (c.od_prog_name[0] == '\0') copy_field(c.od_prog_name, "Lastquip");
    for (int i = 0; i < 7; ++i) c.od_day[i] = day_names[i];
    for (int i = 0; i < 12; ++i) c.od_month[i] = month_names[i];
}

// A caller whose time is already used up (a negative limit) is not "above
// the cap": comparing the limit as an unsigned number would hand such a
// caller the whole MaximumDoorTime.
void apply_time_cap() {
    OD_CONTROL &c = od_control;
    start_remaining = static_cast<uint16_t>(c.user_timelimit);
    if (c.od_maxtime >= 1 && c.od_maxtime <= 1440 && c.user_timelimit > static_cast<int>(c.od_maxtime)) {
        c.od_maxtime_deduction = static_cast<int16_t>(c.user_timelimit - c.od_maxtime);
        c.user_timelimit = static_cast<int16_t>(c.od_maxtime);
    }
}

// A LockedBPS of 0 is ignored: it would turn a remote caller's session into
// a local one, whose console is the program's own terminal, and that is the
// caller's connection: the caller would get the sysop's keys.
void open_line() {
    OD_CONTROL &c = od_control;
    if (c.baud != 0 && _forced_bps != 1 && _forced_bps != 0) c.baud = _forced_bps;
    if (_forced_port != 255) c.port = static_cast<int8_t>(_forced_port);
    if (c.baud == 0) return;
    line_set_telnet(static_cast<TelnetMode>(c.od_telnet <= 2 ? c.od_telnet : 0));
    switch (line_open(c.od_serial_device, c.port, c.baud)) {
        case LineOpenResult::ok: return;
        case LineOpenResult::no_memory: fail_opening(msg_no_memory);
        case LineOpenResult::address_unknown: fail_opening(msg_port_unknown);
        case LineOpenResult::no_uart: fail_opening(msg_no_uart);
    }
    fail_opening(msg_no_uart);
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
    apply_time_cap();

    if (c.sysop_name[0] == '\0') copy_field(c.sysop_name, "Sysop");
    if (c.od_force_local && c.user_name[0] == '\0')
        copy_field(c.user_name, sysop_name_set ? forced_sysop_name : c.sysop_name);

    _file_bps = c.baud;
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
    last_activity = now;
    next_statup = now + 3;
    next_minute = now + 60;

    screen_reset();
    _output_top = 1;
    _output_bottom = 23;
    phys_window(1, _output_top, SCREEN_COLS, _output_bottom);
    current_status_function = pdef_standard;
    current_status_function(STATUS_INSTALL);
    od_set_statusline(STATUS_NORMAL);

    if (_preset) {
        std::atexit(_preexit);
        _preset = false;
    }

    if (c.user_rip) od_clr_scr();
}

// Everything after the configuration file: node number, drop file or local
// session, defaults, the line, the console and the status line.
void open_session() {
    OD_CONTROL &c = od_control;

    _multitasker = 0;
    door_start = clock_now();

    if (storestr == nullptr) {
        storestr = static_cast<char (*)[KEPT_LINE_SIZE]>(std::calloc(KEPT_LINES, KEPT_LINE_SIZE));
        if (storestr == nullptr) fail_opening(msg_no_memory);
    }

    settle_node_number();

    if (c.od_info_type != INFO_CUSTOM) {
        c.user_ansi = 0;
        c.user_avatar = 0;
        c.user_rip = 0;
        c.user_attribute = 6;
        c.user_screen_length = 23;
    } else {
        if (c.user_timelimit == 0) c.user_timelimit = 30;
        if (c.port == -1) c.baud = 0;
    }

    if (!input_queue_alloc(c.od_in_buf_size != 0 ? c.od_in_buf_size : 256))
        fail_opening(msg_no_memory);

    c.user_wantchat = 0;
    c.sysop_next = 0;
    c.user_reasonforchat[0] = '\0';
    c.od_user_keyboard_on = 1;

    if (c.od_force_local) {
        open_local_session();
    } else if (c.od_info_type != INFO_CUSTOM) {
        const DropFileKind *kind = choose_dropfile();
        if (kind == nullptr || !read_dropfile(*kind)) {
            c.od_info_type = INFO_LOCAL;
            fail_opening(msg_no_dropfile);
        }
        read_exitinfo(exitpath);
    }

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
    if (_is_callback || inited) return;
    inited = true;
    bbs_install_session_hooks();
    output_fill_colour_names();
    config_fill_tables();
    od_config_file_fn reader = od_control.od_config_file;
    if (reader != nullptr) reader();
    open_session();
    if (reader != nullptr) config_apply_read_settings();
}

void bbs_install_session_hooks() { session_install_hooks(SessionHooks{od_init, od_exit, log_standard_entry}); }

namespace {

// Installed before main runs, so that the first public operation of the
// session layer, whichever it is, can open the session.
[[maybe_unused]] const bool hooks_installed = (bbs_install_session_hooks(), true);

}  // namespace

uint8_t search_in_dir(const char *const names[], int count, char *found_path,
                      size_t found_path_size, const char *dir) {
    DIR *d = opendir(dir[0] != '\0' ? dir : ".");
    if (d == nullptr) return NOT_FOUND;
    std::vector<std::string> entries;
    while (struct dirent *e = readdir(d)) entries.emplace_back(e->d_name);
    closedir(d);

    uint8_t best = NOT_FOUND;
    time_t best_time = 0;
    bool own_found = false;
    char path[4096];

    for (int i = 0; i < count && i < NOT_FOUND; ++i) {
        if (i == 1 && own_found) continue;
        // A directory may hold the name in more than one case: the exact
        // spelling first, the others in a fixed order, so that the choice
        // never depends on the order the directory lists them in.
        std::vector<const std::string *> matches;
        for (const std::string &e : entries)
            if (strcasecmp(e.c_str(), names[i]) == 0) matches.push_back(&e);
        std::stable_sort(matches.begin(), matches.end(), [&](const std::string *a, const std::string *b) {
            bool ea = *a == names[i], eb = *b == names[i];
            if (ea != eb) return ea;
            return *a < *b;
        });
        for (const std::string *m : matches) {
            time_t mtime;
            if (!join_path(dir, m->c_str(), path, sizeof path) || path[0] == '\0') continue;
            if (std::strlen(path) >= found_path_size) continue;
            if (!regular_file_mtime(path, mtime) || _accessmode(path, 4) != 0) continue;
            if (i == 0) own_found = true;
            if (best == NOT_FOUND || mtime > best_time) {
                best = static_cast<uint8_t>(i);
                best_time = mtime;
                copy_field(found_path, found_path_size, path);
            }
        }
    }
    return best;
}

uint8_t search_for_infofile(const char *const names[], int count, char *found_path,
                            size_t found_path_size, char *found_dir, size_t found_dir_size) {
    std::vector<const char *> dirs;
    if (od_control.info_path[0] != '\0') dirs.push_back(od_control.info_path);
    dirs.push_back("./");
    for (const char *var : search_vars) {
        const char *value = std::getenv(var);
        if (value != nullptr && value[0] != '\0') dirs.push_back(value);
    }

    for (const char *dir : dirs) {
        size_t len = std::strlen(dir);
        if (len >= found_path_size) continue;
        if (found_dir != nullptr && len >= found_dir_size) continue;
        uint8_t found = search_in_dir(names, count, found_path, found_path_size, dir);
        if (found != NOT_FOUND) {
            if (found_dir != nullptr) copy_field(found_dir, found_dir_size, dir);
            return found;
        }
    }
    return NOT_FOUND;
}

bool _strmatchtail(const char *text, const char *tail) {
    size_t tl = std::strlen(text), nl = std::strlen(tail);
    if (nl > tl) return false;
    return strcasecmp(text + tl - nl, tail) == 0;
}

int _accessmode(const char *path, int mode) {
    struct stat st;
    if (path == nullptr || stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    int want = F_OK;
    if (mode & 4) want |= R_OK;
    if (mode & 2) want |= W_OK;
    return access(path, want) == 0 ? 0 : -1;
}

long _fsize(FILE *file) {
    struct stat st;
    if (file == nullptr || fstat(fileno(file), &st) != 0) return -1;
    return static_cast<long>(st.st_size);
}
