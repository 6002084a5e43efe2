// What Charset Auto costs a caller: the time from fork to the first visible
// byte of DISPLAY (the heading) and to its end ("<Press any key>"), without
// Charset and with Charset Auto, against a terminal that answers the
// cursor-position request at once (as UTF-8) and one that never answers
// (CharsetWait, 500 ms by default, is then waited out). The caller's line is
// a socket pair; the wall is seven comments full of CP437 letters, box
// drawing and shades, so the UTF-8 caller's screen is translated whole.
//
// Nothing here fails on a time; the medians are printed.
//
// Usage: bench_charset [runs]   (default 15)
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

void write_file(const std::string &path, const std::string &content) {
    std::ofstream(path, std::ios::binary) << content;
}

std::string field(const std::string &s, size_t width) {
    std::string f = s.substr(0, width);
    f.resize(width, '\0');
    return f;
}

struct Times {
    double first_ms = -1, whole_ms = -1;
    size_t bytes = 0;
};

// One DISPLAY; answer: the terminal answers the probe at once as UTF-8.
Times run_once(const std::string &dir, bool answer) {
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
    const auto start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(sv[1], 0);
        dup2(sv[1], 1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        std::string node = dir + "/node", data = dir + "/data";
        execl(LQUIP_BINARY, LQUIP_BINARY, node.c_str(), data.c_str(), "DISPLAY", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(sv[1]);
    Times t;
    std::string got;
    int asked = 0;
    char buf[8192];
    for (;;) {
        pollfd p{sv[0], POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0) break;
        ssize_t n = read(sv[0], buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        // Each request is answered once, in the order asked.
        int requests = 0;
        for (size_t at = got.find("\x1b[6n"); at != std::string::npos; at = got.find("\x1b[6n", at + 1)) ++requests;
        while (asked < requests) {
            ++asked;
            if (answer) {
                const char *reply = asked == 1 ? "\x1b[1;1R" : "\x1b[1;2R";
                (void)!write(sv[0], reply, std::strlen(reply));
            }
        }
        if (t.first_ms < 0 && got.find("The last") != std::string::npos) t.first_ms = ms;
        if (t.whole_ms < 0 && got.find("<Press any key>") != std::string::npos) {
            t.whole_ms = ms;
            (void)!write(sv[0], "x", 1);
        }
    }
    t.bytes = got.size();
    close(sv[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    return t;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 15;
    char tmpl[] = "/tmp/bench_charset.XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    mkdir((dir + "/node").c_str(), 0755);
    mkdir((dir + "/data").c_str(), 0755);
    write_file(dir + "/node/DORINFO1.DEF", "QUIP STATION\r\nSAM\r\nSYSOP\r\nCOM1\r\n38400 BAUD,N,8,1\r\n0\r\n"
                                           "ANN\r\nLEE\r\nPORTLAND, OR\r\n1\r\n50\r\n60\r\n");
    std::string wall;
    for (int i = 0; i < 7; ++i) {
        std::string text;
        while (text.size() < 80) text += "Gr\x81\xE1" "e aus K\x94ln \xB0\xB1\xB2 \xDA\xC4\xBF ";
        wall += field("Zo\x89 M\x81ller", 36) + field("K\x94ln", 26) + field(text.substr(0, 80), 81);
    }
    write_file(dir + "/data/LQUIP.DAT", wall);

    struct Case {
        const char *what;
        const char *config;
        bool answer;
    } cases[] = {
        {"no Charset", "", true},
        {"Charset Auto, answered at once (UTF-8)", "Charset Auto\n", true},
        {"Charset Auto, never answered (CharsetWait 500)", "Charset Auto\n", false},
    };
    std::printf("DISPLAY of 7 comments on a socket pair, median of %d runs\n", runs);
    std::printf("%-48s %12s %12s %8s\n", "", "first (ms)", "whole (ms)", "bytes");
    for (const Case &c : cases) {
        write_file(dir + "/data/LQUIP.CFG", c.config);
        std::vector<double> first, whole;
        size_t bytes = 0;
        for (int i = 0; i < runs; ++i) {
            Times t = run_once(dir, c.answer);
            first.push_back(t.first_ms);
            whole.push_back(t.whole_ms);
            bytes = t.bytes;
        }
        std::printf("%-48s %12.2f %12.2f %8zu\n", c.what, median(first), median(whole), bytes);
    }
    std::string cleanup = "rm -rf " + dir;
    return std::system(cleanup.c_str()) == 0 ? 0 : 1;
}
