// The caller's keys as real terminal programs send them, through the built
// door on each kind of connection a BBS hands over: a pseudo-terminal, a
// socket pair and an accepted TCP connection on loopback. One table of
// scripted cases runs on every link; what telnet changes (it applies on
// TCP by default, elsewhere only with "Telnet Yes") is worked out per link.
// After each run the test reads the BBS's own copy of the connection, as a
// BBS reads it when the door is done: nothing the caller sent for the door
// may be left there.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "e2e/door_run.h"
#include "session/session_test_support.h"

using namespace door_e2e;
using session_test::shown;

// Test names and failures name the link.
void PrintTo(CallerLink link, std::ostream *os) { *os << caller_link_name(link); }

namespace {

const std::string kMenu = "Get me outta here!\n\r";
const std::string kEditor = "You've got one line...\n\n\r>";
const std::string kConfirm = "Does this look OK? (Y/N) ";
const std::string kOffer("\xff\xfb\x01\xff\xfb\x03", 6);

struct Step {
    enum Kind { send, expect, absent, quiet, pause } kind;
    std::string text;
    int ms = 0;
};

Step send(const std::string &bytes) { return {Step::send, bytes}; }
Step expect(const std::string &text) { return {Step::expect, text}; }
Step pause(int ms) { return {Step::pause, "", ms}; }
// text does not show within ms.
Step absent(const std::string &text, int ms) { return {Step::absent, text, ms}; }
// In the line editor: text has not shown by the time a marker key sent now
// is echoed (the door reads its input in order, so everything before the
// marker has been acted on); the marker is then erased again.
Step quiet(const std::string &text) { return {Step::quiet, text}; }
const std::string kMarker = "#";

struct Case {
    std::string what;
    std::string mode = "INPUT";
    std::string config;
    std::vector<Comment> wall;
    std::vector<Step> steps;
    int code = 0;
    std::string stored;  // the wall's newest text after an INPUT run
};

bool telnet_on(CallerLink link, const std::string &config) {
    if (config.find("Telnet Yes") != std::string::npos) return true;
    if (config.find("Telnet No") != std::string::npos) return false;
    return link == CallerLink::tcp;
}

// Waits for text to show after from; from moves past it.
bool wait_after(PtySession &door, const std::string &text, size_t &from, int timeout_ms = 8000) {
    for (int waited = 0;; waited += 20) {
        size_t at = door.output().find(text, from);
        if (at != std::string::npos) {
            from = at + text.size();
            return true;
        }
        if (waited >= timeout_ms) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void run_case(CallerLink link, const Case &c) {
    SCOPED_TRACE(c.what);
    DoorSite site;
    seat_caller(site, Terminal::plain, c.config);
    site.remarks({"a picked remark"});
    if (!c.wall.empty()) site.wall(c.wall);
    auto door = site.run_linked(link, c.mode);
    size_t from = 0;
    for (const Step &step : c.steps) {
        switch (step.kind) {
        case Step::send: door->send(step.text); break;
        case Step::pause: std::this_thread::sleep_for(std::chrono::milliseconds(step.ms)); break;
        case Step::expect:
            ASSERT_TRUE(wait_after(*door, step.text, from))
                << "waited for " << shown(step.text) << "\nafter " << from << " of " << shown(door->output())
                << "\n" << door->stderr_text();
            break;
        case Step::absent:
            std::this_thread::sleep_for(std::chrono::milliseconds(step.ms));
            ASSERT_EQ(door->output().find(step.text, from), std::string::npos) << shown(door->output());
            break;
        case Step::quiet: {
            const size_t before = from;
            door->send(kMarker);
            ASSERT_TRUE(wait_after(*door, kMarker, from)) << "the marker was not echoed: " << shown(door->output());
            ASSERT_EQ(door->output().substr(before, from - before).find(step.text), std::string::npos)
                << shown(door->output());
            door->send("\x7f");
            ASSERT_TRUE(wait_after(*door, "\b \b", from)) << shown(door->output());
            break;
        }
        }
    }
    ExitStatus st = door->wait_exit(15000);
    ASSERT_FALSE(st.timed_out) << "the door did not end: " << shown(door->output());
    ASSERT_TRUE(st.exited) << "signal " << st.signal;
    EXPECT_EQ(st.code, c.code) << door->stderr_text();
    if (c.mode == "INPUT" && c.code == 0) {
        std::vector<Comment> wall = site.wall();
        ASSERT_FALSE(wall.empty());
        EXPECT_EQ(wall.back(), (Comment{"Patty", "Salem, OR", c.stored})) << shown(wall.back().text);
    }
    EXPECT_EQ(shown(door->left_for_bbs()), "") << "left on the line for the BBS";
}

class CallerLine : public ::testing::TestWithParam<CallerLink> {};

// Backspace as most terminals send it (DEL) and as the PC sent it (BS).
TEST_P(CallerLine, BackspaceErasesAndIsNeverStored) {
    for (const char *backspace : {"\x7f", "\b"}) {
        const std::string bs = backspace;
        run_case(GetParam(), {"Backspace as " + shown(bs),
                              "INPUT",
                              "",
                              {},
                              {expect(kMenu), send("L"), expect(kEditor), send("Typo" + bs + bs + "ed\r"),
                               expect("Typo\b \b\b \bed\n\rTyed\n\r" + kConfirm), send("Y")},
                              0,
                              "Tyed"});
    }
}

// Enter as CR, CR LF, CR NUL or a lone LF, each in one write and with its
// second byte in a write of its own a while later: at the L/N/A question,
// ending a line, and after N and Y. Every Enter is one Enter; the one sent
// with a one-key answer belongs to it and reaches neither the editor that
// follows nor the BBS after the door.
TEST_P(CallerLine, EveryEnterIsOneEnter) {
    const std::string enters[] = {"\r", "\r\n", std::string("\r\0", 2), "\n"};
    for (const std::string &enter : enters) {
        for (bool split : {false, true}) {
            if (split && enter.size() == 1) continue;
            auto with_enter = [&](const std::string &text) {
                std::vector<Step> steps{send(text + enter.substr(0, split ? 1 : 2))};
                if (split) steps.insert(steps.end(), {pause(300), send(enter.substr(1))});
                return steps;
            };
            std::vector<Step> steps{expect(kMenu)};
            auto add = [&](std::vector<Step> more) { steps.insert(steps.end(), more.begin(), more.end()); };
            add(with_enter("L"));
            add({expect(kEditor), quiet("No comment")});
            add(with_enter("abc"));
            add({expect("abc\n\rabc\n\r" + kConfirm)});
            add(with_enter("N"));
            add({expect("\n\rTry again!\n\r>"), quiet("No comment")});
            add(with_enter("ok"));
            add({expect("ok\n\rok\n\r" + kConfirm)});
            add(with_enter("Y"));
            add({expect("Thanks!")});
            run_case(GetParam(), {"Enter as " + shown(enter) + (split ? ", split" : ", in one write"), "INPUT", "",
                                  {}, steps, 0, "ok"});
        }
    }
    // A client whose Enter leaves a moment after the key, well within what
    // counts as together.
    run_case(GetParam(), {"the answer's Enter a few milliseconds behind it",
                          "INPUT",
                          "",
                          {},
                          {expect(kMenu), send("L"), pause(5), send("\r\n"), expect(kEditor),
                           quiet("No comment"), send("ok\r"), expect(kConfirm), send("Y"), pause(5),
                           send("\r\n")},
                          0,
                          "ok"});
}

// An Esc typed on its own before "Ok" or "[b" is a key (the editor ignores
// it), and what follows is text; an arrow key sent whole is no text at all.
TEST_P(CallerLine, EscTypedApartFromAnArrowSentWhole) {
    run_case(GetParam(), {"Esc, then Ok, Esc, then [b, typed slowly",
                          "INPUT",
                          "",
                          {},
                          {expect(kMenu), send("L"), expect(kEditor), send("\x1b"), pause(300), send("O"), pause(300),
                           send("k"), pause(300), send("\x1b"), pause(300), send("["), pause(300), send("b"),
                           pause(300), send("\r"), expect(kConfirm), send("Y")},
                          0,
                          "Ok[b"});
    run_case(GetParam(), {"an arrow sent whole",
                          "INPUT",
                          "",
                          {},
                          {expect(kMenu), send("\x1b[B"), send("L"), expect(kEditor), send("x"), send("\x1b[D"),
                           send("y"), send("\x1bOD\r"), expect("xy\n\rxy\n\r" + kConfirm), send("Y")},
                          0,
                          "xy"});
}

// Byte 255 both ways: doubled on the way out and a command on the way in
// where telnet applies, a character like any other where it does not.
TEST_P(CallerLine, Byte255WithTelnetOnAndOff) {
    const std::vector<Comment> wall{{"Ann\xffLee", "Salem", "up\xff" "down"}};
    for (const char *setting : {"", "Telnet Yes\n", "Telnet No\n"}) {
        const bool telnet = telnet_on(GetParam(), setting);
        const std::string ff = telnet ? "\xff\xff" : "\xff";
        std::vector<Step> steps{expect("Ann" + ff + "Lee"), expect("up" + ff + "down"), expect("<Press any key>"),
                                send("\xff\xf1")};  // IAC NOP: a command, or two keys
        if (telnet) steps.insert(steps.end(), {absent("\n\r", 700), send("\xff\xff")});  // a data 255
        run_case(GetParam(), {std::string("DISPLAY, ") + (*setting ? setting : "Telnet Auto"), "DISPLAY", setting,
                              wall, steps, 0, ""});
    }
}

// A client that sends nothing but telnet commands is no caller at work:
// the inactivity limit still ends the session.
TEST_P(CallerLine, TelnetCommandsAloneStillTimeOut) {
    DoorSite site;
    seat_caller(site, Terminal::plain,
                GetParam() == CallerLink::tcp ? "InactivityTimeout 3\n" : "InactivityTimeout 3\nTelnet Yes\n");
    auto door = site.run_linked(GetParam(), "DISPLAY");
    ASSERT_TRUE(door->wait_for("<Press any key>")) << shown(door->output()) << door->stderr_text();
    const auto start = std::chrono::steady_clock::now();
    bool ended = false;
    for (int i = 0; i < 25 && !ended; ++i) {
        door->send("\xff\xf1");  // IAC NOP
        ended = door->wait_for("Maximum user inactivity time has elapsed", 600);
    }
    ASSERT_TRUE(ended) << "the commands kept the caller online: " << shown(door->output());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    ExitStatus st = door->wait_exit(15000);
    ASSERT_TRUE(st.exited);
    EXPECT_EQ(st.code, 4);
}

// Where telnet applies, the caller is offered character-at-a-time mode
// before anything else, and a client that never answers still gets the
// banner at once. Elsewhere no negotiation byte is sent. A client's
// requests get their answers while the door goes on.
TEST_P(CallerLine, NegotiationAtTheStart) {
    for (const char *setting : {"", "Telnet Yes\n", "Telnet No\n"}) {
        SCOPED_TRACE(*setting ? setting : "Telnet Auto");
        const bool telnet = telnet_on(GetParam(), setting);
        DoorSite site;
        seat_caller(site, Terminal::plain, setting);
        const auto start = std::chrono::steady_clock::now();
        auto door = site.run_linked(GetParam(), "INPUT");
        ASSERT_TRUE(door->wait_for("L A S T Q U I P!")) << shown(door->output()) << door->stderr_text();
        // Any wait for the client's answers would show here; the door
        // itself starts in a few milliseconds.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
        const std::string out = door->output();
        if (telnet) {
            EXPECT_EQ(shown(out.substr(0, kOffer.size())), shown(kOffer));
            EXPECT_EQ(out.find('\xff', kOffer.size()), std::string::npos) << shown(out);
        } else {
            EXPECT_EQ(out.find('\xff'), std::string::npos) << shown(out);
        }
        ASSERT_TRUE(door->wait_for(kMenu));
        if (telnet) {
            // DO ECHO and DO SGA accept the offer; NAWS and TTYPE are refused.
            door->send(std::string("\xff\xfd\x01\xff\xfd\x03\xff\xfb\x1f\xff\xfd\x18", 12));
            ASSERT_TRUE(door->wait_for(std::string("\xff\xfe\x1f\xff\xfc\x18", 6))) << shown(door->output());
        }
        door->send("A");
        expect_clean_exit(*door, "declined");
        EXPECT_EQ(count_of(door->output(), std::string("\xff\xfb\x01", 3)), telnet ? 1u : 0u) << shown(door->output());
        EXPECT_EQ(shown(door->left_for_bbs()), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Links, CallerLine,
                         ::testing::Values(CallerLink::pty, CallerLink::socket_pair, CallerLink::tcp),
                         [](const ::testing::TestParamInfo<CallerLink> &link) {
                             switch (link.param) {
                             case CallerLink::pty: return std::string("Pty");
                             case CallerLink::socket_pair: return std::string("SocketPair");
                             case CallerLink::tcp: return std::string("Tcp");
                             }
                             return std::string("Unknown");
                         });

}  // namespace
