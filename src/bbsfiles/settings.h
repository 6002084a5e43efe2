// LQUIP.CFG read into plain settings: what the door applies to its session
// when it opens, and what the sysop's tool reads as it is. The reader knows
// no session; it reads the custom drop file the file describes with it,
// since that file's lines are described, one by one, in LQUIP.CFG's order.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bbsfiles/dropfiles/fields.h"

// The keywords the reader takes, by their index in settings_keyword_names().
enum SettingKeyword : int {
    KW_NODE = 0, KW_BBSDIR, KW_DOORDIR, KW_LOGFILENAME, KW_DISABLELOGGING, KW_MAXIMUMDOORTIME,
    KW_SYSOPNAME, KW_SYSTEMNAME, KW_LOCKEDBPS, KW_SERIALPORT, KW_CUSTOMFILENAME, KW_CUSTOMFILELINE,
    KW_INACTIVITYTIMEOUT, KW_CHATUSERCOLOUR, KW_CHATSYSOPCOLOUR, KW_LOCALMODE, KW_SERIALDEVICE,
    KW_CONSOLEDEVICE, KW_TELNET,
    KW_COUNT,
};
// Their names, as the sysop's documentation spells them.
const char *const *settings_keyword_names();
// The keywords of old DOS configuration files (serial ports, swapping,
// paging, the colours of features this door does not have): a line with one
// of them is read and changes nothing.
const char *const *settings_ignored_names();
int settings_ignored_count();

// A keyword's index (any case), -1 for one the reader does not know.
int settings_keyword_index(const char *keyword);
bool settings_keyword_ignored(const char *keyword);

// How many characters of a line the reader takes at once; the rest of a
// longer line is read as a line of its own.
constexpr int CONFIG_LINE_CHARS = 256;
// A keyword is at most this long; the rest of a longer one is dropped.
constexpr int CONFIG_KEYWORD_CHARS = 32;

struct ConfigSettings {
    bool found = false;                  // the file could be read

    uint16_t node = 65535;               // Node, or the custom file's; 65535: not given
    // A path too long for its field is ignored, as if not given.
    bool bbs_dir_set = false;
    char bbs_dir[60] = {};               // BBSDir
    char door_dir[80] = {};              // DoorDir, without a trailing '/'
    bool door_dir_set = false;
    bool logfile_name_set = false;
    char logfile_name[80] = {};          // LogFileName
    bool logging_disabled = false;       // DisableLogging
    bool max_time_set = false;
    uint16_t max_time = 0;               // MaximumDoorTime
    bool sysop_name_set = false;
    char sysop_name[40] = {};            // SysopName
    bool system_name_set = false;
    char system_name[40] = {};           // SystemName
    uint32_t locked_bps = 1;             // LockedBPS; 1: not given
    uint8_t serial_port = 255;           // SerialPort; 255: not given
    bool inactivity_set = false;
    int16_t inactivity = 0;              // InactivityTimeout, seconds (1 to 32767)
    // ChatUserColour, ChatSysopColour: the attribute the words describe
    // (platform/colour_words.h); 0, black on black, counts as not given.
    bool chat_user_colour_set = false;
    uint8_t chat_user_colour = 0;
    bool chat_sysop_colour_set = false;
    uint8_t chat_sysop_colour = 0;
    bool local_mode = false;             // LocalMode
    bool serial_device_set = false;
    char serial_device[80] = {};         // SerialDevice: a %d stands for the port
    bool console_device_set = false;
    char console_device[80] = {};        // ConsoleDevice
    bool telnet_set = false;
    uint8_t telnet = 0;                  // Telnet: 0 Auto, 1 Yes, 2 No

    // The custom drop file (CustomFileName, CustomFileLine): read into the
    // DropFile given to the reader; the path of the one read.
    bool custom_read = false;
    std::string custom_path;

    // Every line whose keyword the reader does not know, in order, for the
    // program's own keywords: the keyword as typed.
    struct Other {
        int line;
        std::string keyword;
        std::string value;
    };
    std::vector<Other> others;
};

// What the reader saw, line by line, for a program that judges the file
// (the sysop's check).
struct SettingsVisitor {
    virtual ~SettingsVisitor() = default;
    // A line with a keyword: as typed (at most CONFIG_KEYWORD_CHARS), its
    // value, and its index (-1 when the reader does not know it; an ignored
    // word is -1 too, and settings_keyword_ignored says so).
    virtual void line(int number, const char *keyword, const char *value, int index) = 0;
    // A line longer than CONFIG_LINE_CHARS.
    virtual void long_line(int number) = 0;
};

// One reading, a line at a time: what settings_read does for each line of
// the file. The custom drop file is open from its CustomFileName line to
// the end of the reading.
class SettingsReader {
public:
    SettingsReader(ConfigSettings &settings, DropFile &custom, const char *info_path);
    ~SettingsReader();
    SettingsReader(const SettingsReader &) = delete;
    SettingsReader &operator=(const SettingsReader &) = delete;
    // One line (or piece of one) as read, line end and comment included or
    // not; number is its line number in the file.
    void line(const char *text, int number = 0);
    bool custom_open() const { return custom_file_ != nullptr; }

private:
    void keyword_line(int index, const char *value);
    void custom_line(const char *type);
    ConfigSettings &s_;
    DropFile &custom_;
    const char *info_path_;
    FILE *custom_file_ = nullptr;
};

// Reads the file at path into settings. custom starts as the fields the
// drop file's caller has so far; a custom drop file the file names is read
// into it (found in info_path, the current directory, $RA, $QUICK, $PCB
// and $BBS, or by its own path). False when the file cannot be opened
// (errno says why: EINVAL for one that is not a regular file).
bool settings_read(const char *path, const char *info_path, ConfigSettings &settings, DropFile &custom,
                   SettingsVisitor *visitor = nullptr);

// A line's keyword (as typed, CONFIG_KEYWORD_CHARS at most) and value, as
// the reader takes them; false for a line that is blank or only a comment.
bool settings_split_line(const char *line, char (&keyword)[CONFIG_KEYWORD_CHARS + 1],
                         char (&value)[CONFIG_LINE_CHARS + 1]);

// The numbers of a value as the reader takes them: the digits after any
// leading non-digits.
uint16_t get_config_unsigned(const char *text);
uint32_t get_config_ulong(const char *text);
// Up to three numbers separated by ':', '.', ',' or ';' (9:30, 1.30.15).
struct TimeValues {
    uint16_t value[3] = {};
    uint8_t count = 0;
};
const char *get_next_time(const char *cursor, TimeValues &values);
// Yes, True, Go, 1 (its first letter).
bool is_true(const char *text);
