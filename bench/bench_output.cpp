// What the caller's line costs: how many write() calls a screen of coloured
// text takes through od_printf to an ANSI caller on a pseudo-terminal, and
// how much processor time the built door uses while it waits for a key.
//
// The first figure should be one write for the whole screen: the runs and
// attribute changes are gathered and handed over at the wait that follows
// (here, the flush a wait makes), however many of them there are; the
// supervision passes run around each block should make no call on the line
// at all. The second should be close to nothing: a waiting door sleeps in
// poll. It is the child's CPU time (user + system, from wait4) of a DISPLAY
// run that waits 10 seconds at its prompt, minus that of a run whose key is
// sent at once.
//
// Usage: bench_output [seconds to wait, default 10]
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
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
#include <thread>
#include <vector>

#include "door_tree.h"

#include "platform/clock.h"
#include "platform/line.h"
#include "platform/screen.h"
#include "session/control.h"
#include "session/input.h"
#include "session/output.h"

namespace {

struct Pty {
    int master = -1;
    std::string slave_path;
};

bool open_pty(Pty &pty) {
    pty.master = posix_openpt(O_RDWR | O_NOCTTY);
    if (pty.master < 0 || grantpt(pty.master) != 0 || unlockpt(pty.master) != 0) return false;
    const char *name = ptsname(pty.master);
    if (name == nullptr) return false;
    pty.slave_path = name;
    return true;
}

// In the child: the slave, raw, becomes the controlling terminal and the
// standard input and output, as a BBS hands the caller's line to a door.
void take_slave(const Pty &pty) {
    setsid();
    int slave = open(pty.slave_path.c_str(), O_RDWR);
    if (slave < 0) _exit(120);
    ioctl(slave, TIOCSCTTY, 0);
    termios t{};
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    winsize ws{25, 80, 0, 0};
    ioctl(slave, TIOCSWINSZ, &ws);
    dup2(slave, 0);
    dup2(slave, 1);
    if (slave > 2) close(slave);
    close(pty.master);
}

// Reads what the child sends until `until` has arrived (or the time is up).
bool drain_until(int fd, std::string &seen, const std::string &until, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    char buf[4096];
    while (until.empty() || seen.find(until) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(std::min<long long>(left, 100)));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) continue;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            seen.append(buf, static_cast<size_t>(n));
        } else if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        } else {
            return until.empty();
        }
    }
    return true;
}

// --- figure 1: write calls for a screen of coloured text ------------------

struct ScreenFigures {
    unsigned long long write_calls, bytes, runs, changes, line_looks, printing_writes;
};

// The screen the DISPLAY session shows for a full wall, and a little more:
// 23 lines, each with three colour sequences and three runs of text.
std::vector<std::string> screen_lines() {
    std::vector<std::string> lines;
    for (int i = 0; i < 23; ++i) {
        char line[200];
        std::snprintf(line, sizeof line,
                      "`bright cyan`Caller number %-2d `%s`said:`bright green` this is comment %d of the wall\n\r",
                      i + 1, i % 2 ? "bright white" : "white on blue", i + 1);
        lines.emplace_back(line);
    }
    return lines;
}

void count_runs(const std::string &text, unsigned long long &runs) {
    bool in_sequence = false, in_run = false;
    for (char c : text) {
        if (c == '`') {
            in_sequence = !in_sequence;
            in_run = false;
            continue;
        }
        if (!in_sequence && !in_run) {
            ++runs;
            in_run = true;
        }
    }
}

void open_bench_session() {
    std::memset(&od_control, 0, sizeof od_control);
    session_state().inited = true;
    od_control.baud = 38400;
    od_control.user_ansi = 1;
    od_control.user_timelimit = 60;
    od_control.od_user_keyboard_on = 1;
    od_control.od_colour_delimiter = '`';
    od_control.od_colour_char = static_cast<char>(0x80);
    od_control.od_cur_attrib = -1;
    output_fill_colour_names();
    input_queue_alloc(256);
    const uint32_t now = clock_now();
    session_state().last_activity = now;
    session_state().next_minute = now + 3600;
    session_state().next_statup = now + 3600;
    screen_reset();
}

bool measure_screen(ScreenFigures &fig) {
    Pty pty;
    if (!open_pty(pty)) return false;
    int report[2];
    if (pipe(report) != 0) return false;
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        close(report[0]);
        take_slave(pty);
        if (line_open("", 0, 38400) != LineOpenResult::ok) _exit(121);
        open_bench_session();
        ScreenFigures f{};
        int16_t last = -1;
        const LineStats before = line_stats();
        for (const std::string &line : screen_lines()) {
            od_printf("%s", line.c_str());
            count_runs(line, f.runs);
            // each sequence that changes the attribute costs one write
            const char *p = line.c_str();
            while ((p = std::strchr(p, '`')) != nullptr) {
                const char *end = std::strchr(p + 1, '`');
                std::string words(p + 1, end ? static_cast<size_t>(end - p - 1) : std::strlen(p + 1));
                int16_t attr = od_colour_config(words.c_str());
                if (attr != last) ++f.changes;
                last = attr;
                p = end ? end + 1 : p + std::strlen(p);
            }
        }
        const LineStats printed = line_stats();
        line_flush();
        const LineStats after = line_stats();
        f.printing_writes = printed.write_calls - before.write_calls;
        f.write_calls = after.write_calls - before.write_calls;
        f.bytes = after.bytes - before.bytes;
        f.line_looks = (after.read_calls - before.read_calls) + (after.poll_calls - before.poll_calls);
        line_drain(36);
        line_close();
        ssize_t w = write(report[1], &f, sizeof f);
        _exit(w == static_cast<ssize_t>(sizeof f) ? 0 : 122);
    }
    close(report[1]);
    std::string seen;
    int status = 0;
    for (;;) {
        drain_until(pty.master, seen, "", 50);
        if (waitpid(pid, &status, WNOHANG) == pid) break;
    }
    drain_until(pty.master, seen, "", 50);
    ssize_t r = read(report[0], &fig, sizeof fig);
    close(report[0]);
    close(pty.master);
    return r == static_cast<ssize_t>(sizeof fig) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// --- figure 2: processor time of the door waiting for a key ---------------

// Runs the door in DISPLAY mode, waits `wait_s` seconds at its prompt, sends
// a key; returns the child's CPU seconds, or a negative value on failure.
double door_cpu_seconds(const DoorTree &tree, int wait_s, std::string &trouble) {
    Pty pty;
    if (!open_pty(pty)) {
        trouble = "no pseudo-terminal";
        return -1;
    }
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        take_slave(pty);
        if (chdir(tree.root.c_str()) != 0) _exit(123);
        execl(LQUIP_BINARY, LQUIP_BINARY, tree.node.c_str(), tree.data.c_str(), "DISPLAY", "1",
              static_cast<char *>(nullptr));
        _exit(127);
    }
    std::string seen;
    double cpu = -1;
    if (!drain_until(pty.master, seen, "<Press any key>", 10000)) {
        trouble = "no prompt; the door sent: " + seen.substr(0, 200);
        kill(pid, SIGKILL);
    } else {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(wait_s);
        while (std::chrono::steady_clock::now() < until) drain_until(pty.master, seen, "", 100);
        if (write(pty.master, " ", 1) != 1) trouble = "could not type";
    }
    int status = 0;
    rusage usage{};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        drain_until(pty.master, seen, "", 20);
        pid_t r = wait4(pid, &status, WNOHANG, &usage);
        if (r == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            wait4(pid, &status, 0, &usage);
            trouble = "the door did not end after the key";
            break;
        }
    }
    close(pty.master);
    if (trouble.empty())
        cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
              static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return cpu;
}

}  // namespace

int main(int argc, char **argv) {
    signal(SIGPIPE, SIG_IGN);
    const int wait_s = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;

    ScreenFigures fig{};
    if (measure_screen(fig)) {
        std::printf("screen of coloured text to an ANSI caller: %llu bytes, %llu text runs and %llu attribute "
                    "changes, in %llu write calls (%llu while printing; target: 1)\n",
                    fig.bytes, fig.runs, fig.changes, fig.write_calls, fig.printing_writes);
        std::printf("reads and polls on the line by the passes around its %llu blocks: %llu (target: at most 1 "
                    "per tick)\n",
                    fig.runs + fig.changes, fig.line_looks);
    } else {
        std::printf("screen of coloured text: measurement failed\n");
    }

    DoorTree tree("lquip-bench");
    if (tree.root.empty()) {
        std::printf("door wait: no temporary directory\n");
        return 1;
    }
    std::string trouble;
    double baseline = 1e9;
    for (int i = 0; i < 3 && trouble.empty(); ++i) baseline = std::min(baseline, door_cpu_seconds(tree, 0, trouble));
    double waited = trouble.empty() ? door_cpu_seconds(tree, wait_s, trouble) : -1;
    if (!trouble.empty()) {
        std::printf("door wait: measurement failed: %s\n", trouble.c_str());
        return 1;
    }
    std::printf("door CPU time: %.2f ms with the key at once (best of 3), %.2f ms with a %d s wait\n",
                baseline * 1e3, waited * 1e3, wait_s);
    std::printf("CPU time of the %d s wait for a key: %.2f ms (target: under 5 ms for 10 s)\n", wait_s,
                (waited - baseline) * 1e3);
    return 0;
}
