// The door's whole run inside a process of the test's own: lquip_main is
// called, not the built program, so that every ending has to come back to
// it as a returned exit code. A bad command line and a failed opening open
// nothing and run in the test process itself, twice; a session that opens
// the line runs in a child on a pseudo-terminal, which reports what
// lquip_main returned (and whether the terminal's modes came back) on a
// pipe after it has returned.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <poll.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "door/startup.h"
#include "wall/lordlock.h"
#include "e2e/door_run.h"
#include "support/pty_session.h"

using namespace door_e2e;

namespace {

// The environment as a BBS leaves it: no node number, no drop-file
// directories of the machine running the tests.
void clear_bbs_environment() {
    for (const char *name : {"TASK", "RA", "QUICK", "PCB", "BBS"}) setenv(name, "", 1);
}

int call_lquip_main(const std::vector<std::string> &args) {
    std::vector<std::string> copy = args;
    std::vector<char *> argv;
    for (std::string &a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    return lquip_main(static_cast<int>(copy.size()), argv.data());
}

struct Returned {
    int code;
    std::string err;
};

// lquip_main in this very process, in the site's directory; what it wrote
// on standard error.
Returned run_here(const DoorSite &site, const std::vector<std::string> &args) {
    char cwd[PATH_MAX];
    EXPECT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(chdir(site.dir().path().c_str()), 0);
    clear_bbs_environment();
    ::testing::internal::CaptureStderr();
    int code = call_lquip_main(args);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(chdir(cwd), 0);
    return {code, err};
}

bool same_modes(const termios &a, const termios &b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag;
}

// The modes of a terminal and the flags of a descriptor, to compare.
struct Modes {
    bool terminal = false;
    termios modes{};
    int flags = -1;
};
Modes modes_of(int fd) {
    Modes m;
    m.terminal = tcgetattr(fd, &m.modes) == 0;
    m.flags = fcntl(fd, F_GETFL);
    return m;
}
const char *compare(const Modes &a, const Modes &b) {
    bool same = a.flags == b.flags && a.terminal == b.terminal && (!a.terminal || same_modes(a.modes, b.modes));
    return same ? "same" : "changed";
}

// In a child on a pseudo-terminal: lquip_main `runs` times, each followed
// by a line on report_fd: "returned <code> line <same|changed> flags
// <same|changed> console <same|changed>" for the caller's line (standard
// input: its modes and flags, then its descriptor flags alone) and the sysop's
// console device, if there is one, as they were before the run.
int run_in_child(const DoorSite &site, const std::vector<std::string> &args, int runs, int report_fd,
                 const std::string &console) {
    if (chdir(site.dir().path().c_str()) != 0) return 90;
    clear_bbs_environment();
    setenv("TERM", "xterm", 1);
    int console_fd = console.empty() ? -1 : open(console.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    for (int i = 0; i < runs; ++i) {
        Modes line_before = modes_of(0), console_before = modes_of(console_fd);
        int code = call_lquip_main(args);
        Modes line_after = modes_of(0), console_after = modes_of(console_fd);
        std::string text = "returned " + std::to_string(code) + " line " + compare(line_before, line_after) +
                           " flags " + (line_before.flags == line_after.flags ? "same" : "changed") + " console " + compare(console_before, console_after) + "\n";
        if (write(report_fd, text.data(), text.size()) < 0) return 91;
    }
    return 0;
}

std::string read_report(int fd, size_t lines) {
    std::string text;
    char buf[256];
    for (int waited = 0; waited < 20000 && static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) < lines;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) {
            waited += 50;
            continue;
        }
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    return text;
}

struct ChildRun {
    std::unique_ptr<PtySession> door;
    int report = -1;
    ChildRun() = default;
    ChildRun(ChildRun &&other) noexcept : door(std::move(other.door)), report(other.report) { other.report = -1; }
    ChildRun &operator=(ChildRun &&) = delete;
    ~ChildRun() {
        if (report >= 0) close(report);
    }
};

ChildRun start_in_child(const DoorSite &site, const std::string &mode, int runs, const std::string &console = "") {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    std::vector<std::string> args{"lquip", site.node_dir(), site.data_dir(), mode};
    const int report_fd = fds[1];
    ChildRun run;
    run.door = PtySession::fork_run(
        [&site, args, runs, report_fd, console] { return run_in_child(site, args, runs, report_fd, console); });
    close(fds[1]);
    run.report = fds[0];
    return run;
}

size_t count_in(const std::string &text, const std::string &needle) { return count_of(text, needle); }

}  // namespace

TEST(InProcess, ABadCommandLineReturnsOneAndItsMessageEveryTime) {
    DoorSite site;
    seat_caller(site, Terminal::plain);
    struct Case {
        const char *what;
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {"no mode", {"lquip", site.node_dir(), site.data_dir()}, "Syntax: LQUIP <dropfile path>"},
        {"an unknown mode", {"lquip", site.node_dir(), site.data_dir(), "LIST"}, "Syntax: LQUIP <dropfile path>"},
        {"an empty data directory", {"lquip", site.node_dir(), "", "DISPLAY"},
         "Lastquip: the data directory operand is empty\n"},
        {"a data directory that does not exist", {"lquip", site.node_dir(), site.data_dir() + "/gone", "DISPLAY"},
         "Lastquip: the data directory does not exist: " + site.data_dir() + "/gone\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (int run = 1; run <= 2; ++run) {
            Returned r = run_here(site, c.args);
            EXPECT_EQ(r.code, 1) << "run " << run;
            EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << "run " << run << ": " << r.err;
        }
    }
    EXPECT_FALSE(site.dir().exists("data/LQUIP1.LOG")) << "a bad command line left a log";
}

TEST(InProcess, AFailedOpeningReturnsTenAndItsTwoLinesEveryTime) {
    DoorSite site;
    site.config("SystemName Quip Station\n");  // and no drop file in the node directory
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        Returned r = run_here(site, {"lquip", site.node_dir(), site.data_dir(), "DISPLAY"});
        EXPECT_EQ(r.code, 10);
        const std::string first = "Critical Error [DoorKit]: Unable to read door information (drop) file.\n";
        EXPECT_EQ(r.err.rfind(first + "Lastquip: ", 0), 0u) << r.err;
        EXPECT_EQ(count_in(r.err, "\n"), 2u) << r.err;
    }
}

// The same process runs two whole sessions one after the other; each ends
// by its own code, closes its own log block and gives the terminal back.
TEST(InProcess, ASessionRunTwiceInOneProcessEndsCleanlyBothTimes) {
    DoorSite site;
    seat_caller(site, Terminal::plain);
    site.wall({{"Ann Lee", "Portland, Or", "first of the day"}});
    ChildRun run = start_in_child(site, "DISPLAY", 2);
    for (int i = 1; i <= 2; ++i) {
        ASSERT_TRUE(wait_for_count(*run.door, "<Press any key>", static_cast<size_t>(i), 10000))
            << run.door->output();
        run.door->send(" ");
    }
    EXPECT_EQ(read_report(run.report, 2), "returned 0 line same flags same console same\nreturned 0 line same flags same console same\n");
    ExitStatus st = run.door->wait_exit(10000);
    ASSERT_TRUE(st.exited) << "signal " << st.signal;
    EXPECT_EQ(st.code, 0);
    const std::string log = site.log();
    EXPECT_EQ(count_in(log, "Pat Roe entering door"), 2u) << log;
    EXPECT_EQ(count_in(log, "Display mode"), 2u) << log;
    EXPECT_EQ(count_in(log, "Exiting door\r\n"), 2u) << log;
    EXPECT_EQ(count_in(run.door->output(), "first of the day"), 2u);
}

// The wall's flock is held by another node past any patience: the session
// waits in the read, SIGTERM arrives, and the ending unwinds out of the
// wait to lquip_main, which returns 5.
TEST(InProcess, SigtermDuringALockWaitUnwindsToFive) {
    DoorSite site;
    seat_caller(site, Terminal::plain);
    site.wall({{"Ann Lee", "Portland, Or", "first of the day"}});
    int held = open((site.data_dir() + "/LQUIP.DAT").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    ChildRun run = start_in_child(site, "DISPLAY", 1);
    // The heading goes out as the wait starts: the wait hands the caller
    // what was gathered before its first sleep.
    ASSERT_TRUE(run.door->wait_for("had this to say", 10000)) << run.door->output();
    run.door->kill(SIGTERM);
    EXPECT_EQ(read_report(run.report, 1), "returned 5 line same flags same console same\n");
    ExitStatus st = run.door->wait_exit(10000);
    close(held);
    ASSERT_TRUE(st.exited) << "signal " << st.signal;
    EXPECT_EQ(st.code, 0);
    EXPECT_EQ(last_log_block(site.log()),
              (std::vector<std::string>{"Pat Roe entering door",
                                        "System operator returning user to BBS, exiting door"}));
    EXPECT_FALSE(site.dir().exists("data/LQUIP.DAX"));
    EXPECT_FALSE(site.dir().exists("data/RANDOM.DAX"));
    EXPECT_EQ(lock_queue_entries((site.data_dir() + "/LQUIP.DAT").c_str()), 0);
    EXPECT_EQ(count_in(run.door->output(), "first of the day"), 0u);
}

// The caller hangs up while the line editor waits for the comment's text.
// The sysop watches on a console of its own, whose terminal the door puts
// into its modes; the line's descriptor flags come back too (its terminal
// modes cannot: a hung-up pseudo-terminal refuses them).
TEST(InProcess, AHangUpInsideTheLineEditorReturnsOneWithTheModesGivenBack) {
    DoorSite site;
    PtyConsole console;
    seat_caller(site, Terminal::plain, "ConsoleDevice " + console.slave_path() + "\n");
    ChildRun run = start_in_child(site, "INPUT", 1, console.slave_path());
    ASSERT_TRUE(run.door->wait_for("Get me outta here!\n\r", 10000)) << run.door->output();
    run.door->send("L");
    ASSERT_TRUE(run.door->wait_for(">"));
    run.door->send("half a comm");
    ASSERT_TRUE(run.door->wait_for("half a comm"));
    ASSERT_TRUE(console.wait_for("half a comm"));
    run.door->hang_up();
    const std::string report = read_report(run.report, 1);
    EXPECT_EQ(report.rfind("returned 1 line ", 0), 0u) << report;
    EXPECT_NE(report.find(" flags same console same\n"), std::string::npos) << report;
    ExitStatus st = run.door->wait_exit(10000);
    ASSERT_TRUE(st.exited) << "signal " << st.signal;
    EXPECT_EQ(st.code, 0);
    std::vector<std::string> block = last_log_block(site.log());
    ASSERT_FALSE(block.empty());
    EXPECT_EQ(block.back(), "Carrier lost, exiting door");
    EXPECT_TRUE(site.wall().empty()) << "half a comment was stored";
}
