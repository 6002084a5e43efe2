// lquip-inetd as a service manager runs it: installed with the door, started
// for each connection with the connection as standard input and output and
// nothing in its environment, by systemd-socket-activate (as a socket unit
// with Accept=yes does) with Debian's telnet client in tmux, and as inetd
// hands it over (the connection as standard error too). The settings it
// cannot use are refused, and nothing lands in the directory it was started
// in.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <strings.h>
#include <string>
#include <thread>
#include <vector>

#include "e2e/node_run.h"
#include "install/install_support.h"
#include "support/pty_session.h"
#include "support/tmux_session.h"

namespace install_test {
namespace {

using Clock = std::chrono::steady_clock;
using node_e2e::dos_lines;

const char heading[] = "The last few callers to";

// The installed door and launcher, and a data directory set up from the
// installed sample as the README's quick set-up says.
struct Site {
    TempDir dir;
    std::string launcher, door, data, nodes;

    Site() {
        Ran r = run({"cmake", "--install", LQUIP_BUILD_DIR, "--prefix", dir.file("usr")});
        EXPECT_EQ(r.code, 0) << describe(r);
        launcher = dir.file("usr/sbin/lquip-inetd");
        door = dir.file("usr/bin/lquip");
        data = dir.file("data");
        nodes = dir.file("nodes");
        dir.write("data/LQUIP.CFG", read_file(dir.file("usr/share/doc/lastquip/LQUIP.CFG")));
        dir.write("data/RANDOM.DAT", read_file(dir.file("usr/share/doc/lastquip/RANDOM.DAT")));
    }
};

// The directory a launcher is started in; it must stay empty.
bool empty_dir(const std::string &path) {
    return files_under(path).empty();
}

// The launcher started as inetd starts a server: the accepted TCP
// connection as standard input, output and error, an empty environment,
// cwd as its working directory.
class InetdConnection {
public:
    InetdConnection(const std::vector<std::string> &argv, const std::string &cwd) {
        int server = -1;
        if (!tcp_loopback_pair(AF_INET, caller_, server)) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(server, 0);
            dup2(server, 1);
            dup2(server, 2);
            if (chdir(cwd.c_str()) != 0) _exit(126);
            std::vector<char *> args;
            for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
            args.push_back(nullptr);
            char *no_environment[] = {nullptr};
            execve(args[0], args.data(), no_environment);
            _exit(127);
        }
        close(server);
    }
    ~InetdConnection() {
        if (caller_ >= 0) close(caller_);
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    void send(const std::string &bytes) {
        ASSERT_EQ(::send(caller_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    bool wait_for(const std::string &needle, int timeout_ms = 20000) {
        auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
        while (words(seen_).find(needle) == std::string::npos && Clock::now() < deadline)
            if (!read_some(100)) break;
        return words(seen_).find(needle) != std::string::npos;
    }
    // The launcher's exit code once the connection is closed; -1 on a timeout.
    int wait_exit(int timeout_ms = 20000) {
        auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
        while (Clock::now() < deadline && read_some(100)) {
        }
        while (Clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }
    std::string seen() const { return words(seen_); }

private:
    // False once the far end has closed.
    bool read_some(int timeout_ms) {
        pollfd p{caller_, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0) return true;
        char buf[4096];
        ssize_t n = read(caller_, buf, sizeof buf);
        if (n > 0) seen_.append(buf, static_cast<size_t>(n));
        return n > 0;
    }

    int caller_ = -1;
    pid_t pid_ = -1;
    bool reaped_ = false;
    std::string seen_;
};

TEST(Launcher, InstalledBesideTheDoorPrintsItsHelp) {
    Site site;
    Ran r = run({site.launcher, "--help"});
    EXPECT_EQ(r.code, 0) << describe(r);
    EXPECT_EQ(r.out.rfind("usage: lquip-inetd [options]\n", 0), 0u) << r.out;
    for (const char *option : {"--data DIR", "--node-dir DIR", "--first-node N", "--last-node N", "--config FILE"})
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
}

// inetd: the connection is standard error as well, so the launcher's own
// words must go to its log and never to the caller; the settings come from
// a file, and the caller declines.
TEST(Launcher, AsInetdStartsItServesTheCallerAndLogsBesideTheNodes) {
    Site site;
    TempDir cwd;
    site.dir.write("inetd.conf", "# lquip-inetd for the test\n"
                                 "data      " + site.data + "\n"
                                 "node-dir  " + site.nodes + "\r\n"
                                 "\n"
                                 "location  Over The Wire\n"
                                 "last-node 4\n");
    InetdConnection c({site.launcher, "--config", site.dir.file("inetd.conf")}, cwd.path());
    ASSERT_TRUE(c.wait_for(heading)) << c.seen();
    c.send("\r");
    ASSERT_TRUE(c.wait_for("(A)bsolutely not!")) << c.seen();
    c.send("A");
    ASSERT_TRUE(c.wait_for("Maybe next time, eh?")) << c.seen();
    EXPECT_EQ(c.wait_exit(), 0) << c.seen();
    EXPECT_EQ(c.seen().find("lquip-inetd"), std::string::npos) << "the launcher talked to the caller";

    std::vector<std::string> door_sys = dos_lines(read_file(site.nodes + "/node1/DOOR.SYS"));
    ASSERT_EQ(door_sys.size(), 52u);
    EXPECT_EQ(door_sys[0], "COM1:");
    EXPECT_EQ(door_sys[3], "1") << "node";
    EXPECT_EQ(door_sys[9], "GUEST CALLER");
    EXPECT_EQ(door_sys[10], "Over The Wire");
    EXPECT_EQ(strcasecmp(door_sys[35].c_str(), "Guest 1"), 0) << door_sys[35] << ": the handle, as the door wrote it back";
    std::string log = read_file(site.nodes + "/lquip-inetd.log");
    EXPECT_NE(log.find("node 1: DISPLAY ended, exit code 0"), std::string::npos) << log;
    EXPECT_NE(log.find("node 1: INPUT ended, exit code 0"), std::string::npos) << log;
    EXPECT_NE(read_file(site.data + "/LQUIP1.LOG").find("User declines"), std::string::npos);
    EXPECT_TRUE(empty_dir(cwd.path())) << ::testing::PrintToString(files_under(cwd.path()));
}

// A node another caller holds is passed over; with every node held the
// caller is told and turned away, and the node is free again once its
// holder is gone.
TEST(Launcher, TakesTheLowestFreeNodeAndTurnsAwayACallerWhenAllAreTaken) {
    Site site;
    TempDir cwd;
    ASSERT_EQ(system(("mkdir -p " + site.nodes).c_str()), 0);
    int held = open((site.nodes + "/node1.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    const std::vector<std::string> argv = {site.launcher, "--data", site.data, "--node-dir", site.nodes,
                                           "--last-node", "2"};
    {
        InetdConnection second(argv, cwd.path());
        ASSERT_TRUE(second.wait_for(heading)) << second.seen();
        EXPECT_EQ(dos_lines(read_file(site.nodes + "/node2/DOOR.SYS"))[3], "2");
        // Node 2 is this caller's while it is on.
        InetdConnection third(argv, cwd.path());
        EXPECT_TRUE(third.wait_for("Every line is busy just now.")) << third.seen();
        EXPECT_EQ(third.wait_exit(), 1);
        second.send("\r");
        ASSERT_TRUE(second.wait_for("(A)bsolutely not!")) << second.seen();
        second.send("A");
        EXPECT_EQ(second.wait_exit(), 0) << second.seen();
    }
    EXPECT_NE(read_file(site.nodes + "/lquip-inetd.log").find("every node from 1 to 2 is busy"), std::string::npos);
    close(held);
    InetdConnection next(argv, cwd.path());
    ASSERT_TRUE(next.wait_for(heading)) << next.seen();
    EXPECT_EQ(dos_lines(read_file(site.nodes + "/node1/DOOR.SYS"))[3], "1");
    EXPECT_TRUE(empty_dir(cwd.path()));
}

// Settings the launcher cannot use end it before any caller is served,
// with a message that names them; the directory it runs in is never
// written, whatever it is given.
TEST(Launcher, RefusesSettingsItCannotUse) {
    Site site;
    TempDir cwd;
    cwd.write("data/LQUIP.CFG", "; a data directory that only a relative path would find\n");
    site.dir.write("relative.conf", "data data\n");
    site.dir.write("unknown.conf", "data " + site.data + "\ncolour blue\n");
    const std::string long_nodes = site.dir.file(std::string(60, 'n'));
    struct Case {
        const char *what;
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {"no data directory", {}, "no data directory"},
        {"a relative data directory", {"--data", "data"}, "data must be an absolute path, not \"data\""},
        {"a relative one in a file", {"--config", site.dir.file("relative.conf")}, "data must be an absolute path"},
        {"a relative config file", {"--config", "inetd.conf"}, "config must be an absolute path"},
        {"an unknown key", {"--config", site.dir.file("unknown.conf")}, "unknown setting \"colour\""},
        {"a config file that is missing", {"--config", site.dir.file("none.conf")}, "cannot read the config file"},
        {"a node number that is none", {"--data", site.data, "--last-node", "x2"}, "last-node must be a number"},
        {"no node numbers", {"--data", site.data, "--first-node", "5", "--last-node", "4"}, "no node numbers"},
        {"a data directory that is missing", {"--data", site.dir.file("missing")}, "does not exist"},
        {"node folders too deep for DOOR.SYS", {"--data", site.data, "--node-dir", long_nodes}, "59 characters"},
        {"an operand", {"--data", site.data, "INPUT"}, "unexpected operand \"INPUT\""},
        {"a mode the door has not", {"--data", site.data, "--modes", "DISPLAY SHOW"}, "not \"SHOW\""},
        {"a door that is not there", {"--data", site.data, "--door", site.dir.file("none/lquip")},
         "the door " + site.dir.file("none/lquip") + " is not there or cannot be run"},
        // A node's run is the launcher's own, under the node's lock: no
        // command line reaches it and runs a second caller on a held node.
        {"the node run's inner option", {"--data", site.data, "--run-node", "1"}, "unknown setting \"run-node\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> argv = {"env", "-i", site.launcher};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Ran r = run(argv, cwd.path(), 20000);
        EXPECT_EQ(r.code, 1) << describe(r);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "") << "nothing for a caller";
    }
    EXPECT_EQ(files_under(cwd.path()), std::set<std::string>{"data/LQUIP.CFG"});
    EXPECT_FALSE(site.dir.exists("data/nodes"));
}

// A free port on loopback, for a listener that cannot be asked which one
// it took.
int free_port() {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr *>(&addr), len) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    close(s);
    return port;
}

// The doors below dir, found through /proc.
std::vector<pid_t> doors_running(const std::string &door) {
    std::vector<pid_t> pids;
    DIR *proc = opendir("/proc");
    if (proc == nullptr) return pids;
    while (dirent *e = readdir(proc)) {
        pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0) continue;
        char exe[PATH_MAX] = {};
        if (readlink(("/proc/" + std::string(e->d_name) + "/exe").c_str(), exe, sizeof exe - 1) <= 0) continue;
        if (door == exe) pids.push_back(pid);
    }
    closedir(proc);
    return pids;
}

// The variables of a running process.
std::vector<std::string> environment_of(pid_t pid) {
    std::string text = read_file("/proc/" + std::to_string(pid) + "/environ");
    std::vector<std::string> vars;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\0', start);
        if (end == std::string::npos) end = text.size();
        vars.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return vars;
}

// systemd-socket-activate listening as a socket unit with Accept=yes does,
// the launcher run for each connection with the connection as standard
// input and output; env -i leaves nothing of this test's environment. A
// caller with Debian's telnet sees the wall, leaves a comment and reads
// the door's thanks.
TEST(Launcher, SocketActivatedItServesATelnetClient) {
    if (system("command -v systemd-socket-activate >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "systemd-socket-activate is missing (sh tools/deps.sh --tests installs systemd)";
    Site site;
    TempDir cwd;
    int port = free_port();
    ASSERT_GT(port, 0);
    int err[2];
    ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
    setenv("LQUIP_MARKER_OF_THE_TEST", "1", 1);
    pid_t activator = fork();
    if (activator == 0) {
        setpgid(0, 0);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(err[1], 2);
        if (chdir(cwd.path().c_str()) != 0) _exit(126);
        std::string listen = "127.0.0.1:" + std::to_string(port);
        execlp("env", "env", "-i", "systemd-socket-activate", "-l", listen.c_str(), "--accept", "--inetd",
               site.launcher.c_str(), "--data", site.data.c_str(), "--node-dir", site.nodes.c_str(),
               static_cast<char *>(nullptr));
        _exit(127);
    }
    close(err[1]);
    std::string activator_log;
    auto collect = [&](int timeout_ms) {
        pollfd p{err[0], POLLIN, 0};
        char buf[4096];
        while (poll(&p, 1, timeout_ms) > 0) {
            ssize_t n = read(err[0], buf, sizeof buf);
            if (n <= 0) break;
            activator_log.append(buf, static_cast<size_t>(n));
            timeout_ms = 0;
        }
    };
    for (int waited = 0; waited < 10000 && activator_log.find("Listening on") == std::string::npos; waited += 100)
        collect(100);
    ASSERT_NE(activator_log.find("Listening on"), std::string::npos) << activator_log;

    {
        TempDir term;
        Tmux tmux(term);
        ASSERT_TRUE(tmux.start(term.path(), "telnet 127.0.0.1 " + std::to_string(port)));
        ASSERT_TRUE(tmux.wait_screen(heading, 20000)) << tmux.screen_text() << activator_log;

        // The door runs with nothing of ours in its environment.
        std::vector<pid_t> doors = doors_running(site.door);
        ASSERT_EQ(doors.size(), 1u);
        for (const std::string &var : environment_of(doors[0])) {
            EXPECT_EQ(var.rfind("LQUIP_MARKER_OF_THE_TEST=", 0), std::string::npos);
            EXPECT_EQ(var.rfind("HOME=", 0), std::string::npos) << var;
        }

        tmux.run({"send-keys", "-t", "door", "Enter"});
        ASSERT_TRUE(tmux.wait_screen("(A)bsolutely not!", 20000)) << tmux.screen_text();
        tmux.run({"send-keys", "-t", "door", "L", "Enter"});
        ASSERT_TRUE(tmux.wait_screen("You've got one line", 20000)) << tmux.screen_text();
        tmux.run({"send-keys", "-t", "door", "-l", "Served by a socket unit"});
        tmux.run({"send-keys", "-t", "door", "Enter"});
        ASSERT_TRUE(tmux.wait_screen("Does this look OK?", 20000)) << tmux.screen_text();
        tmux.run({"send-keys", "-t", "door", "Y", "Enter"});
        ASSERT_TRUE(tmux.wait_screen("Thanks!", 20000)) << tmux.screen_text();
        EXPECT_TRUE(tmux.wait_screen("Connection closed by foreign host.", 20000)) << tmux.screen_text();
    }
    unsetenv("LQUIP_MARKER_OF_THE_TEST");
    for (int waited = 0; waited < 10000 && activator_log.find("INPUT ended") == std::string::npos; waited += 100)
        collect(100);
    kill(-activator, SIGTERM);
    waitpid(activator, nullptr, 0);
    close(err[0]);

    EXPECT_NE(activator_log.find("lquip-inetd: node 1: INPUT ended, exit code 0"), std::string::npos) << activator_log;
    std::string wall = read_file(site.data + "/LQUIP.DAT");
    ASSERT_EQ(wall.size(), 143u) << "one record";
    EXPECT_EQ(std::string(wall.c_str()), "Guest 1") << "signed with the DOOR.SYS handle";
    EXPECT_EQ(std::string(wall.c_str() + 36), "Telnet");
    EXPECT_EQ(std::string(wall.c_str() + 36 + 26), "Served by a socket unit");
    EXPECT_TRUE(empty_dir(cwd.path()));
}

}  // namespace
}  // namespace install_test
