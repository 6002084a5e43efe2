// The sysop's keys on real runs of the door, and who may use them.
//
// Extended keys that no sysop function claims (the arrows but Up and Down,
// Home, End, the page keys, Insert, Delete, F2 to F8 and so on) reach the
// door whole: they type nothing into a comment and answer no question.
// Alt is Esc and the letter sent together; Esc, a pause, and a letter is
// Esc and the letter. And in a session that the drop file made local, the
// door's own terminal (often a remote caller's pseudo-terminal) has no
// sysop functions: those come from ConsoleDevice, or from that terminal
// only with LocalMode.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "e2e/door_run.h"
#include "e2e/node_run.h"
#include "support/pty_session.h"
#include "support/tmux_session.h"

using door_e2e::Comment;
using door_e2e::DoorSite;
using door_e2e::Terminal;
using node_e2e::dos_lines;
using node_e2e::pause_ms;

namespace {

const std::string kMenu = "Get me outta here!\n\r";
const std::string kEditor = "You've got one line...\n\n\r>";

// Keys as an xterm sends them, none of them bound to a sysop function.
const std::vector<std::pair<const char *, std::string>> kUnboundKeys = {
    {"Left", "\x1b[D"},      {"Right", "\x1b[C"},     {"Home", "\x1b[H"},       {"End", "\x1b[F"},
    {"Delete", "\x1b[3~"},   {"Insert", "\x1b[2~"},   {"PgUp", "\x1b[5~"},      {"PgDn", "\x1b[6~"},
    {"F2", "\x1bOQ"},        {"F3", "\x1bOR"},        {"F4", "\x1bOS"},         {"F5", "\x1b[15~"},
    {"F6", "\x1b[17~"},      {"F7", "\x1b[18~"},      {"F8", "\x1b[19~"},       {"F11", "\x1b[23~"},
    {"F12", "\x1b[24~"},     {"Shift+Tab", "\x1b[Z"}, {"Ctrl+Left", "\x1b[1;5D"}, {"Alt+X", "\x1bx"},
};


std::string local_door(const TempDir &data) {
    return std::string("env -u TASK ") + LQUIP_BINARY + " " + data.path() + " " + data.path() + " INPUT";
}

// Each key in a write of its own, as a sysop presses them.
template <typename Send>
void press_all(Send send) {
    for (const auto &key : kUnboundKeys) {
        send(key.second);
        pause_ms(20);
    }
}

// The sysop watching a remote caller through ConsoleDevice presses every
// unbound key at the L/N/A question and in the middle of the caller's line.
TEST(SysopKeys, UnboundKeysOnConsoleDeviceLeaveTheCommentAsTyped) {
    DoorSite site;
    PtyConsole console;
    door_e2e::seat_caller(site, Terminal::plain, "ConsoleDevice " + console.slave_path() + "\n");
    site.remarks({"a picked remark"});
    auto caller = site.run("INPUT");
    ASSERT_TRUE(caller->wait_for(kMenu)) << caller->output() << caller->stderr_text();
    ASSERT_TRUE(console.wait_for("[Node:")) << console.output();
    press_all([&](const std::string &k) { console.send(k); });
    pause_ms(300);
    EXPECT_EQ(caller->output().find("Maybe next time"), std::string::npos) << "F7 declined the comment";
    caller->send("L");
    ASSERT_TRUE(caller->wait_for(kEditor)) << caller->output();
    caller->send("call");
    ASSERT_TRUE(caller->wait_for(">call"));
    press_all([&](const std::string &k) { console.send(k); });
    caller->send("er\r");
    ASSERT_TRUE(caller->wait_for("Does this look OK? (Y/N) ")) << caller->output();
    EXPECT_NE(caller->output().find(">caller\n\rcaller\n\r"), std::string::npos) << caller->output();
    caller->send("Y");
    door_e2e::expect_clean_exit(*caller, "unbound keys on ConsoleDevice");
    EXPECT_EQ(site.wall(), (std::vector<Comment>{{"Patty", "Salem, OR", "caller"}}));
}

// The sysop's own trial run: the door's terminal is caller and sysop at
// once. Read through tmux, which shows the screen as the sysop sees it.
TEST(SysopKeys, UnboundKeysInALocalSessionLeaveTheCommentAsTyped) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
    TempDir data;
    data.write("LQUIP.CFG", "LocalMode\r\nSysopName Jane Doe\r\n");
    Tmux tmux(data);
    ASSERT_TRUE(tmux.start(data.path(), local_door(data)));
    ASSERT_TRUE(tmux.wait_screen("Get me outta here!")) << tmux.screen_text();
    const std::vector<std::string> names = {"Left", "Right", "Home", "End", "DC", "IC", "PPage", "NPage", "F2",
                                            "F3",   "F4",    "F5",   "F6",  "F7", "F8", "F11",   "F12",   "BTab",
                                            "C-Left", "M-x"};
    auto press = [&] {
        for (const std::string &k : names) {
            tmux.run({"send-keys", "-t", "door", k});
            pause_ms(20);
        }
    };
    press();
    tmux.run({"send-keys", "-t", "door", "L"});
    ASSERT_TRUE(tmux.wait_screen("You've got one line...")) << tmux.screen_text();
    tmux.run({"send-keys", "-t", "door", "-l", "call"});
    press();
    tmux.run({"send-keys", "-t", "door", "-l", "er"});
    tmux.run({"send-keys", "-t", "door", "Enter"});
    ASSERT_TRUE(tmux.wait_screen("Does this look OK?")) << tmux.screen_text();
    EXPECT_TRUE(tmux.wait_screen(">caller")) << tmux.screen_text();
    tmux.run({"send-keys", "-t", "door", "Y"});
    EXPECT_EQ(tmux.exit_code(), 0);
    std::vector<Comment> wall = door_e2e::parse_wall(data.read("LQUIP.DAT"));
    ASSERT_EQ(wall.size(), 1u);
    EXPECT_EQ(wall[0].text, "caller");
}

// Esc, a pause shorter than any wait for a sequence, then l: Esc and a
// letter. Esc and l in one write: Alt+L, which locks the caller out.
TEST(SysopKeys, EscThenALetterIsNoAltKey) {
    struct Case {
        const char *what;
        std::vector<std::string> writes;
        int code;
        const char *security;
    };
    const Case cases[] = {
        {"Esc, a pause, l", {"\x1b", "l"}, 0, "50"},
        {"Esc and l together", {"\x1bl"}, 2, "0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        node_e2e::Node node;
        PtyConsole console;
        node.drop_file("DOOR.SYS", read_file(std::string(LQUIP_FIXTURES) + "/sysop/DOOR.SYS"));
        node.data_file("LQUIP.CFG", "ConsoleDevice " + console.slave_path() + "\r\n");
        node.start("INPUT");
        ASSERT_TRUE(node.door().wait_for(kMenu)) << node.door().output();
        node.door().send("L");
        ASSERT_TRUE(node.door().wait_for("one line...")) << node.door().output();
        for (const std::string &w : c.writes) {
            console.send(w);
            pause_ms(60);
        }
        if (c.code == 0) {
            ASSERT_TRUE(node.door().wait_for(">l")) << node.door().output();
            node.door().send("ok\r");
            ASSERT_TRUE(node.door().wait_for("(Y/N) ")) << node.door().output();
            node.door().send("Y");
        }
        ExitStatus st = node.finish();
        ASSERT_TRUE(st.exited) << node.door().output();
        EXPECT_EQ(st.code, c.code);
        std::vector<std::string> lines = dos_lines(node.drop_file("DOOR.SYS"));
        ASSERT_GE(lines.size(), 15u);
        EXPECT_EQ(lines[14], c.security);
    }
}

// --- sysop functions only for the sysop -----------------------------------

const std::string kUp = "\x1b[A", kDown = "\x1b[B";

std::string twenty_ups() {
    std::string ups;
    for (int i = 0; i < 20; ++i) ups += kUp;
    return ups;
}

// A session that DOOR.SYS makes local (COM0:): the door's own terminal is
// the caller's pseudo-terminal, ConsoleDevice the sysop's. The same keys
// from each, one case a row: from the caller's terminal they change
// nothing that is written back, and the caller ends the session with the
// caller's own exit code; from ConsoleDevice they do what they always did.
TEST(SysopKeys, InASessionTheDropFileMadeLocalOnlyConsoleDeviceIsTheSysops) {
    enum class From { callers_terminal, console_device };
    struct Case {
        const char *what;
        From from;
        std::vector<std::string> keys;
        int code;
        const char *minutes;
        const char *security;
        const char *logged;  // a log entry the keys leave, or ""
    };
    const std::vector<std::string> every_function = {twenty_ups(), kDown, "\x1bh", "\x1bl", "\x1b" "d", "\x1b" "c",
                                                     "\x1bk",      "\x1bn", "\x1bj"};
    const Case cases[] = {
        {"the caller's arrows and Alt keys", From::callers_terminal, every_function, 0, "60", "50", ""},
        {"20 Up arrows, then Alt+D, on ConsoleDevice", From::console_device, {twenty_ups(), "\x1b" "d"}, 5, "80", "50",
         "System operator returning user to BBS"},
        {"Alt+H on ConsoleDevice", From::console_device, {"\x1bh"}, 2, "60", "50", "System operator terminating call"},
        {"Alt+L on ConsoleDevice", From::console_device, {"\x1bl"}, 2, "60", "0", "System operator terminating call"},
        {"Alt+C, then Alt+D, on ConsoleDevice", From::console_device, {"\x1b" "c", "\x1b" "d"}, 5, "60", "50",
         "Entering sysop chat mode"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        node_e2e::Node node;
        PtyConsole console;
        node.drop_file("DOOR.SYS",
                       node_e2e::with_line(read_file(std::string(LQUIP_FIXTURES) + "/sysop/DOOR.SYS"), 1, "COM0:"));
        node.data_file("LQUIP.CFG", "ConsoleDevice " + console.slave_path() + "\r\n");
        node.data_file("RANDOM.DAT", std::string("a picked remark").append(81 - 15, '\0'));
        node.start("INPUT");
        PtySession &own = node.door();
        ASSERT_TRUE(own.wait_for("outta here!")) << own.output() << own.stderr_text();
        ASSERT_TRUE(console.wait_for("outta here!")) << "ConsoleDevice shows the screen too";
        own.send("L");
        ASSERT_TRUE(console.wait_for("one line...")) << console.output();
        pause_ms(200);
        for (const std::string &k : c.keys) {
            if (c.from == From::console_device)
                console.send(k);
            else
                own.send(k);
            pause_ms(150);
        }
        if (c.code == 0) {
            own.send("hi");
            pause_ms(200);
            own.send("\r");
            ASSERT_TRUE(console.wait_for("Does this look OK?")) << console.output();
            own.send("Y");
        }
        ExitStatus st = node.finish();
        ASSERT_FALSE(st.timed_out) << console.output();
        ASSERT_TRUE(st.exited);
        EXPECT_EQ(st.code, c.code) << own.stderr_text();
        std::vector<std::string> lines = dos_lines(node.drop_file("DOOR.SYS"));
        ASSERT_GE(lines.size(), 19u);
        EXPECT_EQ(lines[18], c.minutes) << "minutes written back";
        EXPECT_EQ(lines[14], c.security) << "security written back";
        const std::string log = node.log();
        if (*c.logged) {
            EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        } else {
            for (const char *sysop_entry : {"System operator", "chat mode", "operating system shell"})
                EXPECT_EQ(log.find(sysop_entry), std::string::npos) << log;
            EXPECT_NE(log.find("hi"), std::string::npos) << "the caller's comment, typed past all those keys";
        }
    }
}

// With LocalMode, the sysop's own trial run, the door's terminal keeps the
// sysop's functions. Read through tmux.
TEST(SysopKeys, WithLocalModeTheDoorsTerminalKeepsTheSysopsKeys) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
    struct Case {
        const char *what;
        std::vector<std::string> keys;  // tmux key names
        int code;                       // -1: the session goes on
        int row;
        const char *shown;
    };
    const Case cases[] = {
        {"Alt+H hangs up", {"M-h"}, 2, 0, ""},
        {"Alt+L locks out", {"M-l"}, 2, 0, ""},
        {"Alt+D returns to the BBS", {"M-d"}, 5, 0, ""},
        {"Alt+K switches the keyboard off", {"M-k"}, -1, 24, "[Keyboard]"},
        {"Alt+C opens chat", {"M-c"}, -1, 0, "chat mode"},
        {"20 Up arrows give 20 minutes", std::vector<std::string>(20, "Up"), -1, 25, "Time: 80 mins"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir data;
        data.write("LQUIP.CFG", "LocalMode\r\nSysopName Jane Doe\r\n");
        Tmux tmux(data);
        ASSERT_TRUE(tmux.start(data.path(), local_door(data)));
        ASSERT_TRUE(tmux.wait_screen("Get me outta here!")) << tmux.screen_text();
        for (const std::string &k : c.keys) {
            tmux.run({"send-keys", "-t", "door", k});
            pause_ms(30);
        }
        if (c.code >= 0) {
            EXPECT_EQ(tmux.exit_code(10000), c.code);
            continue;
        }
        if (c.row > 0)
            EXPECT_TRUE(tmux.wait_row(c.row, c.shown)) << tmux.screen_text();
        else
            EXPECT_TRUE(tmux.wait_screen(c.shown)) << tmux.screen_text();
        tmux.run({"send-keys", "-t", "door", "M-d"});
        EXPECT_EQ(tmux.exit_code(10000), 5);
    }
}

}  // namespace
