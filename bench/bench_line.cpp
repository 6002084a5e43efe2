// Figures for the caller's line and the local screen: throughput and write
// calls per run over a socket, a pseudo-terminal and a TCP connection on
// loopback (where telnet applies: plain text, and text of 255s that go out
// doubled; each run gathered and handed over as the line's bound fills, the
// rest at a last flush, as the door's next wait would), processor time used by
// a door waiting for a key, how fast a waiting door wakes for a byte, and
// how fast the local screen takes text. Each line-side measurement runs the
// door's half in a forked child whose stdin/stdout are the transport, as a
// BBS runs it; the parent reads like a telnet server would.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "loopback.h"
#include "platform/line.h"
#include "platform/screen.h"
#include "platform/wait.h"

namespace {

// The monotonic clock keeps a change of the system time from bending a measurement; only the
// difference of two results means anything.
double now_s() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

struct Pair {
    int door = -1;    // the door's end (stdin/stdout of the child)
    int caller = -1;  // the BBS's end
};

enum class Link { socket, pty, tcp };

const char *name_of(Link link) {
    switch (link) {
    case Link::socket: return "socket";
    case Link::pty: return "pty";
    case Link::tcp: return "tcp";
    }
    return "?";
}

// Nothing here closes the two descriptors. The caller forks the door from them, closes `door` in
// the parent and later closes `caller`.
Pair make_pair(Link link) {
    Pair p;
    if (link == Link::tcp) {
        if (!loopback_tcp(p.caller, p.door)) perror("tcp");
    } else if (link == Link::pty) {
        winsize ws{25, 80, 0, 0};
        if (openpty(&p.caller, &p.door, nullptr, nullptr, &ws) != 0) perror("openpty");
        // Without raw mode the terminal would echo typed bytes, hold input until a newline and
        // turn each "\n" sent into "\r\n", so byte counts and wake-up times would both be wrong.
        termios t{};
        tcgetattr(p.door, &t);
        cfmakeraw(&t);
        tcsetattr(p.door, TCSANOW, &t);
    } else {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) perror("socketpair");
        p.caller = sv[0];
        p.door = sv[1];
    }
    return p;
}

// Forks and runs `fn` in the child; the parent gets the pid at once and must reap it. `report_fd`
// is passed through for `fn` to send its figures on, or is -1 when it has none.
template <class Fn>
pid_t run_door(const Pair &p, int report_fd, Fn fn) {
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGHUP, SIG_IGN);
        dup2(p.door, 0);
        dup2(p.door, 1);
        close(p.door);
        // The child must not keep the caller's end open, or its own copy would stop it from ever
        // seeing the parent hang up.
        close(p.caller);
        fn(report_fd);
        // `_exit` skips the stdio buffers inherited from the parent, which would otherwise print
        // the parent's pending output a second time.
        _exit(0);
    }
    return pid;
}

// Telnet's opening offer comes first on a TCP line.
size_t line_telnet_offer_size(Link link) { return link == Link::tcp ? TELNET_OFFER_SIZE : 0; }

void reap(pid_t pid) {
    int st;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
}

// Reads and discards until at least `want` bytes have come, and returns the count. It may return
// more, as a read takes up to 64 KiB, or less after ten silent seconds, an end of file or an
// error. A `want` of 0 returns at once.
size_t drain(int fd, size_t want) {
    static char buf[1 << 16];
    size_t got = 0;
    while (got < want) {
        pollfd pf{fd, POLLIN, 0};
        if (poll(&pf, 1, 10000) <= 0) break;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    return got;
}

// fill 255 on a TCP line: every byte goes out doubled.
void throughput(Link link, size_t run, size_t total, char fill = 'x') {
    Pair p = make_pair(link);
    const bool pty = link == Link::pty;
    const size_t wire = link == Link::tcp && fill == '\xff' ? 2 : 1;
    int rep[2];
    if (pipe(rep) != 0) return;
    // The child times its own writes and sends back seconds and write calls as text. Only whole
    // runs are sent: 8 MiB in runs of 300 is 27962 runs, or 8388600 bytes, and 16777200 on the
    // wire when each byte is doubled.
    pid_t pid = run_door(p, rep[1], [run, total, fill](int report) {
        if (line_open("", 0, 0) != LineOpenResult::ok) return;
        std::string block(run, fill);
        LineStats before = line_stats();
        double t0 = now_s();
        for (size_t i = 0; i < total / run; ++i) line_write(block.data(), block.size());
        // The flush belongs inside the timed part, so that bytes still gathered are counted in
        // both the time and the write calls.
        line_flush();
        double t1 = now_s();
        LineStats after = line_stats();
        char msg[128];
        int n = snprintf(msg, sizeof msg, "%f %llu\n", t1 - t0,
                         static_cast<unsigned long long>(after.write_calls - before.write_calls));
        if (write(report, msg, static_cast<size_t>(n)) < 0) {
        }
        line_close();
    });
    close(p.door);
    // With the parent's copy of the write end closed, a child that exits without reporting gives
    // the read below an end of file instead of blocking it.
    close(rep[1]);
    size_t offer = line_telnet_offer_size(link);
    // Draining has to come before reading the report: the child cannot finish a transfer larger
    // than the transport's buffers until someone reads it. The telnet offer is waited for, then
    // taken off the count.
    size_t got = drain(p.caller, total / run * run * wire + offer) - offer;
    char msg[128] = {};
    ssize_t n = read(rep[0], msg, sizeof msg - 1);
    reap(pid);
    close(p.caller);
    close(rep[0]);
    double secs = 0;
    unsigned long long calls = 0;
    if (n <= 0 || sscanf(msg, "%lf %llu", &secs, &calls) != 2) {
        printf("  %-6s run %6zu: failed\n", name_of(link), run);
        return;
    }
    (void)pty;
    size_t runs = total / run;
    // The rate counts the door's own bytes, not the doubled ones, while the arrived figures are
    // bytes on the wire.
    printf("  %-6s runs of %6zu %s: %8.1f MB/s, %6.2f write calls per run (%llu calls, %zu of %zu bytes arrived)\n",
           name_of(link), run, fill == '\xff' ? "255s " : "bytes", static_cast<double>(total / run * run) / secs / 1e6,
           static_cast<double>(calls) / static_cast<double>(runs), calls, got, total / run * run * wire);
}

// Nobody types during this run; the parent just blocks on the pipe until the child reports.
void idle_cpu(Link link) {
    Pair p = make_pair(link);
    int rep[2];
    if (pipe(rep) != 0) return;
    pid_t pid = run_door(p, rep[1], [](int report) {
        if (line_open("", 0, 0) != LineOpenResult::ok) return;
        // Usage is sampled after the line is open, so start-up costs stay out of the figure.
        rusage r0{}, r1{};
        getrusage(RUSAGE_SELF, &r0);
        double t0 = now_s();
        int yields = 0;
        while (now_s() - t0 < 3.0) {
            wait_for_input(200);
            while (line_read_byte() >= 0) {
            }
            ++yields;
        }
        getrusage(RUSAGE_SELF, &r1);
        // Seconds and microseconds are subtracted separately. A negative microsecond part is fine:
        // from 1.9 s to 2.1 s gives 1 - 0.8 = 0.2 s.
        double cpu = static_cast<double>(r1.ru_utime.tv_sec - r0.ru_utime.tv_sec + r1.ru_stime.tv_sec - r0.ru_stime.tv_sec) +
                     static_cast<double>(r1.ru_utime.tv_usec - r0.ru_utime.tv_usec + r1.ru_stime.tv_usec - r0.ru_stime.tv_usec) / 1e6;
        char msg[128];
        int n = snprintf(msg, sizeof msg, "%f %d\n", cpu, yields);
        if (write(report, msg, static_cast<size_t>(n)) < 0) {
        }
        line_close();
    });
    close(p.door);
    close(rep[1]);
    char msg[128] = {};
    ssize_t n = read(rep[0], msg, sizeof msg - 1);
    reap(pid);
    close(p.caller);
    close(rep[0]);
    double cpu = 0;
    int yields = 0;
    if (n > 0 && sscanf(msg, "%lf %d", &cpu, &yields) == 2)
        printf("  %-6s 3 s waiting for a key: %.2f ms of processor time (%.3f%%), %d yields\n", name_of(link),
               cpu * 1000, cpu / 3.0 * 100, yields);
}

// The parent does the timing here, one byte out and one echo back at a time, so the child needs no
// report pipe.
void wake_latency(Link link) {
    Pair p = make_pair(link);
    constexpr int SAMPLES = 50;
    pid_t pid = run_door(p, -1, [](int) {
        if (line_open("", 0, 0) != LineOpenResult::ok) return;
        for (int i = 0; i < SAMPLES;) {
            wait_for_input(1000);
            int b;
            while ((b = line_read_byte()) >= 0) {
                char c = static_cast<char>(b);
                line_write(&c, 1);
                ++i;
            }
            // The echo may only be gathered until this flush, and the parent sends no further byte
            // before it arrives.
            line_flush();
            // Lets the child leave before its 50 samples if the parent has given up and closed its
            // end.
            if (!line_carrier()) break;
        }
        line_close();
    });
    close(p.door);
    // The opening offer must be out of the way, or the first sample would take one of its bytes
    // for the echo.
    drain(p.caller, line_telnet_offer_size(link));
    double total = 0, worst = 0;
    for (int i = 0; i < SAMPLES; ++i) {
        // A poll on no descriptors is a 7 ms sleep, which gives the door time to go back to
        // waiting, so that a real wake-up is measured.
        poll(nullptr, 0, 7);
        double t0 = now_s();
        if (write(p.caller, "k", 1) != 1) break;
        char c;
        pollfd pf{p.caller, POLLIN, 0};
        if (poll(&pf, 1, 5000) <= 0 || read(p.caller, &c, 1) != 1) break;
        double dt = now_s() - t0;
        total += dt;
        if (dt > worst) worst = dt;
    }
    // Closed before reaping, unlike in the other measurements, so that a door still waiting for
    // bytes sees the hang-up and ends.
    close(p.caller);
    reap(pid);
    printf("  %-6s a byte typed to the byte echoed by a waiting door: %.3f ms average, %.3f ms worst of %d\n",
           name_of(link), total / SAMPLES * 1000, worst * 1000, SAMPLES);
}

// Runs in this process, with no line or child. Each line is 63 characters with its "\n\r", so a
// round is 63000 and the 200 rounds make 12.6 million; at 61 visible characters no line wraps in
// the 80 columns.
void screen_speed() {
    std::string text;
    for (int i = 0; i < 1000; ++i) text += "The quick brown fox jumps over the lazy dog, line after line.\n\r";
    screen_reset();
    phys_window(1, 1, 80, 23);
    constexpr int ROUNDS = 200;
    double t0 = now_s();
    for (int i = 0; i < ROUNDS; ++i) screen_write(text.data(), text.size());
    double secs = now_s() - t0;
    double chars = static_cast<double>(text.size()) * ROUNDS;
    printf("  local screen: %.1f million characters a second (%.0f characters, scrolling a 23-row window)\n",
           chars / secs / 1e6, chars);
}

}  // namespace

int main() {
    // Set before any fork so the children inherit it: a write to a closed end then returns an
    // error instead of killing the process.
    signal(SIGPIPE, SIG_IGN);
    printf("line throughput (8 MiB each):\n");
    for (Link link : {Link::socket, Link::pty, Link::tcp})
        for (size_t run : {size_t{300}, size_t{64 * 1024}}) throughput(link, run, 8u << 20);
    // Only TCP is run with 255s, since telnet doubling applies to no other link.
    for (size_t run : {size_t{300}, size_t{64 * 1024}}) throughput(Link::tcp, run, 8u << 20, '\xff');
    printf("idle:\n");
    for (Link link : {Link::socket, Link::pty, Link::tcp}) idle_cpu(link);
    printf("wake-up:\n");
    for (Link link : {Link::socket, Link::pty, Link::tcp}) wake_latency(link);
    printf("screen:\n");
    screen_speed();
    return 0;
}
