// Output that is still gathered when the session ends reaches the caller.
//
// Each case runs a remote session in a child whose standard input and
// output are the caller's line (a pseudo-terminal, then a socket pair),
// prints a listing that stays gathered (it is below the line's bound and
// nothing waits), and then ends the session by one of its ways out: the
// signals a BBS sends, the caller's time running out, inactivity, the
// sysop's hang-up, a fatal signal. The caller must receive the whole
// listing, and the pass's own message where the ending has one, before the
// line goes away.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "platform/child.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/line.h"
#include "session/control.h"
#include "session/input.h"
#include "session/kernel.h"
#include "session/output.h"
#include "session/sysop.h"
#include "session/session_test_support.h"
#include "support/pty_session.h"

namespace {

constexpr uint32_t T0 = 800000000;
uint32_t fake_now;
uint32_t fake_clock() { return fake_now; }

// Fifty coloured lines: 2.6 KB, each line two attribute changes, so that
// the listing is many blocks gathered into one.
std::string listing_format(int i) {
    return "`bright yellow`Line " + std::to_string(100 + i) + " of the listing`bright cyan`, words after it\n\r";
}
std::string listing_bytes() {
    std::string bytes;
    for (int i = 0; i < 50; ++i)
        bytes += std::string(i == 0 ? "\x1b[0;1;33;40m" : "\x1b[33m") + "Line " + std::to_string(100 + i) +
                 " of the listing" + "\x1b[36m" + ", words after it\n\r";
    return bytes;
}

const std::string kNoTime = "\n\rSorry, you have used up of your time for this session.\n\r\n\r";
const std::string kTimeout = "\n\rMaximum user inactivity time has elapsed, please call again.\n\r\n\r";

enum class Way { sigterm, sighup, time_up, inactivity, sysop_hang_up, sigquit, sigabrt };

struct Case {
    const char *name;
    Way way;
    int code;    // exit code, or 0 when the child dies of `signal`
    int signal;
    std::string message;  // what the pass shows after the listing
};

const Case kCases[] = {
    {"SIGTERM", Way::sigterm, 5, 0, ""},
    {"SIGHUP", Way::sighup, 1, 0, ""},
    {"time used up", Way::time_up, 3, 0, kNoTime},
    {"inactivity", Way::inactivity, 4, 0, kTimeout},
    {"the sysop hangs up", Way::sysop_hang_up, 2, 0, ""},
    {"SIGQUIT", Way::sigquit, 0, SIGQUIT, ""},
    {"abort", Way::sigabrt, 0, SIGABRT, ""},
};

// In the child: a remote ANSI session on standard input and output. The
// ending exits the process (or the signal kills it); returning is a fault.
int run_session(Way way, int report_fd) {
    rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    fake_now = T0;
    clock_set_source(fake_clock);
    session_test::open_test_session(38400, /*ansi=*/true, /*avatar=*/false);
    OD_CONTROL &c = od_control;
    c.od_inactivity = 200;
    c.od_inactive_warning = 10;
    kernel_set_default_texts();
    sysop_set_key_bindings();
    opening_state().door_start = T0;
    if (line_open("", 0, 38400) != LineOpenResult::ok) return 10;
    kernel_install_signal_handlers();

    for (int i = 0; i < 50; ++i) od_printf("%s", listing_format(i).c_str());
    const std::string gathered = std::to_string(line_gathered()) + "\n";
    if (write(report_fd, gathered.data(), gathered.size()) < 0) return 11;

    switch (way) {
    case Way::sigterm: raise(SIGTERM); break;
    case Way::sighup: raise(SIGHUP); break;
    case Way::time_up: c.user_timelimit = 0; break;
    case Way::inactivity: fake_now = T0 + 201; break;
    case Way::sysop_hang_up: console_push_key(c.key_hangup); break;
    case Way::sigquit: raise(SIGQUIT); break;
    case Way::sigabrt: raise(SIGABRT); break;
    }
    // The pass before this block ends the session; the text never comes.
    od_printf("`bright red`NOT SENT\n\r");
    od_get_key(0);
    return 99;
}

std::string read_report(int fd) {
    std::string text = read_bytes(fd, 32, 5000);
    close(fd);
    return text;
}

// reset: whether the caller is handed back with the attributes reset after
// it (an ending of the session's own, where the line is there to take it).
void check_ending(const Case &c, const std::string &received, const std::string &report, bool exited, int code,
                  int signal, bool reset) {
    const std::string listing = listing_bytes();
    // The listing was still gathered when the ending came, all of it.
    EXPECT_EQ(report, std::to_string(listing.size()) + "\n");
    const std::string after = reset && c.signal == 0 ? "\x1b[0m" : "";
    EXPECT_TRUE(received == listing + c.message + after)
        << received.size() << " bytes received of " << listing.size() + c.message.size() + after.size() << "; tail: "
        << received.substr(received.size() > 80 ? received.size() - 80 : 0);
    if (c.signal) {
        EXPECT_FALSE(exited);
        EXPECT_EQ(signal, c.signal);
    } else {
        EXPECT_TRUE(exited) << "signal " << signal;
        EXPECT_EQ(code, c.code);
    }
}

TEST(GatheredEndings, NothingGatheredIsLostOnAPseudoTerminal) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        int report[2];
        ASSERT_EQ(pipe(report), 0);
        const Way way = c.way;
        const int report_fd = report[1];
        auto session = PtySession::fork_run([way, report_fd] { return run_session(way, report_fd); });
        close(report[1]);
        const std::string gathered = read_report(report[0]);
        ExitStatus st = session->wait_exit(20000);
        ASSERT_FALSE(st.timed_out);
        // What the terminal held when the child ended is read by now.
        session->wait_for("\x01never sent\x02", 200);
        check_ending(c, session->output(), gathered, st.exited, st.code, st.signal, true);
    }
}

TEST(GatheredEndings, NothingGatheredIsLostOnASocket) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        int report[2], sv[2];
        ASSERT_EQ(pipe(report), 0);
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        const Way way = c.way;
        const int report_fd = report[1];
        pid_t pid = start_child([way, report_fd] { return run_session(way, report_fd); }, sv[1], sv[1],
                                {sv[0], sv[1], report[0]});
        close(sv[1]);
        close(report[1]);
        const std::string gathered = read_report(report[0]);
        // Everything until the door's end closes the connection.
        const std::string received = read_bytes(sv[0], 1 << 20, 20000);
        ChildResult r = finish_child(pid, 20000);
        close(sv[0]);
        ASSERT_FALSE(r.timed_out);
        check_ending(c, received, gathered, r.exited, r.code, r.signal, true);
    }
}

}  // namespace
