// DOOR.SYS in its three forms: the 52-line file, the 31-line file (also a
// 52-line file that ends early) and the 5-line file. All are written back.
//
// The first line tells the long form ("COM1:", "COM0:" for a local caller;
// some BBSes leave the colon off) from the short one, whose first line is
// the caller's name. The long form is written back with 31 lines unless all
// 52 were read, so a file that ended early never grows lines the BBS did
// not write; line 1 goes back with or without its colon, as it came.
// Counters and the seconds left are written in 32 bits: a sysop's 1440
// minutes are 86400 seconds, which 16 bits would turn into 20864; a counter
// the BBS wrote as negative or left empty goes back as it was.
#include <strings.h>

#include <cstring>

#include "bbsfiles/dropfiles/dropfiles.h"
#include "bbsfiles/dropfiles/lines.h"
#include "bbsfiles/paths.h"
#include "platform/fields.h"

using namespace dropfile;

namespace {

// "COM" and the port's digits: the long form, with its colon or without
// (some BBSes leave it off), whatever follows. The 5-line form has the
// caller's name there, never "COMn": a test for the colon in fifth place
// would read a COM10: file as the 5-line form and sign the caller
// "Com10:", and a test for the colon at all would sign them "Com1".
size_t long_form_digits(const char *first_line) {
    // The match ignores case, so a caller named "Comstock" passes it too; with no digit after the
    // three letters the count stays 0 and the file is taken for the short form.
    if (strncasecmp(first_line, "COM", 3) != 0) return 0;
    // The count doubles as an offset: 3 + n is the character just after the port number, where
    // read_long_form looks for the colon. "COM10:" gives 2, so the colon is looked for at index 5.
    size_t n = 0;
    while (first_line[3 + n] >= '0' && first_line[3 + n] <= '9') ++n;
    return n;
}

bool is_long_form(const char *first_line) { return long_form_digits(first_line) > 0; }

// Turns the port number into the record's zero-based port: "COM1:" becomes 0 and "COM0:" becomes
// -1, the value the rest of this reader treats as a local caller. Call it only on a line that
// is_long_form accepts.
int8_t long_form_port(const char *first_line) {
    size_t digits = long_form_digits(first_line);
    if (digits == 1) return static_cast<int8_t>(first_line[3] - '1');
    long number = dropfile_number(first_line + 3);
    // Capped before the narrowing below, since 128 - 1 = 127 is the most an int8_t holds. Without
    // the cap COM256 would give 255, which narrows to -1 and makes a remote caller local.
    if (number > 128) number = 128;  // the widest port the record can hold
    return static_cast<int8_t>(number - 1);
}

// Line 5: a locked rate ("N": the rate is line 2's), a locked 19200 ("Y"),
// or the rate itself.
void take_rate(DropFile &d, const char *line, const char *line2) {
    // The letters are looked for in an upper-case copy, so "n" and "y" count as well, while the
    // line itself stays as read for the number.
    char upper[LINE_ROOM];
    copy_field(upper, sizeof upper, line);
    to_upper(upper);
    // The letter may stand anywhere in the line, and N is tried before Y. doorsys_lock records
    // which case it was, so that write_long_form can put the letter back instead of a rate.
    if (std::strchr(upper, 'N') != nullptr) {
        d.doorsys_lock = 1;
        d.baud = as_u32(dropfile_number(line2));
    } else if (std::strchr(upper, 'Y') != nullptr) {
        d.doorsys_lock = 2;
        d.baud = 19200;
    } else {
        d.doorsys_lock = 0;
        d.baud = as_u32(dropfile_number(line));
    }
    if (d.port == -1) d.baud = 0;
}

void take_graphics(DropFile &d, const char *line) {
    char mode[LINE_ROOM];
    take_text(mode, line, LINE_ROOM);
    to_upper(mode);
    // RIP must be the whole text, while a leading G is enough for ANSI, so "GR" and "G" both
    // count. "NG" starts with N and falls through to plain text. A RIP caller gets the ANSI flag
    // too.
    if (std::strcmp(mode, "RIP") == 0) {
        d.user_rip = 1;
        d.user_ansi = 1;
    } else if (mode[0] == 'G') {
        d.user_rip = 0;
        d.user_ansi = 1;
    } else {
        d.user_rip = 0;
        d.user_ansi = 0;
    }
}

bool read_short_form(DropFile &c, LineReader &in, const char *first_line) {
    char line[LINE_ROOM];
    take_name(c.user_name, first_line, 35);                             // 1
    if (!in.read(line)) return false;                                   // 2: "1", "0" local
    c.port = static_cast<int8_t>(char_at(line, 0) - '1');
    if (!in.read(line)) return false;                                   // 3
    // Port -1 forces the rate to 0, because write_short_form tells a local caller by the rate and
    // not by the port.
    c.baud = c.port == -1 ? 0 : as_u32(dropfile_number(line));
    if (!in.read(line)) return false;                                   // 4
    c.user_timelimit = as_s16(dropfile_number(line));
    if (!in.read(line)) return false;                                   // 5
    c.user_ansi = line[0] == 'G' ? 1 : 0;
    c.od_info_type = INFO_DOORSYS_5;
    return true;
}

// Lines 37 to 52; false when the file ends before line 52.
bool read_extended_tail(DropFile &c, LineReader &in) {
    char line[LINE_ROOM];
    if (!in.read(line)) return false;                                   // 37
    take_text(c.event_starttime, line, 5);
    if (!in.read(line)) return false;                                   // 38
    c.user_error_free = (line[0] == 'y' || line[0] == 'Y') ? 1 : 0;
    // Kept lines carry no number and come back in the order they were kept. Each keep() here needs
    // its kept() at the same place in write_long_form; one too many or too few would shift all the
    // kept lines after it.
    for (int i = 39; i <= 43; ++i) {
        if (!in.keep()) return false;
    }
    if (!in.read(line)) return false;                                   // 44
    take_text(c.user_logintime, line, 5);
    if (!in.read(line)) return false;                                   // 45
    take_text(c.user_lasttime, line, 5);
    if (!in.keep() || !in.keep()) return false;                         // 46, 47
    if (!in.read(line)) return false;                                   // 48
    // The argument is the line's number in the file and must equal the one given to out.number()
    // for the same field, since that pairs the counter with what the BBS wrote there.
    c.user_upk = as_u32(in.number(48));
    if (!in.read(line)) return false;                                   // 49
    c.user_downk = as_u32(in.number(49));
    if (!in.read(line)) return false;                                   // 50
    take_text(c.user_comment, line, 79);
    if (!in.keep()) return false;                                       // 51
    if (!in.read(line)) return false;                                   // 52
    c.user_messages = as_u16(in.number(52));
    return true;
}

bool read_long_form(DropFile &c, LineReader &in, const char *first_line) {
    char line[LINE_ROOM];
    c.port = long_form_port(first_line);                                // 1
    c.doorsys_colon = first_line[3 + long_form_digits(first_line)] == ':' ? 1 : 0;
    if (!in.keep()) return false;                                       // 2: the rate
    char line2[LINE_ROOM];
    copy_field(line2, sizeof line2, in.last_kept().c_str());
    if (!in.keep()) return false;                                       // 3
    if (!in.read(line)) return false;                                   // 4
    c.od_node = as_u16(dropfile_number(line));
    if (!in.read(line)) return false;                                   // 5
    take_rate(c, line, line2);
    for (int i = 6; i <= 9; ++i) {
        if (!in.keep()) return false;
    }
    if (!in.read(line)) return false;                                   // 10
    take_name(c.user_name, line, 35);
    if (!in.read(line)) return false;                                   // 11
    take_text(c.user_location, line, 25);
    if (!in.read(line)) return false;                                   // 12
    take_name(c.user_homephone, line, 12);
    if (!in.read(line)) return false;                                   // 13
    take_name(c.user_dataphone, line, 12);
    if (!in.read(line)) return false;                                   // 14
    take_text(c.user_password, line, 15);
    if (!in.read(line)) return false;                                   // 15
    c.user_security = as_u16(dropfile_number(line));
    if (!in.read(line)) return false;                                   // 16
    c.user_numcalls = as_u32(in.number(16));
    if (!in.read(line)) return false;                                   // 17
    take_name(c.user_lastdate, line, 8);
    if (!in.read(line)) return false;                                   // 18: seconds left, not used
    if (!in.read(line)) return false;                                   // 19
    c.user_timelimit = as_s16(dropfile_number(line));
    if (!in.read(line)) return false;                                   // 20
    take_graphics(c, line);
    if (!in.read(line)) return false;                                   // 21
    c.user_screen_length = as_u16(in.number(21));
    if (!in.keep()) return false;                                       // 22
    if (!in.keep()) return false;                                       // 23
    if (!in.keep_without_comma()) return false;                         // 24
    if (!in.read(line)) return false;                                   // 25
    take_name(c.user_subdate, line, 8);
    if (!in.read(line)) return false;                                   // 26
    c.user_num = as_u16(in.number(26));
    if (!in.keep()) return false;                                       // 27
    if (!in.read(line)) return false;                                   // 28
    c.user_uploads = as_u32(in.number(28));
    if (!in.read(line)) return false;                                   // 29
    c.user_downloads = as_u32(in.number(29));
    if (!in.read(line)) return false;                                   // 30
    c.user_todayk = as_u32(in.number(30));
    if (!in.keep()) return false;                                       // 31

    c.od_info_type = INFO_DOORSYS_31;
    // Lines 32 and 35 count only in a file that goes on to line 36.
    char birthday[LINE_ROOM];
    char sysop[LINE_ROOM];
    if (!in.read(birthday)) return true;                                // 32
    if (!in.keep() || !in.keep()) return true;                          // 33, 34
    if (!in.read(sysop)) return true;                                   // 35
    if (!in.read(line)) return true;                                    // 36
    take_text(c.user_birthday, birthday, 8);
    take_name(c.sysop_name, sysop, 39);
    take_name(c.user_handle, line, 35);
    if (read_extended_tail(c, in)) c.od_info_type = INFO_DOORSYS_52;
    return true;
}

// Writes the lines in the order read_long_form takes them, with kept(), number() and line() at the
// same places as their counterparts there. A change to how one line is read needs the matching
// change here.
void write_long_form(DosWriter &out, const DropFile &c, bool all_52) {
    const char *colon = c.doorsys_colon ? ":" : "";
    // The rate decides between local and remote here, so a record with baud 0 goes out as COM0
    // whatever its port. Otherwise port 0 goes out as COM1.
    if (c.baud == 0) {                                                  // 1
        out.line("COM0%s\n", colon);
    } else {
        out.line("COM%d%s\n", c.port + 1, colon);
    }
    out.kept();                                                         // 2
    out.kept();                                                         // 3
    out.line("%u\n", static_cast<unsigned>(c.od_node));                 // 4
    switch (c.doorsys_lock) {                                             // 5
    case 1: out.line("N\n"); break;
    case 2: out.line("Y\n"); break;
    default: out.line("%lu\n", static_cast<unsigned long>(c.baud)); break;
    }
    for (int i = 6; i <= 9; ++i) out.kept();
    char name[sizeof c.user_name];                                      // 10
    copy_field(name, c.user_name);
    to_upper(name);
    out.line("%s\n", name);
    out.line("%s\n", c.user_location);                                  // 11
    out.line("%s\n", c.user_homephone);                                 // 12
    out.line("%s\n", c.user_dataphone);                                 // 13
    out.line("%s\n", c.user_password);                                  // 14
    out.line("%u\n", static_cast<unsigned>(c.user_security));           // 15
    out.number(16, c.user_numcalls);                                    // 16
    out.line("%s\n", c.user_lastdate);                                  // 17
    long seconds = static_cast<long>(c.user_timelimit) * 60;            // 18
    out.line("%ld\n", seconds < 0 ? 0L : seconds);
    out.line("%d\n", c.user_timelimit);                                 // 19
    // RIP is tested first because a RIP caller has the ANSI flag set as well and would otherwise
    // go back as GR.
    if (c.user_rip) {                                                   // 20
        out.line("RIP\n");
    } else if (c.user_ansi) {
        out.line("GR\n");
    } else {
        out.line("NG\n");
    }
    out.number(21, c.user_screen_length);                               // 21
    out.kept();                                                         // 22
    out.kept();                                                         // 23
    out.kept();                                                         // 24
    out.line("%s\n", c.user_subdate);                                   // 25
    out.number(26, c.user_num);                                         // 26
    out.kept();                                                         // 27
    out.number(28, c.user_uploads);                                     // 28
    out.number(29, c.user_downloads);                                   // 29
    out.number(30, c.user_todayk);                                      // 30
    out.kept();                                                         // 31
    if (!all_52) return;
    out.line("%s\n", c.user_birthday);                                  // 32
    out.kept();                                                         // 33
    out.kept();                                                         // 34
    out.line("%s\n", c.sysop_name);                                     // 35
    char handle[sizeof c.user_handle];
    copy_field(handle, c.user_handle);
    to_upper(handle);
    out.line("%s\n", handle);                                           // 36
    out.line("%s\n", c.event_starttime);                                // 37
    out.line(c.user_error_free ? "Y\n" : "N\n");                        // 38
    for (int i = 39; i <= 43; ++i) out.kept();
    out.line("%s\n", c.user_logintime);                                 // 44
    out.line("%s\n", c.user_lasttime);                                  // 45
    out.kept();                                                         // 46
    out.kept();                                                         // 47
    out.number(48, c.user_upk);                                         // 48
    out.number(49, c.user_downk);                                       // 49
    out.line("%s\n", c.user_comment);                                   // 50
    out.kept();                                                         // 51
    out.number(52, c.user_messages);                                    // 52
}

// Unlike the long form, the name goes out in the case the record holds. A caller on port 0 at 2400
// gives "1" and "2400"; a local one gives "-1" and "0".
void write_short_form(DosWriter &out, const DropFile &c) {
    out.line("%s\n", c.user_name);                                      // 1
    if (c.baud == 0) {                                                  // 2
        out.line("-1\n");
    } else {
        out.line("%d\n", c.port + 1);
    }
    out.line("%lu\n", static_cast<unsigned long>(c.baud));              // 3
    out.line("%d\n", c.user_timelimit);                                 // 4
    out.line(c.user_ansi ? "G\n" : "M\n");                              // 5
}

}  // namespace

bool read_doorsys(FILE *f, DropFile &d) {
    if (f == nullptr) return false;
    LineReader in(f, d);
    return read_doorsys_lines(in, d);
}

// The first line can be read only once, so its text is handed on to whichever form it selects. An
// empty file fails here. After a false return the record may be partly filled and should not be
// used as a caller's data.
bool read_doorsys_lines(LineReader &in, DropFile &d) {
    char first[LINE_ROOM];
    if (!in.read(first)) return false;
    return is_long_form(first) ? read_long_form(d, in, first) : read_short_form(d, in, first);
}

// Relies on the type the reader stored, and on the same record for the kept lines and counters:
// the record is all that links reading to writing. Any other type returns false before save(), the
// only call given the path.
bool write_doorsys(const char *path, const DropFile &d) {
    DosWriter out(d);
    switch (d.od_info_type) {
    case INFO_DOORSYS_31: write_long_form(out, d, false); break;
    case INFO_DOORSYS_52: write_long_form(out, d, true); break;
    case INFO_DOORSYS_5: write_short_form(out, d); break;
    default: return false;
    }
    return out.save(path);
}
