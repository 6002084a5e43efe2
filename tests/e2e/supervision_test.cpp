// Supervision on real runs of the built door: the caller on a
// pseudo-terminal hangs up or is signalled while the door waits for a key
// or is stuck sending a listing the caller no longer reads, the caller's
// time runs out, the caller stays idle. Every case checks the exit code,
// the log's last block entry by entry and the drop file the BBS gets back;
// where the caller is still connected at the end, that the terminal's modes
// are the ones the door found.
#include <gtest/gtest.h>

#include <signal.h>
#include <termios.h>

#include <cstring>
#include <string>
#include <vector>

#include "e2e/node_run.h"
#include "support/pty_session.h"

namespace {

using node_e2e::count_of;
using node_e2e::dos_lines;
using node_e2e::fixture;
using node_e2e::last_block;
using node_e2e::Node;
using node_e2e::with_line;

const std::string kEntering = "Jane Doe entering door";
const std::string kCarrierLost = "Carrier lost, exiting door";
const std::string kReturned = "System operator returning user to BBS, exiting door";

// The DOOR.SYS the BBS gets back after a session that used no minutes:
// the same file, with the caller's name in capitals.
std::string doorsys_written_back() { return with_line(fixture("DOOR.SYS"), 10, "JANE DOE"); }

// A wall far longer than the seven comments the door keeps, as a file that
// some other program wrote: the listing shows every record, and is much
// more than a terminal holds.
std::string long_wall() {
    std::string bytes;
    for (int i = 0; i < 200; ++i) {
        std::string name = "Caller " + std::to_string(i), location = "Somewhere";
        std::string text = "`2Comment number " + std::to_string(i) + " `4with `9colour " + std::string(40, '=');
        name.resize(36, '\0');
        location.resize(26, '\0');
        text.resize(81, '\0');
        bytes += name + location + text;
    }
    return bytes;
}

TEST(SupervisionE2E, HangingUpWhileTheDoorWaitsForAKey) {
    struct Case {
        const char *drop_file;
        const char *mode;
        const char *waiting_at;
        std::vector<std::string> block;
        bool written_back;
    };
    const Case cases[] = {
        {"DOOR.SYS", "DISPLAY", "<Press any key>", {kEntering, "Display mode", kCarrierLost}, true},
        {"DOOR.SYS", "INPUT", "Get me outta here!", {kEntering, kCarrierLost}, true},
        {"DORINFO1.DEF", "DISPLAY", "<Press any key>", {kEntering, "Display mode", kCarrierLost}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.drop_file) + " " + c.mode);
        Node node;
        node.drop_file(c.drop_file, fixture(c.drop_file));
        node.start(c.mode);
        ASSERT_TRUE(node.door().wait_for(c.waiting_at)) << node.door().output() << node.door().stderr_text();
        node.door().hang_up();
        ExitStatus st = node.finish();
        ASSERT_TRUE(st.exited) << "signal " << st.signal << (st.timed_out ? " (hung)" : "");
        EXPECT_EQ(st.code, 1);
        EXPECT_EQ(last_block(node.log()), c.block);
        EXPECT_EQ(node.drop_file(c.drop_file), c.written_back ? doorsys_written_back() : fixture(c.drop_file));
        EXPECT_EQ(node.door().stderr_text(), "");
    }
}

TEST(SupervisionE2E, EndingWhileTheDoorIsStuckSendingAListing) {
    enum class Act { hang_up, sighup, sigterm };
    struct Case {
        const char *name;
        Act act;
        int code;
        std::string closing;
    };
    const Case cases[] = {
        {"the caller hangs up", Act::hang_up, 1, kCarrierLost},
        {"SIGHUP", Act::sighup, 1, kCarrierLost},
        {"SIGTERM", Act::sigterm, 5, kReturned},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Node node;
        node.drop_file("DOOR.SYS", fixture("DOOR.SYS"));
        node.data_file("LQUIP.DAT", long_wall());
        node.start("DISPLAY", /*raw_slave=*/false);
        node.door().pause_reading();
        ASSERT_TRUE(node.output_backed_up());
        switch (c.act) {
        case Act::hang_up: node.door().hang_up(); break;
        case Act::sighup: node.door().kill(SIGHUP); break;
        case Act::sigterm: node.door().kill(SIGTERM); break;
        }
        ExitStatus st = node.finish();
        ASSERT_TRUE(st.exited) << "signal " << st.signal << (st.timed_out ? " (hung)" : "");
        EXPECT_EQ(st.code, c.code);
        // The listing never finished: "Display mode" follows it.
        EXPECT_EQ(last_block(node.log()), (std::vector<std::string>{kEntering, c.closing}));
        EXPECT_EQ(node.drop_file("DOOR.SYS"), doorsys_written_back());
        if (c.act != Act::hang_up) {
            termios t{};
            ASSERT_TRUE(node.modes(t));
            EXPECT_TRUE(node_e2e::cooked(t));
        }
    }
}

TEST(SupervisionE2E, SignalsWhileTheDoorWaitsForAKey) {
    struct Case {
        int sig;
        int code;
        std::string closing;
    };
    const Case cases[] = {
        {SIGHUP, 1, kCarrierLost},
        {SIGTERM, 5, kReturned},
        {SIGINT, 5, kReturned},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(strsignal(c.sig));
        Node node;
        node.drop_file("DOOR.SYS", fixture("DOOR.SYS"));
        node.start("DISPLAY", /*raw_slave=*/false);
        ASSERT_TRUE(node.door().wait_for("<Press any key>")) << node.door().output();
        termios during{};
        ASSERT_TRUE(node.modes(during));
        EXPECT_FALSE(node_e2e::cooked(during));  // the door did make the line raw
        node.door().kill(c.sig);
        ExitStatus st = node.finish();
        ASSERT_TRUE(st.exited) << "signal " << st.signal;
        EXPECT_EQ(st.code, c.code);
        EXPECT_EQ(last_block(node.log()), (std::vector<std::string>{kEntering, "Display mode", c.closing}));
        EXPECT_EQ(node.drop_file("DOOR.SYS"), doorsys_written_back());
        termios after{};
        ASSERT_TRUE(node.modes(after));
        EXPECT_TRUE(node_e2e::cooked(after));
    }
}

TEST(SupervisionE2E, ASessionThatOpensWithNoTimeEndsAtOnce) {
    Node node;
    std::string doorsys = with_line(with_line(fixture("DOOR.SYS"), 18, "0"), 19, "0");
    node.drop_file("DOOR.SYS", doorsys);
    node.start("DISPLAY", /*raw_slave=*/false);
    ExitStatus st = node.finish();
    ASSERT_TRUE(st.exited) << "signal " << st.signal;
    EXPECT_EQ(st.code, 3);
    std::string out = node.door().output();
    EXPECT_EQ(count_of(out, "\n\rSorry, you have used up of your time for this session.\n\r\n\r"), 1) << out;
    EXPECT_EQ(out.find("<Press any key>"), std::string::npos) << out;
    EXPECT_EQ(last_block(node.log()),
              (std::vector<std::string>{kEntering, "User's time limit expired, exiting door"}));
    EXPECT_EQ(node.drop_file("DOOR.SYS"), with_line(doorsys, 10, "JANE DOE"));
    termios t{};
    ASSERT_TRUE(node.modes(t));
    EXPECT_TRUE(node_e2e::cooked(t));
}

TEST(SupervisionE2E, AnIdleCallerIsWarnedOnceThenCutOff) {
    const std::string warning =
        "\n\rWARNING: Inactivity timeout in 5 seconds, press a key now to remain online.\n\r\n\r";
    const std::string ending = "\n\rMaximum user inactivity time has elapsed, please call again.\n\r\n\r";
    for (bool caller_stays : {true, false}) {
        SCOPED_TRACE(caller_stays ? "the caller's modem keeps the carrier" : "the caller hangs up at the message");
        Node node;
        PtyConsole console;
        node.drop_file("DOOR.SYS", fixture("DOOR.SYS"));
        node.data_file("LQUIP.CFG", "InactivityTimeout 3\r\nConsoleDevice " + console.slave_path() + "\r\n");
        node.start("DISPLAY", /*raw_slave=*/false);
        ASSERT_TRUE(node.door().wait_for(ending, 15000)) << node.door().output();
        if (caller_stays) {
            // The door drops DTR and waits for the carrier to go, showing
            // the sysop why.
            EXPECT_TRUE(console.wait_for("Terminating Call"));
        } else {
            node.door().hang_up();
        }
        ExitStatus st = node.finish(30000);
        ASSERT_TRUE(st.exited) << "signal " << st.signal << (st.timed_out ? " (hung)" : "");
        EXPECT_EQ(st.code, 4);
        std::string out = node.door().output();
        EXPECT_EQ(count_of(out, warning), 1) << out;
        EXPECT_EQ(count_of(out, ending), 1) << out;
        EXPECT_LT(out.find(warning), out.find(ending));
        EXPECT_EQ(last_block(node.log()),
                  (std::vector<std::string>{kEntering, "Display mode",
                                            "User keyboard inactivity time limit exceeded, exiting door"}));
        EXPECT_EQ(node.drop_file("DOOR.SYS"), doorsys_written_back());
        if (caller_stays) {
            termios t{};
            ASSERT_TRUE(node.modes(t));
            EXPECT_TRUE(node_e2e::cooked(t));
        }
    }
}

}  // namespace

// A caller whose connection stays open but who no longer reads anything
// (a frozen client, a link that died without a reset) must not hold the
// node: the inactivity ending still comes, and its own message, which can
// no longer be sent, is given up instead of waited for.
TEST(SupervisionE2E, ACallerWhoStopsReadingIsStillCutOff) {
    Node node;
    node.drop_file("DOOR.SYS", fixture("DOOR.SYS"));
    node.data_file("LQUIP.DAT", long_wall());
    node.data_file("LQUIP.CFG", "InactivityTimeout 2\r\n");
    node.start("DISPLAY");
    node.door().pause_reading();
    ASSERT_TRUE(node.output_backed_up());
    ExitStatus st = node.finish(60000);
    ASSERT_TRUE(st.exited) << "signal " << st.signal << (st.timed_out ? " (hung)" : "");
    EXPECT_EQ(st.code, 4);
    EXPECT_EQ(last_block(node.log()),
              (std::vector<std::string>{kEntering, "User keyboard inactivity time limit exceeded, exiting door"}));
    EXPECT_EQ(node.drop_file("DOOR.SYS"), doorsys_written_back());
}
