// How quickly a caller sees the wall, and what it costs.
//
// Runs the built door in DISPLAY mode the way a BBS does (an ANSI caller from
// DORINFO1.DEF, the caller's line a pseudo-terminal on standard input and
// output) against a full wall of seven 80-character comments full of codes,
// with the caller's key already typed, and prints:
//   - the time from fork to the first byte on the caller's line,
//   - the time from fork to exit,
//   - the same fork+exec+wait of /bin/true, for the machine's floor,
//   - the bytes the caller received,
//   - the door's peak resident memory (ru_maxrss),
//   - on an accepted TCP connection instead, where the door opens with its
//     telnet offer, the time to that offer and to the first visible byte,
//     for a client that never answers.
// Medians over many runs. Targets: first byte within 2 ms of /bin/true's
// start-to-exit time; peak memory under 4 MB.
//
// Usage: bench_display [runs]   (default 40; /bin/true gets five times as many)
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
        std::string wall;
        for (int i = 0; i < 7; ++i)
            wall += field("Caller Number " + std::to_string(i), 36) + field("Somewhere, OR", 26) +
                    field(coded_comment(i), 81);
        return ok && write_file(data + "/LQUIP.DAT", wall);
    }
    void remove() {
        for (const char *f : {"/node/DORINFO1.DEF", "/data/LQUIP.CFG", "/data/LQUIP.DAT", "/data/LQUIP1.LOG",
                              "/data/LQUIP.DAX"})
            unlink((root + f).c_str());
        rmdir(node.c_str());
        rmdir(data.c_str());
        rmdir(root.c_str());
    }
};

struct Run {
    bool ok = false;
    double first_byte_ms = 0, exit_ms = 0;
    double first_visible_ms = 0;  // the first byte that is no telnet command
    size_t bytes = 0;
    long maxrss_kb = 0;
    int status = 0;
};

// Reads everything the program sends on fd until it exits, noting the
// first byte and the first that is no telnet command (IAC and two more).
void read_until_exit(Run &r, int fd, pid_t pid, Clock::time_point t0) {
    bool seen_first = false, seen_visible = false;
    int command_left = 0;
    char buf[8192];
    rusage usage{};
    auto take = [&](ssize_t got, double at_ms) {
        if (!seen_first) {
            r.first_byte_ms = at_ms;
            seen_first = true;
        }
        for (ssize_t i = 0; i < got && !seen_visible; ++i) {
            if (command_left > 0) {
                --command_left;
            } else if (static_cast<unsigned char>(buf[i]) == 255) {
                command_left = 2;
            } else {
                r.first_visible_ms = at_ms;
                seen_visible = true;
            }
        }
        r.bytes += static_cast<size_t>(got);
    };
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        int n = poll(&p, 1, 10);
        if (n > 0) {
            ssize_t got = read(fd, buf, sizeof buf);
            if (got > 0) {
                take(got, ms_since(t0, Clock::now()));
                continue;
            }
        }
        pid_t done = wait4(pid, &r.status, WNOHANG, &usage);
        if (done == pid) {
            r.exit_ms = ms_since(t0, Clock::now());
            // What was sent before the exit is still on its way.
            for (;;) {
                pollfd q{fd, POLLIN, 0};
                if (poll(&q, 1, 0) <= 0) break;
                ssize_t got = read(fd, buf, sizeof buf);
                if (got <= 0) break;
                take(got, r.exit_ms);
            }
            break;
        }
    }
    r.maxrss_kb = usage.ru_maxrss;
    r.ok = WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0;
}

// fork, exec argv with a fresh pseudo-terminal as stdin/stdout (raw) and
// stderr to /dev/null, optionally with keys already typed; read everything
// the program sends until it exits.
Run run_on_pty(const std::vector<std::string> &args, const std::string &typed, const std::string &cwd) {
    Run r;
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return r;
    const char *slave_name = ptsname(master);
    if (!slave_name) return r;
    std::string slave_path = slave_name;
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);

    // The caller types ahead: the bytes wait in the terminal for the door.
    int slave_for_typing = open(slave_path.c_str(), O_RDWR | O_NOCTTY);
    if (slave_for_typing < 0) return r;
    termios tio;
    tcgetattr(slave_for_typing, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave_for_typing, TCSANOW, &tio);
    if (!typed.empty() && write(master, typed.data(), typed.size()) < 0) return r;

    auto t0 = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        int s = open(slave_path.c_str(), O_RDWR);
        if (s < 0) _exit(127);
        ioctl(s, TIOCSCTTY, 0);
        int null = open("/dev/null", O_WRONLY);
        dup2(s, 0);
        dup2(s, 1);
        if (null >= 0) dup2(null, 2);
        if (s > 2) close(s);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(slave_for_typing);
    if (pid < 0) {
        close(master);
        return r;
    }

    read_until_exit(r, master, pid, t0);
    close(master);
    return r;
}

// The same on a TCP connection on loopback: the caller's key is typed ahead
// and the door's telnet offer never answered.
Run run_on_tcp(const std::vector<std::string> &args, const std::string &typed, const std::string &cwd) {
    Run r;
    int client = -1, server = -1;
    if (!loopback_tcp(client, server)) return r;
    if (write(client, typed.data(), typed.size()) < 0) {
        close(client);
        close(server);
        return r;
    }
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);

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
    if (pid >= 0) read_until_exit(r, client, pid, t0);
    close(client);
    return r;
}

double true_exit_ms() {
    auto t0 = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/true", "true", static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return ms_since(t0, Clock::now());
}

}  // namespace

int main(int argc, char **argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 40;
    if (runs < 1) runs = 1;

    Site site;
    if (!site.make()) {
        std::fprintf(stderr, "bench_display: cannot prepare a temporary directory\n");
        return 1;
    }

    std::vector<double> truth;
    for (int i = 0; i < runs * 5; ++i) truth.push_back(true_exit_ms());

    std::vector<double> first, whole;
    std::vector<long> rss;
    size_t bytes = 0;
    int failed = 0;
    for (int i = 0; i < runs; ++i) {
        Run r = run_on_pty({LQUIP_BINARY, site.node, site.data, "DISPLAY"}, " ", site.root);
        if (!r.ok) {
            ++failed;
            continue;
        }
        first.push_back(r.first_byte_ms);
        whole.push_back(r.exit_ms);
        rss.push_back(r.maxrss_kb);
        bytes = r.bytes;
        // Interleave the floor so that both see the same machine load.
        truth.push_back(true_exit_ms());
    }
    site.remove();

    if (first.empty()) {
        std::fprintf(stderr, "bench_display: every run of the door failed\n");
        return 1;
    }
    double t_true = median(truth), t_first = median(first), t_whole = median(whole);
    long peak = *std::max_element(rss.begin(), rss.end());
    std::printf("DISPLAY of a full wall (7 comments of 80 characters with codes), ANSI caller, key typed ahead\n");
    std::printf("runs: %zu door, %zu /bin/true%s\n", first.size(), truth.size(),
                failed ? " (some door runs failed)" : "");
    std::printf("/bin/true fork+exec+wait, median:      %8.3f ms\n", t_true);
    std::printf("door start to first byte, median:      %8.3f ms  (%+.3f ms against /bin/true; target +2 ms)\n",
                t_first, t_first - t_true);
    std::printf("door start to exit, median:            %8.3f ms\n", t_whole);
    std::printf("bytes sent to the caller:              %8zu\n", bytes);
    std::printf("peak resident memory (ru_maxrss), max: %8ld KB  (target under 4096 KB)\n", peak);

    std::vector<double> offer, visible;
    if (!site.make()) return 1;
    for (int i = 0; i < runs; ++i) {
        Run r = run_on_tcp({LQUIP_BINARY, site.node, site.data, "DISPLAY"}, " ", site.root);
        if (!r.ok) {
            ++failed;
            continue;
        }
        offer.push_back(r.first_byte_ms);
        visible.push_back(r.first_visible_ms);
    }
    site.remove();
    std::printf("on TCP, telnet offer never answered, %zu runs:\n", offer.size());
    std::printf("door start to the offer, median:       %8.3f ms\n", median(offer));
    std::printf("door start to first visible, median:   %8.3f ms  (%+.3f ms against the pseudo-terminal)\n",
                median(visible), median(visible) - t_first);
    return failed ? 1 : 0;
}
