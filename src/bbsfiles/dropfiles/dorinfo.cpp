// DORINFOn.DEF and DORINFO1.DEF: twelve lines, read and never written back.
//
// The names come split in two lines each (first and last name); the second
// half is appended only when the BBS wrote one, so a caller with a single
// name gets no trailing blank.
#include "bbsfiles/dropfiles/dropfiles.h"
#include "bbsfiles/dropfiles/lines.h"
#include "bbsfiles/paths.h"
#include "platform/fields.h"

using namespace dropfile;

namespace {

// Appends " " and the second half of a name when there is one.
template <size_t N>
void append_name_part(char (&field)[N], const char *line, size_t n) {
    char part[LINE_ROOM];
    take_name(part, line, n);
    if (part[0] == '\0') return;
    append_field(field, " ");
    append_field(field, part);
}

}  // namespace

bool read_dorinfo(FILE *f, DropFile &d) {
    if (f == nullptr) return false;
    LineReader in(f, d);
    return read_dorinfo_lines(in, d);
}

bool read_dorinfo_lines(LineReader &in, DropFile &d) {
    char line[LINE_ROOM];
    DropFile &c = d;

    if (!in.read(line)) return false;                    // 1
    take_text(c.system_name, line, 39);
    if (!in.read(line)) return false;                    // 2
    take_name(c.sysop_name, line, 19);
    if (!in.read(line)) return false;                    // 3
    append_name_part(c.sysop_name, line, 19);
    if (!in.read(line)) return false;                    // 4: COM1 .. COM0 (local)
    c.port = static_cast<int8_t>(char_at(line, 3) - '1');
    if (!in.read(line)) return false;                    // 5: "2400 BAUD,N,8,1"
    c.baud = c.port == -1 ? 0 : as_u32(dropfile_number(line));
    if (!in.read(line)) return false;                    // 6: not used
    if (!in.read(line)) return false;                    // 7
    take_name(c.user_name, line, 17);
    if (!in.read(line)) return false;                    // 8
    append_name_part(c.user_name, line, 17);
    if (!in.read(line)) return false;                    // 9
    take_name(c.user_location, line, 25);
    if (!in.read(line)) return false;                    // 10
    c.user_ansi = line[0] == '0' ? 0 : 1;
    if (!in.read(line)) return false;                    // 11
    c.user_security = as_u16(dropfile_number(line));
    if (!in.read(line)) return false;                    // 12
    c.user_timelimit = as_s16(dropfile_number(line));

    c.od_info_type = INFO_DORINFO;
    return true;
}
