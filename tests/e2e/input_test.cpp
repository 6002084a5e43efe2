// The INPUT session end to end: the built door over a pseudo-terminal, a
// caller's drop file in a node directory, the wall, the remarks and the log
// in a data directory.
//
// The plain terminal shows the texts byte for byte; the ANSI screen is
// checked in full once, its attribute bytes worked out by hand (see the
// comments beside them); elsewhere the words are compared with the
// attribute bytes taken out.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "e2e/door_run.h"

using namespace door_e2e;

namespace {

const std::string kMenuEnd = "Get me outta here!\n\r";

std::string plain_help(const std::string &system, bool macros, bool sex_lines) {
    std::string s =
        "L A S T Q U I P! v1.02\n\r"
        "A Vorelund product!\n\r"
        "Here's your chance to prove you're the wittiest surfer in cyberspace!\n\r"
        "Your comment will be displayed to the next 7 callers to " +
        system +
        "\n\n\r"
        "LORD style color codes are supported! "
        "`1`2`3`4`5`6`7`8`9`0`!`@`#`$`%\n\r"
        "For example...`2This is `4way `9cool! "
        "becomes...\n\r"
        "This is way cool!\n\r";
    if (macros) {
        s += "In addition, there are a few other options...\n\r"
             "`+ = Username/handle of the viewer\n\r";
        if (sex_lines)
            s += "`S = Guy/Girl\n\r"
                 "`P = His/Her\n\r"
                 "`T = He/She\n\r";
    }
    s += "Care to try it?\n\n\r"
         "(L)et me try it!  I'm the wittiest!\n\r"
         "(N)ot this time, but pick something for me.\n\r"
         "(A)bsolutely not!  Get me outta here!\n\r";
    return s;
}

// What came after the L/N/A menu.
std::string after_menu(PtySession &door) {
    const std::string &out = door.output();
    size_t at = out.find(kMenuEnd);
    return at == std::string::npos ? std::string() : out.substr(at + kMenuEnd.size());
}

// The help screen by security level and sex, and the A answer, typed in
// lower case after keys that are not answers.
TEST(InputSession, HelpScreenByMacroSecurityAndSex) {
    struct Case {
        const char *what;
        bool chain;  // CHAIN.TXT (sex F) or DOOR.SYS (no sex)
        std::vector<std::pair<int, std::string>> chain_lines;
        std::string config;
        bool macros, sex_lines;
        std::string entering;
    };
    const Case cases[] = {
        {"no MacroSecurity: every caller sees the macros", true, {}, "", true, true, "Zachary Doe entering door"},
        {"security equal to MacroSecurity", true, {}, "MacroSecurity 50\n", true, true, "Zachary Doe entering door"},
        {"security below MacroSecurity", true, {}, "MacroSecurity 51\n", false, false, "Zachary Doe entering door"},
        {"security 0 with MacroSecurity 0", true, {{11, "0"}}, "MacroSecurity 0\n", true, true,
         "Zachary Doe entering door"},
        {"no sex in the drop file: the first macro line only", false, {}, "", true, false, "Pat Roe entering door"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DoorSite site;
        if (c.chain)
            seat_chain_caller(site, c.chain_lines, c.config);
        else
            seat_caller(site, Terminal::plain, c.config);
        auto door = site.run("INPUT");
        ASSERT_TRUE(door->wait_for(kMenuEnd)) << door->output() << door->stderr_text();
        EXPECT_EQ(door->output(), plain_help("Quip Station", c.macros, c.sex_lines));

        door->send("xq?\r");  // not answers: ignored without a trace
        door->send("a");
        expect_clean_exit(*door, c.what);
        EXPECT_EQ(after_menu(*door), "Maybe next time, eh?\n\r");
        EXPECT_FALSE(site.dir().exists("data/LQUIP.DAT")) << "a declining caller stores nothing";
        EXPECT_EQ(last_log_block(site.log()),
                  (std::vector<std::string>{c.entering, "User declines", "Exiting door with errorlevel 0"}));
    }
}

// The whole ANSI screen, each attribute change worked out by hand.
TEST(InputSession, AnsiHelpScreenShowsEachCodeInItsColour) {
    DoorSite site;
    seat_caller(site, Terminal::ansi);  // Ann Lee, no sex, security 50
    auto door = site.run("INPUT");
    ASSERT_TRUE(door->wait_for(kMenuEnd)) << door->output() << door->stderr_text();

    const std::string expected =
        // first change of the session, full form: bright yellow 0x0E
        "\x1b[0;1;33;40mL A S T Q U I P! v1.02\n\r"
        // 0x0E -> bright red 0x0C (fg 6->4) -> 0x0E (fg 4->6)
        "A \x1b[31mVorelund\x1b[33m product!\n\r"
        // -> bright cyan 0x0B
        "\x1b[36mHere's your chance to prove you're the wittiest surfer in cyberspace!\n\r"
        "Your comment will be displayed to the next 7 callers to \x1b[31mQUIP STATION\n\n\r"
        "\x1b[36mLORD style color codes are supported! "
        // blue 0x01 drops bright: full form; then foregrounds only
        "\x1b[0;34;40m`1\x1b[32m`2\x1b[36m`3\x1b[31m`4\x1b[35m`5\x1b[33m`6\x1b[37m`7"
        // grey is white again (0x07): nothing sent
        "`8"
        // bright blue 0x09: bright on and fg
        "\x1b[1;34m`9\x1b[32m`0\x1b[36m`!\x1b[31m`"
        "@\x1b[35m`#\x1b[33m`$\x1b[37m`%\n\r"
        // bright white 0x0F -> bright cyan -> bright white
        "\x1b[36mFor example...\x1b[37m`2This is `4way `9cool! "
        "\x1b[36mbecomes...\n\r"
        // the converted sample: green drops bright (full), red fg, bright blue
        "\x1b[0;32;40mThis is \x1b[31mway \x1b[1;34mcool!\n\r"
        // 0x09 -> 0x0B; magenta and back within bright
        "\x1b[36mIn addition, there are a few other options...\n\r"
        "`+ = \x1b[35mUsername/handle of the viewer\x1b[36m\n\r"
        "Care to try it?\n\n\r"
        // green drops bright: full; bright magenta 0x0D: bright on and fg 2->5
        "\x1b[0;32;40m(\x1b[1;35mL\x1b[0;32;40m)et me try it!  I'm the wittiest!\n\r"
        "(\x1b[1;35mN\x1b[0;32;40m)ot this time, but pick something for me.\n\r"
        "(\x1b[1;35mA\x1b[0;32;40m)bsolutely not!  Get me outta here!\n\r";
    EXPECT_EQ(door->output(), expected);
    door->send("A");
    expect_clean_exit(*door, "ANSI help");
    // green 0x02 -> bright cyan 0x0B: bright on and fg 2->3
    // and the caller goes back to the BBS with the attributes reset
    EXPECT_EQ(after_menu(*door), "\x1b[1;36mMaybe next time, eh?\n\r\x1b[0m");
}

// L: a line typed, previewed, rejected, retyped and accepted. Only the second
// line is stored, signed for the caller; the log ends with it.
TEST(InputSession, TypedLineRejectedThenAccepted) {
    struct Case {
        Terminal terminal;
        Comment stored;
        std::string viewer;
        std::string entering;
    };
    const Case cases[] = {
        {Terminal::ansi, {"Ann Lee", "Portland, Or", "`2Second `+ try"}, "Ann Lee", "Ann Lee entering door"},
        {Terminal::avatar, {"Val Vance", "Avalon", "`2Second `+ try"}, "Val Vance", "Val Vance entering door"},
        {Terminal::plain, {"Patty", "Salem, OR", "`2Second `+ try"}, "Patty", "Pat Roe entering door"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(terminal_name(c.terminal));
        DoorSite site;
        seat_caller(site, c.terminal);
        auto door = site.run("INPUT");
        ASSERT_TRUE(door->wait_for(kMenuEnd)) << door->output() << door->stderr_text();
        door->send("l");
        ASSERT_TRUE(door->wait_for(">"));
        door->send("a much longer first try, rejected\r");
        ASSERT_TRUE(door->wait_for("(Y/N) "));
        door->send("zn");  // z is no answer
        ASSERT_TRUE(door->wait_for("Try again!\n\r>"));
        door->send("`2Second `+ try\r");
        ASSERT_TRUE(wait_for_count(*door, "(Y/N) ", 2)) << door->output();
        door->send("y");
        expect_clean_exit(*door, terminal_name(c.terminal));

        const std::string seen = "You've got one line...\n\n\r"
                                 ">a much longer first try, rejected\n\r"
                                 "a much longer first try, rejected\n\r"
                                 "Does this look OK? (Y/N) \n\rTry again!\n\r"
                                 ">`2Second `+ try\n\r"
                                 "Second " + c.viewer + " try\n\r"
                                 "Does this look OK? (Y/N) \n\r"
                                 "Thanks!\n\n\r";
        if (c.terminal == Terminal::plain)
            EXPECT_EQ(after_menu(*door), seen);
        else
            EXPECT_EQ(words_only(after_menu(*door)), seen);

        EXPECT_EQ(site.wall(), std::vector<Comment>{c.stored});
        EXPECT_EQ(site.wall_bytes().size(), kRecord);
        // Nothing of the rejected try survives behind the stored line's end.
        const std::string text_field = site.wall_bytes().substr(kName + kLocation, kBuffer);
        EXPECT_EQ(text_field, field(c.stored.text, kBuffer));
        EXPECT_EQ(last_log_block(site.log()),
                  (std::vector<std::string>{c.entering, "`2Second `+ try", "Exiting door with errorlevel 0"}));
        EXPECT_FALSE(site.dir().exists("data/LQUIP.DAX"));
    }
}

// The preview on an ANSI line: bright green, then the converted codes.
TEST(InputSession, AnsiPreviewIsConvertedForTheCaller) {
    DoorSite site;
    seat_caller(site, Terminal::ansi);
    auto door = site.run("INPUT");
    ASSERT_TRUE(door->wait_for(kMenuEnd)) << door->output() << door->stderr_text();
    door->send("L");
    ASSERT_TRUE(door->wait_for(">"));
    door->send("`%Hi\r");
    ASSERT_TRUE(door->wait_for("(Y/N) "));
    door->send("Y");
    expect_clean_exit(*door, "ANSI preview");
    const std::string expected =
        // menu ends in green 0x02 -> bright cyan 0x0B (bright on, fg) -> bright green (fg)
        "\x1b[1;36mYou've got one line...\n\n\r\x1b[32m"
        ">`%Hi\n\r"
        // bright green again: nothing; bright white 0x0F: fg 2->7
        "\x1b[37mHi\n\r"
        "\x1b[32mDoes this look OK? (Y/N) "
        "\n\r\x1b[36mThanks!\n\n\r"
        // handed back with the attributes reset
        "\x1b[0m";
    EXPECT_EQ(after_menu(*door), expected);
}

// N, and an empty line under L: a remark is picked, signed by RealNameDisplay,
// logged after "Autoselecting message", and stored as it was in the file.
// (With nothing to pick, nothing is stored: see storage_test.cpp.)
TEST(InputSession, PickedRemarks) {
    struct Case {
        const char *what;
        Terminal terminal;
        std::string config;
        std::vector<std::string> remarks;
        std::string keys;
        Comment stored;
        std::string shown;  // after the menu, words only
        std::string at_editor = "";  // sent once the editor waits
    };
    const std::string nocomment = "You've got one line...\n\n\r>\n\r"
                                  "No comment, eh?  That's alright, I'll cover for you...\n\r"
                                  "\n\rThanks!\n\n\r";
    // The empty line is an Enter of its own: one sent with the L would
    // belong to the L.
    const Case cases[] = {
        {"N signs with the handle", Terminal::plain, "", {"`2Picked for `+"}, "N",
         {"Patty", "Salem, OR", "`2Picked for `+"}, "Picked for Patty\n\r"},
        {"n with RealNameDisplay 1 signs with the name", Terminal::plain, "RealNameDisplay 1\n",
         {"`2Picked for `+"}, "n", {"Pat Roe", "Salem, OR", "`2Picked for `+"}, "Picked for Patty\n\r"},
        {"N without a handle signs with the name", Terminal::ansi, "", {"`!Ready `Smade"}, "N",
         {"Ann Lee", "Portland, Or", "`!Ready `Smade"}, "Ready personmade\n\r"},
        {"an empty line is covered for", Terminal::plain, "", {"Said for you"}, "L",
         {"Patty", "Salem, OR", "Said for you"}, nocomment, "\r"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DoorSite site;
        seat_caller(site, c.terminal, c.config);
        site.remarks(c.remarks);
        auto door = site.run("INPUT");
        ASSERT_TRUE(door->wait_for(kMenuEnd)) << door->output() << door->stderr_text();
        door->send(c.keys);
        if (!c.at_editor.empty()) {
            ASSERT_TRUE(door->wait_for("You've got one line...\n\n\r>")) << door->output();
            door->send(c.at_editor);
        }
        expect_clean_exit(*door, c.what);
        EXPECT_EQ(words_only(after_menu(*door)), c.shown);
        EXPECT_EQ(site.wall(), std::vector<Comment>{c.stored});
        std::vector<std::string> log = last_log_block(site.log());
        ASSERT_GE(log.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(log.end() - 3, log.end()),
                  (std::vector<std::string>{"Autoselecting message", c.stored.text, "Exiting door with errorlevel 0"}));
    }
}

// Of several remarks, the one stored is whole and is the one logged.
TEST(InputSession, PickFromSeveralRemarksIsWholeAndLogged) {
    const std::vector<std::string> remarks{"alpha remark", "`4bravo remark", "charlie remark, the longest of them"};
    DoorSite site;
    seat_caller(site, Terminal::plain);
    site.remarks(remarks);
    auto door = site.run("INPUT");
    ASSERT_TRUE(door->wait_for(kMenuEnd)) << door->output() << door->stderr_text();
    door->send("N");
    expect_clean_exit(*door, "pick of three");
    std::vector<Comment> wall = site.wall();
    ASSERT_EQ(wall.size(), 1u);
    EXPECT_NE(std::find(remarks.begin(), remarks.end(), wall[0].text), remarks.end()) << wall[0].text;
    std::vector<std::string> log = last_log_block(site.log());
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], wall[0].text);
}

// A full wall takes the new comment last and drops its oldest.
TEST(InputSession, WallKeepsTheNewestSeven) {
    std::vector<Comment> before;
    for (int i = 1; i <= 7; ++i)
        before.push_back({"Caller " + std::to_string(i), "Town " + std::to_string(i), "comment " + std::to_string(i)});
    DoorSite site;
    seat_caller(site, Terminal::plain);
    site.wall(before);
    auto door = site.run("INPUT");
    ASSERT_TRUE(door->wait_for(kMenuEnd)) << door->output() << door->stderr_text();
    door->send("L");
    ASSERT_TRUE(door->wait_for(">"));
    door->send("the eighth\r");
    ASSERT_TRUE(door->wait_for("(Y/N) "));
    const auto answered = std::chrono::steady_clock::now();
    door->send("Y");
    expect_clean_exit(*door, "eighth comment");
    // The caller is given a second to read "Thanks!" before going back to
    // the BBS. (A lower bound only: a slow machine can only add to it.)
    EXPECT_GE(std::chrono::steady_clock::now() - answered, std::chrono::seconds(1));

    std::vector<Comment> after(before.begin() + 1, before.end());
    after.push_back({"Patty", "Salem, OR", "the eighth"});
    EXPECT_EQ(site.wall(), after);
    EXPECT_EQ(site.wall_bytes().size(), 7 * kRecord);
    EXPECT_FALSE(site.dir().exists("TEMP"));
}

// The second before the session ends is supervised: a caller who hangs up
// right after "Thanks!" goes back to the BBS as carrier lost, with the
// comment already on the wall.
TEST(InputSession, HangUpDuringTheLastSecondIsCarrierLoss) {
    DoorSite site;
    seat_caller(site, Terminal::plain);
    auto door = site.run("INPUT");
    ASSERT_TRUE(door->wait_for(kMenuEnd)) << door->output() << door->stderr_text();
    door->send("L");
    ASSERT_TRUE(door->wait_for(">"));
    door->send("gone soon\r");
    ASSERT_TRUE(door->wait_for("(Y/N) "));
    door->send("Y");
    ASSERT_TRUE(door->wait_for("Thanks!\n\n\r"));
    // Hang up once the comment is stored, inside the last second.
    for (int i = 0; i < 5000 && site.wall().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    door->hang_up();
    ExitStatus st = door->wait_exit(15000);
    EXPECT_TRUE(st.exited && !st.timed_out);
    EXPECT_EQ(st.code, 1);
    EXPECT_EQ(site.wall(), (std::vector<Comment>{{"Patty", "Salem, OR", "gone soon"}}));
    std::vector<std::string> log = last_log_block(site.log());
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], "gone soon");
    EXPECT_EQ(log.back(), "Carrier lost, exiting door");
}

}  // namespace
