// The supervision pass, driven with an injected clock. In-process cases run
// a local session with od_noexit set, so that an ending returns and what the
// pass showed and decided can be read back; the exit codes themselves are
// checked in death-test children, and everything that needs the caller's
// line (carrier, caller bytes, signals) runs in a child whose standard
// input and output are a real pseudo-terminal.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bbs/ending.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/line.h"
#include "platform/screen.h"
#include "platform/wait.h"
#include "session/control.h"
#include "session/input.h"
#include "session/kernel.h"
#include "session/statusline.h"
#include "session/sysop.h"
#include "session/session_test_support.h"
#include "support/pty_session.h"
#include "support/session_record.h"

namespace {

// The moment each simulated session starts. Times in the tests are seconds after it, so the
// results don't depend on the machine's clock.
constexpr uint32_t T0 = 800000000;

// The time that passes see while fake_clock is the source. It moves only when a test sets it, and
// a forked child changes its own copy.
uint32_t fake_now;
uint32_t fake_clock() { return fake_now; }

std::vector<uint8_t> status_calls;
// Stands in for the status line drawer and keeps the codes it is called with, so tests can check
// both how often and with what a pass asked for a redraw.
void record_status(uint8_t code) {
    status_calls.push_back(code);
    // A drawer moves the cursor and colour; the pass must put them back.
    screen_gotoxy(1, 25);
    phys_setattrib(0x70);
}

// The whole screen as text, one line for each row with the blanks at its end cut off. A search
// can't match across two rows, since a line break stands between them.
std::string screen_text() {
    std::string text;
    for (int row = 1; row <= SCREEN_ROWS; ++row) {
        std::string line = screen_row_text(row);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        text += line + "\n";
    }
    return text;
}

// Counts by restarting the search one character after each hit. Tests use the count rather than a
// plain find to show that a text was printed once and not repeated by later passes.
int count_of(const std::string &hay, const std::string &needle) {
    int n = 0;
    for (size_t pos = hay.find(needle); pos != std::string::npos; pos = hay.find(needle, pos + 1)) ++n;
    return n;
}

// These must equal the texts the pass prints, letter for letter. If a default text changes and its
// copy here doesn't, the checks that expect a count of 0 would pass without testing anything.
const std::string kInactivityWarning = "WARNING: Inactivity timeout in 5 seconds";
const std::string kInactivityEnding = "Maximum user inactivity time has elapsed, please call again.";
const std::string kNoTime = "Sorry, you have used up of your time for this session.";

// A session as the opening leaves it, without the opening: local, the
// defaults of supervision, the clocks at T0.
void open_test_session() {
    // The record is opened first, since the fields set below it override what it fills in. Tests
    // make their own changes after this call, and a second call in the same test undoes them.
    open_local_session_record();
    OD_CONTROL &c = od_control;
    c.od_inactivity = 200;
    c.od_inactive_warning = 10;
    c.od_user_keyboard_on = 1;
    c.od_status_on = 1;
    kernel_set_default_texts();
    sysop_set_key_bindings();
    input_queue_alloc(256);
    screen_reset();
    // With 8 a pass draws no status line. Tests that want to see a redraw choose 0 or 7 instead.
    statusline_state().status_line = 8;
    statusline_state().current_status_function = record_status;
    status_calls.clear();
    fake_now = T0;
    clock_set_source(fake_clock);
    opening_state().door_start = T0;
    opening_state().start_remaining = 60;
    session_state().last_activity = T0;
    // A previous setting of 0 makes the first pass see the limit of 200 as just switched on, and
    // it then counts inactivity from that pass. A test that jumps ahead therefore needs a pass at
    // T0 first.
    session_state().last_inactivity_setting = 0;
    session_state().warned = false;
    session_state().next_minute = T0 + 60;
    // The status line is due once the clock is past this value, not when it reaches it, so the
    // first redraw by the clock comes at second 4.
    session_state().next_statup = T0 + 3;
    session_state()._force_update = false;
    session_state().sysop_key = false;
}

// Empties the queue as it reads, so a second call returns just the keys that arrived in between. A
// key without a character would add its 0 entry to the string as a NUL.
std::string queued_keys() {
    std::string keys;
    while (!input_queue_empty()) keys += static_cast<char>(get_char());
    return keys;
}

class KernelTest : public ::testing::Test {
protected:
    void SetUp() override { open_test_session(); }
    // The session lives in globals shared by the tests of this process. Unread console keys, the
    // fake clock and the recording drawer would otherwise leak into the next test.
    void TearDown() override {
        while (console_key_waiting()) console_read_key();
        clock_set_source(nullptr);
        input_queue_free();
        statusline_state().current_status_function = nullptr;
        statusline_state().status_line = 8;
        session_state().inited = false;
        session_state().kernal_active = false;
        session_state()._exitreason = 0;
        od_control = OD_CONTROL{};
    }

    // One pass at T0 + seconds.
    void pass_at(uint32_t seconds) {
        // The clock is set before the pass because the pass reads it. Seconds that are skipped
        // between two calls get no pass of their own.
        fake_now = T0 + seconds;
        od_kernel();
    }
};

TEST_F(KernelTest, LowTimeWarningsCountDownToTheEnding) {
    // With inactivity supervision on, the idle session would end after 200 seconds, before its
    // five minutes are used up.
    od_control.od_inactivity = 0;
    od_control.user_timelimit = 5;
    struct Step {
        uint32_t at;
        int16_t minutes_left;
        const char *warning;  // shown by this pass, or null
    };
    // A minute is charged when the clock reaches its end: 59 still shows 5, 60 shows 4. Warnings
    // begin at 3 and come only with the pass that charged the minute, so 150 stays silent although
    // 3 minutes are left.
    const Step steps[] = {
        {0, 5, nullptr},    {59, 5, nullptr},   {60, 4, nullptr},  {61, 4, nullptr},
        {120, 3, "3"},      {150, 3, nullptr},  {180, 2, "2"},     {240, 1, "1"},
    };
    int warnings = 0;
    for (const Step &s : steps) {
        pass_at(s.at);
        ASSERT_TRUE(session_state().inited) << "ended at " << s.at;
        EXPECT_EQ(od_control.user_timelimit, s.minutes_left) << "at " << s.at;
        std::string text = screen_text();
        if (s.warning) {
            ++warnings;
            // Earlier warnings stay on the screen, so each number must be found once, and the
            // total below must equal the warnings shown so far.
            EXPECT_EQ(count_of(text, std::string("You only have ") + s.warning + " minute(s) remaining"), 1)
                << "at " << s.at;
        }
        EXPECT_EQ(count_of(text, "WARNING: You only have"), warnings) << "at " << s.at;
        EXPECT_EQ(count_of(text, kNoTime), 0);
    }

    // The fifth minute ends here. The same pass first prints the warning for 0 minutes, then the
    // farewell, and leaves reason 3; od_noexit lets the call return so this can be checked.
    pass_at(300);
    EXPECT_FALSE(session_state().inited);
    EXPECT_EQ(session_state()._exitreason, 3);
    std::string text = screen_text();
    size_t last_warning = text.find("You only have 0 minute(s) remaining for this session.");
    size_t sorry = text.find(kNoTime);
    ASSERT_NE(last_warning, std::string::npos) << text;
    ASSERT_NE(sorry, std::string::npos) << text;
    EXPECT_LT(last_warning, sorry);
}

// No minute is charged in this pass, so the farewell comes without a warning before it. The check
// for used-up time must not depend on a minute having just run out.
TEST_F(KernelTest, ASessionOpenedWithNoTimeEndsInItsFirstPass) {
    od_control.user_timelimit = 0;
    pass_at(0);
    EXPECT_FALSE(session_state().inited);
    EXPECT_EQ(session_state()._exitreason, 3);
    EXPECT_EQ(count_of(screen_text(), kNoTime), 1);
    EXPECT_EQ(count_of(screen_text(), "WARNING"), 0);
}

TEST_F(KernelTest, MissedMinutesAreChargedOnePerPass) {
    od_control.od_inactivity = 0;
    fake_now = T0 + 300;  // five minutes without a pass
    // Each pass charges at most one minute and moves next_minute on by 60 seconds. Five passes
    // bring 60 down to 55 and next_minute to T0 + 360, which is after the clock, so the last two
    // charge nothing.
    for (int16_t expected : {59, 58, 57, 56, 55, 55, 55}) {
        od_kernel();
        EXPECT_EQ(od_control.user_timelimit, expected);
    }
    EXPECT_EQ(session_state().next_minute, T0 + 360);
}

// The warning is due once the idle time reaches the limit less the warning period, 200 - 10 = 190.
// The ending needs more than the limit, so 200 idle seconds still pass and 201 end the session.
TEST_F(KernelTest, InactivityWarnsOnceThenEndsOncePastTheDeadline) {
    struct Case {
        int16_t limit, warning;
        uint32_t warn_at, end_at;
    };
    // In the last case 3 - 10 is negative, so the warning is due at once. Arithmetic on unsigned
    // values would turn that into a huge number and the warning would not appear.
    const Case cases[] = {
        {200, 10, 190, 201},  // the defaults
        {30, 5, 25, 31},
        {3, 10, 0, 4},        // the warning window is wider than the limit
    };
    for (const Case &c : cases) {
        // The fixture's session serves only one case. Each further one needs a clean screen for
        // the counts and a session that has not ended.
        open_test_session();
        od_control.od_inactivity = c.limit;
        od_control.od_inactive_warning = c.warning;
        // A pass in each second shows that the warning appears exactly at warn_at and is not
        // repeated by the passes after it.
        for (uint32_t second = 0; second < c.end_at; ++second) {
            pass_at(second);
            ASSERT_TRUE(session_state().inited) << c.limit << ": ended at " << second;
            EXPECT_EQ(count_of(screen_text(), kInactivityWarning), second >= c.warn_at ? 1 : 0)
                << c.limit << " at " << second;
        }
        pass_at(c.end_at);
        EXPECT_FALSE(session_state().inited) << c.limit;
        EXPECT_EQ(session_state()._exitreason, 4) << c.limit;
        std::string text = screen_text();
        EXPECT_EQ(count_of(text, kInactivityEnding), 1) << c.limit;
        EXPECT_LT(text.find(kInactivityWarning), text.find(kInactivityEnding)) << c.limit;
    }
}

// The count starts again from the key at 192. The next warning is therefore due at 192 + 190 =
// 382, 392 is still within the limit, and 393 is 201 seconds after the key.
TEST_F(KernelTest, AKeyAfterTheWarningClearsItAndALaterIdleSpellWarnsAgain) {
    pass_at(0);
    pass_at(190);
    EXPECT_TRUE(session_state().warned);
    console_push_key('x');
    pass_at(192);  // the key is activity from here on
    EXPECT_EQ(session_state().last_activity, T0 + 192);
    // The cleared flag is checked one pass after the key. Without that reset the second idle spell
    // would end with no warning.
    pass_at(193);
    EXPECT_FALSE(session_state().warned);
    EXPECT_EQ(count_of(screen_text(), kInactivityWarning), 1);
    pass_at(381);
    EXPECT_EQ(count_of(screen_text(), kInactivityWarning), 1);
    pass_at(382);
    EXPECT_EQ(count_of(screen_text(), kInactivityWarning), 2);
    pass_at(392);
    EXPECT_TRUE(session_state().inited);
    pass_at(393);
    EXPECT_FALSE(session_state().inited);
    EXPECT_EQ(session_state()._exitreason, 4);
}

TEST_F(KernelTest, InactivityZeroIsSilentAndSwitchingItOnStartsTheCountAfresh) {
    od_control.od_inactivity = 0;
    for (uint32_t second : {0u, 195u, 1000u, 5000u}) {
        pass_at(second);
        ASSERT_TRUE(session_state().inited) << second;
    }
    EXPECT_EQ(count_of(screen_text(), kInactivityWarning), 0);

    od_control.od_inactivity = 200;
    // The first pass after switching on stamps the activity time. Counted from T0 the idle time
    // would be 6000 seconds, and the session would end at once instead of warning at 6190 and
    // ending at 6201.
    pass_at(6000);
    EXPECT_EQ(session_state().last_activity, T0 + 6000);
    pass_at(6189);
    EXPECT_EQ(count_of(screen_text(), kInactivityWarning), 0);
    pass_at(6190);
    EXPECT_EQ(count_of(screen_text(), kInactivityWarning), 1);
    pass_at(6200);
    EXPECT_TRUE(session_state().inited);
    pass_at(6201);
    EXPECT_FALSE(session_state().inited);
    EXPECT_EQ(session_state()._exitreason, 4);
}

TEST_F(KernelTest, ChangingANonZeroLimitKeepsTheLastActivity) {
    pass_at(0);
    pass_at(150);
    // Only a change from 0 restarts the count. Here the 151 idle seconds already gathered are
    // measured against the new limit of 100, so the very next pass ends the session.
    od_control.od_inactivity = 100;
    pass_at(151);
    EXPECT_FALSE(session_state().inited);
    EXPECT_EQ(session_state()._exitreason, 4);
}

TEST_F(KernelTest, ALocalSessionNeverEndsForCarrier) {
    // Makes sure the condition that would end a remote session is really present, otherwise the
    // passes below would prove nothing.
    ASSERT_FALSE(line_carrier());  // no line at all
    for (uint32_t second : {0u, 1u, 2u, 3u}) {
        pass_at(second);
        ASSERT_TRUE(session_state().inited) << second;
    }
}

// F2 has no character, so it is queued as 0 followed by its code 0x3C, and both entries carry the
// local source 1. A reader that gets a 0 has to take the next entry as part of the same key.
TEST_F(KernelTest, LocalKeysAreQueuedInOrderWithFunctionKeysAsTwoEntries) {
    for (uint16_t key : {uint16_t{'a'}, uint16_t{0x3C00} /* F2 */, uint16_t{'b'}}) console_push_key(key);
    pass_at(5);
    EXPECT_TRUE(session_state().sysop_key);
    EXPECT_EQ(session_state().last_activity, T0 + 5);
    std::vector<std::pair<int, int>> got;
    while (!input_queue_empty()) {
        int key = get_char();
        got.emplace_back(key, od_control.od_last_input);
    }
    std::vector<std::pair<int, int>> expected = {{'a', 1}, {0, 1}, {0x3C, 1}, {'b', 1}};
    EXPECT_EQ(got, expected);
}

// Up adds a minute, 60 to 61, and forces a redraw at second 1, well before the one due by the
// clock. The pass stops reading the console after such a key, so d is queued only by the next
// pass.
TEST_F(KernelTest, ATimeKeyUpdatesTheStatusLineAndLeavesLaterKeysForTheNextPass) {
    statusline_state().status_line = 0;
    pass_at(0);
    // Whatever the first pass drew is forgotten, so the single call expected below can only come
    // from the time key.
    status_calls.clear();
    for (uint16_t key : {uint16_t{'c'}, uint16_t{0x4800} /* Up */, uint16_t{'d'}}) console_push_key(key);
    pass_at(1);
    EXPECT_EQ(od_control.user_timelimit, 61);
    EXPECT_EQ(status_calls, std::vector<uint8_t>{10});
    EXPECT_EQ(queued_keys(), "c");
    pass_at(2);
    EXPECT_EQ(queued_keys(), "d");
}

// A sysop function may take minutes (chat, the shell): what the pass does
// after it is stamped with the clock as it is then.
uint32_t slow_clock() { return fake_now += 100; }

// slow_clock moves 100 seconds with every reading, so fake_now ends as the last time the pass
// read. A stamp made from a reading taken before the key would be at least 100 seconds too low.
TEST_F(KernelTest, WhatFollowsASysopKeyIsStampedWithTheTimeAfterIt) {
    // The clock jumps by hundreds of seconds within one pass, which would otherwise count as
    // inactivity.
    od_control.od_inactivity = 0;
    statusline_state().status_line = 0;
    console_push_key(0x4800);  // Up: handled, then the status line at once
    clock_set_source(slow_clock);
    od_kernel();
    clock_set_source(fake_clock);
    EXPECT_EQ(status_calls, std::vector<uint8_t>{10});
    EXPECT_EQ(session_state().next_statup, fake_now + 3);
}

TEST_F(KernelTest, StatusLineIsUpdatedEveryFourSecondsAndAtEachMinute) {
    od_control.od_inactivity = 0;
    struct Case {
        uint8_t shown;
        std::vector<uint32_t> passes;
        std::vector<uint8_t> calls;
    };
    const Case cases[] = {
        {0, {0, 3, 4, 5, 7, 8}, {10, 10}},
        {0, {58, 59, 60}, {10, 10}},  // 58 by the clock, 60 forced by the minute
        {7, {4, 8}, {17, 17}},
        {8, {4, 8, 60}, {}},
    };
    for (const Case &c : cases) {
        open_test_session();
        // Has to be repeated after open_test_session, which sets the limit back to 200.
        od_control.od_inactivity = 0;
        statusline_state().status_line = c.shown;
        // A place and colour that record_status does not use. If the pass failed to restore them
        // after the drawer, the checks below would find column 1, row 25 and colour 0x70.
        screen_gotoxy(7, 12);
        phys_setattrib(0x1E);
        for (uint32_t second : c.passes) pass_at(second);
        EXPECT_EQ(status_calls, c.calls) << int(c.shown);
        EXPECT_EQ(screen_col(), 7);
        EXPECT_EQ(screen_row(), 12);
        EXPECT_EQ(screen_attrib(), 0x1E);
    }
}

TEST_F(KernelTest, APassDuringAPassReturnsAtOnce) {
    // Puts the session in the state it has while a pass is running. The nested call at 60 must
    // leave even the due minute alone; once the flag is cleared, the next pass at the same time
    // charges it, so nothing is lost.
    session_state().kernal_active = true;
    pass_at(60);
    EXPECT_EQ(od_control.user_timelimit, 60);
    EXPECT_FALSE(session_state().passed_yet);
    session_state().kernal_active = false;
    od_kernel();
    EXPECT_EQ(od_control.user_timelimit, 59);
    EXPECT_TRUE(session_state().passed_yet);
    EXPECT_FALSE(session_state().kernal_active);
}

// --- exit codes, in death-test children --------------------------------

TEST(KernelEndingTest, EndingsLeaveWithTheirExitCodes) {
    // A way to end a session and the exit code it must leave with. The run function is called in
    // the death-test child, after the session has been opened there.
    struct Case {
        const char *name;
        std::function<void()> run;
        int code;
    };
    // The codes are 1 for a lost caller, 3 for used-up time, 4 for inactivity and 5 for the
    // sysop's return or a signal to stop.
    const Case cases[] = {
        {"time used up", [] { od_control.user_timelimit = 0; od_kernel(); }, 3},
        {"inactivity",
         [] {
             // This pass at T0 starts the inactivity count. Without it the pass at 201 would be
             // the first, would start counting there and would not end.
             od_kernel();
             fake_now = T0 + 201;
             od_kernel();
         },
         4},
        {"SIGHUP", [] { kernel_install_signal_handlers(); raise(SIGHUP); od_kernel(); }, 1},
        {"SIGTERM", [] { kernel_install_signal_handlers(); raise(SIGTERM); od_kernel(); }, 5},
        {"SIGINT", [] { kernel_install_signal_handlers(); raise(SIGINT); od_kernel(); }, 5},
        {"SIGHUP before SIGTERM",
         [] {
             kernel_install_signal_handlers();
             // SIGTERM is raised first, yet the code must be 1. raise returns after the handler
             // has run, so both signals are noted before the pass, which gives the hang-up
             // precedence over the order of arrival.
             raise(SIGTERM);
             raise(SIGHUP);
             od_kernel();
         },
         1},
        {"Alt+D", [] { console_push_key(0x2000); od_kernel(); }, 5},
    };
    // EXPECT_EXIT runs its statement in a child process, so the sessions opened there don't touch
    // this process. Clearing od_noexit makes the ending leave with its code instead of returning.
    for (const Case &c : cases) {
        EXPECT_EXIT(
            {
                open_test_session();
                od_control.od_noexit = 0;
                std::_Exit(session_test::run_to_the_end(c.run));  // 99: the pass returned, no ending
            },
            ::testing::ExitedWithCode(c.code), "")
            << c.name;
    }
}

TEST(KernelEndingTest, ASignalWakesAWaitingDoor) {
    EXPECT_EXIT(std::_Exit(session_test::run_to_the_end([] {
            open_test_session();
            // Without this the ending would return and no exit code would reach the test.
            od_control.od_noexit = 0;
            clock_set_source(nullptr);
            kernel_install_signal_handlers();
            // Taken before the fork, since the helper process needs the number of the waiting one
            // and getpid would give it its own.
            pid_t self = getpid();
            if (fork() == 0) {
                usleep(200 * 1000);
                kill(self, SIGTERM);
                // Leaves without running the exit handlers and buffers the helper inherited, which
                // belong to the process under test.
                _exit(0);
            }
            // od_get_key(1) without the input layer: passes with the yield
            // between them, for a bounded time.
            for (int i = 0; i < 20; ++i) {
                od_kernel();
                giveup_slice();
            }
        })),
        ::testing::ExitedWithCode(5), "");
}

// --- the caller's line, in a child on a pseudo-terminal ------------------

// In the child: a remote session on the pseudo-terminal that is its
// standard input and output.
bool open_remote_session() {
    // Must come first because it sets up a local session. The baud set afterwards makes it remote,
    // and od_noexit at 0 lets an ending leave the child with its code. False means the line did
    // not open, which the tests report as exit code 10.
    open_test_session();
    od_control.baud = 38400;
    od_control.od_noexit = 0;
    return line_open("", 0, 38400) == LineOpenResult::ok;
}

// Waits (really) until the caller's bytes have arrived.
bool wait_for_caller_bytes() {
    // The number of waits is limited, so bytes that don't arrive make the child leave with a code
    // of its own instead of hanging the test.
    for (int i = 0; i < 50; ++i) {
        if (line_byte_waiting()) return true;
        wait_for_input(100);
    }
    return false;
}

void say(const std::string &text) {
    // The parent waits for these texts before it acts. Without the flush they could stay in the
    // output buffer while both sides wait for each other.
    line_write(text.data(), text.size());
    line_flush();
}

TEST(KernelLineTest, CallerBytesAreDroppedWhileTheKeyboardIsOffButStillCount) {
    // The child and the parent take turns: the child announces each stage, and the parent types
    // only then. Exit codes 10 to 12 tell which step of the child failed.
    auto session = PtySession::fork_run([] {
        if (!open_remote_session()) return 10;
        // Starts the inactivity count at T0, so the later times are measured from a known moment.
        od_kernel();
        say("READY\r\n");
        if (!wait_for_caller_bytes()) return 11;
        // Switched off only when the bytes are already waiting, so this pass has to read and
        // discard them. It must still record T0 + 150 as activity.
        od_control.od_user_keyboard_on = 0;
        fake_now = T0 + 150;
        od_kernel();
        std::string report = "off:[" + queued_keys() + "]";
        report += session_state().last_activity == T0 + 150 ? " activity" : " no-activity";
        // Counted from T0 this would be 340 idle seconds and the session would end. Counted from
        // the dropped bytes it is 190, within the limit, so the child can still report that it is
        // alive.
        fake_now = T0 + 340;  // past 200 s from the start, not from the bytes
        od_kernel();
        say(report + " alive\r\n");
        if (!wait_for_caller_bytes()) return 12;
        od_control.od_user_keyboard_on = 1;
        fake_now = T0 + 345;
        od_kernel();
        std::string on;
        // Stays true only if every key of the queue has source 0. The report also names sysop_key,
        // so a caller's byte taken for a local key would change the expected text.
        bool from_caller = true;
        while (!input_queue_empty()) {
            on += static_cast<char>(get_char());
            from_caller = from_caller && od_control.od_last_input == 0;
        }
        say("on:[" + on + "]" + (from_caller ? " caller" : " local") + (session_state().sysop_key ? " sysop" : "") +
            "\r\n");
        return 0;
    });
    ASSERT_TRUE(session->wait_for("READY"));
    session->send("abc");
    ASSERT_TRUE(session->wait_for("alive\r\n")) << session->output();
    session->send("xy");
    ASSERT_TRUE(session->wait_for("\r\non:")) << session->output();
    ExitStatus st = session->wait_exit();
    ASSERT_TRUE(st.exited) << "signal " << st.signal;
    EXPECT_EQ(st.code, 0);
    // The empty brackets show that abc did not come back later, neither here nor in front of the
    // xy read after the keyboard was switched on.
    EXPECT_NE(session->output().find("off:[] activity alive\r\n"), std::string::npos) << session->output();
    EXPECT_NE(session->output().find("on:[xy] caller\r\n"), std::string::npos) << session->output();
}

TEST(KernelLineTest, ALocalSessionReadsNoCallerBytes) {
    auto session = PtySession::fork_run([] {
        signal(SIGHUP, SIG_IGN);
        if (!open_remote_session()) return 10;
        // The line stays open and receives bytes, but a baud of 0 declares the session local. That
        // value alone must keep the passes from reading the line.
        od_control.baud = 0;
        say("READY\r\n");
        if (!wait_for_caller_bytes()) return 11;
        for (uint32_t s = 0; s < 5; ++s) {
            fake_now = T0 + s;
            od_kernel();
        }
        // The codes tell the failures apart: 12 if a pass queued the caller's bytes, 13 if they
        // were taken off the line, 14 if the session ended.
        if (!input_queue_empty()) return 12;
        if (!line_byte_waiting()) return 13;  // still unread, on the line
        return session_state().inited ? 0 : 14;
    });
    ASSERT_TRUE(session->wait_for("READY"));
    session->send("abc");
    ExitStatus st = session->wait_exit();
    ASSERT_TRUE(st.exited) << "signal " << st.signal;
    EXPECT_EQ(st.code, 0);
}

// A pass asks the line about input and hang-up with one cheap call at
// most, and with none when the line was looked at within the last tick:
// the passes around every block of output cost nothing. A poll that said
// readable is followed by the read, and a read that took less than it
// could took all there was: no read follows that would find the line
// empty.
TEST(KernelLineTest, PassesMakeNoNeedlessCallsOnTheLine) {
    auto session = PtySession::fork_run([] {
        if (!open_remote_session()) return 10;
        // The limit on polling goes by ticks of real time, so the fixed clock is put aside. The
        // two stamps below then have to follow the real clock as well.
        clock_set_source(nullptr);
        session_state().last_activity = clock_now();
        session_state().next_minute = clock_now() + 60;
        say("READY\r\n");
        // Taken after READY has been written, so that only the idle passes lie between this count
        // and the next. The parent types nothing until it has seen IDLE DONE.
        const LineStats a = line_stats();
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < 2000; ++i) od_kernel();
        const long idle_ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                   std::chrono::steady_clock::now() - t0)
                                                   .count());
        const LineStats b = line_stats();
        say("IDLE DONE\r\n");
        // The caller types now; the wait's own poll sees it.
        for (int i = 0; i < 50 && !line_input_news(); ++i) wait_for_input(100);
        const LineStats c = line_stats();
        // The wait's poll has already reported input, so this pass should read without asking
        // again: one read, no poll, and abc in the queue.
        od_kernel();
        const LineStats d = line_stats();
        const std::string keys = queued_keys();
        // These passes follow directly on a read that took everything. They must not read again
        // and may poll only when a new tick begins.
        for (int i = 0; i < 200; ++i) od_kernel();
        const LineStats e = line_stats();
        // The difference between two snapshots, reads first and polls second, as in "1/0".
        auto counts = [](const LineStats &from, const LineStats &to) {
            return std::to_string(to.read_calls - from.read_calls) + "/" +
                   std::to_string(to.poll_calls - from.poll_calls);
        };
        say("idle " + counts(a, b) + " in " + std::to_string(idle_ms) + " ms; after the poll " + counts(c, d) +
            " [" + keys + "]; then " + counts(d, e) + "\r\n");
        return 0;
    });
    ASSERT_TRUE(session->wait_for("IDLE DONE\r\n"));
    session->send("abc");
    ASSERT_TRUE(session->wait_for("; then ")) << session->output();
    // The output is evaluated only after the child has left. When "; then " is seen, the numbers
    // behind it may not have arrived yet.
    ExitStatus st = session->wait_exit();
    ASSERT_TRUE(st.exited) << "signal " << st.signal;
    EXPECT_EQ(st.code, 0);
    const std::string out = session->output();
    // Start values no count can have, so a result that was not parsed can't pass for a good one.
    long reads = -1, polls = -1, ms = -1;
    // The search is for the lower-case word, which passes over IDLE DONE earlier in the output.
    ASSERT_EQ(std::sscanf(out.c_str() + out.find("idle "), "idle %ld/%ld in %ld ms", &reads, &polls, &ms), 3) << out;
    EXPECT_EQ(reads, 0) << out;
    // One poll per tick at most (a tick is about 55 ms), whatever the count of passes.
    EXPECT_LE(polls, 1 + ms / 50) << out;
    EXPECT_NE(out.find("after the poll 1/0 [abc]; then 0/"), std::string::npos) << out;
    long later_polls = -1;
    ASSERT_EQ(std::sscanf(out.c_str() + out.find("; then "), "; then 0/%ld", &later_polls), 1) << out;
    // The 200 passes are short, so they may touch a second tick but should not need more polls
    // than that.
    EXPECT_LE(later_polls, 2) << out;
}

// Passes that never wait still see the caller hang up, within a tick.
TEST(KernelLineTest, AHangUpIsSeenByPassesThatNeverWait) {
    auto session = PtySession::fork_run([] {
        signal(SIGHUP, SIG_IGN);  // only the line tells
        if (!open_remote_session()) return 10;
        clock_set_source(nullptr);
        session_state().last_activity = clock_now();
        // Set from the real clock so that only a real minute is charged. A loop without pauses and
        // with old minutes still due could use up the session's time and leave with 3 instead of
        // 1.
        session_state().next_minute = clock_now() + 60;
        say("READY\r\n");
        // The loop neither waits nor gives up its time slice, so the hang-up can only be noticed
        // by the passes' own look at the line. If it isn't, the child leaves with 99 after ten
        // seconds.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) od_kernel();
        return 99;
    });
    ASSERT_TRUE(session->wait_for("READY"));
    // Read before the hang-up, so the measured time includes all of it and can't come out too
    // short.
    const auto hung_up = std::chrono::steady_clock::now();
    session->hang_up();
    ExitStatus st = session->wait_exit();
    ASSERT_TRUE(st.exited) << "signal " << st.signal;
    EXPECT_EQ(st.code, 1);
    // Generous for a loaded machine; the bound that matters is a tick.
    EXPECT_LT(std::chrono::steady_clock::now() - hung_up, std::chrono::seconds(5));
}

TEST(KernelLineTest, CarrierLossAndSignalsEndARemoteSession) {
    enum class Act { hang_up, sighup, sigterm, sigint };
    // One way to end a remote session from outside. A lost caller must give 1 however it is
    // noticed, a signal to stop must give 5.
    struct Case {
        const char *name;
        Act act;
        bool handlers;  // without them SIGHUP is ignored and only the line tells
        int code;
    };
    const Case cases[] = {
        {"hang-up, line only", Act::hang_up, false, 1},
        {"hang-up with handlers", Act::hang_up, true, 1},
        {"SIGHUP while connected", Act::sighup, true, 1},
        {"SIGTERM", Act::sigterm, true, 5},
        {"SIGINT", Act::sigint, true, 5},
    };
    for (const Case &c : cases) {
        bool handlers = c.handlers;
        auto session = PtySession::fork_run([handlers] {
            // Done before the line is opened, so a signal can't meet its default action, which
            // would kill the child without an exit code. Ignoring SIGHUP in the other case leaves
            // the line as the only sign of the hang-up.
            if (handlers)
                kernel_install_signal_handlers();
            else
                signal(SIGHUP, SIG_IGN);
            if (!open_remote_session()) return 10;
            clock_set_source(nullptr);
            session_state().last_activity = clock_now();
            // A hundred passes could charge a hundred old minutes if this still stood at T0 + 60,
            // and the session would end with 3 before the parent acts.
            session_state().next_minute = clock_now() + 60;
            say("READY\r\n");
            // The parent acts once READY has appeared, while this loop is running. If no pass ends
            // the session, the child leaves with 99, which matches no case.
            for (int i = 0; i < 100; ++i) {
                od_kernel();
                giveup_slice();
            }
            return 99;
        });
        ASSERT_TRUE(session->wait_for("READY")) << c.name;
        switch (c.act) {
        case Act::hang_up: session->hang_up(); break;
        case Act::sighup: session->kill(SIGHUP); break;
        case Act::sigterm: session->kill(SIGTERM); break;
        case Act::sigint: session->kill(SIGINT); break;
        }
        ExitStatus st = session->wait_exit();
        // A child killed by the signal itself has not exited in this sense. The check separates
        // that from an orderly ending before the code is compared.
        ASSERT_TRUE(st.exited) << c.name << ": signal " << st.signal;
        EXPECT_EQ(st.code, c.code) << c.name;
    }
}

}  // namespace
