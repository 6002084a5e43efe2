// The DISPLAY session end to end: the built door over a pseudo-terminal,
// with a drop file in a node directory and the wall in a data directory.
//
// The bytes expected on the caller's line are worked out here by hand from
// the attribute rules, for each kind of terminal:
//   ANSI: the first change of a session goes out in full (ESC[0;...m); later
//         changes carry only what changed, unless bright or flashing is
//         dropped, which again needs the full form.
//   AVATAR: 0x16 0x01 and the attribute byte, whenever it differs.
//   plain: no attribute bytes at all.
// Attributes used: bright yellow 0x0E, bright red 0x0C, bright cyan 0x0B,
// bright green 0x0A, green 0x02, bright white 0x0F.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "e2e/door_run.h"

using namespace door_e2e;

namespace {

std::string avt(unsigned char attr) { return std::string{'\x16', '\x01', static_cast<char>(attr)}; }

const std::string kSeparator = std::string(32, ' ') + "-=-=-=-=-=-\n\r";

// "%-36s %42s" done by hand.
std::string author_line(const std::string &name, const std::string &location) {
    return name + std::string(36 - name.size(), ' ') + " " + std::string(42 - location.size(), ' ') +
           location + "\n\r";
}

std::string heading(Terminal t, const std::string &system) {
    const std::string a = "The last few callers to ", b = " had this to say...\n\r";
    switch (t) {
    case Terminal::ansi:  // -1 -> 0x0E full; 0x0E -> 0x0C fg 6->4; back fg 4->6
        return "\x1b[0;1;33;40m" + a + "\x1b[31m" + system + "\x1b[33m" + b;
    case Terminal::avatar:
        return avt(0x0E) + a + avt(0x0C) + system + avt(0x0E) + b;
    case Terminal::plain:
        return a + system + b;
    }
    return "";
}

std::string system_of(Terminal t) { return t == Terminal::ansi ? "QUIP STATION" : "Quip Station"; }

// The viewer's name as the handle macro gives it.
std::string viewer_of(Terminal t) {
    switch (t) {
    case Terminal::ansi: return "Ann Lee";
    case Terminal::avatar: return "Val Vance";
    case Terminal::plain: return "Patty";
    }
    return "";
}

std::string entering_of(Terminal t) {
    switch (t) {
    case Terminal::ansi: return "Ann Lee entering door";
    case Terminal::avatar: return "Val Vance entering door";
    case Terminal::plain: return "Pat Roe entering door";
    }
    return "";
}

const Terminal kTerminals[] = {Terminal::ansi, Terminal::avatar, Terminal::plain};

// One shown record; each starts after bright yellow (heading) or bright
// green (the previous separator), and either way bright cyan is a change of
// foreground only (ESC[36m).
enum class Shape { words, green_code, bright_white_code };

std::string shown(Terminal t, const Comment &c, Shape shape, const std::string &converted) {
    const std::string line = author_line(c.name, c.location);
    switch (t) {
    case Terminal::ansi:
        switch (shape) {
        case Shape::words:  // 0x0B->0x0A fg; separator: no change
            return "\x1b[36m" + line + "\x1b[32m" + converted + "\n\r" + kSeparator;
        case Shape::green_code:  // 0x0A->0x02 drops bright: full; 0x02->0x0A: bright only
            return "\x1b[36m" + line + "\x1b[32m" + "\x1b[0;32;40m" + converted + "\n\r" + "\x1b[1m" +
                   kSeparator;
        case Shape::bright_white_code:  // 0x0A->0x0F fg 2->7; back fg 7->2
            return "\x1b[36m" + line + "\x1b[32m" + "\x1b[37m" + converted + "\n\r" + "\x1b[32m" + kSeparator;
        }
        break;
    case Terminal::avatar:
        switch (shape) {
        case Shape::words:
            return avt(0x0B) + line + avt(0x0A) + converted + "\n\r" + kSeparator;
        case Shape::green_code:
            return avt(0x0B) + line + avt(0x0A) + avt(0x02) + converted + "\n\r" + avt(0x0A) + kSeparator;
        case Shape::bright_white_code:
            return avt(0x0B) + line + avt(0x0A) + avt(0x0F) + converted + "\n\r" + avt(0x0A) + kSeparator;
        }
        break;
    case Terminal::plain:
        return line + converted + "\n\r" + kSeparator;
    }
    return "";
}

// Runs DISPLAY, checks what the caller saw up to the prompt, presses a key.
void run_display(const DoorSite &site, const std::string &expected_before_key, const std::string &what) {
    auto door = site.run("DISPLAY");
    ASSERT_TRUE(door->wait_for("<Press any key>")) << what << "; saw: " << door->output()
                                                   << "; stderr: " << door->stderr_text();
    EXPECT_EQ(door->output(), expected_before_key) << what;
    door->send(" ");
    expect_clean_exit(*door, what);
    // An ANSI caller goes back to the BBS with the attributes reset.
    const bool ansi = expected_before_key.find("\x1b[") != std::string::npos;
    EXPECT_EQ(door->output(), expected_before_key + "\n\r" + (ansi ? "\x1b[0m" : "")) << what << ": after the key";
}

TEST(DisplaySession, EmptyWallShowsHeadingAndPrompt) {
    for (Terminal t : kTerminals) {
        SCOPED_TRACE(terminal_name(t));
        DoorSite site;
        seat_caller(site, t);
        run_display(site, heading(t, system_of(t)) + "<Press any key>", terminal_name(t));

        EXPECT_FALSE(site.dir().exists("data/LQUIP.DAT")) << "DISPLAY must not create the wall";
        EXPECT_FALSE(site.dir().exists("data/LQUIP.DAX")) << "the lock must be released";
        std::vector<std::string> log = last_log_block(site.log());
        EXPECT_EQ(log, (std::vector<std::string>{entering_of(t), "Display mode", "Exiting door"}));
    }
}

// A full wall, oldest first, each record in exact bytes, with the widest name
// and location the fields hold. The wall file is left as it was.
TEST(DisplaySession, FullWallInFileOrder) {
    const std::vector<Comment> wall{
        {"Bartholomew Quackenbush-Worthington", "Truth or Consequences, NM", "first of seven"},
        {"Kim Oh", "Bend, OR", "`2Hi `+!"},
        {"Lu Ng", "Yachats", "`%LOUD"},
        {"Mo Tran", "Astoria", "100% @home ~ok~"},
        {"Ned Ivy", "Eugene", "`2green"},
        {"Ola Fox", "Hood River", "`!`+ reads `*"},
        {"Pia Roy", "Newport", "newest of seven"},
    };
    for (Terminal t : kTerminals) {
        SCOPED_TRACE(terminal_name(t));
        DoorSite site;
        seat_caller(site, t);
        site.wall(wall);
        const std::string before = site.wall_bytes();

        // The first record, written out in full: the name fills 35 of its 36
        // columns, then the separating blank, then 17 blanks before the
        // 25-character location.
        std::string first_line = "Bartholomew Quackenbush-Worthington  " + std::string(17, ' ') +
                                 "Truth or Consequences, NM\n\r";
        ASSERT_EQ(first_line, author_line(wall[0].name, wall[0].location));

        const std::string v = viewer_of(t), sys = system_of(t);
        std::string expected = heading(t, sys);
        expected += shown(t, wall[0], Shape::words, "first of seven");
        expected += shown(t, wall[1], Shape::green_code, "Hi " + v + "!");
        expected += shown(t, wall[2], Shape::bright_white_code, "LOUD");
        expected += shown(t, wall[3], Shape::words, "100% @home ~ok~");
        expected += shown(t, wall[4], Shape::green_code, "green");
        // "`!" is bright cyan: 0x0A->0x0B fg only, and back to 0x0A for the separator.
        {
            const std::string line = author_line(wall[5].name, wall[5].location);
            const std::string text = v + " reads " + sys;
            if (t == Terminal::ansi)
                expected += "\x1b[36m" + line + "\x1b[32m" + "\x1b[36m" + text + "\n\r" + "\x1b[32m" + kSeparator;
            else if (t == Terminal::avatar)
                expected += avt(0x0B) + line + avt(0x0A) + avt(0x0B) + text + "\n\r" + avt(0x0A) + kSeparator;
            else
                expected += line + text + "\n\r" + kSeparator;
        }
        expected += shown(t, wall[6], Shape::words, "newest of seven");
        expected += "<Press any key>";

        run_display(site, expected, terminal_name(t));
        EXPECT_EQ(site.wall_bytes(), before) << "DISPLAY must not change the wall";
        EXPECT_FALSE(site.dir().exists("data/LQUIP.DAX"));
    }
}

// Fields filled to the brim by another tool: each shows at its full width
// and nothing of the next field leaks into it.
TEST(DisplaySession, FieldsWithoutTerminatorShowAtFullWidth) {
    DoorSite site;
    seat_caller(site, Terminal::plain);
    const std::string name = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";  // 36
    const std::string location = "abcdefghijklmnopqrstuvwxyz";         // 26
    const std::string text(81, 'x');
    ASSERT_EQ(name.size(), kName);
    ASSERT_EQ(location.size(), kLocation);
    site.wall({{name, location, text}});
    ASSERT_EQ(site.wall_bytes().find('\0'), std::string::npos) << "the fixture must hold no zero byte";

    std::string expected = heading(Terminal::plain, "Quip Station") + name + " " + std::string(16, ' ') +
                           location + "\n\r" + text + "\n\r" + kSeparator + "<Press any key>";
    run_display(site, expected, "unterminated fields");
}

// Forty system-name macros under a 39-character name make 1560 characters
// from an 80-character comment: the caller gets every one of them.
TEST(DisplaySession, CommentOfCodesIsShownWhole) {
    DoorSite site;
    const std::string system = "The Longest Named Bulletin Board Sys 39";
    ASSERT_EQ(system.size(), 39u);
    seat_caller(site, Terminal::plain, "SystemName " + system + "\n");
    std::string codes;
    for (int i = 0; i < 40; ++i) codes += "`*";
    site.wall({{"Una", "Ukiah", codes}});

    std::string shown_text;
    for (int i = 0; i < 40; ++i) shown_text += system;
    std::string expected = heading(Terminal::plain, system) + author_line("Una", "Ukiah") + shown_text + "\n\r" +
                           kSeparator + "<Press any key>";
    run_display(site, expected, "a comment of codes");
}

// A wall whose size is not a multiple of the record: the whole records are
// shown, the torn tail is not.
TEST(DisplaySession, TornTailIsNotShown) {
    DoorSite site;
    seat_caller(site, Terminal::plain);
    std::string bytes = record_bytes({"Una", "Ukiah", "one"}) + record_bytes({"Vic", "Vale", "two"});
    bytes += record_bytes({"Wes", "Wasco", "three"}).substr(0, 100);
    site.dir().write("data/LQUIP.DAT", bytes);

    std::string expected = heading(Terminal::plain, "Quip Station") + author_line("Una", "Ukiah") + "one\n\r" +
                           kSeparator + author_line("Vic", "Vale") + "two\n\r" + kSeparator + "<Press any key>";
    run_display(site, expected, "torn tail");
    EXPECT_EQ(site.wall_bytes(), bytes);
}

// A key typed before the prompt is used by the prompt: the door does not
// wait for another.
TEST(DisplaySession, KeyTypedAheadEndsTheSession) {
    DoorSite site;
    seat_caller(site, Terminal::plain);
    site.wall({{"Una", "Ukiah", "one"}});
    auto door = site.run("DISPLAY");
    door->send("q");
    expect_clean_exit(*door, "typed ahead");
    EXPECT_EQ(door->output(), heading(Terminal::plain, "Quip Station") + author_line("Una", "Ukiah") +
                                  "one\n\r" + kSeparator + "<Press any key>\n\r");
}

// The author's macros are resolved for each viewer: one comment stored
// through INPUT, then shown to two callers of different names and sexes.
TEST(DisplaySession, MacrosFollowTheViewerNotTheAuthor) {
    DoorSite site;
    seat_caller(site, Terminal::plain);  // the author: Patty, no sex given
    {
        auto door = site.run("INPUT");
        ASSERT_TRUE(door->wait_for("Get me outta here!\n\r")) << door->output();
        door->send("L");
        ASSERT_TRUE(door->wait_for(">"));
        door->send("Hi `+, you `S!\r");
        ASSERT_TRUE(door->wait_for("(Y/N) "));
        EXPECT_NE(door->output().find("Hi Patty, you person!\n\r"), std::string::npos)
            << "the author's preview is resolved for the author";
        door->send("Y");
        expect_clean_exit(*door, "author");
    }
    ASSERT_EQ(site.wall().size(), 1u);
    EXPECT_EQ(site.wall()[0].text, "Hi `+, you `S!") << "stored as typed";

    struct Viewer {
        std::vector<std::pair<int, std::string>> chain_lines;
        std::string reads;
    };
    const Viewer viewers[] = {
        {{{6, "F"}}, "Hi Zed, you girl!"},
        {{{2, ""}, {6, "M"}}, "Hi Zachary Doe, you guy!"},
    };
    for (const Viewer &v : viewers) {
        SCOPED_TRACE(v.reads);
        std::remove(site.dir().file("node/DOOR.SYS").c_str());  // the author's drop file
        seat_chain_caller(site, v.chain_lines);
        auto door = site.run("DISPLAY");
        ASSERT_TRUE(door->wait_for("<Press any key>")) << door->output() << door->stderr_text();
        EXPECT_NE(door->output().find("\n\r" + v.reads + "\n\r"), std::string::npos) << door->output();
        door->send("x");
        expect_clean_exit(*door, v.reads);
    }
}

}  // namespace
