// LQUIP.CFG and the custom drop file it can describe.
#pragma once
#include <cstdint>

// The session opening's configuration reader (od_control.od_config_file):
// reads the file, and with it a custom drop file, and keeps the settings
// that must beat the drop file for config_apply_read_settings(), which the
// opening calls once the rest of it has run.
void option_config();
void config_apply_read_settings();
uint16_t get_config_unsigned(const char *text);
uint32_t get_config_ulong(const char *text);
uint16_t get_config_hex(const char *text);
// A time of one to three numbers (hours, minutes, seconds, or fewer),
// separated by ':', '.', ',' or ';', read from cursor on.
struct NextTime {
    uint16_t _gt_val[3];     // the numbers read, 0 past _gt_num_vals
    uint8_t _gt_num_vals;    // how many were read
    const char *rest;        // the text after them
};
NextTime get_next_time(const char *cursor);
bool is_true(const char *text);

// What LQUIP.CFG set that the opening and the ending apply; owned by the
// configuration's reader.
struct ConfigState {
    uint16_t _node_number = 65535;   // 65535: not given
    uint32_t _forced_bps = 1;        // 1: not given
    uint8_t _forced_port = 255;      // 255: not given
    char *_final_dir = nullptr;      // where the session end returns, or null (malloc'd: free() it)
    char forced_sysop_name[40] = {};
    bool sysop_name_set = false;
    char forced_system_name[40] = {};
    bool system_name_set = false;
    char _desired_personality[33] = {};
};
inline ConfigState &config_state() {
    static ConfigState state;
    return state;
}
extern const char *const config_keyword_texts[];
extern const char *const config_line_kinds[25];

// Index of each keyword in od_cfg_text (and config_keyword_texts).
enum ConfigKeyword : int {
    CFG_NODE = 0, CFG_BBSDIR, CFG_DOORDIR, CFG_LOGFILENAME, CFG_DISABLELOGGING,
    CFG_SUNDAYPAGINGHOURS, CFG_SATURDAYPAGINGHOURS = CFG_SUNDAYPAGINGHOURS + 6,
    CFG_MAXIMUMDOORTIME, CFG_SYSOPNAME, CFG_SYSTEMNAME, CFG_SWAPPINGDISABLE, CFG_SWAPPINGDIR,
    CFG_SWAPPINGNOEMS, CFG_LOCKEDBPS, CFG_SERIALPORT, CFG_CUSTOMFILENAME, CFG_CUSTOMFILELINE,
    CFG_INACTIVITYTIMEOUT, CFG_PAGEDURATION, CFG_CHATUSERCOLOUR, CFG_CHATSYSOPCOLOUR,
    CFG_FILELISTTITLECOLOUR, CFG_FILELISTOFFLINECOLOUR = CFG_FILELISTTITLECOLOUR + 4,
    CFG_PERSONALITY, CFG_NOFOSSIL, CFG_PORTADDRESS, CFG_PORTIRQ, CFG_RECEIVEBUFFER,
    CFG_TRANSMITBUFFER, CFG_PAGEPROMPTCOLOUR, CFG_LOCALMODE, CFG_POPUPMENUTITLECOLOUR,
    CFG_POPUPMENUHIGHKEYCOLOUR = CFG_POPUPMENUTITLECOLOUR + 5, CFG_NOFIFO, CFG_FIFOTRIGGERSIZE,
    CFG_SERIALDEVICE, CFG_CONSOLEDEVICE, CFG_TELNET,
};
static_assert(CFG_CONSOLEDEVICE == 48 && CFG_TELNET == 49);

// The settings that must win over the drop file: read with the file, applied
// after the rest of the opening has run.
struct ConfigDeferred {
    int weekday = 0;                  // when reading began, 0 is Sunday
    bool paging_set = false;
    uint16_t page_start = 1440, page_end = 1440;
    bool inactivity_set = false;
    int16_t inactivity = 0;
    bool page_len_set = false;
    uint8_t page_len = 0;
    bool door_dir_set = false;
    char door_dir[80] = {};
};

// Fills every empty entry of od_cfg_text and od_cfg_lines with its default
// name (the opening does it once, before the file is read).
void config_fill_tables();
// Starts one reading: the weekday from the clock, both tables upper-cased.
void config_begin(ConfigDeferred &deferred);
// Reads the file named by od_config_filename (else its bare name in the
// current directory, else "door.cfg"); false and od_error 4 when none opens.
bool config_read_file(ConfigDeferred &deferred);
// One line of the file, as read (line end and comment included or not).
void config_apply_line(ConfigDeferred &deferred, const char *line);
// A line's keyword (upper case, 32 characters at most) and value, as the
// reader takes them; false for a line that is blank or only a comment.
bool config_split_line(const char *line, char (&keyword)[33], char (&value)[257]);
// The keyword's index in od_cfg_text (once config_begin has upper-cased
// it), or -1 when the table does not know it.
int config_keyword_index(const char *keyword);
// How many characters of a line the reader takes at once; the rest of a
// longer line is read as a line of its own.
constexpr int CONFIG_LINE_CHARS = 256;
void config_apply_deferred(const ConfigDeferred &deferred);
