// LQUIP.CFG: one keyword a line, its value after a blank, ";" to the end of
// a line is a comment. The reader runs inside the session opening: it reads
// the file (and with it a custom drop file) and keeps the few settings that
// must beat the drop file, which the opening applies once it has run its
// course.
//
// Trade-offs:
// - Keywords are matched by their position in od_cfg_text, not their text,
//   so a program may rename them; both tables are upper-cased in place at
//   every reading, and keywords compare exactly after that.
// - A line is read in pieces of at most 256 characters; the rest of a longer
//   line is a line of its own, as sysops' old files expect.
// - A path-valued setting (BBSDir, DoorDir, LogFileName, SerialDevice,
//   ConsoleDevice) too long for its field is ignored rather than cut: a cut
//   path names another file or device.
#include "bbs/config.h"

#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "bbs/customfile.h"
#include "platform/clock.h"
#include "platform/regular.h"
#include "session/control.h"
#include "session/output.h"


const char *const config_keyword_texts[OD_CFG_KEYWORDS] = {
    "Node",
    "BBSDir",
    "DoorDir",
    "LogFileName",
    "DisableLogging",
    "SundayPagingHours",
    "MondayPagingHours",
    "TuesdayPagingHours",
    "WednesdayPagingHours",
    "ThursdayPagingHours",
    "FridayPagingHours",
    "SaturdayPagingHours",
    "MaximumDoorTime",
    "SysopName",
    "SystemName",
    "SwappingDisable",
    "SwappingDir",
    "SwappingNoEMS",
    "LockedBPS",
    "SerialPort",
    "CustomFileName",
    "CustomFileLine",
    "InactivityTimeout",
    "PageDuration",
    "ChatUserColour",
    "ChatSysopColour",
    "FileListTitleColour",
    "FileListNameColour",
    "FileListSizeColour",
    "FileListDescriptionColour",
    "FileListOfflineColour",
    "Personality",
    "NoFossil",
    "PortAddress",
    "PortIRQ",
    "ReceiveBuffer",
    "TransmitBuffer",
    "PagePromptColour",
    "LocalMode",
    "PopupMenuTitleColour",
    "PopupMenuBorderColour",
    "PopupMenuTextColour",
    "PopupMenuKeyColour",
    "PopupMenuHighlightColour",
    "PopupMenuHighKeyColour",
    "NoFIFO",
    "FIFOTriggerSize",
    "SerialDevice",
    "ConsoleDevice",
    "Telnet",
};

const char *const config_line_kinds[25] = {
    "Ignore",        "ComPort",       "FossilPort",     "ModemBPS",      "LocalMode",
    "UserName",      "UserFirstName", "UserLastName",   "Alias",         "HoursLeft",
    "MinutesLeft",   "SecondsLeft",   "ANSI",           "AVATAR",        "PagePausing",
    "ScreenLength",  "ScreenClearing", "Security",      "City",          "Node",
    "SysopName",     "SysopFirstName", "SysopLastName", "SystemName",    "RIP",
};

static_assert(CFG_MAXIMUMDOORTIME == 12 && CFG_CUSTOMFILENAME == 20 && CFG_PERSONALITY == 31 &&
              CFG_LOCALMODE == 38 && CFG_NOFIFO == 45 && CFG_SERIALDEVICE == 47);

namespace {

constexpr size_t LINE_MAX_CHARS = 256;
constexpr size_t KEYWORD_MAX_CHARS = 32;

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

void upper_field(char (&field)[33]) {
    for (size_t i = 0; i < sizeof field && field[i] != '\0'; ++i)
        field[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(field[i])));
}

// A path or device setting: kept whole, or not at all.
template <size_t N>
void set_path(char (&field)[N], const char *value) {
    if (std::strlen(value) < N) copy_field(field, value);
}

// Yes and No (or 1 and 0, On and Off); anything else is Auto.
uint8_t telnet_setting(const char *value) {
    if (strcasecmp(value, "on") == 0) return 1;
    if (strcasecmp(value, "off") == 0) return 2;
    if (is_true(value)) return 1;
    if (value[0] == 'N' || value[0] == 'n' || value[0] == '0' || value[0] == 'F' || value[0] == 'f') return 2;
    return 0;
}

uint16_t minutes_after_midnight(const NextTime &time) {
    return static_cast<uint16_t>(time._gt_val[0] * 60 + time._gt_val[1]);
}

void door_dir_line(ConfigDeferred &d, const char *value) {
    char dir[sizeof d.door_dir];
    if (std::strlen(value) >= sizeof dir) return;
    copy_field(dir, value);
    size_t len = std::strlen(dir);
    if (len > 1 && dir[len - 1] == '/') dir[len - 1] = '\0';
    if (config_state()._final_dir == nullptr) config_state()._final_dir = getcwd(nullptr, 0);
    copy_field(d.door_dir, dir);
    d.door_dir_set = true;
}

// A FIFO or a device under the file's name would hang the door in open()
// before the session (and with it any supervision) has begun; it is read as
// a missing file. The log is not open yet, so the sysop is told on standard
// error.
FILE *open_config_file(const char *path) {
    RegularOpen why;
    FILE *file = regular_fopen_read(path, &why);
    if (why == RegularOpen::not_regular)
        std::fprintf(stderr, "Lastquip: %s is not a regular file; the door reads it as missing\n", path);
    return file;
}

void keyword_line(ConfigDeferred &d, int index, const char *value) {
    OD_CONTROL &c = od_control;
    switch (index) {
        case CFG_NODE: config_state()._node_number = get_config_unsigned(value); break;
        case CFG_BBSDIR: set_path(c.info_path, value); break;
        case CFG_DOORDIR: door_dir_line(d, value); break;
        case CFG_LOGFILENAME: set_path(c.od_logfile_name, value); break;
        case CFG_DISABLELOGGING: c.od_logfile_disable = 1; break;
        case CFG_MAXIMUMDOORTIME: c.od_maxtime = get_config_unsigned(value); break;
        case CFG_SYSOPNAME:
            copy_field(config_state().forced_sysop_name, value);
            config_state().sysop_name_set = true;
            break;
        case CFG_SYSTEMNAME:
            copy_field(config_state().forced_system_name, value);
            config_state().system_name_set = true;
            break;
        case CFG_SWAPPINGDISABLE: c.od_swapping_disable = 1; break;
        case CFG_SWAPPINGDIR: copy_field(c.od_swapping_path, value); break;
        case CFG_SWAPPINGNOEMS: c.od_swapping_noems = 1; break;
        case CFG_LOCKEDBPS: config_state()._forced_bps = get_config_ulong(value); break;
        case CFG_SERIALPORT: config_state()._forced_port = static_cast<uint8_t>(get_config_unsigned(value)); break;
        case CFG_CUSTOMFILENAME:
            if (!custom_file_is_open() && !c.od_force_local) custom_file_open(value);
            break;
        case CFG_CUSTOMFILELINE:
            if (custom_file_is_open()) custom_file_line(value);
            break;
        case CFG_INACTIVITYTIMEOUT: {
            uint16_t seconds = get_config_unsigned(value);
            if (seconds != 0 && seconds <= 32767) {
                d.inactivity = static_cast<int16_t>(seconds);
                d.inactivity_set = true;
            }
            break;
        }
        case CFG_PAGEDURATION:
            d.page_len = static_cast<uint8_t>(get_config_unsigned(value));
            d.page_len_set = true;
            break;
        case CFG_CHATUSERCOLOUR: c.od_chat_colour2 = od_colour_config(value); break;
        case CFG_CHATSYSOPCOLOUR: c.od_chat_colour1 = od_colour_config(value); break;
        case CFG_PERSONALITY: copy_field(config_state()._desired_personality, value); break;
        case CFG_NOFOSSIL: c.od_no_fossil = 1; break;
        case CFG_PORTADDRESS: c.od_com_address = get_config_hex(value); break;
        case CFG_PORTIRQ: c.od_com_irq = static_cast<uint8_t>(get_config_unsigned(value)); break;
        case CFG_RECEIVEBUFFER: c.od_com_rx_buf = get_config_unsigned(value); break;
        case CFG_TRANSMITBUFFER: c.od_com_tx_buf = get_config_unsigned(value); break;
        case CFG_LOCALMODE: c.od_force_local = 1; break;
        case CFG_NOFIFO: c.od_com_no_fifo = 1; break;
        case CFG_FIFOTRIGGERSIZE: {
            uint8_t size = static_cast<uint8_t>(get_config_unsigned(value));
            c.od_com_fifo_trigger = (size == 1 || size == 4 || size == 8 || size == 14) ? size : 4;
            break;
        }
        case CFG_SERIALDEVICE: set_path(c.od_serial_device, value); break;
        case CFG_CONSOLEDEVICE: set_path(c.od_console_device, value); break;
        case CFG_TELNET: c.od_telnet = telnet_setting(value); break;
        default:
            if (index >= CFG_SUNDAYPAGINGHOURS && index <= CFG_SATURDAYPAGINGHOURS) {
                if (index - CFG_SUNDAYPAGINGHOURS != d.weekday) break;
                NextTime start = get_next_time(value);
                d.page_start = minutes_after_midnight(start);
                d.page_end = minutes_after_midnight(get_next_time(start.rest));
                d.paging_set = true;
            }
            // The colours of file listings, pop-up menus and the page prompt
            // belong to features this door does not have.
            break;
    }
}

}  // namespace

uint16_t get_config_unsigned(const char *text) {
    while (*text != '\0' && !is_digit(*text)) ++text;
    uint16_t value = 0;
    for (; is_digit(*text); ++text) value = static_cast<uint16_t>(value * 10u + (*text - '0'));
    return value;
}

uint32_t get_config_ulong(const char *text) {
    while (*text != '\0' && !is_digit(*text)) ++text;
    uint32_t value = 0;
    for (; is_digit(*text); ++text) value = value * 10u + static_cast<uint32_t>(*text - '0');
    return value;
}

uint16_t get_config_hex(const char *text) {
    while (*text != '\0' && !is_digit(*text)) ++text;
    uint16_t value = 0;
    for (;; ++text) {
        char ch = static_cast<char>(std::toupper(static_cast<unsigned char>(*text)));
        int digit;
        if (is_digit(ch))
            digit = ch - '0';
        else if (ch >= 'A' && ch <= 'F')
            digit = ch - 'A' + 10;
        else
            break;
        value = static_cast<uint16_t>(value * 16u + static_cast<unsigned>(digit));
    }
    return value;
}

NextTime get_next_time(const char *cursor) {
    NextTime time{};
    while (is_blank(*cursor)) ++cursor;
    while (is_digit(*cursor) && time._gt_num_vals < 3) {
        uint16_t value = 0;
        for (; is_digit(*cursor); ++cursor) value = static_cast<uint16_t>(value * 10u + (*cursor - '0'));
        time._gt_val[time._gt_num_vals++] = value;
        if (*cursor == ':' || *cursor == '.' || *cursor == ',' || *cursor == ';') ++cursor;
    }
    time.rest = cursor;
    return time;
}

bool is_true(const char *text) {
    while (is_blank(*text)) ++text;
    return *text != '\0' && std::strchr("1YyTtGg", *text) != nullptr;
}

void config_fill_tables() {
    for (int i = 0; i < OD_CFG_KEYWORDS; ++i)
        if (od_control.od_cfg_text[i][0] == '\0') copy_field(od_control.od_cfg_text[i], config_keyword_texts[i]);
    for (int i = 0; i < 25; ++i)
        if (od_control.od_cfg_lines[i][0] == '\0') copy_field(od_control.od_cfg_lines[i], config_line_kinds[i]);
}

void config_begin(ConfigDeferred &d) {
    d = ConfigDeferred{};
    time_t now = static_cast<time_t>(clock_now());
    struct tm local;
    d.weekday = localtime_r(&now, &local) != nullptr ? local.tm_wday : 0;
    for (auto &entry : od_control.od_cfg_text) upper_field(entry);
    for (auto &entry : od_control.od_cfg_lines) upper_field(entry);
}

bool config_split_line(const char *raw, char (&keyword)[33], char (&value)[257]) {
    char line[LINE_MAX_CHARS + 1];
    copy_field(line, raw);
    line[std::strcspn(line, "\n\r;")] = '\0';
    keyword[0] = value[0] = '\0';

    char *p = line;
    while (is_blank(*p)) ++p;
    if (*p == '\0') return false;

    size_t n = 0;
    for (; *p != '\0' && !is_blank(*p); ++p)
        if (n < KEYWORD_MAX_CHARS)
            keyword[n++] = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    keyword[n] = '\0';

    while (is_blank(*p)) ++p;
    char *start = p;
    char *end = start + std::strlen(start);
    while (end > start && is_blank(end[-1])) --end;
    *end = '\0';
    copy_field(value, start);
    return true;
}

int config_keyword_index(const char *keyword) {
    for (int i = 0; i < OD_CFG_KEYWORDS; ++i)
        if (std::strcmp(keyword, od_control.od_cfg_text[i]) == 0) return i;
    return -1;
}

void config_apply_line(ConfigDeferred &d, const char *raw) {
    char keyword[KEYWORD_MAX_CHARS + 1];
    char value[LINE_MAX_CHARS + 1];
    if (!config_split_line(raw, keyword, value)) return;
    int index = config_keyword_index(keyword);
    if (index >= 0) {
        keyword_line(d, index, value);
        return;
    }
    if (od_control.od_config_function != nullptr) od_control.od_config_function(keyword, value);
}

bool config_read_file(ConfigDeferred &d) {
    if (od_control.od_config_filename == nullptr) od_control.od_config_filename = "door.cfg";
    const char *name = od_control.od_config_filename;
    FILE *file = open_config_file(name);
    if (file == nullptr) {
        const char *slash = std::strrchr(name, '/');
        if (slash != nullptr && slash[1] != '\0') file = open_config_file(slash + 1);
    }
    if (file == nullptr) {
        od_control.od_error = 4;
        return false;
    }
    char line[LINE_MAX_CHARS + 1];
    while (std::fgets(line, sizeof line, file) != nullptr) config_apply_line(d, line);
    std::fclose(file);
    return true;
}

void config_apply_deferred(const ConfigDeferred &d) {
    OD_CONTROL &c = od_control;
    if (d.paging_set) {
        c.od_pagestartmin = d.page_start;
        c.od_pageendmin = d.page_end;
    }
    if (d.inactivity_set) c.od_inactivity = d.inactivity;
    if (config_state().sysop_name_set) copy_field(c.sysop_name, config_state().forced_sysop_name);
    if (config_state().system_name_set) copy_field(c.system_name, config_state().forced_system_name);
    if (d.page_len_set) c.od_page_len = d.page_len;
    // A door directory that cannot be entered leaves the door where it is;
    // the session end still returns to _final_dir, which is where we are.
    if (d.door_dir_set) {
        int rc = chdir(d.door_dir);
        (void)rc;
    }
}

namespace {

// What the last reading left for the end of the opening.
ConfigDeferred read_settings;

}  // namespace

void option_config() {
    session_state()._is_callback = true;
    config_begin(read_settings);
    config_read_file(read_settings);
    custom_file_close();
    session_state()._is_callback = false;
}

void config_apply_read_settings() {
    config_apply_deferred(read_settings);
    read_settings = ConfigDeferred{};
}
