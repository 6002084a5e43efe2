// The door as a BBS runs it for a DOOR32.SYS caller: standard input and
// output on /dev/null, the caller on a socket the door inherits under the
// number the drop file names, and the BBS (here, the test) keeping its own
// copy of that socket. The door takes the caller's line from the socket
// both ways, leaves the connection to the BBS at every end but a hang-up,
// and speaks telnet on it when it is a TCP socket.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/door_run.h"
#include "support/socket_peer.h"

using namespace door_e2e;

namespace {

const std::string kMenuEnd = "Get me outta here!\n\r";
const std::string kAltH = "\x1bh", kAltD = "\x1b" "d";
constexpr int kHandle = 7;   // the number the BBS gives the socket in the door

std::string door32(const std::string &comm, const std::string &handle, const std::string &rate,
                   const std::string &emulation = "0") {
    return comm + "\r\n" + handle + "\r\n" + rate + "\r\nTest BBS 1.0\r\n17\r\njane doe\r\nThe Doctor\r\n100\r\n"
           "45\r\n" + emulation + "\r\n1\r\n";
}

// A connected pair of stream sockets: the BBS's end, which the door
// inherits and the BBS keeps, and the caller's.
struct Connection {
    int bbs = -1;
    std::unique_ptr<Peer> caller;
    bool tcp = false;

    static Connection unix_pair() {
        Connection c;
        int sv[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        c.bbs = sv[0];
        c.caller = std::make_unique<Peer>(sv[1]);
        return c;
    }

    // A caller on loopback, accepted as a BBS's telnet server accepts one.
    static Connection tcp_loopback() {
        Connection c;
        c.tcp = true;
        int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        EXPECT_EQ(listen(listener, 1), 0);
        socklen_t len = sizeof addr;
        getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len);
        int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(connect(client, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        c.bbs = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        EXPECT_GE(c.bbs, 0);
        int one = 1;
        setsockopt(c.bbs, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        close(listener);
        c.caller = std::make_unique<Peer>(client);
        return c;
    }

    Connection() = default;
    Connection(Connection &&o) noexcept : bbs(o.bbs), caller(std::move(o.caller)), tcp(o.tcp) { o.bbs = -1; }
    ~Connection() {
        if (bbs >= 0) close(bbs);
    }

    // After the door: the BBS and the caller still talk over the connection.
    void expect_still_up() {
        ASSERT_EQ(write(bbs, "menu\r\n", 6), 6);
        EXPECT_TRUE(caller->wait_for("menu\r\n")) << "the BBS's output no longer reaches the caller";
        caller->send("back");
        std::string got;
        for (int tries = 0; tries < 100 && got.find("back") == std::string::npos; ++tries) {
            pollfd p{bbs, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char buf[64];
            ssize_t n = read(bbs, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
        }
        EXPECT_NE(got.find("back"), std::string::npos) << "the caller's keys no longer reach the BBS";
    }
};

// True while the process has not ended (it is not reaped here).
bool still_running(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

std::unique_ptr<PtySession> start(const DoorSite &site, const Connection &conn, const std::string &mode) {
    return PtySession::spawn_handing_over({LQUIP_BINARY, site.node_dir(), site.data_dir(), mode},
                              {"TASK=", "RA=", "QUICK=", "PCB=", "BBS=", "TERM=xterm"}, site.dir().path(),
                              {{kHandle, conn.bbs}});
}

TEST(Door32E2E, AWholeInputSessionOverTheInheritedSocket) {
    for (bool tcp : {false, true}) {
        SCOPED_TRACE(tcp ? "TCP on loopback" : "a Unix socket pair");
        DoorSite site;
        const std::string dropfile = door32("2", std::to_string(kHandle), "115200");
        site.drop_file("DOOR32.SYS", dropfile);
        site.config("SystemName Quip Station\n");
        Connection conn = tcp ? Connection::tcp_loopback() : Connection::unix_pair();
        int flags_before = fcntl(conn.bbs, F_GETFL);
        auto door = start(site, conn, "INPUT");

        Peer &caller = *conn.caller;
        ASSERT_TRUE(caller.wait_for(kMenuEnd)) << caller.received() << door->stderr_text();
        EXPECT_NE(caller.received().find("Quip Station"), std::string::npos);
        caller.send("L");
        ASSERT_TRUE(caller.wait_for(">"));
        caller.send("over the socket\r");
        ASSERT_TRUE(caller.wait_for("(Y/N) "));
        caller.send("Y");
        ASSERT_TRUE(caller.wait_for("Thanks!"));
        ExitStatus st = door->wait_exit(15000);
        ASSERT_TRUE(st.exited) << "signal " << st.signal << (st.timed_out ? " (hung)" : "");
        EXPECT_EQ(st.code, 0) << door->stderr_text();
        EXPECT_EQ(door->stderr_text(), "");

        // The door sent no telnet offer of its own: the BBS has negotiated.
        EXPECT_EQ(caller.received().find('\xff'), std::string::npos);
        std::vector<Comment> wall = site.wall();
        ASSERT_EQ(wall.size(), 1u);
        EXPECT_EQ(wall[0].name, "The Doctor");
        EXPECT_EQ(wall[0].text, "over the socket");
        std::vector<std::string> block = last_log_block(site.log(1));
        ASSERT_FALSE(block.empty());
        EXPECT_EQ(block.front(), "Jane Doe entering door");
        EXPECT_EQ(block.back(), "Exiting door with errorlevel 0");
        EXPECT_EQ(site.dir().read("node/DOOR32.SYS"), dropfile) << "DOOR32.SYS is never written back";

        EXPECT_EQ(fcntl(conn.bbs, F_GETFL), flags_before) << "the connection's flags were not given back";
        conn.expect_still_up();
    }
}

TEST(Door32E2E, ThePeerClosingIsCarrierLoss) {
    DoorSite site;
    site.drop_file("DOOR32.SYS", door32("2", std::to_string(kHandle), "38400"));
    Connection conn = Connection::unix_pair();
    auto door = start(site, conn, "INPUT");
    ASSERT_TRUE(conn.caller->wait_for(kMenuEnd)) << door->stderr_text();
    conn.caller->close_now();
    ExitStatus st = door->wait_exit(15000);
    ASSERT_TRUE(st.exited) << "signal " << st.signal;
    EXPECT_EQ(st.code, 1);
    EXPECT_EQ(last_log_block(site.log(1)).back(), "Carrier lost, exiting door");
    EXPECT_NE(fcntl(conn.bbs, F_GETFL), -1) << "the BBS's own copy is still its own";
}

// The sysop's hang-up shuts the connection down for the caller, although
// the BBS holds a copy of it; sending the caller back leaves it up.
TEST(Door32E2E, OnlyAHangUpShutsTheConnectionDown) {
    struct Case {
        const char *name;
        std::string keys;
        int code;
        bool shut_down;
    } cases[] = {
        {"Alt+H hangs up", kAltH, 2, true},
        {"Alt+D sends the caller back", kAltD, 5, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DoorSite site;
        PtyConsole console;
        site.drop_file("DOOR32.SYS", door32("2", std::to_string(kHandle), "115200"));
        site.config("ConsoleDevice " + console.slave_path() + "\n");
        Connection conn = Connection::unix_pair();
        auto door = start(site, conn, "DISPLAY");
        ASSERT_TRUE(conn.caller->wait_for("<Press any key>")) << door->stderr_text();
        ASSERT_TRUE(console.wait_for("Jane Doe"));
        console.send(c.keys);
        ExitStatus st = door->wait_exit(15000);
        ASSERT_TRUE(st.exited) << "signal " << st.signal;
        EXPECT_EQ(st.code, c.code) << door->stderr_text();
        if (c.shut_down) {
            EXPECT_TRUE(conn.caller->wait_closed()) << "the caller's side is still open";
        } else {
            EXPECT_FALSE(conn.caller->wait_closed(300));
            conn.expect_still_up();
        }
    }
}

// On a TCP socket the door speaks telnet as the BBS left it: a 255 it sends
// goes out doubled, the client's commands are no keys, and it makes no
// offer of its own. On a Unix socket 255 is a byte like any other.
TEST(Door32E2E, TelnetOnATcpSocketOnly) {
    for (bool tcp : {false, true}) {
        SCOPED_TRACE(tcp ? "TCP on loopback" : "a Unix socket pair");
        DoorSite site;
        site.drop_file("DOOR32.SYS", door32("2", std::to_string(kHandle), "115200"));
        site.wall({{"Old Timer", "Here", "caf\xff ole"}});
        Connection conn = tcp ? Connection::tcp_loopback() : Connection::unix_pair();
        auto door = start(site, conn, "DISPLAY");
        Peer &caller = *conn.caller;
        ASSERT_TRUE(caller.wait_for("<Press any key>")) << caller.received() << door->stderr_text();
        const std::string &got = caller.received();
        EXPECT_NE(got.find(tcp ? "caf\xff\xff ole" : "caf\xff ole"), std::string::npos) << got;
        EXPECT_NE(got[0], '\xff') << "the door opened with a telnet command";
        if (tcp) {
            // A window size whose width is an "N", as clients send it at any
            // time: a command, no key, so the listing still waits.
            const char naws[] = "\xff\xfb\x1f\xff\xfa\x1f\x00\x4e\x00\x18\xff\xf0";
            caller.send(std::string(naws, sizeof naws - 1));
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            EXPECT_TRUE(still_running(door->pid())) << "a telnet command was taken for a key";
        }
        caller.send("x");
        ExitStatus st = door->wait_exit(15000);
        ASSERT_TRUE(st.exited) << "signal " << st.signal;
        EXPECT_EQ(st.code, 0) << door->stderr_text();
        conn.expect_still_up();
    }
}

// Linux BBSes that hand the caller over on standard input and output write
// comm type 0 or 2 with a real rate: the caller is remote, never a local
// session whose console is the caller's terminal.
TEST(Door32E2E, ACallerOnStandardIOIsRemote) {
    struct Case {
        const char *name;
        std::string comm, handle, rate;
        bool local;
    } cases[] = {
        {"comm type 2, handle -1", "2", "-1", "115200", false},
        {"comm type 0 with a rate", "0", "0", "38400", false},
        {"comm type 2, rate 0", "2", "0", "0", false},
        {"comm type 0, rate 0", "0", "0", "0", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DoorSite site;
        site.drop_file("DOOR32.SYS", door32(c.comm, c.handle, c.rate));
        // An EXITINFO.BBS of rate 0 beside it changes nothing.
        std::string record(476, '\0');
        record[0x168] = 2;
        site.drop_file("exitinfo.bbs", record);
        auto door = site.run("DISPLAY");
        ASSERT_TRUE(door->wait_for("<Press any key>", 8000)) << door->stderr_text();
        // A local session draws its console, status line and all, on the
        // terminal it runs in; a remote caller's terminal gets no status line.
        bool status_line = door->wait_for("[F9]=Help", c.local ? 3000 : 300);
        EXPECT_EQ(status_line, c.local) << door->output();
        door->send("x");
        ExitStatus st = door->wait_exit(10000);
        EXPECT_EQ(st.code, 0) << door->stderr_text();
    }
}

}  // namespace
