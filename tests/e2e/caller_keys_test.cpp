// What a caller's terminal sends besides the keys typed, through the built
// door: telnet commands from a client on the BBS's raw socket (a window
// size, option offers, keep-alives) and the sequences of cursor and
// function keys. None of it may answer a question or end up in a comment.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/door_run.h"

using namespace door_e2e;

namespace {

// IAC SB NAWS <width> <height> IAC SE, the report a telnet client sends when
// its window changes.
std::string window_size(unsigned char width, unsigned char height) {
    return std::string("\xff\xfa\x1f", 3) + '\0' + static_cast<char>(width) + '\0' +
           static_cast<char>(height) + std::string("\xff\xf0", 2);
}

const std::string kWillTerminalType("\xff\xfb\x18", 3);
const std::string kDoEcho("\xff\xfd\x01", 3);
const std::string kNop("\xff\xf1", 2);
const std::string kUpArrow = "\x1b[A";
const std::string kLeftArrow = "\x1b[D";
const std::string kF1 = "\x1bOP";
const std::string kDelete = "\x1b[3~";

TEST(CallerKeys, TelnetCommandsAndKeySequencesNeitherAnswerNorEnterTheComment) {
    struct Case {
        const char *what;
        std::vector<std::string> at_menu;    // sent, one write each, before the L
        std::vector<std::string> at_prompt;  // the line, one write each, Enter last
        std::string stored;
    };
    const Case cases[] = {
        {"a window of 78 columns is no N, of 80 no P",
         {window_size(78, 24), kWillTerminalType, kDoEcho, kNop},
         {"ab", window_size(80, 25), "cd", kNop, "\r"},
         "abcd"},
        {"the Up arrow is no A; the Left arrow, F1 and Delete are no text",
         {kUpArrow, kF1},
         {"fix", kLeftArrow, kLeftArrow, "ed", kDelete, kF1, "\r"},
         "fixed"},
        {"a report cut over two writes is still taken whole",
         {std::string("\xff\xfa\x1f", 3), std::string("\0N\0\x18\xff", 5), "\xf0"},
         {"o", "\x1b", "[", "A", "k\r"},
         "ok"},
        {"an escaped 255 inside a report does not end it",
         {std::string("\xff\xfa\x18\0an\xff\xffsi\xff\xf0", 12)},
         {"sane\r"},
         "sane"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DoorSite site;
        // A pseudo-terminal is no telnet connection unless the sysop says so.
        seat_caller(site, Terminal::plain, "Telnet Yes\n");
        site.remarks({"a picked remark"});
        auto door = site.run("INPUT");
        ASSERT_TRUE(door->wait_for("Get me outta here!\n\r")) << door->output() << door->stderr_text();
        for (const std::string &bytes : c.at_menu) door->send(bytes);
        door->send("L");
        ASSERT_TRUE(door->wait_for("You've got one line...\n\n\r>")) << door->output();
        for (const std::string &bytes : c.at_prompt) door->send(bytes);
        ASSERT_TRUE(door->wait_for("Does this look OK? (Y/N) ")) << door->output();
        EXPECT_NE(door->output().find(">" + c.stored + "\n\r" + c.stored + "\n\r"), std::string::npos)
            << "echo and preview:\n"
            << door->output();
        door->send("Y");
        expect_clean_exit(*door, c.what);
        std::vector<Comment> wall = site.wall();
        ASSERT_EQ(wall.size(), 1u);
        EXPECT_EQ(wall[0].text, c.stored);
        EXPECT_EQ(words_only(door->output()).find("Maybe next time"), std::string::npos);
    }
}

// The Esc of a cursor key is still the caller's key: an arrow goes on from
// "<Press any key>", as any key does.
TEST(CallerKeys, AnArrowKeyStillCountsAsAnyKey) {
    DoorSite site;
    seat_caller(site, Terminal::plain);
    auto door = site.run("DISPLAY");
    ASSERT_TRUE(door->wait_for("<Press any key>")) << door->output() << door->stderr_text();
    door->send("\x1b[B");
    expect_clean_exit(*door, "Down arrow at the prompt");
}

}  // namespace
