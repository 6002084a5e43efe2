// The drop file's fields and the session record; see dropfile_record.h.
#include "bbs/dropfile_record.h"

#include <cstring>

#include "bbsfiles/dropfiles/lines.h"
#include "platform/fields.h"
#include "session/control.h"

namespace {

// The record's kept-line slots: 25 lines of 80 (79 and a line end).
constexpr int KEPT_SLOTS = 25;
// 78 characters, the line end and the closing NUL make up the 80 bytes.
constexpr size_t KEPT_ROOM = 80;

// What the opening read, until the session end has written it back.
struct Opened {
    // Its shared fields are refreshed from od_control before each step here works on them; the
    // kept lines and as_written have no counterpart in that copy and live on between steps.
    DropFile file;
    // Holds the search's findings and the EXITINFO.BBS state that read_exitinfo fills and
    // write_exitinfo needs again.
    CallerFiles files;
    ReplaceResult exitinfo_write;
};
Opened opened;

// The record's slots hold each kept line's first characters and its line
// end, for anyone who reads the record.
void fill_kept_slots(const DropFile &d) {
    if (opening_state().storestr == nullptr) return;
    // All 25 slots are cleared, so a shorter file leaves no lines of an earlier read behind; the
    // buffer must therefore really have 25 slots.
    std::memset(opening_state().storestr, 0, sizeof(*opening_state().storestr) * KEPT_SLOTS);
    // Lines past the 25th get no slot, but stay in d.kept.
    for (size_t slot = 0; slot < d.kept.size() && slot < static_cast<size_t>(KEPT_SLOTS); ++slot) {
        const std::string &line = d.kept[slot];
        // A line of 100 characters gives n = 78, with the line end at index 78 and the NUL at 79;
        // one of 10 gives n = 10, with them at 10 and 11.
        size_t n = line.size() < KEPT_ROOM - 2 ? line.size() : KEPT_ROOM - 2;
        std::memcpy(opening_state().storestr[slot], line.data(), n);
        opening_state().storestr[slot][n] = '\n';
        opening_state().storestr[slot][n + 1] = '\0';
    }
}

}  // namespace

// Must list the same fields as dropfile_to_record. The steps copy in, work, then copy back, so a
// field missing here would put an outdated value over the record's.
void dropfile_from_record(const OD_CONTROL &c, DropFile &d) {
    d.od_node = c.od_node;
    d.od_info_type = c.od_info_type;
    d.od_extended_info = c.od_extended_info;
    d.od_ra_info = c.od_ra_info;
    // At the session end od_exit has already put _file_bps into the record's baud, so that is the
    // rate copied here for the write-back.
    d.baud = c.baud;
    d.port = c.port;
    copy_field(d.system_name, c.system_name);
    copy_field(d.sysop_name, c.sysop_name);
    copy_field(d.user_name, c.user_name);
    copy_field(d.user_handle, c.user_handle);
    copy_field(d.user_location, c.user_location);
    d.user_sex = c.user_sex;
    d.user_security = c.user_security;
    // od_exit first adds od_maxtime_deduction back: 30 minutes left with 15 deducted arrive here
    // as 45.
    d.user_timelimit = c.user_timelimit;
    d.user_time_used = c.user_time_used;
    d.user_ansi = c.user_ansi;
    d.user_avatar = c.user_avatar;
    d.user_rip = c.user_rip;
    d.user_attribute = c.user_attribute;
    d.user_attrib2 = c.user_attrib2;
    d.user_screen_length = c.user_screen_length;
    d.user_screenwidth = c.user_screenwidth;
    d.user_wantchat = c.user_wantchat;
    d.sysop_next = c.sysop_next;
    d.user_num = c.user_num;
    copy_field(d.user_callsign, c.user_callsign);
    copy_field(d.user_lastdate, c.user_lastdate);
    copy_field(d.user_password, c.user_password);
    d.user_uploads = c.user_uploads;
    d.user_downloads = c.user_downloads;
    copy_field(d.user_logintime, c.user_logintime);
    d.user_error_free = c.user_error_free;
    d.user_msg_area = c.user_msg_area;
    d.user_file_area = c.user_file_area;
    d.user_todayk = c.user_todayk;
    d.user_upk = c.user_upk;
    d.user_downk = c.user_downk;
    copy_field(d.user_homephone, c.user_homephone);
    copy_field(d.user_dataphone, c.user_dataphone);
    d.user_numcalls = c.user_numcalls;
    copy_field(d.user_subdate, c.user_subdate);
    copy_field(d.user_birthday, c.user_birthday);
    copy_field(d.event_starttime, c.event_starttime);
    copy_field(d.user_lasttime, c.user_lasttime);
    copy_field(d.user_comment, c.user_comment);
    d.user_messages = c.user_messages;
}

// Overwrites every shared field, changed or not, so d must have been filled from the record
// beforehand.
void dropfile_to_record(const DropFile &d, OD_CONTROL &c) {
    c.od_node = d.od_node;
    c.od_info_type = d.od_info_type;
    c.od_extended_info = d.od_extended_info;
    c.od_ra_info = d.od_ra_info;
    c.baud = d.baud;
    c.port = d.port;
    copy_field(c.system_name, d.system_name);
    copy_field(c.sysop_name, d.sysop_name);
    copy_field(c.user_name, d.user_name);
    copy_field(c.user_handle, d.user_handle);
    copy_field(c.user_location, d.user_location);
    c.user_sex = d.user_sex;
    c.user_security = d.user_security;
    c.user_timelimit = d.user_timelimit;
    c.user_time_used = d.user_time_used;
    c.user_ansi = d.user_ansi;
    c.user_avatar = d.user_avatar;
    c.user_rip = d.user_rip;
    c.user_attribute = d.user_attribute;
    c.user_attrib2 = d.user_attrib2;
    c.user_screen_length = d.user_screen_length;
    c.user_screenwidth = d.user_screenwidth;
    c.user_wantchat = d.user_wantchat;
    c.sysop_next = d.sysop_next;
    c.user_num = d.user_num;
    copy_field(c.user_callsign, d.user_callsign);
    copy_field(c.user_lastdate, d.user_lastdate);
    copy_field(c.user_password, d.user_password);
    c.user_uploads = d.user_uploads;
    c.user_downloads = d.user_downloads;
    copy_field(c.user_logintime, d.user_logintime);
    c.user_error_free = d.user_error_free;
    c.user_msg_area = d.user_msg_area;
    c.user_file_area = d.user_file_area;
    c.user_todayk = d.user_todayk;
    c.user_upk = d.user_upk;
    c.user_downk = d.user_downk;
    copy_field(c.user_homephone, d.user_homephone);
    copy_field(c.user_dataphone, d.user_dataphone);
    c.user_numcalls = d.user_numcalls;
    copy_field(c.user_subdate, d.user_subdate);
    copy_field(c.user_birthday, d.user_birthday);
    copy_field(c.event_starttime, d.event_starttime);
    copy_field(c.user_lasttime, d.user_lasttime);
    copy_field(c.user_comment, d.user_comment);
    c.user_messages = d.user_messages;
}

DropFile &opened_dropfile() { return opened.file; }
CallerFiles &opened_files() { return opened.files; }

bool dropfile_read_record(const DropFileKind &kind, FILE *file) {
    if (file == nullptr || opening_state().storestr == nullptr) return false;
    DropFile &d = opened.file;
    // Fields the format does not mention start with the record's values and so go back unchanged.
    dropfile_from_record(od_control, d);
    bool ok = kind.read(file, d);
    // Copied back even when the reader failed, so fields read before the missing line reach the
    // record.
    dropfile_to_record(d, od_control);
    fill_kept_slots(d);
    return ok;
}

// Call it once the record's time and baud are settled and before forget_kept_lines, as od_exit
// does.
bool write_dropfile_back(const char *path) {
    DropFile &d = opened.file;
    // The format's own fields and kept lines stay as read; the record's
    // values are the session's now.
    dropfile_from_record(od_control, d);
    // The two-argument overload does the writing; this is no recursion.
    return write_dropfile_back(path, d);
}

const ReplaceResult &dropfile_last_save() { return dropfile::last_save_result(); }

void forget_kept_lines() {
    opened.file.kept.clear();
    // clear() alone keeps the capacity; this asks for the memory back.
    opened.file.kept.shrink_to_fit();
    opened.file.as_written.clear();
}

void read_exitinfo(const char *dir) {
    DropFile &d = opened.file;
    // Copying in first keeps the record's values for whatever the reading leaves alone.
    dropfile_from_record(od_control, d);
    read_exitinfo(dir, d, opened.files.exitinfo);
    dropfile_to_record(d, od_control);
}

// Relies on the state read_exitinfo left in opened, so it has to run before exitinfo_free.
bool write_exitinfo() {
    DropFile &d = opened.file;
    dropfile_from_record(od_control, d);
    return write_exitinfo(d, opened.files.exitinfo, opened.exitinfo_write);
}

// Kept apart from the EXITINFO.BBS state; each write_exitinfo passes it on to be filled.
const ReplaceResult &exitinfo_last_write() { return opened.exitinfo_write; }

// od_exit names this path in its log entry, before it calls exitinfo_free.
const char *exitinfo_path() { return opened.files.exitinfo.path; }

// od_exit calls this whether or not EXITINFO.BBS was written.
void exitinfo_free() { exitinfo_free(opened.files.exitinfo); }
