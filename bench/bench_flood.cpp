// How fast the built door gets through a flood of bytes that are no keys
// (NULs, CR NUL pairs whose NULs end an Enter, telnet NOPs on a TCP line)
// and, for comparison, of keys the menu ignores: the door runs an INPUT
// session for a DOOR.SYS caller on a pseudo-terminal and on a loopback TCP
// connection (where telnet applies), the flood is written as fast as the
// line takes it, then A; then the same flood again followed by a hang-up.
//
// Figures, for each line and kind of byte:
//   - the drain rate: the flood's size over the time from its first byte to
//     the door acting on the A behind it ("Maybe next time"),
//   - how long after the flood's last byte the A was acted on,
//   - how long after the hang-up (the caller closing the line right after
//     the flood) the door had ended, and its exit code (1: carrier lost).
//
// Usage: bench_flood [MB per flood, default 4] [seconds allowed per run, default 120]
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "door_tree.h"
#include "loopback.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

enum class Link { pty, tcp };

struct Door {
    pid_t pid = -1;
    int caller = -1;   // the caller's end of the line
    std::string seen;  // what the door sent
};

// The door on a fresh line, its working directory the tree's root.
bool start_door(const DoorTree &tree, Link link, Door &door) {
    int door_end = -1;
    std::string slave;
    if (link == Link::tcp) {
        if (!loopback_tcp(door.caller, door_end)) return false;
    } else {
        door.caller = posix_openpt(O_RDWR | O_NOCTTY);
        if (door.caller < 0 || grantpt(door.caller) != 0 || unlockpt(door.caller) != 0) return false;
        const char *name = ptsname(door.caller);
        if (name == nullptr) return false;
        slave = name;
    }
    door.pid = fork();
    if (door.pid < 0) return false;
    if (door.pid == 0) {
        setsid();
        if (link == Link::pty) {
            door_end = open(slave.c_str(), O_RDWR);
            if (door_end < 0) _exit(120);
            ioctl(door_end, TIOCSCTTY, 0);
            termios t{};
            tcgetattr(door_end, &t);
            cfmakeraw(&t);
            tcsetattr(door_end, TCSANOW, &t);
            winsize ws{25, 80, 0, 0};
            ioctl(door_end, TIOCSWINSZ, &ws);
        }
        dup2(door_end, 0);
        dup2(door_end, 1);
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, 2);
        for (int fd : {door_end, door.caller, null})
            if (fd > 2) close(fd);
        if (chdir(tree.root.c_str()) != 0) _exit(121);
        for (const char *var : {"TASK", "RA", "QUICK", "PCB", "BBS"}) unsetenv(var);
        execl(LQUIP_BINARY, LQUIP_BINARY, tree.node.c_str(), tree.data.c_str(), "INPUT",
              static_cast<char *>(nullptr));
        _exit(127);
    }
    if (door_end >= 0) close(door_end);
    fcntl(door.caller, F_SETFL, fcntl(door.caller, F_GETFL) | O_NONBLOCK);
    return true;
}

// Reads what the door sends for up to timeout_ms, or until needle arrives.
bool read_until(Door &door, const std::string &needle, int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    char buf[4096];
    while (needle.empty() || door.seen.find(needle) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return needle.empty();
        pollfd p{door.caller, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(std::min<long long>(left, 50))) <= 0) continue;
        ssize_t n = read(door.caller, buf, sizeof buf);
        if (n > 0) door.seen.append(buf, static_cast<size_t>(n));
        else if (n == 0 || (errno != EAGAIN && errno != EINTR)) return false;
    }
    return true;
}

// Writes size bytes of pattern as fast as the line takes them, reading what
// the door sends meanwhile. False when the time runs out first.
bool flood(Door &door, const std::string &pattern, size_t size, Clock::time_point deadline) {
    std::string chunk;
    while (chunk.size() < 65536) chunk += pattern;
    size_t sent = 0;
    char buf[4096];
    while (sent < size) {
        if (Clock::now() > deadline) return false;
        pollfd p{door.caller, POLLOUT | POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        if (p.revents & POLLIN) {
            ssize_t n = read(door.caller, buf, sizeof buf);
            if (n > 0) door.seen.append(buf, static_cast<size_t>(n));
        }
        if (p.revents & POLLOUT) {
            // Whole patterns only, so that a pair is never cut at the end.
            size_t want = std::min(chunk.size(), size - sent);
            ssize_t w = write(door.caller, chunk.data(), want);
            if (w > 0) sent += static_cast<size_t>(w);
            else if (w < 0 && errno != EAGAIN && errno != EINTR) return false;
        }
    }
    return true;
}

struct Ended {
    bool ended = false;
    int code = -1;
};

Ended wait_end(Door &door, Clock::time_point deadline) {
    Ended e;
    int status = 0;
    for (;;) {
        if (waitpid(door.pid, &status, WNOHANG) == door.pid) {
            e.ended = true;
            e.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return e;
        }
        if (Clock::now() > deadline) {
            kill(door.pid, SIGKILL);
            waitpid(door.pid, &status, 0);
            return e;
        }
        if (door.caller >= 0) read_until(door, "", 5);
        else usleep(1000);
    }
}

const std::string kMenuEnd = "Get me outta here!";
const std::string kDeclined = "Maybe next time";

struct KeyFigures {
    bool ok = false;
    double drain_s = 0, after_flood_s = 0;
};

KeyFigures flood_then_key(const DoorTree &tree, Link link, const std::string &pattern, size_t size, int limit_s) {
    KeyFigures f;
    Door door;
    if (!start_door(tree, link, door) || !read_until(door, kMenuEnd, 10000)) return f;
    const auto deadline = Clock::now() + std::chrono::seconds(limit_s);
    const auto start = Clock::now();
    bool flooded = flood(door, pattern, size, deadline);
    const auto flood_end = Clock::now();
    if (flooded && write(door.caller, "A", 1) == 1) {
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        if (read_until(door, kDeclined, std::max(left, 1))) {
            const auto acted = Clock::now();
            f.ok = true;
            f.drain_s = seconds(acted - start);
            f.after_flood_s = seconds(acted - flood_end);
        }
    }
    wait_end(door, Clock::now() + std::chrono::seconds(5));
    close(door.caller);
    return f;
}

struct HangUpFigures {
    bool ok = false;
    double after_hangup_s = 0;
    int code = -1;
};

HangUpFigures flood_then_hang_up(const DoorTree &tree, Link link, const std::string &pattern, size_t size,
                                 int limit_s) {
    HangUpFigures f;
    Door door;
    if (!start_door(tree, link, door) || !read_until(door, kMenuEnd, 10000)) return f;
    const auto deadline = Clock::now() + std::chrono::seconds(limit_s);
    if (!flood(door, pattern, size, deadline)) {
        kill(door.pid, SIGKILL);
        wait_end(door, Clock::now());
        close(door.caller);
        return f;
    }
    close(door.caller);
    door.caller = -1;
    const auto hung_up = Clock::now();
    Ended e = wait_end(door, deadline);
    f.ok = e.ended;
    f.code = e.code;
    f.after_hangup_s = seconds(Clock::now() - hung_up);
    return f;
}

}  // namespace

int main(int argc, char **argv) {
    signal(SIGPIPE, SIG_IGN);
    const double mb = argc > 1 ? std::max(0.01, std::atof(argv[1])) : 4.0;
    const int limit_s = argc > 2 ? std::max(1, std::atoi(argv[2])) : 120;
    const size_t size = static_cast<size_t>(mb * 1024 * 1024);

    DoorTree tree("lquip-flood", "NG");
    if (tree.root.empty()) {
        std::printf("no temporary directory\n");
        return 1;
    }
    struct Kind {
        const char *name;
        std::string pattern;
    } kinds[] = {
        {"NUL", std::string(1, '\0')},
        {"CR NUL", std::string("\r\0", 2)},
        {"IAC NOP", "\xff\xf1"},
        {"x (keys the menu ignores)", "x"},
    };
    std::printf("flood of %.2f MB, then A; then the same flood and a hang-up (at most %d s a run)\n", mb, limit_s);
    for (Link link : {Link::tcp, Link::pty}) {
        for (const Kind &k : kinds) {
            const char *line = link == Link::tcp ? "tcp (telnet)" : "pty";
            KeyFigures key = flood_then_key(tree, link, k.pattern, size, limit_s);
            if (key.ok)
                std::printf("%-12s %-26s drain %8.0f KB/s; A acted on %6.3f s after the flood\n", line, k.name,
                            static_cast<double>(size) / 1024.0 / key.drain_s, key.after_flood_s);
            else
                std::printf("%-12s %-26s A not acted on within %d s\n", line, k.name, limit_s);
            HangUpFigures hup = flood_then_hang_up(tree, link, k.pattern, size, limit_s);
            if (hup.ok)
                std::printf("%-12s %-26s hang-up after the flood: ended %6.3f s later, exit %d\n", line, k.name,
                            hup.after_hangup_s, hup.code);
            else
                std::printf("%-12s %-26s hang-up after the flood: not ended within %d s\n", line, k.name, limit_s);
            std::fflush(stdout);
        }
    }
    return 0;
}
