// How quickly a caller sees the wall, and what it costs.
//
// Runs the built door the way a BBS does (an ANSI caller from DORINFO1.DEF)
// against a full wall of seven 80-character comments full of codes, on the
// two lines a BBS hands over on Linux: a pseudo-terminal and a socket pair
// (a Unix-domain socket, as a BBS that relays its own telnet gives it). On
// a pseudo-terminal the kernel's teardown of the terminal at the exit is a
// large share of a short program's run, and more so when everything runs
// on one CPU; a socket pair has none, so the two together say what a
// caller would see whether the machine is pinned or not.
//
// For each line, a DISPLAY of the wall with the caller's key typed ahead,
// many times, each run paired with the same caller in front of:
//   - a static program that does nothing (the floor of starting a program):
//     the median of the paired ratios of start to exit (target: at most 1.2),
//   - a static program that writes one byte: the median of the paired
//     ratios of start to first byte (target: at most 1.1),
//   - a static program that makes the system calls a DISPLAY makes and does
//     nothing else (bench/static/display_calls.cpp): the floor those calls
//     set under both figures, which no work of the door's own can go below;
//   - /bin/true, for comparison with earlier figures;
// and the bytes the caller received and the door's peak resident memory.
//
// The system calls on the caller's line, counted with strace (when it is
// installed) on one run of each:
//   - DISPLAY, key typed ahead;
//   - DISPLAY, key pressed once "<Press any key>" shows;
//   - INPUT, the whole session: L at the menu, a line, Y at the preview;
// as write calls and bytes to the caller and reads and polls on the line.
// Targets for DISPLAY: at most 3 writes for the screen, at most 40 reads
// and polls for the whole run.
//
// On an accepted TCP connection, where the door opens with its telnet
// offer, the time from fork to that offer and to the first visible byte,
// for a client that never answers.
//
// Nothing here fails on a time; the figures are printed against their
// targets.
//
// Usage: bench_display [runs [door]] [--cpu N]   (default 40 runs of the
// built door; another build of it may be named to compare links; --cpu
// pins the bench and everything it starts to one CPU)
#include <fcntl.h>
#include <sched.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "loopback.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0, Clock::time_point t1) {
    return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

bool write_file(const std::string &path, const std::string &bytes) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

std::string field(const std::string &s, size_t width) {
    std::string f = s.substr(0, width);
    f.resize(width, '\0');
    return f;
}

// A comment of exactly 80 characters made of text and codes.
std::string coded_comment(int i) {
    static const char colours[] = "1234567890!@#$%";
    std::string s = "`";
    s += colours[i % 15];
    s += "Comment ";
    s += std::to_string(i);
    s += " `2from `+ on `*, `%loud`0 and `Sly; `Ptime `Tsaid.";
    while (s.size() < 80) {
        s += '`';
        s += colours[10 + s.size() % 5];
        s += 'x';
    }
    s.resize(80);
    return s;
}

struct Site {
    std::string root, node, data;
    bool make() {
        char tmpl[] = "/tmp/bench-display-XXXXXX";
        if (!mkdtemp(tmpl)) return false;
        root = tmpl;
        node = root + "/node";
        data = root + "/data";
        if (mkdir(node.c_str(), 0700) != 0 || mkdir(data.c_str(), 0700) != 0) return false;
        bool ok = write_file(node + "/DORINFO1.DEF",
                             "QUIP STATION\r\nSAM\r\nSYSOP\r\nCOM1\r\n38400 BAUD,N,8,1\r\n0\r\nANN\r\nLEE\r\n"
                             "PORTLAND, OR\r\n1\r\n50\r\n60\r\n");
        ok = ok && write_file(data + "/LQUIP.CFG", "");
        return ok && reset_wall();
    }
    // The INPUT session adds a comment; every run starts from the same wall.
    bool reset_wall() const {
        std::string wall;
        for (int i = 0; i < 7; ++i)
            wall += field("Caller Number " + std::to_string(i), 36) + field("Somewhere, OR", 26) +
                    field(coded_comment(i), 81);
        return write_file(data + "/LQUIP.DAT", wall);
    }
    void remove() {
        for (const char *f : {"/node/DORINFO1.DEF", "/data/LQUIP.CFG", "/data/LQUIP.DAT", "/data/LQUIP1.LOG",
                              "/data/LQUIP.DAX", "/data/FLOOR.LOG", "/trace.txt"})
            unlink((root + f).c_str());
        rmdir(node.c_str());
        rmdir(data.c_str());
        rmdir(root.c_str());
    }
};

// What the caller types once the door has shown `after`.
struct Step {
    std::string after;
    std::string keys;
};

struct Run {
    bool ok = false;
    double first_byte_ms = 0, exit_ms = 0;
    std::string received;
    long maxrss_kb = 0;
    double cpu_ms = 0;  // user and system time of the program
    int status = 0;
};

int open_pidfd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// The caller's line a run is given.
enum class LineKind { pty, socket_pair };

const char *line_name(LineKind kind) { return kind == LineKind::pty ? "pseudo-terminal" : "socket pair"; }

// fork, exec argv with a fresh line as stdin/stdout (a raw pseudo-terminal
// that is the child's controlling terminal, or one end of a socket pair)
// and stderr to /dev/null, with `typed` already waiting on the line; read
// everything the program sends until it exits, typing each step's keys once
// its text has shown. The end is seen the moment it happens (a pidfd in the
// same poll as the line), so the exit time is not rounded up to a poll.
Run run_on(LineKind kind, const std::vector<std::string> &args, const std::string &typed, const std::string &cwd,
           const std::vector<Step> &steps = {}) {
    Run r;
    int master = -1, child_end = -1;
    std::string slave_path;
    if (kind == LineKind::pty) {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return r;
        const char *slave_name = ptsname(master);
        if (!slave_name) return r;
        slave_path = slave_name;
        // The caller types ahead: the bytes wait in the terminal for the door.
        child_end = open(slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (child_end < 0) return r;
        termios tio;
        tcgetattr(child_end, &tio);
        cfmakeraw(&tio);
        tcsetattr(child_end, TCSANOW, &tio);
    } else {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return r;
        master = sv[0];
        child_end = sv[1];
    }
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    if (!typed.empty() && write(master, typed.data(), typed.size()) < 0) return r;

    auto t0 = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        int s = child_end;
        if (kind == LineKind::pty) {
            setsid();
            s = open(slave_path.c_str(), O_RDWR);
            if (s < 0) _exit(127);
            ioctl(s, TIOCSCTTY, 0);
        }
        int null = open("/dev/null", O_WRONLY);
        dup2(s, 0);
        dup2(s, 1);
        if (null >= 0) dup2(null, 2);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(child_end);
    if (pid < 0) {
        close(master);
        return r;
    }
    int pidfd = open_pidfd(pid);

    bool seen_first = false;
    size_t step = 0;
    char buf[8192];
    rusage usage{};
    auto take = [&](ssize_t got) {
        if (!seen_first) {
            r.first_byte_ms = ms_since(t0, Clock::now());
            seen_first = true;
        }
        r.received.append(buf, static_cast<size_t>(got));
        while (step < steps.size() && r.received.find(steps[step].after) != std::string::npos) {
            if (write(master, steps[step].keys.data(), steps[step].keys.size()) < 0) break;
            ++step;
        }
    };
    const auto give_up = t0 + std::chrono::seconds(30);
    for (;;) {
        pollfd p[2] = {{master, POLLIN, 0}, {pidfd, POLLIN, 0}};
        int n = poll(p, pidfd >= 0 ? 2 : 1, pidfd >= 0 ? 1000 : 1);
        if (n > 0 && (p[0].revents & POLLIN)) {
            ssize_t got = read(master, buf, sizeof buf);
            if (got > 0) {
                take(got);
                continue;
            }
        }
        pid_t done = wait4(pid, &r.status, WNOHANG, &usage);
        if (done == pid) {
            r.exit_ms = ms_since(t0, Clock::now());
            // What was sent before the exit is still in the terminal.
            for (;;) {
                pollfd q{master, POLLIN, 0};
                if (poll(&q, 1, 0) <= 0) break;
                ssize_t got = read(master, buf, sizeof buf);
                if (got <= 0) break;
                take(got);
            }
            break;
        }
        if (Clock::now() > give_up) {
            kill(pid, SIGKILL);
            waitpid(pid, &r.status, 0);
            break;
        }
    }
    if (pidfd >= 0) close(pidfd);
    close(master);
    r.maxrss_kb = usage.ru_maxrss;
    r.cpu_ms = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
               (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    r.ok = WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0;
    return r;
}

// The same DISPLAY on a TCP connection on loopback, the caller's key typed
// ahead and the telnet offer never answered: the times to the first byte
// (the offer) and to the first byte that is no telnet command.
struct TcpRun {
    bool ok = false;
    double offer_ms = 0, visible_ms = 0;
};

TcpRun run_on_tcp(const std::vector<std::string> &args, const std::string &typed, const std::string &cwd) {
    TcpRun r;
    int client = -1, server = -1;
    if (!loopback_tcp(client, server)) return r;
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    if (write(client, typed.data(), typed.size()) < 0) {
        close(client);
        close(server);
        return r;
    }
    auto t0 = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(server, 0);
        dup2(server, 1);
        if (null >= 0) dup2(null, 2);
        close(server);
        close(client);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(server);
    bool seen_first = false, seen_visible = false;
    int command_left = 0;  // bytes of a telnet command still to come
    char buf[8192];
    for (;;) {
        pollfd p{client, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) break;
        ssize_t got = read(client, buf, sizeof buf);
        if (got <= 0) break;
        const double at = ms_since(t0, Clock::now());
        if (!seen_first) r.offer_ms = at;
        seen_first = true;
        for (ssize_t i = 0; i < got && !seen_visible; ++i) {
            if (command_left > 0) {
                --command_left;
            } else if (static_cast<unsigned char>(buf[i]) == 255) {
                command_left = 2;
            } else {
                r.visible_ms = at;
                seen_visible = true;
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(client);
    r.ok = seen_visible && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

// --- system calls on the caller's line, from strace -----------------------

struct LineCalls {
    bool ok = false;
    int writes = 0;
    long bytes_written = 0;
    int reads = 0;
    int polls = 0;
    int all = 0;  // every system call of the run
};

// True when the call's argument list names fd 0 or 1: the caller's line.
bool on_line(const std::string &args, bool poll_list) {
    if (!poll_list) return args.rfind("0,", 0) == 0 || args.rfind("1,", 0) == 0;
    return args.find("{fd=0,") != std::string::npos || args.find("{fd=1,") != std::string::npos;
}

LineCalls count_calls(const std::string &trace_path) {
    LineCalls c;
    std::ifstream in(trace_path);
    if (!in) return c;
    c.ok = true;
    for (std::string line; std::getline(in, line);) {
        // "<pid>  name(args) = result"; resumed halves were counted unfinished
        size_t at = line.find_first_not_of("0123456789 ");
        if (at == std::string::npos || line.compare(at, 4, "<...") == 0 || line.compare(at, 3, "+++") == 0 ||
            line.compare(at, 3, "---") == 0)
            continue;
        size_t open = line.find('(', at);
        if (open == std::string::npos) continue;
        ++c.all;
        std::string name = line.substr(at, open - at);
        std::string args = line.substr(open + 1);
        if (name == "write" || name == "writev") {
            if (!on_line(args, false)) continue;
            ++c.writes;
            size_t eq = line.rfind(" = ");
            if (eq != std::string::npos) c.bytes_written += std::max(0L, std::atol(line.c_str() + eq + 3));
        } else if (name == "read" || name == "readv") {
            if (on_line(args, false)) ++c.reads;
        } else if (name == "poll" || name == "ppoll") {
            if (on_line(args, true)) ++c.polls;
        } else if (name == "select" || name == "pselect6") {
            ++c.polls;  // the door uses none; counted in case one appears
        }
    }
    return c;
}

const char *const STRACE = "/usr/bin/strace";

std::string door = LQUIP_BINARY;

LineCalls traced(const Site &site, std::vector<std::string> program, const std::string &typed,
                 const std::vector<Step> &steps) {
    std::string trace = site.root + "/trace.txt";
    unlink(trace.c_str());
    site.reset_wall();
    program.insert(program.begin(), {STRACE, "-f", "-qq", "-o", trace});
    Run r = run_on(LineKind::pty, program, typed, site.root, steps);
    LineCalls c = count_calls(trace);
    c.ok = c.ok && r.ok;
    return c;
}

void print_calls(const char *what, const LineCalls &c, bool display) {
    if (!c.ok) {
        std::printf("  %-44s the traced run failed\n", what);
        return;
    }
    std::printf("  %-44s %3d writes, %5ld bytes; %3d reads + %3d polls = %3d; %4d system calls in all\n", what,
                c.writes, c.bytes_written, c.reads, c.polls, c.reads + c.polls, c.all);
    if (display)
        std::printf("  %-44s targets: writes <= 3 (%s), reads + polls <= 40 (%s)\n", "", c.writes <= 3 ? "met" : "MISSED",
                    c.reads + c.polls <= 40 ? "met" : "MISSED");
}

const std::vector<Step> kInputSession = {
    {"Get me outta here!", "L"},
    {">", "a line of mine\r"},
    {"(Y/N) ", "Y"},
};

// One line's paired figures: the door against the static stand-ins and
// /bin/true, each pair run back to back in alternating order.
struct Paired {
    std::vector<double> first, whole, nothing, one_byte_first, truth, calls_whole;
    std::vector<double> exit_ratios, first_ratios, truth_ratios, calls_ratios, calls_first_ratios;
    std::vector<long> rss;
    size_t bytes = 0;
    int failed = 0;
};

const std::string kNothing = LQUIP_STATIC_NOTHING;
const std::string kOneByte = LQUIP_STATIC_ONE_BYTE;
const std::string kCalls = LQUIP_STATIC_DISPLAY_CALLS;

Paired measure(LineKind kind, const Site &site, int runs) {
    const std::vector<std::string> display = {door, site.node, site.data, "DISPLAY"};
    const std::vector<std::string> calls = {kCalls, site.node, site.data};
    // A few of each to warm the caches, not counted.
    for (int i = 0; i < 3; ++i) {
        run_on(kind, {kNothing}, " ", site.root);
        run_on(kind, {kOneByte}, " ", site.root);
        run_on(kind, display, " ", site.root);
        run_on(kind, calls, " ", site.root);
    }
    Paired p;
    for (int i = 0; i < runs; ++i) {
        // Alternate which goes first so that neither always meets a warmer machine.
        Run r, n, o, t, c;
        if (i % 2) {
            c = run_on(kind, calls, " ", site.root);
            n = run_on(kind, {kNothing}, " ", site.root);
            o = run_on(kind, {kOneByte}, " ", site.root);
            t = run_on(kind, {"/bin/true"}, " ", site.root);
            r = run_on(kind, display, " ", site.root);
        } else {
            r = run_on(kind, display, " ", site.root);
            t = run_on(kind, {"/bin/true"}, " ", site.root);
            o = run_on(kind, {kOneByte}, " ", site.root);
            n = run_on(kind, {kNothing}, " ", site.root);
            c = run_on(kind, calls, " ", site.root);
        }
        if (!r.ok || !n.ok || !o.ok || !t.ok || !c.ok || o.received.empty() || c.received.empty()) {
            ++p.failed;
            continue;
        }
        p.first.push_back(r.first_byte_ms);
        p.whole.push_back(r.exit_ms);
        p.nothing.push_back(n.exit_ms);
        p.one_byte_first.push_back(o.first_byte_ms);
        p.truth.push_back(t.exit_ms);
        p.exit_ratios.push_back(r.exit_ms / n.exit_ms);
        p.first_ratios.push_back(r.first_byte_ms / o.first_byte_ms);
        p.truth_ratios.push_back(r.exit_ms / t.exit_ms);
        p.calls_whole.push_back(c.exit_ms);
        p.calls_ratios.push_back(c.exit_ms / n.exit_ms);
        p.calls_first_ratios.push_back(c.first_byte_ms / o.first_byte_ms);
        p.rss.push_back(r.maxrss_kb);
        p.bytes = r.received.size();
    }
    return p;
}

void print_paired(LineKind kind, const Paired &p) {
    std::printf("on a %s: %zu runs of each%s\n", line_name(kind), p.whole.size(),
                p.failed ? " (some runs failed)" : "");
    if (p.whole.empty()) return;
    const double exit_ratio = median(p.exit_ratios), first_ratio = median(p.first_ratios);
    std::printf("  static do-nothing program, start to exit:  %8.3f ms\n", median(p.nothing));
    std::printf("  door, start to exit:                       %8.3f ms\n", median(p.whole));
    std::printf("  door / static do-nothing, median of pairs: %8.2f     (target at most 1.20: %s)\n", exit_ratio,
                exit_ratio <= 1.2 ? "met" : "MISSED");
    std::printf("  static one-byte program, to its byte:      %8.3f ms\n", median(p.one_byte_first));
    std::printf("  door, start to first byte:                 %8.3f ms\n", median(p.first));
    std::printf("  door / static one-byte, first byte, pairs: %8.2f     (target at most 1.10: %s)\n", first_ratio,
                first_ratio <= 1.1 ? "met" : "MISSED");
    std::printf("  a DISPLAY's system calls alone, to exit:   %8.3f ms  (the floor they set: / static do-nothing %.2f,\n"
                "                                                         first byte / static one-byte %.2f)\n",
                median(p.calls_whole), median(p.calls_ratios), median(p.calls_first_ratios));
    std::printf("  /bin/true, start to exit:                  %8.3f ms  (door / /bin/true, pairs: %.2f)\n",
                median(p.truth), median(p.truth_ratios));
    std::printf("  bytes sent to the caller: %zu; peak resident memory (ru_maxrss), max: %ld KB (target under 4096 KB)\n",
                p.bytes, *std::max_element(p.rss.begin(), p.rss.end()));
}

}  // namespace

int main(int argc, char **argv) {
    int runs = 40;
    int cpu = -1;
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--cpu") == 0 && i + 1 < argc) {
            cpu = std::atoi(argv[++i]);
        } else if (positional++ == 0) {
            runs = std::atoi(argv[i]);
        } else {
            door = argv[i];
        }
    }
    if (runs < 1) runs = 1;
    if (cpu >= 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        if (sched_setaffinity(0, sizeof set, &set) != 0) {
            std::perror("bench_display: sched_setaffinity");
            return 1;
        }
    }

    Site site;
    if (!site.make()) {
        std::fprintf(stderr, "bench_display: cannot prepare a temporary directory\n");
        return 1;
    }

    const Paired on_pty = measure(LineKind::pty, site, runs);
    const Paired on_socket = measure(LineKind::socket_pair, site, runs);
    int failed = on_pty.failed + on_socket.failed;

    std::vector<double> input_whole, input_truth, input_cpu;
    size_t input_bytes = 0;
    for (int i = 0; i < 3; ++i) {
        site.reset_wall();
        Run r = run_on(LineKind::pty, {door, site.node, site.data, "INPUT"}, "", site.root, kInputSession);
        Run t = run_on(LineKind::pty, {"/bin/true"}, "", site.root);
        if (!r.ok || !t.ok) {
            ++failed;
            continue;
        }
        input_whole.push_back(r.exit_ms);
        input_cpu.push_back(r.cpu_ms);
        input_truth.push_back(t.exit_ms);
        input_bytes = r.received.size();
    }

    std::vector<double> offer, visible;
    for (int i = 0; i < runs; ++i) {
        TcpRun r = run_on_tcp({door, site.node, site.data, "DISPLAY"}, " ", site.root);
        if (!r.ok) {
            ++failed;
            continue;
        }
        offer.push_back(r.offer_ms);
        visible.push_back(r.visible_ms);
    }

    const bool have_strace = access(STRACE, X_OK) == 0;
    LineCalls ahead, pressed, input, floor_calls;
    if (have_strace) {
        ahead = traced(site, {door, site.node, site.data, "DISPLAY"}, " ", {});
        pressed = traced(site, {door, site.node, site.data, "DISPLAY"}, "", {{"<Press any key>", " "}});
        input = traced(site, {door, site.node, site.data, "INPUT"}, "", kInputSession);
        floor_calls = traced(site, {kCalls, site.node, site.data}, " ", {});
    }
    site.remove();

    if (on_pty.whole.empty() && on_socket.whole.empty()) {
        std::fprintf(stderr, "bench_display: every run of the door failed\n");
        return 1;
    }
    std::printf("DISPLAY of a full wall (7 comments of 80 characters with codes), ANSI caller, key typed ahead; %s\n",
                cpu >= 0 ? ("everything pinned to CPU " + std::to_string(cpu)).c_str() : "unpinned");
    print_paired(LineKind::pty, on_pty);
    print_paired(LineKind::socket_pair, on_socket);
    const double t_first = on_pty.first.empty() ? 0 : median(on_pty.first);
    if (!input_whole.empty())
        std::printf("INPUT session (L, a line, Y), start to exit, median of %zu: %.1f ms (/bin/true %.3f ms; "
                    "the session ends with its one-second pause), %zu bytes to the caller; the door's CPU time %.2f ms\n",
                    input_whole.size(), median(input_whole), median(input_truth), input_bytes, median(input_cpu));
    if (!offer.empty())
        std::printf("on TCP, telnet offer never answered, median of %zu: offer %.3f ms, first visible byte %.3f ms "
                    "(%+.3f ms against the pseudo-terminal's first byte)\n",
                    offer.size(), median(offer), median(visible), median(visible) - t_first);
    if (have_strace) {
        std::printf("system calls on the caller's line (strace, one run each):\n");
        print_calls("DISPLAY, key typed ahead:", ahead, true);
        print_calls("DISPLAY, key pressed at the prompt:", pressed, true);
        print_calls("INPUT, L, a line, Y:", input, false);
        print_calls("a DISPLAY's system calls alone:", floor_calls, false);
    } else {
        std::printf("system calls on the caller's line: not counted (%s is not installed)\n", STRACE);
    }
    return failed ? 1 : 0;
}
