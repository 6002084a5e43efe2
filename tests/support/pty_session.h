// Drives the door the way a BBS does: the caller's line is a pseudo-terminal
// on the door's standard input and output, the sysop's console another one,
// and the files live in a temporary directory that disappears afterwards.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// How a BBS hands the caller's connection to the door: a pseudo-terminal,
// one end of a socket pair, or the TCP connection it accepted.
enum class CallerLink { pty, socket_pair, tcp };
const char *caller_link_name(CallerLink link);

struct ExitStatus {
    bool exited = false;   // ended by exit(); code is valid
    int code = -1;
    int signal = 0;        // the signal that ended it, if any
    bool timed_out = false;
};

struct SpawnCommand;

class PtySession {
public:
    // argv[0] is a path. env adds NAME=VALUE entries to the inherited
    // environment; "NAME=" removes NAME. The slave starts in raw mode, or
    // in the terminal driver's default (cooked) modes when raw_slave is false.
    static std::unique_ptr<PtySession> spawn(const std::vector<std::string> &argv,
                                             const std::vector<std::string> &env = {},
                                             const std::string &cwd = "", bool raw_slave = true);
    // Runs fn in a forked child whose stdin and stdout are the slave.
    static std::unique_ptr<PtySession> fork_run(std::function<int()> fn);
    // Starts argv as a BBS starts a door it hands descriptors to: standard
    // input and output on /dev/null, no terminal, and each {number, fd} of
    // give inherited as fd under that number; the test keeps its copies.
    // There is no terminal to send to or read from.
    static std::unique_ptr<PtySession> spawn_handing_over(const std::vector<std::string> &argv,
                                                          const std::vector<std::string> &env,
                                                          const std::string &cwd,
                                                          const std::vector<std::pair<int, int>> &give);
    // Runs argv on a connection of the given kind, the test holding the
    // caller's end (a TCP client socket for tcp). As a BBS does, the test
    // keeps a copy of the door's end open while the door runs, to read
    // what the door left unread once it has ended.
    static std::unique_ptr<PtySession> spawn_linked(CallerLink link, const std::vector<std::string> &argv,
                                                    const std::vector<std::string> &env = {},
                                                    const std::string &cwd = "");
    // The same, the caller's end handed to the test in caller_fd (its to
    // close) instead of being read by the session.
    static std::unique_ptr<PtySession> spawn_linked_to(CallerLink link, const std::vector<std::string> &argv,
                                                       const std::vector<std::string> &env, const std::string &cwd,
                                                       int &caller_fd);
    // Runs argv on door_fd, a connection whose other end someone else
    // holds (a real client); the session then reads nothing itself.
    static std::unique_ptr<PtySession> spawn_on(int door_fd, const std::vector<std::string> &argv,
                                                const std::vector<std::string> &env = {},
                                                const std::string &cwd = "");

    ~PtySession();
    PtySession(const PtySession &) = delete;
    PtySession &operator=(const PtySession &) = delete;

    void send(std::string_view bytes);
    bool wait_for(std::string_view needle, int timeout_ms = 5000);
    const std::string &output();
    void clear_output();
    void hang_up();
    // The caller's terminal stops reading: what the door sends piles up in
    // the pseudo-terminal until its writes block.
    void pause_reading();
    ExitStatus wait_exit(int timeout_ms = 10000);
    void kill(int sig);
    pid_t pid() const { return pid_; }
    std::string stderr_text();
    int master_fd() const { return master_; }
    // What the BBS would read next from its copy of the door's end: the
    // bytes the door left on the connection, read for up to wait_ms.
    std::string left_for_bbs(int wait_ms = 300);

private:
    PtySession() = default;
    static std::unique_ptr<PtySession> start_on(int door, bool terminal, const SpawnCommand &cmd,
                                                const std::string &cwd);
    void pump(int timeout_ms);
    void drain_stderr(int timeout_ms);

    pid_t pid_ = -1;
    int master_ = -1;
    int err_ = -1;
    int bbs_copy_ = -1;
    bool reaped_ = false;
    ExitStatus status_;
    std::string out_;
    std::string err_text_;
};

class PtyConsole {
public:
    PtyConsole();
    ~PtyConsole();
    PtyConsole(const PtyConsole &) = delete;
    PtyConsole &operator=(const PtyConsole &) = delete;

    std::string slave_path() const { return slave_path_; }
    void send(std::string_view bytes);
    bool wait_for(std::string_view needle, int timeout_ms = 5000);
    const std::string &output();
    void clear_output();

private:
    void pump(int timeout_ms);
    int master_ = -1;
    int slave_ = -1;  // kept open so the device stays usable until the door opens it
    std::string slave_path_;
    std::string out_;
};

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }
    void write(const std::string &name, std::string_view content) const;
    std::string read(const std::string &name) const;
    bool exists(const std::string &name) const;

private:
    std::string path_;
};

std::string read_file(const std::string &path);

// The names in a folder but "." and "..", sorted; none for a folder that
// cannot be read.
std::vector<std::string> entries_of(const std::string &dir);

// A TCP connection on loopback (AF_INET or AF_INET6): the client's end and
// the one the listener accepted, both close-on-exec. False where the family
// is missing.
bool tcp_loopback_pair(int family, int &client, int &server);
