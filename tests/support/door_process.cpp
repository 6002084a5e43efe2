// See door_process.h.
#include "support/door_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

// Starts a program detached from any terminal, with chosen descriptors placed under chosen
// numbers, and follows it until it has been reaped. DoorProcess forks and executes, collects
// standard error through a pipe and records the exit status once; the tests talk to the program
// through a Peer, which gathers whatever arrives on the other end of a connection. Nothing runs in
// the background, so output is picked up just while one of the waiting or reading calls is active.
extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative timeout to mean waiting for ever.
int ms_left(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// An entry "TERM=x" replaces the inherited TERM, and "TERM=" removes it, since nothing follows the
// equals sign.
std::vector<std::string> merged_env(const std::vector<std::string> &changes) {
    std::vector<std::string> env;
    for (char **e = environ; e && *e; ++e) env.emplace_back(*e);
    for (const auto &c : changes) {
        std::string name = c.substr(0, c.find('='));
        for (auto it = env.begin(); it != env.end();)
            it = it->compare(0, name.size() + 1, name + "=") == 0 ? env.erase(it) : it + 1;
        if (c.find('=') + 1 < c.size()) env.push_back(c);
    }
    return env;
}

}  // namespace

std::unique_ptr<DoorProcess> DoorProcess::spawn(const std::vector<std::string> &argv,
                                                const std::vector<std::string> &env, const std::string &cwd,
                                                const std::vector<std::pair<int, int>> &give) {
    // Built before the fork and kept alive here, as the pointer array leads into these strings.
    std::vector<std::string> envs = merged_env(env);
    std::vector<char *> cargv, cenv;
    for (const auto &a : argv) cargv.push_back(const_cast<char *>(a.c_str()));
    cargv.push_back(nullptr);
    for (const auto &e : envs) cenv.push_back(const_cast<char *>(e.c_str()));
    cenv.push_back(nullptr);
    int errpipe[2];
    // Close-on-exec leaves the program just its copy at descriptor 2, so the pipe ends when the
    // program does.
    if (pipe2(errpipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");

    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        setsid();   // no controlling terminal, as a BBS's telnet child
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(errpipe[1], 2);
        // Out of the way of the numbers they go to, then to those numbers.
        std::vector<std::pair<int, int>> moved;
        // Two passes let numbers cross: with {3, 4} and {4, 3}, a direct dup2 onto 3 would
        // overwrite the source of the second pair.
        for (const auto &[target, source] : give) moved.emplace_back(target, fcntl(source, F_DUPFD_CLOEXEC, 100));
        // A dup2 copy does not inherit close-on-exec, so the program keeps these while the high
        // copies vanish.
        for (const auto &[target, high] : moved) dup2(high, target);
        // An ignored signal stays ignored across exec, so the default is put back first.
        signal(SIGPIPE, SIG_DFL);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        execve(cargv[0], cargv.data(), cenv.data());
        // _exit skips the parent's exit handlers and buffered output, which the fork copied. 126
        // means the directory failed, 127 the program.
        _exit(127);
    }
    // While the parent held a write end, reading would never reach the end of the pipe.
    close(errpipe[1]);
    std::unique_ptr<DoorProcess> p(new DoorProcess());
    p->pid_ = pid;
    p->err_ = errpipe[0];
    return p;
}

DoorProcess::~DoorProcess() {
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        int st;
        while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {}
    }
    if (err_ >= 0) close(err_);
}

void DoorProcess::drain_stderr(int timeout_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    char buf[4096];
    while (err_ >= 0) {
        pollfd p{err_, POLLIN, 0};
        if (::poll(&p, 1, ms_left(deadline)) <= 0) return;
        ssize_t n = ::read(err_, buf, sizeof buf);
        // End of file or an error closes the pipe for good; err_ at -1 makes later calls return at
        // once.
        if (n <= 0) {
            close(err_);
            err_ = -1;
            return;
        }
        err_text_.append(buf, static_cast<size_t>(n));
    }
}

// Also reaps: the first call after the program ends stores its status, which waitpid hands out
// just once.
bool DoorProcess::running() {
    if (reaped_) return false;
    int st = 0;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r != pid_) return true;
    reaped_ = true;
    if (WIFEXITED(st)) {
        status_.exited = true;
        status_.code = WEXITSTATUS(st);
    } else if (WIFSIGNALED(st)) {
        status_.signal = WTERMSIG(st);
    }
    return false;
}

ExitStatus DoorProcess::wait_exit(int timeout_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (running()) {
        if (Clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            int st;
            while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {}
            reaped_ = true;
            status_.timed_out = true;
            break;
        }
        // Keeps the pipe from filling up, which would block a program that writes a lot and stop
        // it from ever exiting.
        drain_stderr(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    drain_stderr(100);
    return status_;
}

void DoorProcess::kill(int sig) {
    // After reaping, the number may belong to another process, so no signal is sent.
    if (pid_ > 0 && !reaped_) ::kill(pid_, sig);
}

std::string DoorProcess::stderr_text() {
    drain_stderr(reaped_ ? 100 : 0);
    return err_text_;
}

Peer::~Peer() { close_now(); }

void Peer::close_now() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

void Peer::send(std::string_view bytes) {
    size_t off = 0;
    // Bounded, so a peer that stops reading costs a limited time instead of hanging the test.
    for (int tries = 0; fd_ >= 0 && off < bytes.size() && tries < 1000; ++tries) {
        ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n > 0) {
            off += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            pollfd p{fd_, POLLOUT, 0};
            ::poll(&p, 1, 20);
            continue;
        }
        return;
    }
}

void Peer::pump(int timeout_ms) {
    if (fd_ < 0 || eof_) return;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return;
    char buf[4096];
    ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) got_.append(buf, static_cast<size_t>(n));
    // Finding nothing to read or being interrupted is no end; any other error counts as one.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) eof_ = true;
}

bool Peer::wait_for(std::string_view needle, int timeout_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (got_.find(needle) == std::string::npos) {
        // Looks once more, so text that came with the end of the connection still counts.
        if (eof_ || Clock::now() >= deadline) return got_.find(needle) != std::string::npos;
        pump(ms_left(deadline) < 20 ? ms_left(deadline) : 20);
    }
    return true;
}

bool Peer::wait_closed(int timeout_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!eof_ && Clock::now() < deadline) pump(20);
    return eof_;
}
