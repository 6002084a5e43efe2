// Forked children for the platform tests: the line and the console work on
// a process's standard descriptors and its terminal, so each test that
// changes them runs in a child of its own, with stdin and stdout dup2'ed
// onto the descriptors under test.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/session_end.h"

struct ChildResult {
    bool exited = false;
    int code = -1;
    int signal = 0;
    bool timed_out = false;
};

// in_fd/out_fd become the child's stdin/stdout (-1 leaves them). Every other
// descriptor given in close_fds is closed in the child.
inline pid_t start_child(const std::function<int()> &fn, int in_fd, int out_fd,
                         std::initializer_list<int> close_fds = {}) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGPIPE, SIG_DFL);  // a door that lets SIGPIPE through dies of it here
        if (in_fd >= 0) dup2(in_fd, 0);
        if (out_fd >= 0) dup2(out_fd, 1);
        for (int fd : close_fds) close(fd);
        // A session run here ends as the program's would: unwinding with
        // its exit code.
        int rc;
        try {
            rc = fn();
        } catch (const SessionEnd &end) {
            rc = end.code;
        }
        std::fflush(nullptr);
        _exit(rc);
    }
    return pid;
}

inline ChildResult finish_child(pid_t pid, int timeout_ms = 10000) {
    ChildResult r;
    int st = 0;
    for (int waited = 0;; waited += 5) {
        pid_t w = waitpid(pid, &st, WNOHANG);
        if (w == pid) break;
        if (w < 0 && errno != EINTR) return r;
        if (waited >= timeout_ms) {
            kill(pid, SIGKILL);
            while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
            }
            r.timed_out = true;
            break;
        }
        poll(nullptr, 0, 5);
    }
    if (WIFEXITED(st)) {
        r.exited = true;
        r.code = WEXITSTATUS(st);
    } else if (WIFSIGNALED(st)) {
        r.signal = WTERMSIG(st);
    }
    return r;
}

// Reads from fd until it has want bytes, the other side closes, or
// timeout_ms passes.
inline std::string read_bytes(int fd, size_t want, int timeout_ms = 5000) {
    std::string got;
    char buf[65536];
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    while (got.size() < want) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        long elapsed = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (elapsed >= timeout_ms) break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(timeout_ms - elapsed)) <= 0) break;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) got.append(buf, static_cast<size_t>(n));
        else if (n == 0 || (errno != EINTR && errno != EAGAIN)) break;
    }
    return got;
}

inline bool write_all_fd(int fd, std::string_view bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + off, bytes.size() - off);
        if (n > 0) off += static_cast<size_t>(n);
        else if (n < 0 && errno != EINTR && errno != EAGAIN) return false;
    }
    return true;
}

// Cooked modes as a login shell leaves a terminal: echo, line editing,
// signals, CR/LF translation. A line that failed to go raw would show it.
inline void make_cooked(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return;
    t.c_iflag |= ICRNL | IXON | BRKINT;
    t.c_oflag |= OPOST | ONLCR;
    t.c_lflag |= ISIG | ICANON | ECHO | ECHOE | ECHOK | IEXTEN;
    tcsetattr(fd, TCSANOW, &t);
}

inline bool same_modes(const termios &a, const termios &b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc);
}
