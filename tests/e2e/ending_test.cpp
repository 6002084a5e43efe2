// The session end on real runs of the built door: the two normal ends
// (INPUT ends the session itself, DISPLAY returns and leaves it to the
// end-of-program hook), the caller's minutes given back to the BBS after
// MaximumDoorTime and the sysop's time keys, the log's blocks as a BBS
// keeps them over several runs, logging switched off or impossible, and
// the terminal handed back as it was found.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <termios.h>

#include <regex>
#include <string>
#include <vector>

#include "e2e/node_run.h"
#include "support/pty_session.h"

namespace {

using node_e2e::dos_lines;
using node_e2e::fixture;
using node_e2e::last_block;
using node_e2e::Node;
using node_e2e::with_line;

// The escape sequences a terminal sends for the cursor up and cursor down keys. In the time test
// below each up adds one minute to the caller's time and each down takes one away.
const std::string kUp = "\x1b[A", kDown = "\x1b[B";

// True once the console has drawn something after the first `before` bytes.
bool redrawn(PtyConsole &console, size_t before) {
    // Polls every 10 ms for about 5 seconds. Only the size is compared, so the caller must take
    // `before` ahead of sending the key.
    for (int waited = 0; waited < 5000; waited += 10) {
        if (console.output().size() > before) return true;
        node_e2e::pause_ms(10);
    }
    return false;
}

std::string doorsys_written_back() { return with_line(fixture("DOOR.SYS"), 10, "JANE DOE"); }

TEST(EndingE2E, TheTwoSessionsEndTheirOwnWay) {
    struct Case {
        const char *mode;
        // Text that shows the door has reached its prompt; the key is sent only after it.
        const char *waiting_at;
        const char *key;
        // Texts of the log block this run must leave, without their times.
        std::vector<std::string> block;
    };
    const Case cases[] = {
        {"DISPLAY", "<Press any key>", " ", {"Jane Doe entering door", "Display mode", "Exiting door"}},
        {"INPUT", "Get me outta here!", "a",
         {"Jane Doe entering door", "User declines", "Exiting door with errorlevel 0"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        Node node;
        node.drop_file("DOOR.SYS", fixture("DOOR.SYS"));
        // The terminal is not made raw beforehand, so the cooked check at the end tests that the
        // door put back what it found.
        node.start(c.mode, /*raw_slave=*/false);
        ASSERT_TRUE(node.door().wait_for(c.waiting_at)) << node.door().output() << node.door().stderr_text();
        node.door().send(c.key);
        // The log and the drop file are read only after the door has ended, because its last entry
        // and the written-back file belong to the session's end.
        ExitStatus st = node.finish();
        ASSERT_TRUE(st.exited) << "signal " << st.signal << (st.timed_out ? " (hung)" : "");
        EXPECT_EQ(st.code, 0);
        EXPECT_EQ(last_block(node.log()), c.block);
        EXPECT_EQ(node.drop_file("DOOR.SYS"), doorsys_written_back());
        termios t{};
        ASSERT_TRUE(node.modes(t));
        EXPECT_TRUE(node_e2e::cooked(t));
        EXPECT_EQ(node.door().stderr_text(), "");
    }
}

TEST(EndingE2E, ALocalSessionGivesItsTerminalBack) {
    Node node;
    // No drop file is supplied here: the name in the log comes from SysopName.
    node.data_file("LQUIP.CFG", "LocalMode\r\nSysopName Jane Doe\r\n");
    node.start("DISPLAY", /*raw_slave=*/false);
    ASSERT_TRUE(node.door().wait_for("<Press any key>")) << node.door().output();
    termios during{};
    ASSERT_TRUE(node.modes(during));
    // Without this look in mid-session, a door that never changed the terminal modes would pass
    // the check at the end.
    EXPECT_FALSE(node_e2e::cooked(during));
    node.door().send(" ");
    ExitStatus st = node.finish();
    ASSERT_TRUE(st.exited) << "signal " << st.signal << (st.timed_out ? " (hung)" : "");
    EXPECT_EQ(st.code, 0);
    EXPECT_EQ(last_block(node.log()),
              (std::vector<std::string>{"Jane Doe entering door", "Display mode", "Exiting door"}));
    termios after{};
    ASSERT_TRUE(node.modes(after));
    EXPECT_TRUE(node_e2e::cooked(after));
}

TEST(EndingE2E, CappedMinutesGoBackToTheBbs) {
    struct Case {
        const char *name;
        std::vector<std::string> keys;  // the sysop's time keys
        const char *seconds, *minutes;  // DOOR.SYS lines 18 and 19 written back
    };
    // The cap leaves 20 of the 45 minutes for the session and holds back 25. Three ups make 23,
    // and 23 + 25 = 48 minutes, or 2880 seconds; two downs make 18, and 18 + 25 = 43, or 2580.
    const Case cases[] = {
        {"no change", {}, "2700", "45"},
        {"the sysop gives 3", {kUp, kUp, kUp}, "2880", "48"},
        {"the sysop takes 2", {kDown, kDown}, "2580", "43"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Node node;
        PtyConsole console;
        node.drop_file("DOOR.SYS", fixture("DOOR.SYS"));  // 45 minutes
        // The sysop's console is a second pseudo-terminal, so time keys and status line stay apart
        // from the caller's own input and output.
        node.data_file("LQUIP.CFG", "MaximumDoorTime 20\r\nConsoleDevice " + console.slave_path() + "\r\n");
        node.start("DISPLAY");
        ASSERT_TRUE(node.door().wait_for("<Press any key>")) << node.door().output();
        ASSERT_TRUE(console.wait_for("20 mins")) << "the door did not cap the caller's time";
        // Each time key redraws the status line at once; the next key goes
        // only after that, so that none is left behind when the caller's
        // key ends the session.
        for (const std::string &k : c.keys) {
            // Taken before the key is sent; otherwise a quick redraw could already be counted and
            // the wait would time out.
            size_t before = console.output().size();
            console.send(k);
            ASSERT_TRUE(redrawn(console, before));
        }
        node.door().send(" ");
        ExitStatus st = node.finish();
        ASSERT_TRUE(st.exited) << "signal " << st.signal;
        EXPECT_EQ(st.code, 0);
        std::vector<std::string> lines = dos_lines(node.drop_file("DOOR.SYS"));
        ASSERT_EQ(lines.size(), 52u);
        EXPECT_EQ(lines[17], c.seconds);
        EXPECT_EQ(lines[18], c.minutes);
    }
}

TEST(EndingE2E, EachRunAppendsABlockToTheNodesLog) {
    Node node;
    node.drop_file("DOOR.SYS", fixture("DOOR.SYS"));
    // Two runs on one node directory, so the second must add to the log of the first; the
    // differing keys show that either ends the pause.
    for (const char *key : {" ", "x"}) {
        node.start("DISPLAY");
        ASSERT_TRUE(node.door().wait_for("<Press any key>")) << node.door().output();
        node.door().send(key);
        ExitStatus st = node.finish();
        ASSERT_TRUE(st.exited);
        ASSERT_EQ(st.code, 0);
    }
    // Exactly, times and dates aside.
    const std::regex header(R"(----------  (Sun|Mon|Tue|Wed|Thu|Fri|Sat) [0-3][0-9] )"
                            R"((Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9][0-9], )"
                            R"(Lastquip version 1\.02)");
    // The hour is padded with a space to two places, so "> ", eight characters of time and two
    // spaces always put the text at offset 12.
    const std::regex entry(R"(> ( [0-9]|1[0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]  .*)");
    std::string log = node.log();
    // The log opens with an empty CR LF line. This also keeps `at - 1` in the loop below from
    // falling before the start of the string.
    ASSERT_EQ(log.find('\n'), 1u) << log;
    for (size_t at = log.find('\n'); at != std::string::npos; at = log.find('\n', at + 1))
        ASSERT_EQ(log[at - 1], '\r') << "a bare line feed at " << at;
    std::vector<std::string> lines = dos_lines(log);
    // Two blocks of five lines: a blank, the header and three entries.
    ASSERT_EQ(lines.size(), 10u) << log;
    const std::vector<std::string> texts = {"", "", "Jane Doe entering door", "Display mode", "Exiting door"};
    for (size_t i = 0; i < lines.size(); ++i) {
        size_t k = i % 5;
        if (k == 0)
            EXPECT_EQ(lines[i], "") << i;
        else if (k == 1)
            EXPECT_TRUE(std::regex_match(lines[i], header)) << lines[i];
        else {
            EXPECT_TRUE(std::regex_match(lines[i], entry)) << lines[i];
            EXPECT_EQ(lines[i].substr(12), texts[k]) << i;
        }
    }
}

TEST(EndingE2E, WithLoggingDisabledNoLogIsMade) {
    Node node;
    node.drop_file("DOOR.SYS", fixture("DOOR.SYS"));
    node.data_file("LQUIP.CFG", "DisableLogging\r\n");
    node.start("INPUT");
    ASSERT_TRUE(node.door().wait_for("Get me outta here!")) << node.door().output();
    node.door().send("N");
    ExitStatus st = node.finish();
    ASSERT_TRUE(st.exited);
    EXPECT_EQ(st.code, 0);
    EXPECT_FALSE(node.has_log());
    EXPECT_EQ(node.drop_file("DOOR.SYS"), doorsys_written_back());
}

TEST(EndingE2E, ALogThatCannotBeWrittenDoesNotStopTheDoor) {
    Node node;
    node.drop_file("DOOR.SYS", fixture("DOOR.SYS"));
    // A directory under the log's name makes opening it for writing fail whatever the user's
    // rights, which file permissions would not do for root.
    ASSERT_EQ(mkdir((node.data_dir() + "/LQUIP1.LOG").c_str(), 0755), 0);
    node.start("DISPLAY");
    ASSERT_TRUE(node.door().wait_for("<Press any key>")) << node.door().output();
    node.door().send(" ");
    ExitStatus st = node.finish();
    ASSERT_TRUE(st.exited);
    EXPECT_EQ(st.code, 0);
    EXPECT_EQ(node.drop_file("DOOR.SYS"), doorsys_written_back());
    // The sysop reads why on standard error, once.
    EXPECT_EQ(node.door().stderr_text(),
              "Lastquip: the log " + node.data_dir() + "/LQUIP1.LOG cannot be opened: Is a directory\n");
}

}  // namespace
