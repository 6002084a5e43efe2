// A DISPLAY's time for builds of the door against a static program that
// does nothing, each started the way a BBS starts a door: fork, exec with a
// fresh pseudo-terminal as the caller's line, the caller's key typed ahead,
// wait. The board is in a league (its League keywords read at start-up),
// and the wall is full. Prints the median and the fastest tenth of many
// interleaved runs, per program, and each door's difference to the
// do-nothing program; bench/bench_league_crypto.sh builds the door with
// each crypto library and runs this on them.
//
// Usage: bench_league_crypto RUNS NOTHING LABEL=DOOR...
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

bool write_file(const std::string &path, const std::string &bytes) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

std::string field(const std::string &text, size_t width) {
    std::string f = text.substr(0, width - 1);
    f.resize(width, '\0');
    return f;
}

// One run: milliseconds from fork to the program's end, or -1.
double run(const std::vector<std::string> &args, const std::string &cwd) {
    int master = -1;
    struct termios raw;
    cfmakeraw(&raw);
    const Clock::time_point start = Clock::now();
    pid_t pid = forkpty(&master, nullptr, &raw, nullptr);
    if (pid < 0) return -1;
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(127);
        std::vector<char *> argv;
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    (void)!write(master, " ", 1);  // the caller's key, typed ahead
    char buf[4096];
    while (read(master, buf, sizeof buf) > 0) {
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    close(master);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

struct Program {
    std::string label;
    std::vector<std::string> args;
    std::vector<double> ms;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double fastest_tenth(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 10];
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: bench_league_crypto RUNS NOTHING LABEL=DOOR...\n");
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    char tmpl[] = "/tmp/bench-league-crypto-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string root = tmpl, node = root + "/node", data = root + "/data";
    mkdir(node.c_str(), 0700);
    mkdir(data.c_str(), 0700);
    mkdir((root + "/in").c_str(), 0700);
    mkdir((root + "/out").c_str(), 0700);
    std::string wall;
    for (int i = 0; i < 7; ++i)
        wall += field("Caller Number " + std::to_string(i), 36) + field("Somewhere, OR", 26) +
                field("`2A comment `%from the league `9with codes " + std::to_string(i), 81);
    bool ok = write_file(node + "/DORINFO1.DEF",
                         "QUIP STATION\r\nSAM\r\nSYSOP\r\nCOM1\r\n38400 BAUD,N,8,1\r\n0\r\nANN\r\nLEE\r\n"
                         "PORTLAND, OR\r\n1\r\n50\r\n60\r\n") &&
              write_file(data + "/LQUIP.CFG", "SystemName Bench Board\r\nLeagueAddress 2:5020/1\r\nLeagueOutbound " +
                                                  root + "/out\r\nLeagueInbound " + root +
                                                  "/in\r\nLeagueLink 2:5020/2 secret\r\nLeagueMembers " + root +
                                                  "/members.txt\r\n") &&
              write_file(data + "/LQUIP.DAT", wall);
    if (!ok) return 1;

    std::vector<Program> programs = {{"static do-nothing", {argv[2]}, {}}};
    for (int i = 3; i < argc; ++i) {
        std::string given = argv[i];
        size_t eq = given.find('=');
        if (eq == std::string::npos) return 2;
        programs.push_back({given.substr(0, eq), {given.substr(eq + 1), node, data, "DISPLAY"}, {}});
    }
    for (Program &p : programs)
        for (int i = 0; i < 5; ++i) run(p.args, root);  // the page cache warm for every one
    for (int i = 0; i < runs; ++i)
        for (Program &p : programs) {
            double ms = run(p.args, root);
            if (ms < 0) {
                std::fprintf(stderr, "bench_league_crypto: %s did not end cleanly\n", p.label.c_str());
                return 1;
            }
            p.ms.push_back(ms);
        }
    std::printf("A DISPLAY of a full wall on a league board, %d runs each, fork to exit:\n", runs);
    const double base = median(programs.front().ms);
    for (const Program &p : programs)
        std::printf("  %-24s median %7.3f ms  fastest tenth %7.3f ms  over the do-nothing %+7.3f ms\n",
                    p.label.c_str(), median(p.ms), fastest_tenth(p.ms), median(p.ms) - base);
    std::string cmd = "rm -rf '" + root + "'";
    return std::system(cmd.c_str()) == 0 ? 0 : 1;
}
