// LQUIP.CFG: one keyword a line, its value after a blank, ";" to the end of
// a line is a comment. Keywords are matched in any case; a line of a
// keyword the reader does not know is kept for the program (the door's own
// keywords, the league's), the keyword as the sysop typed it.
//
// Trade-offs:
// - A line is read in pieces of at most 256 characters; the rest of a longer
//   line is a line of its own, as sysops' old files expect.
// - A path-valued setting (BBSDir, DoorDir, LogFileName, SerialDevice,
//   ConsoleDevice) too long for its field is ignored rather than cut: a cut
//   path names another file or device.
// - The words of old DOS files (IRQs, FIFOs, FOSSIL, swapping, paging
//   hours) are still accepted, so that such a file reads as it always did,
//   and change nothing: the door has none of those things.
#include "bbsfiles/settings.h"

#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "bbsfiles/customfile.h"
#include "bbsfiles/filebytes.h"
#include "platform/colour_words.h"
#include "platform/fields.h"
#include "platform/regular.h"

namespace {

const char *const keyword_names[KW_COUNT] = {
    "Node",
    "BBSDir",
    "DoorDir",
    "LogFileName",
    "DisableLogging",
    "MaximumDoorTime",
    "SysopName",
    "SystemName",
    "LockedBPS",
    "SerialPort",
    "CustomFileName",
    "CustomFileLine",
    "InactivityTimeout",
    "ChatUserColour",
    "ChatSysopColour",
    "LocalMode",
    "SerialDevice",
    "ConsoleDevice",
    "Telnet",
};

const char *const ignored_names[] = {
    "SundayPagingHours",
    "MondayPagingHours",
    "TuesdayPagingHours",
    "WednesdayPagingHours",
    "ThursdayPagingHours",
    "FridayPagingHours",
    "SaturdayPagingHours",
    "PageDuration",
    "PagePromptColour",
    "SwappingDisable",
    "SwappingDir",
    "SwappingNoEMS",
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
    "PopupMenuTitleColour",
    "PopupMenuBorderColour",
    "PopupMenuTextColour",
    "PopupMenuKeyColour",
    "PopupMenuHighlightColour",
    "PopupMenuHighKeyColour",
    "NoFIFO",
    "FIFOTriggerSize",
};
constexpr int IGNORED_COUNT = static_cast<int>(sizeof ignored_names / sizeof ignored_names[0]);

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A path or device setting: kept whole, or not at all.
template <size_t N>
void set_path(char (&field)[N], bool &set, const char *value) {
    if (std::strlen(value) >= N) return;
    copy_field(field, value);
    set = true;
}

// Yes and No (or 1 and 0, On and Off); anything else is Auto.
uint8_t telnet_setting(const char *value) {
    if (strcasecmp(value, "on") == 0) return 1;
    if (strcasecmp(value, "off") == 0) return 2;
    if (is_true(value)) return 1;
    if (value[0] == 'N' || value[0] == 'n' || value[0] == '0' || value[0] == 'F' || value[0] == 'f') return 2;
    return 0;
}

// A FIFO or a device under the file's name would hang the door in open()
// before the session (and with it any supervision) has begun; it is read as
// a missing file.
FILE *open_config_file(const char *path) { return regular_fopen_read(path); }

// A configuration is read whole when it is no larger than this (every real
// one is a few KB), with one open, fstat and read; a larger one is read
// through stdio, line by line, as it always was.
constexpr size_t CONFIG_READ_WHOLE = 64 * 1024;

// The pieces fgets() would hand out of the file's bytes, into line (room
// for CONFIG_LINE_CHARS and the terminator): up to CONFIG_LINE_CHARS bytes,
// or through the next newline. False at the end.
bool next_piece(const std::string &bytes, size_t &at, char (&line)[CONFIG_LINE_CHARS + 1]) {
    if (at >= bytes.size()) return false;
    size_t n = 0;
    while (at < bytes.size() && n < CONFIG_LINE_CHARS) {
        const char c = bytes[at++];
        line[n++] = c;
        if (c == '\n') break;
    }
    line[n] = '\0';
    return true;
}

}  // namespace

const char *const *settings_keyword_names() { return keyword_names; }
const char *const *settings_ignored_names() { return ignored_names; }
int settings_ignored_count() { return IGNORED_COUNT; }

int settings_keyword_index(const char *keyword) {
    for (int i = 0; i < KW_COUNT; ++i)
        if (strcasecmp(keyword, keyword_names[i]) == 0) return i;
    return -1;
}

bool settings_keyword_ignored(const char *keyword) {
    for (const char *name : ignored_names)
        if (strcasecmp(keyword, name) == 0) return true;
    return false;
}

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

const char *get_next_time(const char *cursor, TimeValues &t) {
    t = TimeValues{};
    while (is_blank(*cursor)) ++cursor;
    while (is_digit(*cursor) && t.count < 3) {
        uint16_t value = 0;
        for (; is_digit(*cursor); ++cursor) value = static_cast<uint16_t>(value * 10u + (*cursor - '0'));
        t.value[t.count++] = value;
        if (*cursor == ':' || *cursor == '.' || *cursor == ',' || *cursor == ';') ++cursor;
    }
    return cursor;
}

bool is_true(const char *text) {
    while (is_blank(*text)) ++text;
    return *text != '\0' && std::strchr("1YyTtGg", *text) != nullptr;
}

bool settings_split_line(const char *raw, char (&keyword)[CONFIG_KEYWORD_CHARS + 1],
                         char (&value)[CONFIG_LINE_CHARS + 1]) {
    char line[CONFIG_LINE_CHARS + 1];
    copy_field(line, raw);
    line[std::strcspn(line, "\n\r;")] = '\0';
    keyword[0] = value[0] = '\0';

    char *p = line;
    while (is_blank(*p)) ++p;
    if (*p == '\0') return false;

    size_t n = 0;
    for (; *p != '\0' && !is_blank(*p); ++p)
        if (n < CONFIG_KEYWORD_CHARS) keyword[n++] = *p;
    keyword[n] = '\0';

    while (is_blank(*p)) ++p;
    char *start = p;
    char *end = start + std::strlen(start);
    while (end > start && is_blank(end[-1])) --end;
    *end = '\0';
    copy_field(value, start);
    return true;
}

SettingsReader::SettingsReader(ConfigSettings &settings, DropFile &custom, const char *info_path)
    : s_(settings), custom_(custom), info_path_(info_path != nullptr ? info_path : "") {}

SettingsReader::~SettingsReader() {
    if (custom_file_ != nullptr) std::fclose(custom_file_);
}

void SettingsReader::custom_line(const char *type) { custom_file_line(custom_file_, type, custom_, s_.node); }

void SettingsReader::keyword_line(int index, const char *value) {
    ConfigSettings &s = s_;
    switch (index) {
        case KW_NODE: s.node = get_config_unsigned(value); break;
        case KW_BBSDIR: set_path(s.bbs_dir, s.bbs_dir_set, value); break;
        case KW_DOORDIR: {
            if (std::strlen(value) >= sizeof s.door_dir) break;
            copy_field(s.door_dir, value);
            size_t len = std::strlen(s.door_dir);
            if (len > 1 && s.door_dir[len - 1] == '/') s.door_dir[len - 1] = '\0';
            s.door_dir_set = true;
            break;
        }
        case KW_LOGFILENAME: set_path(s.logfile_name, s.logfile_name_set, value); break;
        case KW_DISABLELOGGING: s.logging_disabled = true; break;
        case KW_MAXIMUMDOORTIME:
            s.max_time = get_config_unsigned(value);
            s.max_time_set = true;
            break;
        case KW_SYSOPNAME:
            copy_field(s.sysop_name, value);
            s.sysop_name_set = true;
            break;
        case KW_SYSTEMNAME:
            copy_field(s.system_name, value);
            s.system_name_set = true;
            break;
        case KW_LOCKEDBPS: s.locked_bps = get_config_ulong(value); break;
        case KW_SERIALPORT: s.serial_port = static_cast<uint8_t>(get_config_unsigned(value)); break;
        case KW_CUSTOMFILENAME:
            if (custom_file_ == nullptr && !s.local_mode) {
                // Looked for where the drop file is, as BBSDir says by now.
                const char *where = s.bbs_dir_set ? s.bbs_dir : info_path_;
                custom_file_ = custom_file_open(value, where, custom_, s.custom_path);
                if (custom_file_ != nullptr) s.custom_read = true;
            }
            break;
        case KW_CUSTOMFILELINE: custom_line(value); break;
        case KW_INACTIVITYTIMEOUT: {
            uint16_t seconds = get_config_unsigned(value);
            if (seconds != 0 && seconds <= 32767) {
                s.inactivity = static_cast<int16_t>(seconds);
                s.inactivity_set = true;
            }
            break;
        }
        case KW_CHATUSERCOLOUR:
            s.chat_user_colour = colour_words(value);
            s.chat_user_colour_set = true;
            break;
        case KW_CHATSYSOPCOLOUR:
            s.chat_sysop_colour = colour_words(value);
            s.chat_sysop_colour_set = true;
            break;
        case KW_LOCALMODE: s.local_mode = true; break;
        case KW_SERIALDEVICE: set_path(s.serial_device, s.serial_device_set, value); break;
        case KW_CONSOLEDEVICE: set_path(s.console_device, s.console_device_set, value); break;
        case KW_TELNET:
            s.telnet = telnet_setting(value);
            s.telnet_set = true;
            break;
        default: break;
    }
}

void SettingsReader::line(const char *raw, int number) {
    char keyword[CONFIG_KEYWORD_CHARS + 1];
    char value[CONFIG_LINE_CHARS + 1];
    if (!settings_split_line(raw, keyword, value)) return;
    int index = settings_keyword_index(keyword);
    if (index >= 0) {
        keyword_line(index, value);
        return;
    }
    if (settings_keyword_ignored(keyword)) return;
    s_.others.push_back(ConfigSettings::Other{number, keyword, value});
}

bool settings_read(const char *path, const char *info_path, ConfigSettings &settings, DropFile &custom,
                   SettingsVisitor *visitor) {
    settings = ConfigSettings{};
    FileBytes whole;
    FILE *file = nullptr;
    if (file_bytes_of(path, CONFIG_READ_WHOLE, whole) != RegularOpen::opened) return false;
    if (whole.cut && (file = open_config_file(path)) == nullptr) return false;
    settings.found = true;
    SettingsReader reader(settings, custom, info_path);
    char line[CONFIG_LINE_CHARS + 1];
    int number = 0;
    bool continued = false;  // the last piece read did not end its line
    size_t at = 0;
    while (file != nullptr ? std::fgets(line, sizeof line, file) != nullptr : next_piece(whole.bytes, at, line)) {
        if (!continued) ++number;
        size_t len = std::strlen(line);
        bool ends = len > 0 && line[len - 1] == '\n';
        if (visitor != nullptr) {
            if (!continued && !ends && len == CONFIG_LINE_CHARS) visitor->long_line(number);
            char keyword[CONFIG_KEYWORD_CHARS + 1], value[CONFIG_LINE_CHARS + 1];
            if (settings_split_line(line, keyword, value))
                visitor->line(number, keyword, value, settings_keyword_index(keyword));
        }
        reader.line(line, number);
        continued = !ends;
    }
    if (file != nullptr) std::fclose(file);
    return true;
}
