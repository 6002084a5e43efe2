// What the session tests that run a child on a pseudo-terminal share: the
// session record as the opening leaves it (without reading a drop file, and
// with supervision kept quiet), a write that survives a full pty buffer, and
// the framed report a child sends back on its original standard output, so
// that the report never mixes with what the caller receives.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/line.h"
#include "platform/screen.h"
#include "platform/session_end.h"
#include "session/control.h"
#include "session/input.h"
#include "session/output.h"
#include "support/pty_session.h"

namespace session_test {

// Runs fn as the program's main runs the door: the exit code an ending
// unwinds with, or 99 when fn returned without one. For a death-test child,
// which leaves with it as the program would.
inline int run_to_the_end(const std::function<void()> &fn) {
    try {
        fn();
    } catch (const SessionEnd &end) {
        return end.code;
    }
    return 99;
}

inline const std::string kReportOpen = "\x1d\x1d<";
inline const std::string kReportClose = ">\x1d\x1d";

// An open session at baud, with the terminal modes the caller has.
inline void open_test_session(uint32_t baud, bool ansi, bool avatar) {
    std::memset(&od_control, 0, sizeof od_control);
    session_state().inited = true;
    session_state().kernal_active = false;
    session_state()._exitreason = 0;
    od_control.baud = baud;
    od_control.user_ansi = ansi;
    od_control.user_avatar = avatar;
    od_control.user_timelimit = 60;
    od_control.od_inactivity = 0;
    od_control.od_user_keyboard_on = 1;
    od_control.od_colour_delimiter = '`';
    od_control.od_colour_char = 0;
    od_control.od_cur_attrib = -1;
    output_fill_colour_names();
    input_queue_alloc(256);
    const uint32_t now = clock_now();
    session_state().last_activity = now;
    session_state().last_inactivity_setting = 0;
    session_state().next_minute = now + 3600;
    session_state().next_statup = now + 3600;
    screen_reset();
}

inline void close_test_session() {
    input_queue_free();
    std::memset(&od_control, 0, sizeof od_control);
    session_state().inited = false;
}

inline void write_all(int fd, const std::string &bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
        if (n > 0) {
            off += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
        } else {
            return;
        }
    }
}

// Bytes as readable text for reports: printable ASCII as itself, the rest \xNN.
inline std::string shown(const std::string &bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 32 && c < 127 && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return out;
}

// Forks a child on a pseudo-terminal with the caller's line open at 38400
// bps; body gets a copy of the child's first standard output and returns
// the report sent back on it.
inline std::unique_ptr<PtySession> fork_on_line(const std::function<std::string(int report_fd)> &body) {
    return PtySession::fork_run([&body]() {
        const int report_fd = ::dup(1);
        if (line_open("", 0, 38400) != LineOpenResult::ok) return 3;
        std::string report = body(report_fd);
        line_close();
        write_all(report_fd, kReportOpen + report + kReportClose);
        return 0;
    });
}

struct ChildReport {
    std::string output;                 // everything the child sent
    size_t open = std::string::npos;    // where its report starts in output
    std::string report;
    ExitStatus status;
};

// Waits for the child's report and its end.
inline ChildReport await_report(PtySession &session) {
    ChildReport r;
    const bool reported = session.wait_for(kReportClose, 10000);
    r.status = session.wait_exit(5000);
    r.output = session.output();
    EXPECT_TRUE(reported) << "the child never reported; it sent: " << shown(r.output);
    r.open = r.output.rfind(kReportOpen);
    if (r.open == std::string::npos) return r;
    size_t start = r.open + kReportOpen.size();
    size_t close = r.output.find(kReportClose, start);
    r.report = r.output.substr(start, close == std::string::npos ? std::string::npos : close - start);
    return r;
}

}  // namespace session_test
