// DOOR32.SYS: the eleven lines that today's BBSes write for every door.
// Read, never written back: no BBS reads it back.
//
// Besides the caller it says how the caller is connected: comm type 0
// local, 1 serial, 2 telnet, with a handle. On Linux the handle of a
// telnet caller is a socket descriptor the door inherits from the BBS,
// which keeps its own copy; many BBSes write -1 or 0 there and hand the
// caller over on standard input and output instead, and write comm type 0
// or 2 with a real rate for such a caller. So the handle counts only when
// it names what it should (a socket for comm type 2, a terminal for 1) and
// is no standard descriptor; whatever else it says, the caller is on
// standard input and output. Only comm type 0 with a rate of 0 is a local
// session: a remote caller must never get the console of a local one.
//
// The line is decided after the opening has read everything, since an
// EXITINFO.BBS beside the file must not change it (its rate of 0 would
// otherwise make a telnet caller local).
#include "bbsfiles/dropfiles/door32.h"

#include <sys/stat.h>
#include <unistd.h>

#include "bbsfiles/dropfiles/dropfiles.h"
#include "bbsfiles/dropfiles/lines.h"
#include "bbsfiles/paths.h"
#include "platform/fields.h"

using namespace dropfile;

namespace {

// What a remote caller's rate is taken to be when the file says 0: any
// rate but 0 would do, since nothing is paced by it on a socket; a fast
// one keeps output from being held back as for a slow modem.
constexpr uint32_t UNKNOWN_REMOTE_RATE = 115200;

constexpr long COMM_LOCAL = 0, COMM_SERIAL = 1, COMM_TELNET = 2;

// Emulation: 0 ASCII, 1 ANSI, 2 AVATAR, 3 RIP, 4 the best the terminal
// has, which every terminal of today answers with ANSI.
void take_emulation(DropFile &c, long emulation) {
    c.user_ansi = (emulation == 1 || emulation == 3 || emulation == 4) ? 1 : 0;
    c.user_avatar = emulation == 2 ? 1 : 0;
    c.user_rip = emulation == 3 ? 1 : 0;
}

bool open_descriptor(long handle, struct stat &st) {
    if (handle < 3 || handle > 0x7FFFFFFF) return false;
    return fstat(static_cast<int>(handle), &st) == 0;
}

}  // namespace

bool read_door32(FILE *f, DropFile &d) {
    if (f == nullptr) return false;
    LineReader in(f, d);
    return read_door32_lines(in, d);
}

bool read_door32_lines(LineReader &in, DropFile &d) {
    char line[LINE_ROOM];
    DropFile &c = d;
    c.door32 = Door32{};

    if (!in.read(line)) return false;                                   // 1: comm type
    c.door32.comm_type = dropfile_number(line);
    if (!in.read(line)) return false;                                   // 2: handle
    c.door32.handle = line[0] == '\n' ? -1 : dropfile_number(line);
    if (!in.read(line)) return false;                                   // 3: rate
    c.door32.rate = as_u32(dropfile_number(line));
    if (!in.read(line)) return false;                                   // 4: the BBS, not used
    if (!in.read(line)) return false;                                   // 5
    c.user_num = as_u16(dropfile_number(line));
    if (!in.read(line)) return false;                                   // 6
    take_name(c.user_name, line, 35);
    if (!in.read(line)) return false;                                   // 7
    take_name(c.user_handle, line, 35);
    if (!in.read(line)) return false;                                   // 8
    c.user_security = as_u16(dropfile_number(line));
    if (!in.read(line)) return false;                                   // 9
    c.user_timelimit = as_s16(dropfile_number(line));
    if (!in.read(line)) return false;                                   // 10
    take_emulation(c, dropfile_number(line));
    if (!in.read(line)) return false;                                   // 11
    c.od_node = as_u16(dropfile_number(line));

    door32_settle(c);
    c.od_info_type = INFO_DOOR32;
    return true;
}

Door32Line door32_line(const Door32 &said, bool serial_device_set) {
    struct stat st {};
    if (said.comm_type == COMM_LOCAL && said.rate == 0) return {Door32Way::local, -1};
    if (said.comm_type == COMM_TELNET && open_descriptor(said.handle, st) && S_ISSOCK(st.st_mode))
        return {Door32Way::descriptor, static_cast<int>(said.handle)};
    if (said.comm_type == COMM_SERIAL) {
        if (open_descriptor(said.handle, st) && isatty(static_cast<int>(said.handle)))
            return {Door32Way::descriptor, static_cast<int>(said.handle)};
        if (serial_device_set) return {Door32Way::serial_device, -1};
    }
    return {Door32Way::stdio, -1};
}

void door32_settle(DropFile &c) {
    const Door32 &said = c.door32;
    if (said.comm_type == COMM_LOCAL && said.rate == 0) {
        c.baud = 0;
        c.port = -1;
        return;
    }
    c.baud = said.rate != 0 ? said.rate : UNKNOWN_REMOTE_RATE;
    c.port = 0;
}
