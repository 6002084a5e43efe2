// The built door started as a BBS starts it for a DOOR32.SYS caller: its
// standard input and output on /dev/null, its standard error collected, and
// descriptors of the test's given to it under the numbers the drop file
// names, while the test keeps its own copies as the BBS does. A peer reads
// and writes the other end of a connection the way the caller's terminal
// program would.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/pty_session.h"

class DoorProcess {
public:
    // give: {number in the door, descriptor of the test}. env as for
    // PtySession::spawn.
    static std::unique_ptr<DoorProcess> spawn(const std::vector<std::string> &argv,
                                              const std::vector<std::string> &env, const std::string &cwd,
                                              const std::vector<std::pair<int, int>> &give);
    ~DoorProcess();
    DoorProcess(const DoorProcess &) = delete;
    DoorProcess &operator=(const DoorProcess &) = delete;

    ExitStatus wait_exit(int timeout_ms = 10000);
    bool running();
    void kill(int sig);
    std::string stderr_text();
    pid_t pid() const { return pid_; }

private:
    DoorProcess() = default;
    void drain_stderr(int timeout_ms);
    pid_t pid_ = -1;
    int err_ = -1;
    bool reaped_ = false;
    ExitStatus status_;
    std::string err_text_;
};

// One end of a connection: what arrived so far, and whether the other side
// is gone.
class Peer {
public:
    explicit Peer(int fd) : fd_(fd) {}
    ~Peer();
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;

    int fd() const { return fd_; }
    void send(std::string_view bytes);
    bool wait_for(std::string_view needle, int timeout_ms = 5000);
    // True once the other side has shut the connection down (end of file).
    bool wait_closed(int timeout_ms = 5000);
    const std::string &received() const { return got_; }
    void clear() { got_.clear(); }
    void close_now();

private:
    void pump(int timeout_ms);
    int fd_;
    bool eof_ = false;
    std::string got_;
};
