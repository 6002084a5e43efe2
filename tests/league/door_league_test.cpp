// The built door on a league board: a caller's comment goes on the wall
// and, signed for each link, into the spool and the links' flow files, with
// the posting time it was stored at; a board whose league cannot take the
// comment still keeps it on its own wall, and the node's log says why.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "door_support.h"
#include "league/store.h"

namespace {

using league_test::addr;
using league_test::list_dir;
using league_test::TestBoard;
using league_test::wall_texts;

// The two secrets differ, so a file signed with the other link's secret would not pass for this
// one.
const std::vector<std::pair<std::string, std::string>> kLinks = {{"2:5020/1", "secret-h"}, {"2:5020/9", "secret-z"}};

// The door's own log for node 1. It is apart from the league's log, which TestBoard::log() reads.
std::string node_log(const TestBoard &b) { return read_file(b.data() + "/LQUIP1.LOG"); }

TEST(LeagueDoor, ACallersCommentGoesOnTheWallAndToEveryLink) {
    TestBoard a("2:5020/2", kLinks);
    league_test::seat_caller(a, "Aville");
    league_test::Typed typed = league_test::type_comment(a, "`2Hello `%league `+");
    const int64_t after = league_test::confirm(typed);

    EXPECT_EQ(wall_texts(a.wall()), std::vector<std::string>{"Patty|Aville|`2Hello `%league `+"});
    const LeagueStore store = a.store();
    ASSERT_EQ(store.wall.size(), 1u);
    const LeagueEntry &e = store.wall[0];
    EXPECT_EQ(e.id.origin, addr("2:5020/2"));
    EXPECT_GE(e.posted / 1000, typed.before);
    EXPECT_LE(e.posted / 1000, after);
    EXPECT_EQ(e.origin_name, "Board 2:5020/2");

    const std::string out = a.data() + "/spool/out";
    for (const auto &[dest, secret] : kLinks) {
        SCOPED_TRACE(dest);
        const std::string name = league_test::newest_view(out, dest.c_str());
        const std::string flow = a.outbound() + (dest == "2:5020/1" ? "/139c0001.flo" : "/139c0009.flo");
        EXPECT_EQ(read_file(flow), "^" + out + "/" + name + "\r\n");
        const LeagueFile file = league_test::read_view(read_file(out + "/" + name), secret);
        EXPECT_EQ(file.entries, std::vector<LeagueEntry>{e}) << "signed by this board";
        EXPECT_EQ(file.sender, addr("2:5020/2"));
    }
    EXPECT_EQ(list_dir(a.data() + "/spool"), std::vector<std::string>{"out"});
    EXPECT_NE(a.log().find("posted 2:5020/2 " + std::to_string(e.id.serial) + " for 2 links"), std::string::npos)
        << a.log();
    EXPECT_EQ(node_log(a).find("League"), std::string::npos) << node_log(a);
}

TEST(LeagueDoor, ACommentTheLeagueCannotTakeStaysOnThisBoardsWall) {
    struct Case {
        const char *what;
        std::vector<std::pair<std::string, std::string>> links;
        std::string store;       // LEAGUE.DAT before, or empty for none
        std::string extra;       // added to LQUIP.CFG
        const char *logged;      // in the node's log
        bool through_league;
    } cases[] = {
        {"no link", {}, "", "", "League not used: no LeagueLink; the comment goes on this board's wall alone", false},
        {"a store the league cannot read", kLinks, "LQUIP-LEAGUE-STORE 1\r\nSerial: ?\r\n", "",
         "League could not take the comment: ", false},
        {"a link line that cannot be used", kLinks, "", "LeagueLink 2:5020/7\r\n",
         "LQUIP.CFG: LeagueLink not taken: no secret for 2:5020/7", true},
        {"a member list that lacks this board", kLinks, "", "LeagueMembers /nonexistent/members.txt\r\n",
         "League: the member list /nonexistent/members.txt cannot be read: No such file or directory; the comment "
         "stays on this board, not sent",
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TestBoard a("2:5020/2", c.links);
        TestBoard::write(a.data() + "/LQUIP.CFG", read_file(a.data() + "/LQUIP.CFG") + c.extra);
        if (!c.store.empty()) TestBoard::write(a.data() + "/LEAGUE.DAT", c.store);
        league_test::seat_caller(a, "Aville");
        league_test::Typed typed = league_test::type_comment(a, "kept anyway");
        league_test::confirm(typed);
        EXPECT_EQ(wall_texts(a.wall()), std::vector<std::string>{"Patty|Aville|kept anyway"});
        EXPECT_NE(node_log(a).find(c.logged), std::string::npos) << node_log(a);
        EXPECT_EQ(!list_dir(a.outbound()).empty(), c.through_league);
        if (!c.store.empty()) {
            EXPECT_EQ(read_file(a.data() + "/LEAGUE.DAT"), c.store) << "left for the sysop to mend";
        }
        struct stat st;
        if (c.links.empty()) {
            EXPECT_NE(stat((a.data() + "/LEAGUE.DAT").c_str(), &st), 0);
        }
        if (std::string(c.what) == "a member list that lacks this board") {
            EXPECT_EQ(a.store().wall.size(), 1u) << "stored through the league, signed, to be sent once it can be";
            EXPECT_EQ(a.store().send.size(), 2u) << "both links are still owed the view";
            EXPECT_NE(a.log().find("not sent to 2:5020/1 2:5020/9: the member list"), std::string::npos) << a.log();
        }
    }
}

}  // namespace

namespace {

// The blocking getrandom calls a session makes: the crypto library's random
// source, which its initialisation opens. The C library's own calls (the
// allocator's) never block.
size_t crypto_random_calls(const std::string &trace) {
    size_t n = 0;
    const std::string text = read_file(trace);
    for (size_t at = text.find("getrandom("); at != std::string::npos; at = text.find("getrandom(", at + 1)) {
        const size_t end = text.find('\n', at);
        if (text.substr(at, end - at).find("GRND_NONBLOCK") == std::string::npos) ++n;
    }
    return n;
}

TEST(LeagueDoor, ASessionThatPostsNothingNeverStartsTheCryptoLibrary) {
    if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is needed: sh tools/deps.sh --tests installs it";
    TestBoard a("2:5020/2", kLinks);
    league_test::seat_caller(a, "Aville");
    const std::string trace = a.base() + "/trace.txt";
    const std::vector<std::string> env = {"TASK=", "RA=", "QUICK=", "PCB=", "BBS="};
    auto traced = [&](const char *mode) {
        return PtySession::spawn({"/usr/bin/strace", "-f", "-q", "-e", "trace=getrandom", "-o", trace, LQUIP_BINARY,
                                  a.base() + "/node", a.data(), mode},
                                 env, a.base());
    };
    struct Case {
        const char *what, *mode, *wait, *keys;
    } cases[] = {
        {"a DISPLAY", "DISPLAY", "<Press any key>", " "},
        {"an INPUT whose caller declines", "INPUT", "Get me outta here!\n\r", "A"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        unlink(trace.c_str());
        auto door = traced(c.mode);
        ASSERT_TRUE(door->wait_for(c.wait, 15000)) << door->output() << door->stderr_text();
        door->send(c.keys);
        door_e2e::expect_clean_exit(*door, c.what);
        EXPECT_NE(read_file(trace).find("+++ exited with 0"), std::string::npos) << "traced to its end";
        EXPECT_EQ(crypto_random_calls(trace), 0u) << read_file(trace);
    }
    // The probe sees the library when it does start: a caller who posts.
    unlink(trace.c_str());
    auto door = traced("INPUT");
    ASSERT_TRUE(door->wait_for("Get me outta here!\n\r", 15000)) << door->output();
    door->send("L");
    ASSERT_TRUE(door->wait_for(">"));
    door->send("signed and sent\r");
    ASSERT_TRUE(door->wait_for("(Y/N) "));
    door->send("Y");
    ASSERT_TRUE(door->wait_for("Thanks!", 30000)) << door->output();
    door_e2e::expect_clean_exit(*door, "a caller who posts");
    EXPECT_GT(crypto_random_calls(trace), 0u) << read_file(trace);
    EXPECT_EQ(a.store().wall.back().signature.size(), LEAGUE_SIGNATURE_BYTES);
}

// A handle from a BBS that writes code page 437 may hold 0x80 (a C with
// a cedilla), which a viewer's door takes as a colour escape and the
// league takes in no entry: the comment is on this board's wall, and both
// logs say it stays here rather than that it was sent.
TEST(LeagueDoor, AHandleTheLeagueCannotCarryIsSaidToStayOnThisBoard) {
    TestBoard a("2:5020/2", kLinks);
    mkdir((a.base() + "/node").c_str(), 0777);
    TestBoard::write(a.base() + "/node/DOOR.SYS",
                     door_e2e::with_line(door_e2e::with_line(door_e2e::fixture("DOOR.SYS"), 11, "Aville"), 36,
                                         "\x80" "ELIK"));
    league_test::Typed typed = league_test::type_comment(a, "merhaba");
    league_test::confirm(typed);
    const LeagueStore store = a.store();
    ASSERT_EQ(store.wall.size(), 1u);
    const std::string id = "2:5020/2 " + std::to_string(store.wall[0].id.serial);
    EXPECT_NE(node_log(a).find("League: comment " + id + " stays on this board, not sent: byte 0x80 in the name"),
              std::string::npos)
        << node_log(a);
    EXPECT_NE(a.log().find("posted " + id + ", kept on this board: byte 0x80 in the name"), std::string::npos)
        << a.log();
    EXPECT_EQ(a.log().find(" for 2 links"), std::string::npos) << a.log();
    for (const auto &[dest, secret] : kLinks) {
        const std::string out = a.data() + "/spool/out";
        const LeagueFile file = league_test::read_view(read_file(out + "/" + league_test::newest_view(out, dest.c_str())), secret);
        EXPECT_TRUE(file.entries.empty()) << dest;
    }
}

}  // namespace
