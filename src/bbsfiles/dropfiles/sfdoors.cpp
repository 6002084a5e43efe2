// SFDOORS.DAT (Spitfire): 32 lines and an optional 33rd, read and written
// back with exactly as many lines as it came with.
//
// The counters (uploads, downloads, kilobytes) are carried in 32 bits: the
// BBS keeps them in more than 16, and a rewrite must not cut a count of
// 70000 down to its low 16 bits; one the BBS wrote as negative or left
// empty goes back as it was. An empty line 33 is a line 33.
#include <cstdio>

#include "bbsfiles/dropfiles/dropfiles.h"
#include "bbsfiles/dropfiles/lines.h"
#include "bbsfiles/paths.h"
#include "platform/fields.h"

using namespace dropfile;

namespace {

// The newline is part of the text, so the writer prints it with a bare "%s". Any nonzero flag
// gives TRUE, not just 1.
const char *true_false(uint8_t flag) { return flag ? "TRUE\n" : "FALSE\n"; }

}  // namespace

// The reader is built over the same record it fills. The parsing is split off so that a caller
// already holding a LineReader can use it directly.
bool read_sfdoors(FILE *f, DropFile &d) {
    if (f == nullptr) return false;
    LineReader in(f, d);
    return read_sfdoors_lines(in, d);
}

bool read_sfdoors_lines(LineReader &in, DropFile &d) {
    // One buffer serves every line, so its text must be used before the next read replaces it.
    char line[LINE_ROOM];
    DropFile &c = d;

    if (!in.read(line)) return false;                                   // 1
    c.user_num = as_u16(in.number(1));
    if (!in.read(line)) return false;                                   // 2
    take_name(c.user_name, line, 35);
    if (!in.read(line)) return false;                                   // 3
    take_name(c.user_password, line, 15);
    if (!in.keep()) return false;                                       // 4
    if (!in.read(line)) return false;                                   // 5: 0 is local
    c.baud = as_u32(dropfile_number(line));
    if (!in.read(line)) return false;                                   // 6
    // The file counts ports from 1 and the field from 0: "2" is stored as 1 and written back as 2.
    // A "0" becomes -1, which is why the field has to be signed.
    c.port = static_cast<int8_t>(dropfile_number(line) - 1);
    if (!in.read(line)) return false;                                   // 7
    c.user_timelimit = as_s16(dropfile_number(line));
    if (!in.keep() || !in.keep()) return false;                         // 8, 9
    if (!in.read(line)) return false;                                   // 10
    c.user_ansi = t_test(line);
    if (!in.read(line)) return false;                                   // 11
    c.user_security = as_u16(dropfile_number(line));
    if (!in.read(line)) return false;                                   // 12
    c.user_uploads = as_u32(in.number(12));
    if (!in.read(line)) return false;                                   // 13
    c.user_downloads = as_u32(in.number(13));
    if (!in.keep()) return false;                                       // 14
    // Kept rather than read, since the line is both needed here for the login time and written
    // back in its own form.
    if (!in.keep()) return false;                                       // 15: minutes after midnight
    {
        // A malformed count gives a longer text; the field keeps what fits.
        int minutes = as_s16(dropfile_number(in.last_kept().c_str()));
        // Minutes split into hours and minutes: 875 gives 14:35, and 5 gives 00:05.
        char hhmm[16];
        std::snprintf(hhmm, sizeof hhmm, "%02d:%02d", minutes / 60, minutes % 60);
        copy_field(c.user_logintime, hhmm);
    }
    if (!in.keep()) return false;                                       // 16
    if (!in.read(line)) return false;                                   // 17
    c.sysop_next = t_test(line);
    for (int i = 18; i <= 20; ++i) {
        if (!in.keep()) return false;
    }
    if (!in.read(line)) return false;                                   // 21
    c.user_error_free = t_test(line);
    if (!in.read(line)) return false;                                   // 22
    c.user_msg_area = as_u16(in.number(22));
    if (!in.read(line)) return false;                                   // 23
    c.user_file_area = as_u16(in.number(23));
    if (!in.read(line)) return false;                                   // 24
    c.od_node = as_u16(dropfile_number(line));
    for (int i = 25; i <= 27; ++i) {
        if (!in.keep()) return false;
    }
    if (!in.read(line)) return false;                                   // 28
    c.user_todayk = as_u32(in.number(28));
    if (!in.read(line)) return false;                                   // 29
    c.user_upk = as_u32(in.number(29));
    if (!in.read(line)) return false;                                   // 30
    c.user_downk = as_u32(in.number(30));
    if (!in.read(line)) return false;                                   // 31
    take_name(c.user_homephone, line, 12);
    if (!in.read(line)) return false;                                   // 32
    take_name(c.user_location, line, 25);
    c.sfdoors_has_line_33 = in.keep();                                // 33

    // Set only once all the required lines are in, so a read that fails midway never marks the
    // record as this kind.
    c.od_info_type = INFO_SFDOORS;
    return true;
}

// Mirrors read_sfdoors_lines line for line. The path is not given until save, whose result is
// returned.
bool write_sfdoors(const char *path, const DropFile &d) {
    const DropFile &c = d;
    DosWriter out(d);
    out.number(1, c.user_num);                                          // 1
    // Rebuilt from the field, so what goes back is what take_name stored, not the line as it was
    // read.
    out.line("%s\n", c.user_name);                                      // 2
    out.line("%s\n", c.user_password);                                  // 3
    // A kept call names no line, so these calls must match the reader's keep calls in number and
    // order: 4, 8, 9, 14 to 16, 18 to 20, 25 to 27, then 33.
    out.kept();                                                         // 4
    out.line("%lu\n", static_cast<unsigned long>(c.baud));              // 5
    out.line("%d\n", c.port + 1);                                       // 6
    out.line("%d\n", c.user_timelimit);                                 // 7
    out.kept();                                                         // 8
    out.kept();                                                         // 9
    // No newline in the format: a second one would insert an empty line and push every later field
    // down by one.
    out.line("%s", true_false(c.user_ansi));                            // 10
    out.line("%u\n", static_cast<unsigned>(c.user_security));           // 11
    out.number(12, c.user_uploads);                                     // 12
    out.number(13, c.user_downloads);                                   // 13
    out.kept();                                                         // 14
    // The original minutes go back, not the hh:mm text derived from them, so a change to
    // user_logintime does not reach the file.
    out.kept();                                                         // 15
    out.kept();                                                         // 16
    out.line("%s", true_false(c.sysop_next));                           // 17
    out.kept();                                                         // 18
    out.kept();                                                         // 19
    out.kept();                                                         // 20
    out.line("%s", true_false(c.user_error_free));                      // 21
    out.number(22, c.user_msg_area);                                    // 22
    out.number(23, c.user_file_area);                                   // 23
    out.line("%u\n", static_cast<unsigned>(c.od_node));                 // 24
    out.kept();                                                         // 25
    out.kept();                                                         // 26
    out.kept();                                                         // 27
    out.number(28, c.user_todayk);                                      // 28
    out.number(29, c.user_upk);                                         // 29
    out.number(30, c.user_downk);                                       // 30
    out.line("%s\n", c.user_homephone);                                 // 31
    out.line("%s\n", c.user_location);                                  // 32
    // Without this test a file of 32 lines would come back with 33.
    if (c.sfdoors_has_line_33) out.kept();                                // 33
    return out.save(path);
}
