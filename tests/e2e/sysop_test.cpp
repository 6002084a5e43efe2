// The sysop's keys on a real run of the door: the caller on one
// pseudo-terminal, the sysop's console (ConsoleDevice) on another, the
// BBS's DOOR.SYS and the door's data in temporary directories. Each case
// starts a DISPLAY session, which waits at "<Press any key>", and works the
// console from there. A last case runs a local session inside tmux to see
// the status line as a sysop's terminal shows it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/pty_session.h"
#include "support/tmux_session.h"

namespace {

const std::string kAltH = "\x1bh", kAltL = "\x1bl", kAltD = "\x1b" "d", kAltC = "\x1b" "c", kAltK = "\x1bk",
                  kAltJ = "\x1bj", kUp = "\x1b[A", kDown = "\x1b[B";

std::vector<std::string> dos_lines(const std::string &text) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Environment that keeps the host's BBS variables out of the door's way.
std::vector<std::string> clean_env(std::vector<std::string> more = {}) {
    std::vector<std::string> env = {"TASK=", "RA=", "QUICK=", "PCB=", "BBS=", "COMSPEC=", "TERM=xterm"};
    env.insert(env.end(), more.begin(), more.end());
    return env;
}

// The door run on the sysop fixture's DOOR.SYS, its sysop console on a
// pseudo-terminal of its own and the caller on another.
struct ConsoleDoor {
    TempDir node, data;
    PtyConsole console;
    std::unique_ptr<PtySession> caller;

    ConsoleDoor() {
        node.write("DOOR.SYS", read_file(std::string(LQUIP_FIXTURES) + "/sysop/DOOR.SYS"));
        data.write("LQUIP.CFG", "ConsoleDevice " + console.slave_path() + "\r\n");
    }

    void start(std::vector<std::string> env = {}) {
        caller = PtySession::spawn({LQUIP_BINARY, node.path(), data.path(), "DISPLAY"}, clean_env(env),
                                   data.path());
        ASSERT_TRUE(caller->wait_for("<Press any key>")) << caller->output() << caller->stderr_text();
    }

    std::string log() const { return data.read("LQUIP1.LOG"); }
    std::vector<std::string> doorsys() const { return dos_lines(node.read("DOOR.SYS")); }
};

class SysopConsole : public ::testing::Test, protected ConsoleDoor {
protected:
    // The log holds the entry first, and the entry then after it.
    void expect_logged_in_order(const char *first, const char *then) const {
        const std::string l = log();
        size_t at_first = l.find(first);
        size_t at_then = l.find(then);
        ASSERT_NE(at_first, std::string::npos) << l;
        ASSERT_NE(at_then, std::string::npos) << l;
        EXPECT_LT(at_first, at_then);
    }

    void ends_with(int code) {
        ExitStatus st = caller->wait_exit();
        ASSERT_FALSE(st.timed_out) << caller->output();
        ASSERT_TRUE(st.exited) << "signal " << st.signal;
        EXPECT_EQ(st.code, code) << caller->stderr_text();
    }
};

// Keys that end the call, with their exit code, closing log entry and what
// the rewritten DOOR.SYS says about the caller's security.
struct EndingCase {
    const char *name;
    std::string keys;
    int code;
    const char *log_line;
    const char *security;
};

const EndingCase kEndings[] = {
    {"Alt+H hangs up", kAltH, 2, "System operator terminating call, exiting door", "50"},
    {"Alt+L locks the caller out", kAltL, 2, "System operator terminating call, exiting door", "0"},
    {"Alt+D returns the caller to the BBS", kAltD, 5, "System operator returning user to BBS, exiting door", "50"},
};

TEST_F(SysopConsole, KeysThatEndTheCall) {
    for (const EndingCase &tc : kEndings) {
        SCOPED_TRACE(tc.name);
        ConsoleDoor door;
        ASSERT_NO_FATAL_FAILURE(door.start());
        door.console.send(tc.keys);
        // A hang-up waits up to five seconds for a carrier that a
        // pseudo-terminal never drops.
        ExitStatus st = door.caller->wait_exit(15000);
        ASSERT_TRUE(st.exited) << door.caller->output();
        EXPECT_EQ(st.code, tc.code) << door.caller->stderr_text();
        EXPECT_NE(door.log().find(tc.log_line), std::string::npos) << door.log();
        std::vector<std::string> lines = door.doorsys();
        ASSERT_GE(lines.size(), 19u);
        EXPECT_EQ(lines[14], tc.security);
        EXPECT_EQ(lines[18], "60");
    }
}

TEST_F(SysopConsole, ArrowsChangeTheMinutesWrittenBack) {
    struct Case {
        const char *name;
        std::vector<std::string> keys;
        const char *minutes;
    };
    const Case cases[] = {
        {"three minutes more", {kUp, kUp, kUp}, "63"},
        {"two minutes less", {kDown, kDown}, "58"},
        {"up and down again", {kUp, kDown, kUp}, "61"},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.name);
        ConsoleDoor door;
        ASSERT_NO_FATAL_FAILURE(door.start());
        for (const std::string &k : tc.keys) {
            door.console.send(k);
            pause_ms(50);
        }
        door.console.send(kAltD);
        ExitStatus st = door.caller->wait_exit();
        ASSERT_TRUE(st.exited);
        EXPECT_EQ(st.code, 5);
        std::vector<std::string> lines = door.doorsys();
        ASSERT_GE(lines.size(), 19u);
        EXPECT_EQ(lines[18], tc.minutes);
    }
}

TEST_F(SysopConsole, KeyboardOffDropsTheCallersTyping) {
    start();
    console.send(kAltK);
    ASSERT_TRUE(console.wait_for("[Keyboard]")) << "the status line never showed the keyboard off";
    caller->clear_output();
    caller->send("x");
    // The prompt would print its line end at once if the key counted.
    EXPECT_FALSE(caller->wait_for("\n\r", 1500)) << caller->output();
    console.send("q");
    ends_with(0);
    EXPECT_NE(caller->output().find("\n\r"), std::string::npos);
}

TEST_F(SysopConsole, ChatThatOnlyTheSysopCanEnd) {
    start();
    console.send(kAltC);
    ASSERT_TRUE(caller->wait_for("The system operator has placed you in chat mode to talk with you:"))
        << caller->output();
    console.send("hi caller");
    ASSERT_TRUE(caller->wait_for("hi caller")) << caller->output();
    // The caller's Esc, Alt+C as a terminal sends it, and an ordinary key
    // are all chat text or nothing; none of them ends chat.
    caller->send("\x1b");
    caller->send(kAltC);
    caller->send("hello sysop");
    ASSERT_TRUE(caller->wait_for("hello sysop")) << caller->output();
    EXPECT_EQ(caller->output().find("Chat mode ended."), std::string::npos);

    console.send("\x1b");
    ASSERT_TRUE(caller->wait_for("Chat mode ended.")) << caller->output();
    // Back at the prompt, which the caller's next key answers.
    caller->send("x");
    ends_with(0);
    expect_logged_in_order("Entering sysop chat mode", "Terminating sysop chat mode");
}

TEST_F(SysopConsole, AltCAgainEndsChat) {
    start();
    console.send(kAltC);
    ASSERT_TRUE(caller->wait_for("chat mode to talk with you:")) << caller->output();
    pause_ms(100);
    console.send(kAltC);
    ASSERT_TRUE(caller->wait_for("Chat mode ended.")) << caller->output();
    caller->send("x");
    ends_with(0);
}

// The shell: a script named by COMSPEC notes where its standard input and
// output lead, so the test can tell that it ran on the sysop's console and
// not on the caller's line.
std::string write_shell_script(const TempDir &dir) {
    dir.write("shell.sh",
              "#!/bin/sh\n"
              "in=$(readlink /proc/$$/fd/0)\n"
              "out=$(readlink /proc/$$/fd/1)\n"
              "printf '%s\\n%s\\n' \"$in\" \"$out\" > \"" + dir.file("marker") + "\"\n");
    chmod(dir.file("shell.sh").c_str(), 0755);
    return dir.file("shell.sh");
}

TEST_F(SysopConsole, ShellRunsOnTheConsole) {
    TempDir scripts;
    std::string shell = write_shell_script(scripts);
    start({"COMSPEC=" + shell});
    console.send(kAltJ);
    ASSERT_TRUE(caller->wait_for("Please wait a moment...")) << caller->output();
    ASSERT_TRUE(caller->wait_for("...Thanks for waiting")) << caller->output();
    caller->send("x");
    ends_with(0);

    std::vector<std::string> where = dos_lines(scripts.read("marker"));
    ASSERT_EQ(where.size(), 2u) << "the shell did not run";
    EXPECT_EQ(where[0], console.slave_path());
    EXPECT_EQ(where[1], console.slave_path());
    expect_logged_in_order("Invoking operating system shell", "Returning from operating system shell");
}

// The caller is told to wait before the shell starts, not after it ends:
// the shell here waits (a bounded while) for the test to have seen the text.
TEST_F(SysopConsole, TheCallerIsToldBeforeTheShellRuns) {
    TempDir scripts;
    scripts.write("shell.sh",
                  "#!/bin/sh\n"
                  "i=0\n"
                  "while [ ! -f '" + scripts.file("go") + "' ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i+1)); done\n"
                  "[ -f '" + scripts.file("go") + "' ] && echo told > '" + scripts.file("marker") + "'\n");
    chmod(scripts.file("shell.sh").c_str(), 0755);
    start({"COMSPEC=" + scripts.file("shell.sh")});
    console.send(kAltJ);
    const bool told = caller->wait_for("Please wait a moment...", 4000);
    scripts.write("go", "");
    EXPECT_TRUE(told) << caller->output();
    ASSERT_TRUE(caller->wait_for("...Thanks for waiting")) << caller->output();
    caller->send("x");
    ends_with(0);
    EXPECT_TRUE(scripts.exists("marker")) << "the shell never saw the caller told";
}

TEST_F(SysopConsole, ShellThatCannotStartChangesNothingElse) {
    start({"COMSPEC=" + data.file("no-such-shell")});
    console.send(kAltJ);
    ASSERT_TRUE(caller->wait_for("...Thanks for waiting")) << caller->output();
    // The session carries on: the caller can still answer the prompt.
    caller->send("x");
    ends_with(0);
    EXPECT_NE(log().find("Returning from operating system shell"), std::string::npos);
}

// A local session: the program's own terminal is caller and sysop at once,
// and it may belong to a remote caller, so Alt+J must do nothing there.
TEST(SysopLocal, ShellKeyDoesNothingOnTheProgramsTerminal) {
    TempDir data, scripts;
    std::string shell = write_shell_script(scripts);
    data.write("LQUIP.CFG", "LocalMode\r\nSysopName Jane Doe\r\n");
    auto s = PtySession::spawn({LQUIP_BINARY, data.path(), data.path(), "DISPLAY"},
                               clean_env({"COMSPEC=" + shell, "SHELL=" + shell}), data.path());
    ASSERT_TRUE(s->wait_for("Press any key")) << s->output() << s->stderr_text();
    // Read in order: by the time "x" ends the session, Alt+J has been acted on.
    s->send(kAltJ);
    s->send("x");
    ExitStatus st = s->wait_exit();
    ASSERT_TRUE(st.exited) << s->output();
    EXPECT_EQ(st.code, 0);
    EXPECT_FALSE(scripts.exists("marker"));
    EXPECT_EQ(s->output().find("Please wait"), std::string::npos);
    EXPECT_EQ(data.read("LQUIP1.LOG").find("operating system shell"), std::string::npos);
}

// --- the status line in a real terminal -----------------------------------

TEST(SysopTerminal, StatusLineInATmuxPane) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
    TempDir data;
    data.write("LQUIP.CFG", "LocalMode\r\nSysopName Jane Doe\r\n");
    Tmux tmux(data);
    ASSERT_TRUE(tmux.start(data.path(), std::string("env -u TASK ") + LQUIP_BINARY + " " + data.path() + " " +
                                            data.path() + " DISPLAY"));

    ASSERT_TRUE(tmux.wait_row(24, "[Node:")) << tmux.screen()[23];
    std::vector<std::string> rows = tmux.screen();
    EXPECT_EQ(rows[23].find("Jane Doe of "), 0u) << rows[23];
    EXPECT_EQ(rows[24].find("Security:"), 0u) << rows[24];
    EXPECT_NE(rows[24].find("[F9]=Help"), std::string::npos) << rows[24];

    tmux.run({"send-keys", "-t", "door", "F9"});
    ASSERT_TRUE(tmux.wait_row(24, "Alt: [C]hat [H]angup [L]ockout [J]Dos [K]eyboard-Off [D]rop to BBS"))
        << tmux.screen()[23];

    tmux.run({"send-keys", "-t", "door", "F10"});
    EXPECT_TRUE(tmux.wait_row_blank(24)) << tmux.screen()[23];
    EXPECT_TRUE(tmux.wait_row_blank(25)) << tmux.screen()[24];

    tmux.run({"send-keys", "-t", "door", "F1"});
    EXPECT_TRUE(tmux.wait_row(24, "[Node:")) << tmux.screen()[23];
    EXPECT_TRUE(tmux.wait_row(25, "Security:")) << tmux.screen()[24];

    tmux.run({"send-keys", "-t", "door", "x"});
    EXPECT_EQ(tmux.exit_code(), 0);
}

}  // namespace
