// The custom drop file: for a BBS whose drop file the door does not know,
// LQUIP.CFG names a file and describes its lines one by one, in order. The
// file is open only while LQUIP.CFG is read; each "CustomFileLine" consumes
// its next line.
//
// Trade-offs:
// - The file is found by the same case-insensitive search as a standard drop
//   file. A name holding a '/' is taken as a path to the file itself, as a
//   Linux sysop writes it, and is not looked for in the search directories.
// - Lines are read in pieces of at most 254 characters and the rest of a
//   longer line is thrown away, so one overlong line never shifts the layout;
//   a CR before the line feed (a DOS file) is dropped with it, and so is a
//   NUL anywhere in a line.
#include "bbsfiles/customfile.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "bbsfiles/dropfiles/search.h"
#include "bbsfiles/paths.h"
#include "bbsfiles/settings.h"
#include "platform/fields.h"
#include "platform/regular.h"

namespace {

const char *const line_type_names[CUSTOM_LINE_TYPES] = {
    "Ignore",        "ComPort",       "FossilPort",     "ModemBPS",      "LocalMode",
    "UserName",      "UserFirstName", "UserLastName",   "Alias",         "HoursLeft",
    "MinutesLeft",   "SecondsLeft",   "ANSI",           "AVATAR",        "PagePausing",
    "ScreenLength",  "ScreenClearing", "Security",      "City",          "Node",
    "SysopName",     "SysopFirstName", "SysopLastName", "SystemName",    "RIP",
};

constexpr size_t CUSTOM_LINE_MAX = 254;

enum LineType {
    LT_IGNORE, LT_COMPORT, LT_FOSSILPORT, LT_MODEMBPS, LT_LOCALMODE, LT_USERNAME,
    LT_USERFIRSTNAME, LT_USERLASTNAME, LT_ALIAS, LT_HOURSLEFT, LT_MINUTESLEFT, LT_SECONDSLEFT,
    LT_ANSI, LT_AVATAR, LT_PAGEPAUSING, LT_SCREENLENGTH, LT_SCREENCLEARING, LT_SECURITY, LT_CITY,
    LT_NODE, LT_SYSOPNAME, LT_SYSOPFIRSTNAME, LT_SYSOPLASTNAME, LT_SYSTEMNAME, LT_RIP,
    LT_COUNT,
};
static_assert(LT_COUNT == CUSTOM_LINE_TYPES);

// Reads the next line into buf (line end removed); false at the end of file.
// Read a byte at a time so that the line end is found by the byte, not by
// the string: a NUL inside a line (dropped, as the drop-file readers drop
// it) must not make the rest of the line look overlong and swallow the next.
bool next_line(FILE *custom_file, char (&buf)[CUSTOM_LINE_MAX + 1]) {
    int ch = std::getc(custom_file);
    if (ch == EOF) return false;
    size_t len = 0;
    for (; ch != EOF && ch != '\n'; ch = std::getc(custom_file))
        if (ch != '\0' && len < CUSTOM_LINE_MAX) buf[len++] = static_cast<char>(ch);
    if (len > 0 && buf[len - 1] == '\r') --len;
    buf[len] = '\0';
    return true;
}

// The name's first (size-1) characters into field, capitalised.
void name_into(char *field, size_t size, char *line) {
    toname(line);
    copy_field(field, size, line);
}

// A blank and the capitalised name appended, as much as fits in limit
// characters.
void append_name(char *field, size_t limit, char *line) {
    toname(line);
    size_t len = strnlen(field, limit);
    if (len >= limit) return;
    field[len++] = ' ';
    copy_field(field + len, limit + 1 - len, line);
}

void add_minutes(DropFile &d, long minutes) {
    d.user_timelimit = static_cast<int16_t>(d.user_timelimit + minutes);
}

void store_line(int type, char *line, DropFile &c, uint16_t &node) {
    TimeValues t;
    switch (type) {
        case LT_COMPORT:
            c.port = static_cast<int8_t>(static_cast<uint8_t>(get_config_unsigned(line) - 1));
            break;
        case LT_FOSSILPORT: c.port = static_cast<int8_t>(static_cast<uint8_t>(get_config_unsigned(line))); break;
        case LT_MODEMBPS: c.baud = get_config_unsigned(line); break;
        case LT_LOCALMODE:
            if (is_true(line)) c.baud = 0;
            break;
        case LT_USERNAME:
        case LT_USERFIRSTNAME: name_into(c.user_name, 35, line); break;
        case LT_USERLASTNAME: append_name(c.user_name, 35, line); break;
        case LT_ALIAS: name_into(c.user_handle, sizeof c.user_handle, line); break;
        case LT_HOURSLEFT:
            get_next_time(line, t);
            add_minutes(c, t.value[0] * 60L);
            break;
        case LT_MINUTESLEFT:
            get_next_time(line, t);
            add_minutes(c, t.count <= 1 ? t.value[0] : t.value[0] * 60L + t.value[1]);
            break;
        case LT_SECONDSLEFT:
            get_next_time(line, t);
            if (t.count <= 1)
                add_minutes(c, t.value[0] / 60);
            else if (t.count == 2)
                add_minutes(c, t.value[0] + t.value[1] / 60);
            else
                add_minutes(c, t.value[0] * 60L + t.value[1] + t.value[2] / 60);
            break;
        case LT_ANSI: c.user_ansi = is_true(line); break;
        case LT_AVATAR: c.user_avatar = is_true(line); break;
        // Page pausing belongs to features this door does not have.
        case LT_SCREENLENGTH: c.user_screen_length = get_config_unsigned(line); break;
        case LT_SCREENCLEARING:
            if (is_true(line))
                c.user_attribute |= 2;
            else
                c.user_attribute &= static_cast<uint8_t>(~2u);
            break;
        case LT_SECURITY: c.user_security = get_config_unsigned(line); break;
        case LT_CITY: name_into(c.user_location, sizeof c.user_location, line); break;
        case LT_NODE: node = get_config_unsigned(line); break;
        case LT_SYSOPNAME:
        case LT_SYSOPFIRSTNAME: name_into(c.sysop_name, 39, line); break;
        case LT_SYSOPLASTNAME: append_name(c.sysop_name, 39, line); break;
        case LT_SYSTEMNAME: copy_field(c.system_name, line); break;
        case LT_RIP: c.user_rip = is_true(line); break;
        default: break;
    }
}

void preset_for_custom_file(DropFile &c) {
    c.od_info_type = INFO_CUSTOM;
    c.user_attribute = 6;
    c.user_screen_length = 23;
    c.user_ansi = 1;
    c.user_rip = 0;
    c.user_avatar = 0;
    c.user_timelimit = 0;
    copy_field(c.user_name, "Unknown User");
    copy_field(c.user_location, "Unknown Location");
    c.user_security = 1;
}

}  // namespace

const char *const *custom_line_type_names() { return line_type_names; }

FILE *custom_file_open(const char *name, const char *info_path, DropFile &d, std::string &found) {
    if (name == nullptr || name[0] == '\0') return nullptr;
    char path[120];
    if (std::strchr(name, '/') != nullptr) {
        if (dropsearch_access_mode(name, 4) != 0 || std::strlen(name) >= sizeof path) return nullptr;
        copy_field(path, name);
    } else {
        const char *const names[1] = {name};
        DropFileSeen seen;
        if (search_for_infofile(info_path, names, 1, path, sizeof path, nullptr, 0, seen) == DROPFILE_NOT_FOUND)
            return nullptr;
    }
    // Found as a regular file, but the name may have changed since: a FIFO
    // must not hang the opening.
    FILE *file = regular_fopen_read(path);
    if (file == nullptr) return nullptr;
    found = path;
    preset_for_custom_file(d);
    return file;
}

void custom_file_line(FILE *file, const char *type, DropFile &d, uint16_t &node) {
    if (file == nullptr) return;
    char line[CUSTOM_LINE_MAX + 1];
    if (!next_line(file, line)) return;
    for (int i = 0; i < LT_COUNT; ++i) {
        if (strcasecmp(type, line_type_names[i]) == 0) {
            store_line(i, line, d, node);
            return;
        }
    }
}
