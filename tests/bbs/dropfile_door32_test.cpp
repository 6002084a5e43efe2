// DOOR32.SYS: its eleven lines in each of the shapes BBSes write, which
// line each shape puts the caller on (judged on this process's real
// descriptors: a socket pair, a TCP socket, a terminal, a file), local only
// for comm type 0 with rate 0, and never a write-back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include "bbsfiles/dropfiles/door32.h"
#include "bbsfiles/dropfiles/dropfiles.h"
#include "bbsfiles/dropfiles/kinds.h"
#include "bbsfiles/exitinfo.h"
#include "dropfile_support.h"

using namespace dropfile_test;

namespace {

// Descriptors of every sort a handle may name, open for the whole test.
struct Descriptors {
    // Every descriptor starts at -1, so the destructor closes only those that were really opened.
    int pair[2] = {-1, -1};
    int tcp = -1;
    int terminal = -1, terminal_master = -1;
    int file = -1;
    Descriptors() {
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        tcp = socket(AF_INET, SOCK_STREAM, 0);
        // At least 3, so the socket cannot be mistaken for standard input, output or error when
        // its number is used as a handle.
        EXPECT_GE(tcp, 3);
        EXPECT_EQ(openpty(&terminal_master, &terminal, nullptr, nullptr, nullptr), 0);
        // Opens without trouble but is neither a socket nor a terminal, which is what the "no
        // socket" case needs.
        file = open("/dev/null", O_RDONLY);
    }
    ~Descriptors() {
        // Both ends of the socket pair and both sides of the terminal are closed here, and a
        // descriptor that failed to open is passed over.
        for (int fd : {pair[0], pair[1], tcp, terminal, terminal_master, file})
            if (fd >= 0) close(fd);
    }
};

// Turns a way into text so that a failed comparison prints a readable word in place of an enum
// value.
const char *way_name(Door32Way w) {
    switch (w) {
    case Door32Way::local: return "local";
    case Door32Way::stdio: return "stdio";
    case Door32Way::descriptor: return "descriptor";
    case Door32Way::serial_device: return "serial device";
    }
    // Reached only by a value outside the four enumerators. It matches none of the names above.
    return "?";
}

class Door32Test : public DropfileKindTest {
protected:
    Door32Test() : DropfileKindTest("DOOR32.SYS", read_door32) {}
    // Opened with the fixture and closed with it. GoogleTest builds a new fixture for each test,
    // so the descriptors stay valid through the whole test body.
    Descriptors fds;

    // Returns a copy of the fixture's lines with some replaced, leaving the lines themselves alone
    // for the next case. Line numbers count from 1 as in the file, so {3, "0"} changes l[2].
    // Nothing checks the range: n must be a line that exists.
    std::vector<std::string> with(std::initializer_list<std::pair<int, std::string>> edits) {
        auto l = lines;
        for (const auto &[n, text] : edits) l[n - 1] = text;
        return l;
    }
};

}  // namespace

// The caller's fields come from the file in every shape.
const std::vector<FieldCase> door32_fields = {
    {"od_info_type", "12"}, {"user_num", "42"},          {"user_name", "Jane Doe"},
    {"user_handle", "The Doctor"}, {"user_security", "100"}, {"user_timelimit", "45"},
    {"user_ansi", "1"},     {"user_avatar", "0"},         {"user_rip", "0"},
    {"od_node", "2"},       {"user_location", ""},
};

TEST_F(Door32Test, EachShapeOfTheFilePutsTheCallerOnItsLine) {
    // The handle line holds a descriptor's number as decimal text, so the real number has to be
    // put in at run time.
    const std::string pair_fd = std::to_string(fds.pair[0]);
    struct Case {
        const char *name;
        std::string comm, handle, rate;
        bool serial_device_set;
        Door32Way way;
        int fd;
        const char *baud;   // as the session holds it
        const char *port;
    };
    // Telnet (2) takes its handle only if it is a socket, serial (1) only if it is a terminal, and
    // otherwise both fall back: serial to the SerialDevice if one is set, else stdio. Type 0 is
    // local only together with rate 0. A remote caller always has port 0 here and a local one -1.
    // Telnet with rate 0 is held at 115200, since a baud of 0 would mean a local caller.
    const Case cases[] = {
        {"telnet on an inherited socket", "2", pair_fd, "115200", false, Door32Way::descriptor, fds.pair[0], "115200", "0"},
        {"telnet on an inherited TCP socket", "2", std::to_string(fds.tcp), "38400", false, Door32Way::descriptor, fds.tcp, "38400", "0"},
        {"telnet, handle -1", "2", "-1", "115200", false, Door32Way::stdio, -1, "115200", "0"},
        {"telnet, handle 0", "2", "0", "115200", false, Door32Way::stdio, -1, "115200", "0"},
        {"telnet, no handle", "2", "", "115200", false, Door32Way::stdio, -1, "115200", "0"},
        {"telnet, a number no descriptor has", "2", "999", "115200", false, Door32Way::stdio, -1, "115200", "0"},
        {"telnet, a descriptor that is no socket", "2", std::to_string(fds.file), "115200", false, Door32Way::stdio, -1, "115200", "0"},
        {"telnet, a terminal is no socket", "2", std::to_string(fds.terminal), "115200", false, Door32Way::stdio, -1, "115200", "0"},
        {"telnet with rate 0 is still remote", "2", "-1", "0", false, Door32Way::stdio, -1, "115200", "0"},
        {"comm type 0 with a rate: remote on stdio", "0", "0", "38400", false, Door32Way::stdio, -1, "38400", "0"},
        {"comm type 0 and rate 0: local", "0", "0", "0", false, Door32Way::local, -1, "0", "-1"},
        {"comm type 0, rate 0, a socket named: still local", "0", pair_fd, "0", false, Door32Way::local, -1, "0", "-1"},
        {"serial, no handle, no SerialDevice", "1", "-1", "2400", false, Door32Way::stdio, -1, "2400", "0"},
        {"serial, no handle, SerialDevice set", "1", "", "2400", true, Door32Way::serial_device, -1, "2400", "0"},
        {"serial on an inherited terminal", "1", std::to_string(fds.terminal), "9600", true, Door32Way::descriptor, fds.terminal, "9600", "0"},
        {"serial, a socket is no terminal", "1", pair_fd, "9600", false, Door32Way::stdio, -1, "9600", "0"},
        {"telnet, SerialDevice set: not for a telnet caller", "2", "-1", "115200", true, Door32Way::stdio, -1, "115200", "0"},
    };
    for (const auto &c : cases) {
        for (LineEnds e : {LineEnds::CrLf, LineEnds::Lf}) {
            std::string context = std::string(c.name) + " " + line_ends_name(e);
            reset();
            ASSERT_TRUE(read_all(join(with({{1, c.comm}, {2, c.handle}, {3, c.rate}}), e))) << context;
            // Judged from what the read just left in the opened drop file, so it has to follow
            // read_all and come before the next reset.
            Door32Line line = door32_line(opened_dropfile().door32, c.serial_device_set);
            EXPECT_STREQ(way_name(line.way), way_name(c.way)) << context;
            // The descriptor is given only for Door32Way::descriptor. The other ways expect -1,
            // even where the file named a number.
            EXPECT_EQ(line.fd, c.fd) << context;
            expect_fields({{"baud", c.baud}, {"port", c.port}}, context);
            expect_fields(door32_fields, context);
        }
    }
}

TEST_F(Door32Test, EmulationAndFields) {
    // RIP sets the ANSI flag as well, while AVATAR leaves it off. Emulation 4 counts as plain
    // ANSI, and the unknown 9 as ASCII. The handle is cut to 35 characters including "the ", which
    // leaves 31 of the 40 letters: "The X" and 30 more.
    expect_edge_lines({
        {"ASCII", 10, "0", {{"user_ansi", "0"}, {"user_avatar", "0"}, {"user_rip", "0"}}},
        {"ANSI", 10, "1", {{"user_ansi", "1"}, {"user_avatar", "0"}, {"user_rip", "0"}}},
        {"AVATAR", 10, "2", {{"user_ansi", "0"}, {"user_avatar", "1"}, {"user_rip", "0"}}},
        {"RIP", 10, "3", {{"user_ansi", "1"}, {"user_avatar", "0"}, {"user_rip", "1"}}},
        {"the best the terminal has", 10, "4", {{"user_ansi", "1"}, {"user_avatar", "0"}, {"user_rip", "0"}}},
        {"an emulation of no number", 10, "9", {{"user_ansi", "0"}, {"user_avatar", "0"}, {"user_rip", "0"}}},
        {"name cut at 35", 6, std::string(40, 'q'), {{"user_name", "Q" + std::string(34, 'q')}}},
        {"handle cut at 35, capitalised", 7, "the " + std::string(40, 'x'),
         {{"user_handle", "The X" + std::string(30, 'x')}}},
        {"no handle", 7, "", {{"user_handle", ""}, {"user_name", "Jane Doe"}}},
        {"node 12", 11, "12", {{"od_node", "12"}}},
        {"a negative time", 9, "-3", {{"user_timelimit", "-3"}}},
        {"a long software name shifts nothing", 4, std::string(500, 's'), {{"user_name", "Jane Doe"}, {"od_node", "2"}}},
    });
}

TEST_F(Door32Test, EndsEarly) {
    expect_refused_when_cut(lines);
}

TEST_F(Door32Test, NeverWrittenBack) {
    ASSERT_TRUE(read(lines));
    // The kind has no write function at all, which is what keeps the file from being changed
    // below.
    EXPECT_EQ(dropfile_kind_of_info_type(INFO_DOOR32)->write, nullptr);
    TempDir dir;
    dir.write("DOOR32.SYS", original);
    // Having nothing to write counts as success, so the result alone does not show whether the
    // file was touched. The comparison that follows does.
    EXPECT_TRUE(write_dropfile_back(dir.file("DOOR32.SYS").c_str()));
    EXPECT_EQ(dir.read("DOOR32.SYS"), original);
}

// An EXITINFO.BBS with a rate of 0 beside it gives its fields, but the
// comm type alone says whether the caller is local.
TEST_F(Door32Test, ExitinfoBesideItDoesNotMakeTheCallerLocal) {
    TempDir dir;
    // All zero bytes, so the rate in the record is 0 too. Only the caller's name is filled in, as
    // a length byte (8 for "Rex Exit") with the characters right behind it.
    std::string record(476, '\0');
    const std::string name = "Rex Exit";
    record[0x0F1] = static_cast<char>(name.size());
    record.replace(0x0F2, name.size(), name);
    // Only the directory is handed to read_exitinfo, so the record must be found under this
    // mixed-case name.
    dir.write("ExitInfo.Bbs", record);
    struct Case {
        // Comm type, rate in the file, and the baud expected at the end. Type 2 with rate 0 ends
        // at 115200 and type 0 with 19200 keeps its rate; only 0 with 0 stays local.
        const char *comm, *rate, *baud;
    } cases[] = {{"2", "115200", "115200"}, {"0", "19200", "19200"}, {"2", "0", "115200"}, {"0", "0", "0"}};
    for (const auto &c : cases) {
        reset();
        ASSERT_TRUE(read(with({{1, c.comm}, {3, c.rate}})));
        // Comes after the drop file's read, so the record's values replace those already in
        // od_control, the baud among them.
        read_exitinfo(dir.path().c_str());
        ASSERT_EQ(od_control.od_extended_info, 1) << c.comm;
        EXPECT_EQ(od_control.baud, 0u) << "the record's rate is read first";
        // As the opening settles it, on the fields and into the record.
        dropfile_from_record(od_control, opened_dropfile());
        // Must stand between the two copies. The first brings the record's name and its rate of 0
        // into the opened drop file, this step sets the rate again by the comm type, and the
        // second copy carries the result back to od_control.
        door32_settle(opened_dropfile());
        dropfile_to_record(opened_dropfile(), od_control);
        expect_fields({{"baud", c.baud}, {"user_name", "Rex Exit"}}, std::string("comm ") + c.comm + " rate " + c.rate);
        // Lets go of the record before the next case reads it again.
        exitinfo_free();
    }
}
