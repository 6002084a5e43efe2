// CALLINFO.BBS (Wildcat!): thirty-one lines, read and never written back.
// Only ten of them say anything the door uses; the others must still be
// there, since a file that ends early is not a CALLINFO.BBS we understand.
#include "bbsfiles/dropfiles/dropfiles.h"
#include "bbsfiles/dropfiles/lines.h"
#include "bbsfiles/paths.h"
#include "platform/fields.h"

using namespace dropfile;

bool read_callinfo(FILE *f, DropFile &d) {
    if (f == nullptr) return false;
    LineReader in(f, d);
    return read_callinfo_lines(in, d);
}

bool read_callinfo_lines(LineReader &in, DropFile &d) {
    char line[LINE_ROOM];
    DropFile &c = d;

    for (int number = 1; number <= 31; ++number) {
        if (!in.read(line)) return false;
        switch (number) {
        case 1: take_name(c.user_name, line, 35); break;
        case 3: take_name(c.user_location, line, 25); break;
        case 4: c.user_security = as_u16(dropfile_number(line)); break;
        case 5: c.user_timelimit = as_s16(dropfile_number(line)); break;
        case 6: c.user_ansi = line[0] == 'M' ? 0 : 1; break;     // "MONO" or a colour mode
        case 7: take_name(c.user_password, line, 15); break;
        case 17: take_name(c.user_homephone, line, 12); break;
        case 23: c.user_screen_length = as_u16(dropfile_number(line)); break;
        case 29: c.port = static_cast<int8_t>(char_at(line, 3) - '1'); break;   // "COM1"
        case 31: c.baud = as_u32(dropfile_number(line)); break;
        default: break;
        }
    }

    c.od_info_type = INFO_CALLINFO;
    return true;
}
