// tools/telnet.sh as a newcomer runs it: the script itself, on a free port,
// with TCP clients on loopback and Debian's own telnet client in tmux. Each
// connection must be a remote caller on a node of its own, without the
// sysop's keys, the script must listen on 127.0.0.1 alone, and SIGINT must
// stop it with no door left running.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/node_run.h"
#include "install/install_support.h"
#include "support/pty_session.h"
#include "support/tmux_session.h"

namespace {

using Clock = std::chrono::steady_clock;

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Reads whatever fd has for up to timeout_ms into text; false once it is
// closed.
bool read_some(int fd, std::string &text, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return true;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
        text.append(buf, static_cast<size_t>(n));
        return true;
    }
    return n < 0 && (errno == EINTR || errno == EAGAIN);
}

// The pids of the doors running in dir (the script runs each in its
// telnet directory), found through /proc so that doors of other tests
// running meanwhile are not counted.
std::vector<pid_t> doors_in(const std::string &where) {
    std::vector<pid_t> pids;
    char resolved[PATH_MAX];
    if (realpath(where.c_str(), resolved) == nullptr) return pids;
    const std::string dir = resolved;
    DIR *proc = opendir("/proc");
    if (proc == nullptr) return pids;
    while (dirent *e = readdir(proc)) {
        pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0) continue;
        std::string base = std::string("/proc/") + e->d_name;
        char cwd[4096] = {}, exe[4096] = {};
        if (readlink((base + "/cwd").c_str(), cwd, sizeof cwd - 1) <= 0) continue;
        if (readlink((base + "/exe").c_str(), exe, sizeof exe - 1) <= 0) continue;
        std::string program = exe;
        if (cwd == dir && program.size() >= 6 && program.compare(program.size() - 6, 6, "/lquip") == 0)
            pids.push_back(pid);
    }
    closedir(proc);
    return pids;
}

// The script, started as a user starts it, its standard output and error
// collected. Its doors work in dir().
class TelnetScript {
public:
    TelnetScript() {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            int null = open("/dev/null", O_RDONLY);
            dup2(null, 0);
            dup2(out[1], 1);
            dup2(out[1], 2);
            setenv("LQUIP_BUILD", LQUIP_BUILD_DIR, 1);
            setenv("LQUIP_TELNET_DIR", dir_.path().c_str(), 1);
            execlp("sh", "sh", LQUIP_SOURCE_DIR "/tools/telnet.sh", "0", static_cast<char *>(nullptr));
            _exit(127);
        }
        close(out[1]);
        out_ = out[0];
        std::smatch m;
        std::regex listening("listening on 127\\.0\\.0\\.1:([0-9]+)");
        if (wait_log("listening on", 30000) && std::regex_search(log_, m, listening)) port_ = std::stoi(m[1]);
    }

    ~TelnetScript() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGINT);
            if (wait_exit(15000) < 0) kill(pid_, SIGKILL);
            int status;
            if (!reaped_) waitpid(pid_, &status, 0);
        }
        for (pid_t door : doors_in(dir_.path())) kill(door, SIGKILL);
        if (out_ >= 0) close(out_);
    }

    int port() const { return port_; }
    const TempDir &dir() const { return dir_; }
    pid_t pid() const { return pid_; }

    // Waits until the script's output holds needle `count` times.
    bool wait_log(const std::string &needle, int timeout_ms = 20000, size_t count = 1) {
        auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
        while (occurrences(needle) < count && Clock::now() < deadline)
            if (!read_some(out_, log_, 50)) break;
        return occurrences(needle) >= count;
    }
    const std::string &log() { return log_; }

    // The script's exit code, or -1 when it is still running after the timeout.
    int wait_exit(int timeout_ms) {
        auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
        while (Clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped_ = true;
                while (read_some(out_, log_, 50)) {
                }
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            read_some(out_, log_, 50);
        }
        return -1;
    }

private:
    size_t occurrences(const std::string &needle) const {
        size_t n = 0;
        for (size_t at = log_.find(needle); at != std::string::npos; at = log_.find(needle, at + 1)) ++n;
        return n;
    }

    TempDir dir_;
    pid_t pid_ = -1;
    bool reaped_ = false;
    int out_ = -1;
    int port_ = 0;
    std::string log_;
};

using install_test::words;

// A caller's TCP connection to the script.
class Caller {
public:
    explicit Caller(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    }
    ~Caller() { close(fd_); }
    Caller(const Caller &) = delete;
    Caller &operator=(const Caller &) = delete;

    bool connected() const { return connected_; }
    void send(const std::string &bytes) { ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size())); }
    const std::string &seen() const { return seen_; }

    bool wait_for(const std::string &needle, int timeout_ms = 20000) {
        auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
        while (words(seen_).find(needle) == std::string::npos && Clock::now() < deadline)
            if (!read_some(fd_, seen_, 50)) break;
        return words(seen_).find(needle) != std::string::npos;
    }

    // True once the far end has closed the connection.
    bool wait_closed(int timeout_ms = 20000) {
        auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
        while (Clock::now() < deadline)
            if (!read_some(fd_, seen_, 50)) return true;
        return false;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
    std::string seen_;
};

const char heading[] = "The last few callers to";
const char banner[] = "L A S T Q U I P";

// One whole visit: the wall, a key, the INPUT banner, `keys` at its
// question, then A to decline; the door ends and the connection closes.
void visit(Caller &c, const std::string &keys = "") {
    ASSERT_TRUE(c.connected());
    ASSERT_TRUE(c.wait_for(heading)) << c.seen();
    c.send("\r");
    ASSERT_TRUE(c.wait_for("(A)bsolutely not!")) << c.seen();
    if (!keys.empty()) {
        c.send(keys);
        pause_ms(500);
    }
    c.send("A");
    ASSERT_TRUE(c.wait_for("Maybe next time, eh?")) << c.seen();
    EXPECT_TRUE(c.wait_closed()) << "the connection stays open after the door ended";
}

using node_e2e::dos_lines;

TEST(TelnetScript, ACallerSeesTheWallAndTheBannerAndLeavesCleanly) {
    TelnetScript script;
    ASSERT_GT(script.port(), 0) << script.log();
    Caller caller(script.port());
    ASSERT_NO_FATAL_FAILURE(visit(caller));
    EXPECT_NE(words(caller.seen()).find(banner), std::string::npos);
    EXPECT_NE(words(caller.seen()).find("The Lastquip Demo BBS"), std::string::npos) << "the sample's SystemName";

    ASSERT_TRUE(script.wait_log("node 1: DISPLAY ended, exit code 0")) << script.log();
    ASSERT_TRUE(script.wait_log("gone, exit code 0")) << script.log();
    // A remote caller: DOOR.SYS written back, node 1, the time as granted.
    std::vector<std::string> door_sys = dos_lines(script.dir().read("node1/DOOR.SYS"));
    ASSERT_EQ(door_sys.size(), 52u);
    EXPECT_EQ(door_sys[0], "COM1:");
    EXPECT_EQ(door_sys[3], "1");
    EXPECT_EQ(door_sys[18], "60");
    std::string log = script.dir().read("data/LQUIP1.LOG");
    EXPECT_NE(log.find("Guest Caller entering door"), std::string::npos) << log;
    EXPECT_NE(log.find("User declines"), std::string::npos) << log;
}

TEST(TelnetScript, TwoConnectionsAtOnceAreTwoNodes) {
    TelnetScript script;
    ASSERT_GT(script.port(), 0) << script.log();
    Caller first(script.port());
    ASSERT_TRUE(first.wait_for(heading)) << first.seen();
    Caller second(script.port());
    ASSERT_TRUE(second.wait_for(heading)) << second.seen();
    ASSERT_TRUE(script.wait_log("node 2: caller 127.0.0.1:")) << script.log();

    // Both doors run at once, each from its own node's drop file.
    EXPECT_EQ(doors_in(script.dir().path()).size(), 2u);
    EXPECT_EQ(dos_lines(script.dir().read("node1/DOOR.SYS"))[3], "1");
    EXPECT_EQ(dos_lines(script.dir().read("node2/DOOR.SYS"))[3], "2");

    for (Caller *c : {&second, &first}) {
        c->send("\r");
        ASSERT_TRUE(c->wait_for("(A)bsolutely not!")) << c->seen();
        c->send("A");
        EXPECT_TRUE(c->wait_closed());
    }
    ASSERT_TRUE(script.wait_log("gone, exit code 0", 20000, 2)) << script.log();
    EXPECT_NE(script.dir().read("data/LQUIP1.LOG").find("User declines"), std::string::npos);
    EXPECT_NE(script.dir().read("data/LQUIP2.LOG").find("User declines"), std::string::npos);

    // The lowest free node again for the next caller.
    Caller third(script.port());
    ASSERT_TRUE(third.wait_for(heading));
    EXPECT_TRUE(script.wait_log("node 1: caller 127.0.0.1:", 20000, 2)) << script.log();
}

// The sysop's keys as a caller's terminal sends them: none may hang up, add
// time or reach anything the door writes back.
TEST(TelnetScript, SysopKeysFromACallerChangeNothing) {
    TelnetScript script;
    ASSERT_GT(script.port(), 0) << script.log();
    {
        Caller control(script.port());
        ASSERT_NO_FATAL_FAILURE(visit(control));
    }
    ASSERT_TRUE(script.wait_log("gone, exit code 0")) << script.log();
    std::vector<std::string> expected = dos_lines(script.dir().read("node1/DOOR.SYS"));
    ASSERT_EQ(expected.size(), 52u);

    struct Case {
        const char *name, *keys;
    };
    const Case cases[] = {
        {"Alt+H", "\x1bh"},
        {"Up", "\x1b[A"},
        {"Alt+H and Up, ten of each", "\x1bh\x1b[A\x1bh\x1b[A\x1bh\x1b[A\x1bh\x1b[A\x1bh\x1b[A"
                                      "\x1bh\x1b[A\x1bh\x1b[A\x1bh\x1b[A\x1bh\x1b[A\x1bh\x1b[A"},
    };
    size_t visits = 1;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Caller caller(script.port());
        ASSERT_NO_FATAL_FAILURE(visit(caller, k.keys));
        ++visits;
        ASSERT_TRUE(script.wait_log("gone, exit code 0", 20000, visits)) << script.log();
        EXPECT_EQ(script.log().find("exit code 2"), std::string::npos) << "hung up";

        std::vector<std::string> written = dos_lines(script.dir().read("node1/DOOR.SYS"));
        ASSERT_EQ(written.size(), 52u);
        EXPECT_EQ(written[17], "3600") << "seconds left";
        EXPECT_EQ(written[18], "60") << "minutes left";
        // Lines 44 and 45 carry the time of the call, which the script
        // writes anew for each caller.
        for (size_t i = 0; i < 52; ++i) {
            if (i == 43 || i == 44) continue;
            EXPECT_EQ(written[i], expected[i]) << "line " << i + 1;
        }
    }
    EXPECT_FALSE(script.dir().exists("data/LQUIP.DAT")) << "the wall changed";
}

// The listening sockets on port, from the kernel's tables: "tcp" or "tcp6"
// and the local address as the table writes it.
std::vector<std::string> listeners_on(int port) {
    std::vector<std::string> found;
    char hex_port[8];
    std::snprintf(hex_port, sizeof hex_port, "%04X", port);
    for (const char *table : {"tcp", "tcp6"}) {
        std::string text = read_file(std::string("/proc/net/") + table);
        size_t start = text.find('\n') + 1;
        while (start > 0 && start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(start, end - start);
            start = end + 1;
            char local[64] = {}, remote[64] = {};
            unsigned state = 0;
            if (std::sscanf(line.c_str(), " %*d: %63s %63s %x", local, remote, &state) != 3) continue;
            std::string l = local;
            size_t colon = l.rfind(':');
            if (state == 0x0A && colon != std::string::npos && l.substr(colon + 1) == hex_port)
                found.push_back(std::string(table) + " " + l.substr(0, colon));
        }
    }
    return found;
}

TEST(TelnetScript, ListensOnTheLoopbackAddressAlone) {
    TelnetScript script;
    ASSERT_GT(script.port(), 0) << script.log();
    EXPECT_EQ(listeners_on(script.port()), std::vector<std::string>{"tcp 0100007F"});
    // And it serves there.
    Caller caller(script.port());
    EXPECT_TRUE(caller.wait_for(heading));
}

TEST(TelnetScript, RefusesAPortInUse) {
    TelnetScript first;
    ASSERT_GT(first.port(), 0) << first.log();
    setenv("LQUIP_BUILD", LQUIP_BUILD_DIR, 1);
    std::string command = std::string("sh " LQUIP_SOURCE_DIR "/tools/telnet.sh ") + std::to_string(first.port()) +
                          " 2>&1";
    TempDir elsewhere;
    setenv("LQUIP_TELNET_DIR", elsewhere.path().c_str(), 1);
    FILE *p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    int status = pclose(p);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << out;
    EXPECT_NE(out.find("cannot listen on 127.0.0.1:" + std::to_string(first.port())), std::string::npos) << out;
}

TEST(TelnetScript, SigintHangsUpTheCallersAndLeavesNoDoorRunning) {
    TelnetScript script;
    ASSERT_GT(script.port(), 0) << script.log();
    Caller first(script.port());
    ASSERT_TRUE(first.wait_for(heading));
    Caller second(script.port());
    ASSERT_TRUE(second.wait_for(heading));
    ASSERT_EQ(doors_in(script.dir().path()).size(), 2u) << "both doors should be running";

    kill(script.pid(), SIGINT);
    EXPECT_TRUE(first.wait_closed());
    EXPECT_TRUE(second.wait_closed());
    EXPECT_EQ(script.wait_exit(20000), 0) << script.log();
    EXPECT_EQ(doors_in(script.dir().path()), std::vector<pid_t>{});
    // Each door saw its carrier go and wrote its drop file back, as a hung
    // up caller's door does.
    EXPECT_NE(script.log().find("node 1: DISPLAY ended, exit code 1"), std::string::npos) << script.log();
    EXPECT_NE(script.log().find("node 2: DISPLAY ended, exit code 1"), std::string::npos) << script.log();
    EXPECT_NE(script.dir().read("data/LQUIP1.LOG").find("Carrier lost, exiting door"), std::string::npos);
    EXPECT_NE(script.log().find("lqlisten: stopped"), std::string::npos) << script.log();
}

// The newcomer's two commands, with Debian's telnet client in a real
// terminal.
TEST(TelnetScript, DebiansTelnetClientTriesTheDoor) {
    TelnetScript script;
    ASSERT_GT(script.port(), 0) << script.log();
    TempDir term;
    Tmux tmux(term);
    ASSERT_TRUE(tmux.start(term.path(), "telnet 127.0.0.1 " + std::to_string(script.port())));
    ASSERT_TRUE(tmux.wait_screen(heading, 20000)) << tmux.screen_text();
    tmux.run({"send-keys", "-t", "door", "Enter"});
    ASSERT_TRUE(tmux.wait_screen(banner, 20000)) << tmux.screen_text();
    ASSERT_TRUE(tmux.wait_screen("(A)bsolutely not!", 20000)) << tmux.screen_text();
    // A telnet client in line mode sends the letter with Enter; one in
    // character mode sends it at once.
    tmux.run({"send-keys", "-t", "door", "A", "Enter"});
    ASSERT_TRUE(tmux.wait_screen("Maybe next time, eh?", 20000)) << tmux.screen_text();
    EXPECT_TRUE(tmux.wait_screen("Connection closed by foreign host.", 20000)) << tmux.screen_text();
    EXPECT_TRUE(script.wait_log("gone, exit code 0")) << script.log();
}

}  // namespace
