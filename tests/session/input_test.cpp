// The input queue and the keyboard operations. The ring is checked directly;
// the operations run in a child on a pseudo-terminal, where the test types
// into the master side as a caller would and reads every byte echoed back.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/line.h"
#include "platform/screen.h"
#include "session/control.h"
#include "session/input.h"
#include "session/output.h"
#include "session_test_support.h"
#include "support/pty_session.h"

using namespace session_test;

namespace {

// Divides the child's output in two: what comes before it belongs to setting up the session, what
// comes after it is echo. The two control bytes in front keep an ordinary "READY" in the output
// from being taken for it.
const std::string kReady = "\x1d\x1dREADY";
// The caller of these tests has ANSI and no AVATAR.
void open_test_session(uint32_t baud) { session_test::open_test_session(baud, true, false); }

// What one child run gives back to the test. If the markers are missing from the output, echoed
// and report stay empty and only status is filled in.
struct ChildRun {
    std::string echoed;  // what the caller received after typing
    std::string report;
    ExitStatus status;
};

// body runs in the child once the line is open and the session set up; the
// parent types `typed` as soon as the child is ready, and `later` once the
// child has sent `cue`.
ChildRun type_into(const std::string &typed, const std::function<std::string(int ready_fd)> &body,
                   const std::string &cue = "", const std::string &later = "") {
    // The body is captured by reference, which holds because this function waits for the child's
    // report before it returns. A baud other than 0 makes the session a remote one, so its keys
    // come from the terminal.
    auto session = fork_on_line([&body](int report_fd) {
        open_test_session(38400);
        return body(report_fd);
    });
    ChildRun run;
    // EXPECT and not ASSERT, here and below: the fatal form returns without a value, which a
    // function returning ChildRun can't do.
    EXPECT_TRUE(session->wait_for(kReady, 10000)) << "child not ready";
    session->send(typed);
    if (!cue.empty()) {
        EXPECT_TRUE(session->wait_for(cue, 10000)) << "no cue " << cue;
        session->send(later);
    }
    ChildReport r = await_report(*session);
    run.status = r.status;
    size_t ready = r.output.find(kReady);
    // r.open is where the report begins in the output. Without both marks in the right order no
    // echo can be cut out, so the caller's comparisons fail on empty strings.
    if (ready == std::string::npos || r.open == std::string::npos || r.open < ready) return run;
    // The echo is what lies between the end of the ready mark and the start of the report. With
    // the mark at 10 and the report at 20, its 7 bytes end at 17 and the echo is 3 bytes long.
    run.echoed = r.output.substr(ready + kReady.size(), r.open - ready - kReady.size());
    run.report = r.report;
    return run;
}

// A body calls this just before the operation under test. Calling it later would let the parent
// miss echo, calling it earlier would mix setup output into the echo.
void say_ready(int fd) { write_all(fd, kReady); }

// --- the ring -------------------------------------------------------------

class InputQueue : public ::testing::Test {
protected:
    // Baud 0 gives a local session, so the tests of this fixture need no terminal and the queue
    // holds just what they add.
    void SetUp() override { open_test_session(0); }
    void TearDown() override { close_test_session(); }
};

// One slot of the ring stays free, because equal head and tail mean empty. Of the 300 keys offered
// to 256 slots, 0 to 254 are kept and the later 45 are dropped; the oldest keys are not
// overwritten.
TEST_F(InputQueue, HoldsAtMost255AndDropsTheRest) {
    ASSERT_EQ(input_state()._in_buf_size, 256);
    // The source alternates with the key's lowest bit, so the loop below can check that each key
    // kept its own source.
    for (int i = 0; i < 300; ++i) add_to_buffer(static_cast<uint8_t>(i), static_cast<uint8_t>(i & 1));
    int taken = 0;
    while (!input_queue_empty()) {
        uint16_t key = get_char();
        ASSERT_EQ(key, taken) << "keys come out in the order they went in";
        EXPECT_EQ(od_control.od_last_input, taken & 1);
        ++taken;
    }
    EXPECT_EQ(taken, 255);
}

// Two rounds of 200 keys already pass the end of 256 slots, so five rounds cross it several times.
// Shifting the values by the round number makes a key left from an earlier round show up as a
// mismatch.
TEST_F(InputQueue, WrapsAroundTheEnd) {
    for (int round = 0; round < 5; ++round) {
        for (int i = 0; i < 200; ++i) add_to_buffer(static_cast<uint8_t>(i + round), 0);
        for (int i = 0; i < 200; ++i) ASSERT_EQ(get_char(), static_cast<uint8_t>(i + round)) << "round " << round;
        ASSERT_TRUE(input_queue_empty());
    }
    EXPECT_LT(input_state().b_head, input_state()._in_buf_size);
    EXPECT_EQ(input_state().b_head, input_state().b_tail);
}

// A code widened from a signed char would come back as 0xFFE9 instead of 0xE9. Since 0 is also
// what an empty queue returns, a reader that must tell it from a queued 0 has to ask
// input_queue_empty first.
TEST_F(InputQueue, EmptyQueueGivesZeroAndKeepsTheLastSource) {
    add_to_buffer(0xE9, 1);
    EXPECT_EQ(get_char(), 0xE9) << "codes come back unsigned";
    EXPECT_EQ(od_control.od_last_input, 1);
    EXPECT_EQ(get_char(), 0);
    EXPECT_EQ(od_control.od_last_input, 1);
    EXPECT_EQ(od_get_key(0), 0);
}

// A size of 0 selects the 256 slots of the default. Size 4 holds three keys by the same free-slot
// rule, so a, b and c stay and d to j are dropped.
TEST_F(InputQueue, SizeIsTheOpeningsChoice) {
    ASSERT_TRUE(input_queue_alloc(0));
    EXPECT_EQ(input_state()._in_buf_size, 256);
    ASSERT_TRUE(input_queue_alloc(4));
    for (int i = 0; i < 10; ++i) add_to_buffer(static_cast<uint8_t>('a' + i), 0);
    EXPECT_EQ(get_char(), 'a');
    EXPECT_EQ(get_char(), 'b');
    EXPECT_EQ(get_char(), 'c');
    EXPECT_TRUE(input_queue_empty());
    input_queue_free();
    add_to_buffer('x', 0);  // no queue: nothing to store into, nothing breaks
    EXPECT_EQ(get_char(), 0);
}

// A refused call must not eat a key. The 'a' is still first after the null line buffer, and the
// Enter is still queued after both answer calls have returned 0.
TEST_F(InputQueue, OperationsWithoutABufferReturnAtOnce) {
    add_to_buffer('a', 0);
    add_to_buffer('\r', 0);
    od_input_str(nullptr, 79, 32, 127);
    EXPECT_EQ(get_char(), 'a') << "a null buffer reads nothing";
    EXPECT_EQ(od_get_answer(nullptr), 0);
    EXPECT_EQ(od_get_answer(""), 0);
    EXPECT_EQ(get_char(), '\r');
}

// The editor takes x, erases it at the backspace, then stores y and z until Enter. The blank after
// "yz" on the screen shows that nothing of the old text was left behind.
TEST_F(InputQueue, QueuedKeysAreUsedByTheOperations) {
    const char keys[] = "x\x08yz\r";
    for (const char *k = keys; *k; ++k) add_to_buffer(static_cast<uint8_t>(*k), 1);
    char line[80];
    od_input_str(line, 79, 32, 127);
    EXPECT_STREQ(line, "yz");
    EXPECT_EQ(od_control.od_last_input, 1);
    EXPECT_EQ(screen_row_text(1).substr(0, 3), "yz ");
}

// --- the line editor ------------------------------------------------------

TEST(InputLine, EditingAsTheCallerTypes) {
    // One line typed into od_input_str: the limits it is called with, the text it must store and
    // the exact bytes the caller must receive back.
    struct Case {
        const char *name;
        std::string typed;
        int16_t max_len;
        uint8_t min_char, max_char;
        std::string stored;
        std::string echo;
    };
    // One character more than the limit of 79. The last k is neither stored nor echoed, and a
    // backspace after it removes the 79th.
    const std::string eighty(80, 'k');
    const std::string seventy_nine(79, 'k');
    // An erase echoes backspace, blank, backspace, and Enter echoes LF before CR. For "ab\b\b\bc"
    // two erases are echoed, the third finds nothing and is silent, then c follows. With a minimum
    // of 1, a backspace on an empty line is stored as a character, while one after x still erases
    // x. Some literals are split because a hex escape would swallow a following letter such as b
    // or c.
    const Case cases[] = {
        {"letters", "abc\r", 79, 32, 127, "abc", "abc\n\r"},
        {"enter at once", "\r", 79, 32, 127, "", "\n\r"},
        {"BS at the start ignored", "\ba\r", 79, 32, 127, "a", "a\n\r"},
        {"BS after two", "ab\b\r", 79, 32, 127, "a", "ab\b \b\n\r"},
        {"BS until empty, then more", "ab\b\b\bc\r", 79, 32, 127, "c", "ab\b \b\b \bc\n\r"},
        {"80th character", eighty + "\r", 79, 32, 127, seventy_nine, seventy_nine + "\n\r"},
        {"BS and enter after the limit", eighty + "\bZ\r", 79, 32, 127, std::string(78, 'k') + "Z",
         seventy_nine + "\b \bZ\n\r"},
        {"DEL erases like BS", "ab\x7f" "c\r", 79, 32, 127, "ac", "ab\b \bc\n\r"},
        {"DEL at the start ignored, never stored", "\x7f" "a\x7f\x7f" "b\r", 79, 32, 127, "b", "a\b \bb\n\r"},
        {"a lone LF is Enter", "ab\ncd\r", 79, 32, 127, "ab", "ab\n\r"},
        {"CR LF is one Enter", "ab\r\n", 79, 32, 127, "ab", "ab\n\r"},
        {"outside the range", "a\x01\x1b\x80\xff" "b\r", 79, 32, 127, "ab", "ab\n\r"},
        {"range compared unsigned", "\xe9\x80\r", 79, 32, 255, "\xe9\x80", "\xe9\x80\n\r"},
        {"narrow range", "a1b2\r", 79, '0', '9', "12", "12\n\r"},
        {"no room at all", "abc\r", 0, 32, 127, "", "\n\r"},
        {"BS in range with nothing stored", "\bx\b\r", 79, 1, 127, "\b", "\bx\b \b\n\r"},
        {"CR ends even in range", "a\rb", 79, 0, 255, "a", "a\n\r"},
    };
    for (const Case &c : cases) {
        ChildRun run = type_into(c.typed, [&c](int ready_fd) {
            char line[300];
            // The filler shows how far the editor wrote. A missing terminator makes strnlen run
            // into the Qs, and a write past the terminator replaces the Q that the report ends
            // with.
            std::memset(line, 'Q', sizeof line);
            say_ready(ready_fd);
            od_input_str(line, c.max_len, c.min_char, c.max_char);
            const size_t len = strnlen(line, sizeof line);
            // the byte after the terminator is untouched
            return shown(std::string(line, len)) + "|" + (len + 1 < sizeof line ? line[len + 1] : '?');
        });
        EXPECT_EQ(run.report, shown(c.stored) + "|Q") << c.name;
        EXPECT_EQ(shown(run.echoed), shown(c.echo)) << c.name;
    }
}

// Follows the same edit on the door's own screen: c takes the place of the erased b, and Enter
// leaves the cursor in column 1 of row 2.
TEST(InputLine, EchoReachesTheLocalScreen) {
    ChildRun run = type_into("ab\bc\r", [](int ready_fd) {
        char line[80];
        say_ready(ready_fd);
        od_input_str(line, 79, 32, 127);
        return screen_row_text(1).substr(0, 4) + "|" + std::to_string(screen_row()) + "," +
               std::to_string(screen_col());
    });
    EXPECT_EQ(run.report, "ac  |2,1");
}

// --- one key of a set -----------------------------------------------------

TEST(InputAnswer, MatchesWithoutRegardToCaseAndEchoesNothing) {
    // One prompt for a key of a set. The key read after the answer shows how much of the typed
    // text od_get_answer consumed.
    struct Case {
        const char *set;
        std::string typed;
        char answer;
        char next;  // the key after the match, still queued
    };
    // The answer comes back in the spelling of the set, so "yn" with a typed Y gives 'y'. Keys
    // outside the set are skipped, an Enter before the answer among them. One Enter right after it
    // is taken too, as CR, LF, CR LF or CR NUL; of "y\r\r" the second CR remains. The explicit
    // length of 4 keeps the NUL inside the string.
    const Case cases[] = {
        {"YN", "y.", 'Y', '.'},  {"YN", "Y.", 'Y', '.'}, {"YN", "n.", 'N', '.'},
        {"YN", "N.", 'N', '.'},  {"YN", "xq7\r N.", 'N', '.'},
        {"LNA", "l.", 'L', '.'}, {"LNA", "A.", 'A', '.'}, {"LNA", "zn.", 'N', '.'},
        {"yn", "Y.", 'y', '.'},  {"YN", "yn", 'Y', 'n'},
        // An Enter sent with the answer belongs to it, in every spelling.
        {"LNA", "L\r\n.", 'L', '.'}, {"YN", "y\r.", 'Y', '.'}, {"YN", "Y\n.", 'Y', '.'},
        {"YN", std::string("n\r\0.", 4), 'N', '.'}, {"YN", "y\r\r", 'Y', '\r'},
    };
    for (const Case &c : cases) {
        ChildRun run = type_into(c.typed, [&c](int ready_fd) {
            say_ready(ready_fd);
            const char answer = od_get_answer(c.set);
            const char next = static_cast<char>(od_get_key(1));
            return std::string{answer, next};
        });
        EXPECT_EQ(run.report, (std::string{c.answer, c.next})) << c.set << " typed " << shown(c.typed);
        EXPECT_EQ(run.echoed, "") << c.set << " typed " << shown(c.typed);
    }
}

// An Enter that comes on its own after the answer is a key of its own.
TEST(InputAnswer, AnEnterTypedApartIsTheNextKey) {
    // The parent sends the Enter only after it has seen ANSWERED, so od_get_answer has already
    // returned without it. It then arrives as key 13.
    ChildRun run = type_into("y", [](int ready_fd) {
        say_ready(ready_fd);
        const char answer = od_get_answer("YN");
        write_all(ready_fd, "ANSWERED");
        return std::string{answer} + std::to_string(od_get_key(1));
    }, "ANSWERED", "\r");
    EXPECT_EQ(run.report, "Y13");
}

// Local keys without a character reach the prompts whole: Left, F7 and
// Delete type no K, A or S and answer nothing.
TEST(InputKeys, LocalKeysWithoutACharacterReachThePromptsWhole) {
    ChildRun run = type_into("", [](int ready_fd) {
        // These keys have a low byte of 0 and their code in the high byte, where 0x4B, 0x41 and
        // 0x53 are also the letters K, A and S. A prompt reading the halves as separate keys would
        // store those letters, and the second 0x4100 would answer 'A' before the n is reached.
        for (uint16_t key : {uint16_t{0x4B00}, uint16_t{'a'}, uint16_t{0x4100}, uint16_t{0x5300}, uint16_t{'\r'},
                             uint16_t{0x4100}, uint16_t{0x2D00}, uint16_t{'n'}})
            console_push_key(key);
        say_ready(ready_fd);
        char line[80];
        od_input_str(line, 79, 32, 127);
        return std::string(line) + "|" + od_get_answer("LNA");
    });
    EXPECT_EQ(run.report, "a|N");
    EXPECT_EQ(run.echoed, "a\n\r");
}

// --- keys as they arrive ----------------------------------------------------

TEST(InputKeys, NoWaitReturnsZeroAtOnce) {
    // Nothing is typed, so a call that waited in spite of the argument 0 would keep the report
    // from coming.
    ChildRun run = type_into("", [](int ready_fd) {
        say_ready(ready_fd);
        std::string r;
        for (int i = 0; i < 3; ++i) r += std::to_string(od_get_key(0)) + " ";
        return r;
    });
    EXPECT_EQ(run.report, "0 0 0 ");
}

TEST(InputKeys, TypedAheadKeysAreUsedInOrder) {
    ChildRun run = type_into("q\x01Z\xfe", [](int ready_fd) {
        say_ready(ready_fd);
        // wait until the typed keys sit on the line, unread, while the door is busy
        for (int i = 0; i < 500 && !line_byte_waiting(); ++i) ::usleep(2000);
        ::usleep(50000);
        // Output while keys are waiting must not lose or reorder them. All four come back
        // afterwards, with source 0 for the caller and 0xFE as 254, not as a negative number.
        od_printf("`green`busy\n\r");
        std::string r;
        for (int i = 0; i < 4; ++i) {
            const uint16_t key = od_get_key(1);
            r += std::to_string(key) + "/" + std::to_string(od_control.od_last_input) + " ";
        }
        return r;
    });
    EXPECT_EQ(run.report, "113/0 1/0 90/0 254/0 ");
}

TEST(InputKeys, LocalFunctionKeyArrivesAsZeroThenScanCode) {
    ChildRun run = type_into("c", [](int ready_fd) {
        // Both keys are pushed before the ready mark, thus ahead of the caller's c. 0x3B00 has no
        // character and becomes 0 and 59; 0x1E61 has one, so only 97 is queued and its scan code
        // is dropped.
        console_push_key(0x3B00);  // F1
        console_push_key(0x1E61);  // a, with its scan code
        say_ready(ready_fd);
        std::string r;
        for (int i = 0; i < 4; ++i) {
            const uint16_t key = od_get_key(1);
            r += std::to_string(key) + "/" + std::to_string(od_control.od_last_input) + " ";
        }
        return r;
    });
    EXPECT_EQ(run.report, "0/1 59/1 97/1 99/0 ");
}

TEST(InputKeys, CallerKeysLostWhileTheKeyboardIsOff) {
    ChildRun run = type_into("abc", [](int ready_fd) {
        od_control.od_user_keyboard_on = 0;
        say_ready(ready_fd);
        for (int i = 0; i < 500 && !line_byte_waiting(); ++i) ::usleep(2000);
        ::usleep(50000);
        // Pushed while the caller's bytes are still waiting. The local key gets through as 76, and
        // the 0 after it shows that abc was discarded and not merely held back.
        console_push_key('L');
        std::string r = std::to_string(od_get_key(1));
        r += " " + std::to_string(od_get_key(0));
        return r;
    });
    EXPECT_EQ(run.report, "76 0");
}

TEST(InputKeys, ClearingThrowsAwayQueuedAndPendingKeys) {
    ChildRun run = type_into("abc", [](int ready_fd) {
        say_ready(ready_fd);
        for (int i = 0; i < 500 && !line_byte_waiting(); ++i) ::usleep(2000);
        ::usleep(50000);
        // Puts one key in the queue while abc waits on the line, so the clearing has both places
        // to empty. The z is typed only after CLEARED and must survive as 122.
        add_to_buffer('x', 1);
        od_clear_keybuffer();
        std::string r = std::to_string(od_get_key(0));
        write_all(ready_fd, "CLEARED");
        r += " " + std::to_string(od_get_key(1));
        return r;
    }, "CLEARED", "z");
    EXPECT_EQ(run.report, "0 122");
}

}  // namespace
