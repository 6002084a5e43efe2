// Boards with real mailers: each league board of a test gets its own binkd
// on a free port of 127.0.0.1, with session passwords for its FTN links,
// its protected inbound where the league's toss reads and its outbound
// where the league's flow files go. A poll is what a sysop's event runs:
// `binkd -p -P ADDRESS`, which calls the node, exchanges what both sides
// have queued, and ends.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "league_support.h"

extern char **environ;

namespace league_test {

inline std::string find_binkd() {
    for (const char *p : {"/usr/sbin/binkd", "/usr/bin/binkd", "/usr/local/sbin/binkd"})
        if (access(p, X_OK) == 0) return p;
    return "";
}

// A port that nobody listens on just now.
inline int free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

inline bool listening(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// Runs argv with its output appended to log; returns the child's pid.
inline pid_t spawn_logged(const std::vector<std::string> &args, const std::string &log) {
    std::vector<std::string> copy = args;
    std::vector<char *> argv;
    for (std::string &s : copy) argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Waits for pid up to timeout_ms; kills it past that. The exit code, or -1.
inline int wait_child(pid_t pid, int timeout_ms) {
    for (int waited = 0;; waited += 10) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (r < 0) return -1;
        if (waited >= timeout_ms) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// A league board with its own binkd.
class MailerBoard {
public:
    struct Peer {
        std::string address, password;
        int port;
    };

    MailerBoard(const std::string &address, const std::vector<std::pair<std::string, std::string>> &league_links,
                bool forward)
        : address_(address), board_(address, league_links, forward), port_(free_port()) {
        mkdir(dir("").c_str(), 0777);
        mkdir(dir("tmp").c_str(), 0777);
        mkdir(dir("insecure").c_str(), 0777);
    }
    ~MailerBoard() { stop(); }

    TestBoard &board() { return board_; }
    int port() const { return port_; }
    const std::string &address() const { return address_; }
    std::string binkd_log() const { return read_file(dir("binkd.log")) + read_file(dir("console.log")); }

    // Writes binkd.cfg: the FTN links with their session passwords, and
    // an exec line when the board tosses as files arrive.
    void configure(const std::vector<Peer> &peers, const std::string &exec = "") {
        FtnAddress a;
        ftn_parse(address_, a);
        std::string cfg = "domain fidonet " + board_.outbound() + " " + std::to_string(a.zone) + "\n" +
                          "address " + address_ + "@fidonet\n" + "sysname \"Board " + address_ + "\"\n" +
                          "sysop \"Sysop\"\nlocation \"Loopback\"\nnodeinfo 115200,TCP,BINKP\n" +
                          "iport " + std::to_string(port_) + "\n" + "log " + dir("binkd.log") +
                          "\nloglevel 4\nconlog 0\npercents\n" + "pid-file " + dir("binkd.pid") + "\n" +
                          "inbound " + board_.inbound() + "\n" + "inbound-nonsecure " + dir("insecure") + "\n" +
                          "temp-inbound " + dir("tmp") + "\n";
        for (const Peer &p : peers)
            cfg += "node " + p.address + "@fidonet 127.0.0.1:" + std::to_string(p.port) + " " + p.password + "\n";
        if (!exec.empty()) cfg += "exec \"" + exec + "\" *.lqf*\n";
        TestBoard::write(dir("binkd.cfg"), cfg);
    }

    // Starts the binkd server and waits until it answers.
    bool start() {
        server_ = spawn_logged({find_binkd(), "-s", "-q", dir("binkd.cfg")}, dir("console.log"));
        if (server_ <= 0) return false;
        for (int waited = 0; waited < 10000; waited += 20) {
            if (listening(port_)) return true;
            int status;
            if (waitpid(server_, &status, WNOHANG) == server_) {
                server_ = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    void stop() {
        if (server_ <= 0) return;
        kill(server_, SIGTERM);
        if (wait_child(server_, 5000) == -1) kill(server_, SIGKILL);
        server_ = -1;
    }

    // One poll of a linked node, as a sysop's event runs it.
    int poll(const std::string &peer) {
        pid_t pid = spawn_logged({find_binkd(), "-p", "-q", "-P", peer, dir("binkd.cfg")}, dir("console.log"));
        return pid > 0 ? wait_child(pid, 30000) : -1;
    }

private:
    std::string dir(const std::string &name) const { return board_.data() + "/../binkd/" + name; }

    std::string address_;
    TestBoard board_;
    int port_;
    pid_t server_ = -1;
};

// A comment posted by a league test, and the key it is ordered by.
struct Posted {
    LeagueKey key;
    std::string record;  // name|location|text
};

// Runs the league driver; its standard output.
inline std::string driver(const std::vector<std::string> &args, int *code = nullptr) {
    std::string cmd = LEAGUE_DRIVER;
    for (const std::string &a : args) cmd += " '" + a + "'";
    std::string out;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        int status = pclose(p);
        if (code) *code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return out;
}

// The newest seven of what was posted, by posting time and id.
inline std::vector<std::string> newest_seven(std::vector<Posted> posted) {
    std::sort(posted.begin(), posted.end(), [](const Posted &x, const Posted &y) { return x.key < y.key; });
    std::vector<std::string> want;
    for (size_t i = posted.size() > 7 ? posted.size() - 7 : 0; i < posted.size(); ++i) want.push_back(posted[i].record);
    return want;
}

}  // namespace league_test
