// The session record: the one global record of the session, which the
// session layer, the BBS integration and the door share.
//
// The record is plain data, zero when the program starts, so that the door
// can fill fields before the session opens and the opening can tell "not
// set" from "set". Texts live in fixed arrays whose widths include the
// terminator; every copy into one goes through copy_field() so that no drop
// file, setting or caller can write past a field.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/fields.h"

// What the caller's terminal takes (od_caller_charset). As it stands: every
// byte goes out and comes in as the door has always sent and taken it.
enum CallerCharset : uint8_t {
    CHARSET_AS_IS = 0,
    CHARSET_CP437 = 1,            // CP437 both ways; typed 128 to 255 are letters
    CHARSET_UTF8 = 2,             // translated both ways at the line
};

// The log's standard entries, by their index in od_logfile_messages. The
// first five close the log for the exit reasons 1 to 5, in their order.
enum LogEntry : int {
    LOG_CARRIER_LOST = 0,
    LOG_SYSOP_HANGUP,
    LOG_TIME_UP,
    LOG_INACTIVITY,
    LOG_SYSOP_RETURN,
    LOG_ERRORLEVEL,        // "Exiting door with errorlevel %d"
    LOG_SHELL_START,
    LOG_SHELL_END,
    LOG_PAGING,
    LOG_CHAT_START,
    LOG_CHAT_END,
    LOG_ENTERING,          // "%s entering door"
    LOG_CHAT_REASON,
    LOG_EXITING,           // the program returned with the session open
    LOG_ENTRY_COUNT,
};

typedef void (*od_config_file_fn)();
typedef void (*od_config_function_fn)(char *keyword, char *options);

struct OD_CONTROL {
    // --- where the drop file is and what it was -------------------------
    char info_path[60];           // directory of the drop file, or the file
    uint16_t od_node;
    uint8_t od_info_type;         // kind of drop file read (bbsfiles/dropfiles/fields.h)
    uint8_t od_extended_info;     // an EXITINFO.BBS record was read
    uint8_t od_ra_info;           // that record has one of the larger layouts
    uint8_t od_force_local;       // LocalMode

    // --- the line --------------------------------------------------------
    uint32_t baud;                // 0: local session
    int8_t port;                  // 0 is COM1, -1 none

    // --- the system ------------------------------------------------------
    char system_name[40];
    char sysop_name[40];

    // --- the caller ------------------------------------------------------
    char user_name[36];
    char user_handle[36];
    char user_location[26];
    char user_sex;                // 'M', 'F' or 0
    uint16_t user_security;
    int16_t user_timelimit;       // minutes
    uint16_t user_time_used;      // minutes
    uint8_t user_ansi;
    uint8_t user_avatar;
    uint8_t user_rip;
    uint8_t user_attribute;       // 2: screen clearing, 8: ANSI (EXITINFO)
    uint8_t user_attrib2;         // 2: AVATAR (EXITINFO)
    uint16_t user_screen_length;
    uint8_t user_screenwidth;
    uint8_t user_wantchat;
    uint8_t sysop_next;
    char user_reasonforchat[78];

    // Carried from the drop file to its rewrite.
    uint16_t user_num;
    char user_callsign[12];
    char user_lastdate[9];
    char user_password[16];
    uint32_t user_uploads;
    uint32_t user_downloads;
    char user_logintime[6];
    uint8_t user_error_free;
    uint16_t user_msg_area;
    uint16_t user_file_area;
    uint32_t user_todayk;
    uint32_t user_upk;
    uint32_t user_downk;
    char user_homephone[13];
    char user_dataphone[13];
    uint32_t user_numcalls;
    char user_subdate[9];
    char user_birthday[9];
    char event_starttime[6];
    char user_lasttime[6];
    char user_comment[80];
    uint16_t user_messages;

    // --- time cap ----------------------------------------------------------
    uint16_t od_maxtime;          // MaximumDoorTime
    int16_t od_maxtime_deduction; // minutes the cap took away

    // --- output --------------------------------------------------------------
    char od_colour_delimiter;     // opens and closes a colour sequence
    char od_colour_char;          // attribute escape
    char od_colour_names[12][33];
    int16_t od_cur_attrib;        // last attribute sent, -1 unknown
    uint8_t od_caller_charset;    // a CallerCharset; set by charset_use()

    // --- input ---------------------------------------------------------------
    uint8_t od_last_input;        // 1 local keyboard, 0 caller
    uint8_t od_user_keyboard_on;
    uint16_t od_in_buf_size;      // 0: 256

    // --- supervision ---------------------------------------------------------
    int16_t od_inactivity;        // seconds, 0 off
    int16_t od_inactive_warning;  // seconds before the limit
    const char *od_inactivity_timeout;
    const char *od_inactivity_warning;
    const char *od_time_warning;  // format with one %d
    const char *od_no_time;

    // --- sysop controls --------------------------------------------------
    uint16_t key_hangup;
    uint16_t key_drop2bbs;
    uint16_t key_dosshell;
    uint16_t key_chat;
    uint16_t key_sysopnext;
    uint16_t key_lockout;
    uint16_t key_keyboardoff;
    uint16_t key_moretime;
    uint16_t key_lesstime;
    uint16_t key_status[9];
    uint8_t od_status_on;
    uint8_t od_chat_active;
    uint8_t od_chat_colour1;      // sysop's text
    uint8_t od_chat_colour2;      // caller's text
    uint8_t od_clear_on_exit;
    const char *od_before_chat;
    const char *od_after_chat;
    const char *od_before_shell;
    const char *od_after_shell;
    const char *od_help_text;
    const char *od_status_line[3];
    const char *od_time_left;     // format with one %d
    const char *od_sysop_next;
    const char *od_no_keyboard;
    const char *od_want_chat;
    const char *od_hanging_up;

    // --- configuration file ----------------------------------------------
    od_config_file_fn od_config_file;
    const char *od_config_filename;
    od_config_function_fn od_config_function;
    uint16_t od_error;
    char od_serial_device[80];    // SerialDevice: a %d stands for the port
    char od_console_device[80];   // ConsoleDevice: the sysop's terminal
    uint8_t od_telnet;            // Telnet: 0 Auto, 1 Yes, 2 No

    // --- log -------------------------------------------------------------
    char od_logfile_name[80];
    uint8_t od_logfile_disable;
    const char *od_logfile_messages[LOG_ENTRY_COUNT];
    char od_prog_name[40];
    const char *od_day[7];
    const char *od_month[12];

    // --- session end -----------------------------------------------------
    uint8_t od_noexit;
};

extern OD_CONTROL od_control;
