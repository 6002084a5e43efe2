// CHAIN.TXT (WWIV): thirty lines, read and written back.
//
// The handle, name, call sign and password are read straight into their
// fields with the field's own room, the way this format has always been
// read; the rest of a longer line is dropped, so the lines after it stay
// where they are. The seconds left (line 16) are read and written in 32
// bits: in 16 bits a caller with more than nine hours would read as a
// negative time and be written back as one. The numbers the session does
// not change go back as the BBS wrote them when they were negative (a
// guest's user number of -1) or no number at all.
#include <climits>

#include "bbsfiles/dropfiles/dropfiles.h"
#include "bbsfiles/dropfiles/lines.h"
#include "bbsfiles/paths.h"
#include "platform/fields.h"

using namespace dropfile;

namespace {

int16_t minutes_from_seconds(long seconds) {
    long minutes = seconds / 60;
    if (minutes > INT16_MAX) minutes = INT16_MAX;
    if (minutes < INT16_MIN) minutes = INT16_MIN;
    return static_cast<int16_t>(minutes);
}

}  // namespace

bool read_chain(FILE *f, DropFile &d) {
    if (f == nullptr) return false;
    LineReader in(f, d);
    return read_chain_lines(in, d);
}

bool read_chain_lines(LineReader &in, DropFile &d) {
    char line[LINE_ROOM];
    DropFile &c = d;

    if (!in.read(line)) return false;                                   // 1
    c.user_num = as_u16(in.number(1));
    if (!in.read(c.user_handle, 35)) return false;                      // 2
    toname(c.user_handle);
    if (!in.read(c.user_name, 35)) return false;                        // 3
    toname(c.user_name);
    if (!in.read(c.user_callsign, 12)) return false;                    // 4
    toname(c.user_callsign);
    if (!in.keep()) return false;                                       // 5
    if (!in.read(line)) return false;                                   // 6
    // An empty line says nothing about the caller's sex; taking its line
    // end as the answer would also write the line back twice.
    c.user_sex = line[0] == '\n' ? 0 : line[0];
    if (!in.keep()) return false;                                       // 7
    if (!in.read(line)) return false;                                   // 8
    take_text(c.user_lastdate, line, 8);
    if (!in.read(line)) return false;                                   // 9
    c.user_screenwidth = as_u8(in.number(9));
    if (!in.read(line)) return false;                                   // 10
    c.user_screen_length = as_u16(in.number(10));
    if (!in.read(line)) return false;                                   // 11
    c.user_security = as_u16(dropfile_number(line));
    if (!in.read(line)) return false;                                   // 12
    c.chain_is_sysop = as_u16(in.number(12));
    if (!in.read(line)) return false;                                   // 13
    c.chain_is_cosys = as_u16(in.number(13));
    if (!in.read(line)) return false;                                   // 14
    c.user_ansi = as_u8(dropfile_number(line));
    if (!in.read(line)) return false;                                   // 15: not used
    if (!in.read(line)) return false;                                   // 16: "1800.00" seconds
    c.user_timelimit = minutes_from_seconds(dropfile_number(line));
    for (int i = 17; i <= 19; ++i) {
        if (!in.keep()) return false;
    }
    if (!in.read(line)) return false;                                   // 20: "KB" is local
    c.baud = as_u32(dropfile_number(line));
    if (!in.read(line)) return false;                                   // 21
    c.port = static_cast<int8_t>(dropfile_number(line) - 1);
    if (!in.keep()) return false;                                       // 22
    if (!in.read(c.user_password, 15)) return false;                    // 23
    toname(c.user_password);
    for (int i = 24; i <= 30; ++i) {
        if (!in.keep()) return false;
    }

    c.od_info_type = INFO_CHAIN;
    return true;
}

bool write_chain(const char *path, const DropFile &d) {
    const DropFile &c = d;
    DosWriter out(d);
    out.number(1, c.user_num);                                          // 1
    out.line("%s\n", c.user_handle);                                    // 2
    out.line("%s\n", c.user_name);                                      // 3
    out.line("%s\n", c.user_callsign);                                  // 4
    out.kept();                                                         // 5
    if (c.user_sex == 0) {                                              // 6
        out.line("\n");
    } else {
        out.line("%c\n", c.user_sex);
    }
    out.kept();                                                         // 7
    out.line("%s\n", c.user_lastdate);                                  // 8
    out.number(9, c.user_screenwidth);                                  // 9
    out.number(10, c.user_screen_length);                               // 10
    out.line("%u\n", static_cast<unsigned>(c.user_security));           // 11
    out.number(12, c.chain_is_sysop);                                     // 12
    out.number(13, c.chain_is_cosys);                                     // 13
    out.line("%u\n", static_cast<unsigned>(c.user_ansi));               // 14
    out.line(c.baud == 0 ? "0\n" : "1\n");                              // 15
    out.line("    %ld.00\n", static_cast<long>(c.user_timelimit) * 60); // 16
    out.kept();                                                         // 17
    out.kept();                                                         // 18
    out.kept();                                                         // 19
    if (c.baud == 0) {                                                  // 20
        out.line("KB\n");
    } else {
        out.line("%lu\n", static_cast<unsigned long>(c.baud));
    }
    out.line("%d\n", c.port + 1);                                       // 21
    out.kept();                                                         // 22
    out.line("%s\n", c.user_password);                                  // 23
    for (int i = 24; i <= 30; ++i) out.kept();
    return out.save(path);
}
