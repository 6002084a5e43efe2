// What a drop file says of the caller, the system and the line, as plain
// data: the readers fill it, the writers give it back to the BBS. The
// door's opening copies it into the session record and its end copies the
// record's values back before the write-back (bbs/dropfile_record.h); the
// sysop's tool reads it as it is.
//
// The fields carry the session record's names and widths (the widths
// include the terminator), so that a copy either way is a copy of equals.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// What was read: the numbers BBS software and doors have always used for
// the kinds of drop file, so they stay as they are.
enum InfoType : uint8_t {
    INFO_DORINFO = 0,
    INFO_EXITINFO_BASE = 1,       // EXITINFO.BBS: the base record alone
    INFO_EXITINFO_EXTENDED = 2,   // EXITINFO.BBS: base record and extension
    INFO_CHAIN = 3,
    INFO_SFDOORS = 4,
    INFO_CALLINFO = 5,
    INFO_DOORSYS_31 = 6,          // DOOR.SYS, 31-line form
    INFO_DOORSYS_5 = 7,           // DOOR.SYS, 5-line form
    INFO_EXITINFO_644 = 8,        // EXITINFO.BBS: a base record of up to 644 bytes
    INFO_CUSTOM = 9,              // the custom drop file LQUIP.CFG describes
    INFO_DOORSYS_52 = 10,         // DOOR.SYS, 52-line form
    INFO_EXITINFO_RA2 = 11,       // EXITINFO.BBS: the one large record
    INFO_DOOR32 = 12,             // DOOR32.SYS
    INFO_LOCAL = 100,             // no drop file: a local session
};

// What the last DOOR32.SYS read said of the line.
struct Door32 {
    long comm_type = 0;   // 0 local, 1 serial, 2 telnet
    long handle = -1;     // -1 also for an empty line
    uint32_t rate = 0;    // as the file gives it
};

struct DropFile {
    uint16_t od_node = 0;
    uint8_t od_info_type = 0;            // an InfoType; zero as the record starts
    uint8_t od_extended_info = 0;        // an EXITINFO.BBS record was read
    uint8_t od_ra_info = 0;              // that record has one of the larger layouts

    // --- the line -------------------------------------------------------
    uint32_t baud = 0;                   // 0: local session
    int8_t port = 0;                     // 0 is COM1, -1 none

    // --- the system -----------------------------------------------------
    char system_name[40] = {};
    char sysop_name[40] = {};

    // --- the caller -----------------------------------------------------
    char user_name[36] = {};
    char user_handle[36] = {};
    char user_location[26] = {};
    char user_sex = 0;                   // 'M', 'F' or 0
    uint16_t user_security = 0;
    int16_t user_timelimit = 0;          // minutes
    uint16_t user_time_used = 0;         // minutes
    uint8_t user_ansi = 0;
    uint8_t user_avatar = 0;
    uint8_t user_rip = 0;
    uint8_t user_attribute = 0;          // 2: screen clearing, 8: ANSI (EXITINFO)
    uint8_t user_attrib2 = 0;            // 2: AVATAR (EXITINFO)
    uint16_t user_screen_length = 0;
    uint8_t user_screenwidth = 0;
    uint8_t user_wantchat = 0;
    uint8_t sysop_next = 0;

    // Carried from the file to its rewrite.
    uint16_t user_num = 0;
    char user_callsign[12] = {};
    char user_lastdate[9] = {};
    char user_password[16] = {};
    uint32_t user_uploads = 0;
    uint32_t user_downloads = 0;
    char user_logintime[6] = {};
    uint8_t user_error_free = 0;
    uint16_t user_msg_area = 0;
    uint16_t user_file_area = 0;
    uint32_t user_todayk = 0;
    uint32_t user_upk = 0;
    uint32_t user_downk = 0;
    char user_homephone[13] = {};
    char user_dataphone[13] = {};
    uint32_t user_numcalls = 0;
    char user_subdate[9] = {};
    char user_birthday[9] = {};
    char event_starttime[6] = {};
    char user_lasttime[6] = {};
    char user_comment[80] = {};
    uint16_t user_messages = 0;

    // --- how the file itself was written, for its rewrite -----------------
    uint8_t doorsys_lock = 0;            // DOOR.SYS line 5: 0 a number, 1 "N", 2 "Y"
    uint8_t doorsys_colon = 0;           // DOOR.SYS line 1 had its colon ("COM1:")
    uint16_t chain_is_sysop = 0;         // CHAIN.TXT lines 12 and 13
    uint16_t chain_is_cosys = 0;
    bool sfdoors_has_line_33 = false;
    Door32 door32;                       // what DOOR32.SYS said of the line

    // Lines the door does not use, whole and in order, and the numbers that
    // go back as the BBS wrote them (negative, or no number), by the
    // writer's key.
    std::vector<std::string> kept;
    std::map<int, std::string> as_written;
    // The line the reader needed when the file ended (counted from 1); 0
    // when it did not run short.
    int missing_line = 0;
    // A line that ran past what the reader takes of a file (counted from 1;
    // 0 none): the file was cut there, and the lines after it are missing.
    int overlong_line = 0;
    // How the file's lines end, for its rewrite: LF alone, or CR LF (the
    // first line's end decides).
    bool lf_ends = false;
    // The file's bytes as the reader took them in, whole unless the file
    // was longer than what is read of it, and the path they were read from
    // ("" when the reader was handed an open file): a rewrite of that path
    // that would give the BBS back these very bytes has nothing to write.
    std::string as_read;
    bool as_read_whole = false;
    std::string read_from;
};
