// The sysop-key step in-process: what each key does to the session record
// and what it tells the pass; and chat, driven with queued keys, read back
// from the local screen.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "bbs/log.h"
#include "bbs/opening.h"
#include "platform/clock.h"
#include "platform/screen.h"
#include "session/chat.h"
#include "session/shell.h"
#include "session/control.h"
#include "session/input.h"
#include "session/session_test_support.h"
#include "session/statusline.h"
#include "session/sysop.h"

namespace {

// Passes key codes straight to sysop_key_step and checks its answer (next_key, update_now or
// input) along with the effect on the session record, the screen and the log. The fixture replaces
// the clock and the log writer by fakes, so the time a test sees depends on how often the clock is
// read. Chat runs to its end inside one sysop_key_step call: its keys are queued beforehand, and
// the fake clock ends it when the queue is empty. The spawn test puts in a second clock of its
// own. All this state is global, so case loops reset the fixture around each case.
constexpr uint16_t ALT_H = 0x2300, ALT_D = 0x2000, ALT_J = 0x2400, ALT_C = 0x2E00, ALT_N = 0x3100,
                   ALT_L = 0x2600, ALT_K = 0x2500, UP = 0x4800, DOWN = 0x5000, F1 = 0x3B00, F2 = 0x3C00,
                   F9 = 0x4300, F10 = 0x4400, ESC = 0x011B;

// Keeps the indexes in the order they were logged, so a test can check the sequence as well as the
// entries. SetUp empties it.
std::vector<int> g_logged;
// Takes the log writer's place through log_state()._log_wrt and keeps just the index, so the tests
// need no log file.
bool record_log(int index) {
    g_logged.push_back(index);
    return true;
}

// A wall clock that moves one second each time anyone reads it, so that a
// chat of a few hundred keys spans several minutes of the caller's time.
uint32_t g_now;
bool g_end_chat_when_idle;
uint32_t stepping_now() {
    // The test is blocked inside sysop_key_step while chat runs and cannot press a key, so the end
    // of chat comes from a clock read. The check on od_chat_active matters because the queue may
    // also be empty before chat has begun.
    if (g_end_chat_when_idle && od_control.od_chat_active && input_queue_empty())
        od_control.od_chat_active = 0;  // the sysop's Esc, once the text is shown
    // Steps before returning: with g_now at 1000000 the first reader gets 1000001.
    return ++g_now;
}

class SysopSession : public ::testing::Test {
protected:
    // A test that loops over cases runs this twice before its first case, once by the framework
    // and once by hand, so every step has to bear being repeated.
    void SetUp() override {
        std::memset(&od_control, 0, sizeof od_control);
        OD_CONTROL &c = od_control;
        session_state().inited = true;
        screen_reset();
        statusline_state().status_line = 8;
        statusline_state().current_status_function = pdef_standard;
        set_default_sysop_texts();   // the texts as the opening sets them
        pdef_standard(20);
        c.od_status_on = 1;
        c.od_user_keyboard_on = 1;
        c.od_chat_colour1 = 0x0C;
        c.od_chat_colour2 = 0x0F;
        c.od_cur_attrib = 0x07;
        c.user_timelimit = 60;
        c.user_security = 50;
        c.od_inactivity = 0;
        copy_field(c.user_name, "Jane Doe");
        copy_field(c.user_location, "Springfield");
        ASSERT_TRUE(input_queue_alloc(512));
        g_now = 1000000;
        // Cleared here, so a test that wants chat to end by itself must set it after SetUp.
        g_end_chat_when_idle = false;
        clock_set_source(stepping_now);
        // The deadlines are counted from the fake clock's start. One read is one second, so the
        // next minute falls due after about 60 reads, however fast the test runs.
        session_state().next_minute = g_now + 60;
        session_state().next_statup = g_now + 3;
        session_state().last_activity = g_now;
        session_state().kernal_active = false;
        g_logged.clear();
        log_state()._log_wrt = record_log;
        session_state()._exitreason = 0;
    }
    // After the last case of a loop this runs by hand and then again by the framework, so it too
    // has to bear repetition. The clock and the log writer are put back so that the fakes do not
    // outlast the fixture.
    void TearDown() override {
        clock_set_source(nullptr);
        log_state()._log_wrt = nullptr;
        input_queue_free();
        session_state().inited = false;
        statusline_state().status_line = 8;
        session_state().kernal_active = false;
        screen_reset();
    }
};

// Keys that are handled and leave the session running.
struct KeyCase {
    // The fields follow the order of use: before prepares the record once the normal line is up,
    // the key is sent, the result is compared, and check reads the outcome.
    const char *name;
    // The scan code is in the high byte and the character in the low one: Esc is 0x011B, while
    // Alt+H, 0x2300, has character 0.
    uint16_t key;
    void (*before)(OD_CONTROL &);
    // update_now means that a value on the status line changed and the line needs its update,
    // next_key that the key is dealt with, and input that it belongs to the door.
    SysopKeyResult result;
    void (*check)(const OD_CONTROL &);
};

// Up stops at 1440, the minutes of a day, and Down takes from positive limits alone, so 0 and -3
// stay as they are; the answer is update_now even when nothing changed. Esc is known by its
// character 0x1B whatever the scan code, and it is a sysop key just while chat runs.
const KeyCase kKeyCases[] = {
    {"Alt+N sets sysop-next", ALT_N, [](OD_CONTROL &) {}, SysopKeyResult::update_now,
     [](const OD_CONTROL &c) { EXPECT_TRUE(c.sysop_next); }},
    {"Alt+N clears sysop-next", ALT_N, [](OD_CONTROL &c) { c.sysop_next = 1; }, SysopKeyResult::update_now,
     [](const OD_CONTROL &c) { EXPECT_FALSE(c.sysop_next); }},
    {"Alt+K switches the keyboard off", ALT_K, [](OD_CONTROL &) {}, SysopKeyResult::update_now,
     [](const OD_CONTROL &c) { EXPECT_FALSE(c.od_user_keyboard_on); }},
    {"Alt+K switches it on again", ALT_K, [](OD_CONTROL &c) { c.od_user_keyboard_on = 0; },
     SysopKeyResult::update_now, [](const OD_CONTROL &c) { EXPECT_TRUE(c.od_user_keyboard_on); }},
    {"Up gives a minute", UP, [](OD_CONTROL &) {}, SysopKeyResult::update_now,
     [](const OD_CONTROL &c) { EXPECT_EQ(c.user_timelimit, 61); }},
    {"Up at 1439 reaches 1440", UP, [](OD_CONTROL &c) { c.user_timelimit = 1439; }, SysopKeyResult::update_now,
     [](const OD_CONTROL &c) { EXPECT_EQ(c.user_timelimit, 1440); }},
    {"Up at 1440 changes nothing but still updates", UP, [](OD_CONTROL &c) { c.user_timelimit = 1440; },
     SysopKeyResult::update_now, [](const OD_CONTROL &c) { EXPECT_EQ(c.user_timelimit, 1440); }},
    {"Down takes a minute", DOWN, [](OD_CONTROL &) {}, SysopKeyResult::update_now,
     [](const OD_CONTROL &c) { EXPECT_EQ(c.user_timelimit, 59); }},
    {"Down at 1 leaves 0", DOWN, [](OD_CONTROL &c) { c.user_timelimit = 1; }, SysopKeyResult::update_now,
     [](const OD_CONTROL &c) { EXPECT_EQ(c.user_timelimit, 0); }},
    {"Down at 0 stays at 0", DOWN, [](OD_CONTROL &c) { c.user_timelimit = 0; }, SysopKeyResult::update_now,
     [](const OD_CONTROL &c) { EXPECT_EQ(c.user_timelimit, 0); }},
    {"Down below 0 is left alone", DOWN, [](OD_CONTROL &c) { c.user_timelimit = -3; },
     SysopKeyResult::update_now, [](const OD_CONTROL &c) { EXPECT_EQ(c.user_timelimit, -3); }},
    {"Alt+C while chat runs ends it", ALT_C, [](OD_CONTROL &c) { c.od_chat_active = 1; },
     SysopKeyResult::next_key, [](const OD_CONTROL &c) { EXPECT_FALSE(c.od_chat_active); }},
    {"Esc while chat runs ends it", ESC, [](OD_CONTROL &c) { c.od_chat_active = 1; }, SysopKeyResult::next_key,
     [](const OD_CONTROL &c) { EXPECT_FALSE(c.od_chat_active); }},
    {"Esc with another scan code while chat runs ends it", 0x001B, [](OD_CONTROL &c) { c.od_chat_active = 1; },
     SysopKeyResult::next_key, [](const OD_CONTROL &c) { EXPECT_FALSE(c.od_chat_active); }},
    {"Esc without chat is input", ESC, [](OD_CONTROL &) {}, SysopKeyResult::input,
     [](const OD_CONTROL &c) { EXPECT_FALSE(c.od_chat_active); }},
    {"F9 shows the help line", F9, [](OD_CONTROL &) {}, SysopKeyResult::next_key,
     [](const OD_CONTROL &) { EXPECT_EQ(statusline_state().status_line, 7); }},
    {"F10 hides the status line", F10, [](OD_CONTROL &) {}, SysopKeyResult::next_key,
     [](const OD_CONTROL &) { EXPECT_EQ(statusline_state().status_line, 8); }},
    {"F1 while the normal line shows", F1, [](OD_CONTROL &) {}, SysopKeyResult::next_key,
     [](const OD_CONTROL &) { EXPECT_EQ(statusline_state().status_line, 0); }},
    {"F2 is no sysop key", F2, [](OD_CONTROL &) {}, SysopKeyResult::input,
     [](const OD_CONTROL &) { EXPECT_EQ(statusline_state().status_line, 0); }},
    {"a letter is input", 'a', [](OD_CONTROL &) {}, SysopKeyResult::input,
     [](const OD_CONTROL &c) { EXPECT_EQ(c.user_timelimit, 60); }},
    {"a key with character 0 and scan 0 is input", 0x0000, [](OD_CONTROL &) {}, SysopKeyResult::input,
     [](const OD_CONTROL &) { EXPECT_EQ(session_state()._exitreason, 0); }},
    // Outside a ConsoleDevice the shell key does nothing at all.
    {"Alt+J on the program's own terminal", ALT_J, [](OD_CONTROL &) {}, SysopKeyResult::next_key,
     [](const OD_CONTROL &) { EXPECT_TRUE(g_logged.empty()); }},
};

TEST_F(SysopSession, KeysThatKeepTheSessionRunning) {
    for (const KeyCase &tc : kKeyCases) {
        SCOPED_TRACE(tc.name);
        SetUp();
        od_set_statusline(0);
        tc.before(od_control);
        EXPECT_EQ(sysop_key_step(tc.key), tc.result);
        tc.check(od_control);
        // Stays 0 as long as no key has ended the session.
        EXPECT_EQ(session_state()._exitreason, 0);
        TearDown();
    }
}

TEST_F(SysopSession, TimeKeysShowOnTheUpdatedLine) {
    od_set_statusline(0);
    ASSERT_EQ(sysop_key_step(UP), SysopKeyResult::update_now);
    statusline_state().current_status_function(statusline_state().status_line + 10);  // what the pass does next
    // Offset 23 is column 24, where the time begins. The blanks after "61 mins" are part of the
    // check.
    EXPECT_EQ(screen_row_text(25).substr(23, 10), "61 mins   ");
    ASSERT_EQ(sysop_key_step(ALT_K), SysopKeyResult::update_now);
    statusline_state().current_status_function(statusline_state().status_line + 10);
    EXPECT_EQ(screen_row_text(24).substr(57, 10), "[Keyboard]");
}

TEST_F(SysopSession, KeysBeforeTheBindingsAreSetAreInput) {
    // Clears the bindings that SetUp made. Key 0 then equals every binding left at 0 and must
    // still not match one; Alt+H and Alt+L must not end the session either.
    std::memset(&od_control, 0, sizeof od_control);
    for (uint16_t key : {uint16_t(0), ALT_H, ALT_L, F10}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(sysop_key_step(key), SysopKeyResult::input);
        EXPECT_EQ(session_state()._exitreason, 0);
    }
}

TEST_F(SysopSession, BindingsAreTheFixedPcKeys) {
    std::memset(&od_control, 0, sizeof od_control);
    // Goes through the stored function pointer, as the session does, rather than calling
    // pdef_standard by name.
    statusline_state().current_status_function(20);
    const OD_CONTROL &c = od_control;
    EXPECT_EQ(c.key_hangup, ALT_H);
    EXPECT_EQ(c.key_drop2bbs, ALT_D);
    EXPECT_EQ(c.key_dosshell, ALT_J);
    EXPECT_EQ(c.key_chat, ALT_C);
    EXPECT_EQ(c.key_sysopnext, ALT_N);
    EXPECT_EQ(c.key_lockout, ALT_L);
    EXPECT_EQ(c.key_keyboardoff, ALT_K);
    EXPECT_EQ(c.key_moretime, UP);
    EXPECT_EQ(c.key_lesstime, DOWN);
    const uint16_t status[9] = {F1, 0, 0, 0, 0, 0, 0, F9, F10};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(c.key_status[i], status[i]) << "key_status[" << i << "]";
}

// The keys that end the session do so with their exit code.
struct EndCase {
    const char *name;
    uint16_t key;
    int code;
};
const EndCase kEndCases[] = {
    {"Alt+H hangs up", ALT_H, 2},
    {"Alt+D returns to the BBS", ALT_D, 5},
    {"Alt+L locks out", ALT_L, 2},
};

TEST_F(SysopSession, KeysThatEndTheSession) {
    // In this style the child starts the test program afresh and runs this test up to the
    // statement, so it has a fixture of its own instead of a forked copy.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const EndCase &tc : kEndCases) {
        SCOPED_TRACE(tc.name);
        // run_to_the_end turns the SessionEnd that the key throws into its code. A key that merely
        // returned would give 99, which matches none of the cases. _Exit then leaves without
        // running destructors or exit handlers.
        EXPECT_EXIT(std::_Exit(session_test::run_to_the_end([&] { sysop_key_step(tc.key); })), ::testing::ExitedWithCode(tc.code), "");
    }
}

// The same keys with the session end told not to end the program, so the
// effects on the session record can be read back.
TEST_F(SysopSession, EndingKeysSetTheReasonAndTheLockOutItsSecurity) {
    for (const EndCase &tc : kEndCases) {
        SCOPED_TRACE(tc.name);
        SetUp();
        // Must come after SetUp, which clears the record. With it set the key's call returns, and
        // the same process can look at what the ending did.
        od_control.od_noexit = 1;
        sysop_key_step(tc.key);
        EXPECT_EQ(session_state()._exitreason, tc.code);
        EXPECT_FALSE(session_state().inited);
        // Hanging up and locking out share code 2; what tells them apart is the security level,
        // which the lock-out sets to 0 while the others leave the fixture's 50.
        EXPECT_EQ(od_control.user_security, tc.key == ALT_L ? 0 : 50);
        TearDown();
    }
}

// Chat, fed with the caller's keys already queued. The screen starts blank
// with the normal status line up, so chat's text begins on row 4, after
// the blank line, the greeting and another blank line.
struct ChatCase {
    const char *name;
    std::string typed;
    // Holds the typed text alone. The line that announces the end of chat is checked separately,
    // on the row right after the last of these.
    std::vector<std::string> rows;  // rows 4, 5, ... as the sysop sees them
};

// Ten characters with the blank at the end, so seven copies fill columns 1 to 70 and the next word
// begins at column 71.
const std::string kTen = "abcdefghi ";
std::string times(const std::string &s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
}

// The break comes with the 76th character. After "abcdef " a word of 69 letters reaches 7 + 69 =
// 76 and moves down whole; after "abcde " one of 70 reaches 76 as well but stays, and the next
// letter opens a new row. In the backspace case 75 - 2 + 3 = 76, so "abcXYZ" moves, without the
// erased letters.
const ChatCase kChatCases[] = {
    {"the word crossing column 75 moves", times(kTen, 7) + "tailword", {times(kTen, 7), "tailword"}},
    {"a word of 69 moves", "abcdef " + std::string(69, 'z') + "Q",
     {"abcdef", std::string(69, 'z') + "Q"}},
    {"a word of 70 stays and the line breaks", "abcde " + std::string(70, 'z') + "Q",
     {"abcde " + std::string(70, 'z'), "Q"}},
    {"a run of 80 letters breaks after 76", std::string(80, 'y'), {std::string(76, 'y'), std::string(4, 'y')}},
    {"a blank as the 76th character", times(kTen, 7) + "abcde next", {times(kTen, 7) + "abcde", "next"}},
    {"backspace takes back the column", times(kTen, 7) + "abcde\b\bXYZ", {times(kTen, 7), "abcXYZ"}},
    {"carriage return starts a line", "hello\rworld", {"hello", "world"}},
    {"control characters show nothing", std::string("a\x01" "b\x1f" "c"), {"abc"}},
    {"backspace at the start of a line", "\b\bok", {"ok"}},
    {"DEL erases like backspace", "abc\x7f\x7fZ", {"aZ"}},
};

// Applied to the screen and to the expected text alike, so a blank left at a wrap does not matter.
// A row of nothing but blanks gives an empty string.
std::string trimmed(const std::string &text) {
    size_t end = text.find_last_not_of(' ');
    return end == std::string::npos ? "" : text.substr(0, end + 1);
}
std::string trimmed_row(int row) { return trimmed(screen_row_text(row)); }

TEST_F(SysopSession, ChatWrapsAtColumn75) {
    for (const ChatCase &tc : kChatCases) {
        SCOPED_TRACE(tc.name);
        SetUp();
        od_set_statusline(0);
        // Marks the queued keys as the caller's. Together with the 0 given to add_to_buffer this
        // sets them apart from the sysop's own, which the tests below queue with true and 1.
        session_state().sysop_key = false;
        for (unsigned char ch : tc.typed) add_to_buffer(ch, 0);
        g_end_chat_when_idle = true;
        session_state().kernal_active = true;  // the step runs inside a pass
        EXPECT_EQ(sysop_key_step(ALT_C), SysopKeyResult::next_key);
        // The step must come back with the flag still set, since the pass around it has not
        // finished.
        EXPECT_TRUE(session_state().kernal_active);
        EXPECT_FALSE(od_control.od_chat_active);

        EXPECT_EQ(trimmed_row(2), "The system operator has placed you in chat mode to talk with you:");
        for (size_t i = 0; i < tc.rows.size(); ++i)
            EXPECT_EQ(trimmed_row(4 + static_cast<int>(i)), trimmed(tc.rows[i])) << "row " << 4 + i;
        int after = 4 + static_cast<int>(tc.rows.size());
        // The closing message directly below the text also proves that chat made no row beyond
        // those listed.
        EXPECT_EQ(trimmed_row(after), "Chat mode ended.") << "row " << after;
        TearDown();
    }
}

TEST_F(SysopSession, ChatColoursLogAndHeldMinutes) {
    od_control.user_ansi = 1;
    od_control.user_wantchat = 1;
    od_set_statusline(0);
    ASSERT_EQ(screen_row_text(25).substr(56, 11), "[Want-Chat]");
    session_state().sysop_key = false;
    // Several minutes of the fake clock pass during this chat.
    std::string typed = times("hello ", 60);
    for (unsigned char ch : typed) add_to_buffer(ch, 0);
    uint32_t start = g_now;
    g_end_chat_when_idle = true;
    session_state().kernal_active = true;
    sysop_key_step(ALT_C);

    // More than 240 seconds have passed on the fake clock, at least four whole minutes, so the
    // unchanged 60 below means that chat time was not taken from the caller.
    EXPECT_GT(g_now - start, 240u);
    EXPECT_EQ(od_control.user_timelimit, 60);
    EXPECT_FALSE(od_control.user_wantchat);
    // The flag must be gone from the drawn line as well as from the record, although the test
    // itself asks for no update.
    EXPECT_EQ(screen_row_text(25).substr(56, 11), std::string(11, ' '));
    // One whole chat leaves exactly two entries, 9 and then 10.
    EXPECT_EQ(g_logged, (std::vector<int>{9, 10}));
    EXPECT_EQ(screen_cell(1, 2).attr, 0x0C);   // chat's messages: the sysop's colour
    EXPECT_EQ(screen_cell(1, 4).attr, 0x0F);   // the caller's text: the caller's colour
    EXPECT_EQ(od_control.od_cur_attrib, 0x07); // the door's colour back afterwards
}

TEST_F(SysopSession, ChatShowsTheSysopsKeysInTheSysopsColour) {
    od_control.user_ansi = 1;
    od_set_statusline(0);
    session_state().sysop_key = true;  // the queued keys came from the local keyboard
    for (unsigned char ch : std::string("hi")) add_to_buffer(ch, 1);
    g_end_chat_when_idle = true;
    session_state().kernal_active = true;
    sysop_key_step(ALT_C);
    EXPECT_EQ(trimmed_row(4), "hi");
    // The caller's text on this same row would be 0x0F; who typed decides the colour, not the
    // place.
    EXPECT_EQ(screen_cell(1, 4).attr, 0x0C);
}

// A local key without a character (Left, F7) is one key that chat shows
// nothing for: its scan code is no letter.
TEST_F(SysopSession, ChatShowsNothingForALocalKeyWithoutACharacter) {
    od_set_statusline(0);
    session_state().sysop_key = true;
    add_to_buffer('a', 1);
    for (uint8_t scan : {0x4B, 0x41}) {
        add_to_buffer(0, 1);
        // Such a key takes two entries, a 0 and then its scan code marked INPUT_SCAN. Read as
        // characters 0x4B and 0x41 would be "K" and "A", so without the mark being respected the
        // row would read "aKAb".
        add_to_buffer_marked(scan, 1, INPUT_SCAN);
    }
    add_to_buffer('b', 1);
    g_end_chat_when_idle = true;
    session_state().kernal_active = true;
    sysop_key_step(ALT_C);
    EXPECT_EQ(trimmed_row(4), "ab");
}

// A clock for the spawn: the moment the program starts and the moment it
// ends, ten minutes apart, whatever the program really took.
const uint32_t kSpawnStart = 5000000, kSpawnEnd = kSpawnStart + 600;
int g_spawn_reads;
// The first read gives the start and every later one the end. This works as long as the counter is
// reset right before the spawn and nothing else reads the clock in between.
uint32_t spawn_clock() { return g_spawn_reads++ == 0 ? kSpawnStart : kSpawnEnd; }

struct SpawnCase {
    const char *name;
    std::vector<std::string> argv;  // argv[0] is the program
    // Goes into is_shell for the call and decides whether the time away moves the next minute.
    bool as_shell;
    int result;
};

// The result is the program's exit code, or -1 when it could not be started. "true" has no slash
// in it, so it has to be looked up along PATH.
const SpawnCase kSpawnCases[] = {
    {"a shell that exits 3", {"/bin/sh", "-c", "exit 3"}, true, 3},
    {"a name found along PATH", {"true"}, true, 0},
    {"a program that does not exist", {"/nonexistent/lquip-shell"}, true, -1},
    {"a program that is not the shell", {"/bin/sh", "-c", "exit 0"}, false, 0},
};

TEST_F(SysopSession, SpawnPutsEverythingBack) {
    for (const SpawnCase &tc : kSpawnCases) {
        SCOPED_TRACE(tc.name);
        SetUp();
        // Set so that the screen is shown to come back even with clearing on exit switched on.
        od_control.od_clear_on_exit = 1;
        od_set_statusline(0);
        screen_gotoxy(1, 5);
        phys_setattrib(0x1E);
        // 15 characters from column 1 on leave the cursor in column 16 of row 5, the position
        // expected after the spawn.
        phys_cputs("the door's text");
        ScreenCell before[SCREEN_ROWS][SCREEN_COLS];
        screen_save(before);
        for (unsigned char ch : std::string("typed ahead")) add_to_buffer(ch, 0);
        // The next minute is due 30 seconds after the program starts and the last activity lies
        // 100 seconds before it, so both values show whether the spawn touched them.
        session_state().next_minute = kSpawnStart + 30;
        session_state().last_activity = kSpawnStart - 100;

        std::vector<char *> argv;
        // The pointers borrow the strings of kSpawnCases, which outlive the call. The list must
        // end with a null pointer, as the exec functions require.
        for (const std::string &a : tc.argv) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        g_spawn_reads = 0;
        // Put in last, so that nothing in the preparation above can use up the first read, which
        // has to be the program's start.
        clock_set_source(spawn_clock);
        session_state().kernal_active = true;  // the shell runs inside a pass
        session_state().is_shell = tc.as_shell;
        int result = od_spawnvpe(P_WAIT, argv[0], argv.data(), environ);
        session_state().is_shell = false;
        session_state().kernal_active = false;

        EXPECT_EQ(result, tc.result);
        // For a shell the due time moves by the 600 seconds away, from 5000030 to 5000630, so 30
        // seconds still remain afterwards. Any other program leaves it at 5000030.
        EXPECT_EQ(session_state().next_minute, tc.as_shell ? kSpawnStart + 30 + 600 : kSpawnStart + 30);
        // The time away does not count as inactivity: activity starts again at the moment the
        // program ended.
        EXPECT_EQ(session_state().last_activity, kSpawnEnd);
        // Keys typed ahead before the spawn are dropped and do not reach the door afterwards.
        EXPECT_TRUE(input_queue_empty());
        ScreenCell after[SCREEN_ROWS][SCREEN_COLS];
        screen_save(after);
        EXPECT_EQ(std::memcmp(before, after, sizeof before), 0);
        EXPECT_EQ(screen_col(), 16);
        EXPECT_EQ(screen_row(), 5);
        EXPECT_EQ(screen_attrib(), 0x1E);
        // The status line was up before, so the door's window must end at row 23 again and not
        // take in the whole screen.
        EXPECT_EQ(screen_window().bottom, 23);
        TearDown();
    }
}

}  // namespace
