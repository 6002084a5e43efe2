// The built door tells a caller the truth about a comment the league keeps
// off the wall: on a board whose clock is behind the league's, seven newer
// entries hold the wall, and the caller's comment is on no wall.
#include <gtest/gtest.h>

#include <ctime>

#include "door_support.h"
#include "lqwall/lqwall_run.h"

namespace {

using league_test::addr;
using league_test::TestBoard;

TEST(LeagueDoorHeal, ACommentNewerOnesKeepOffTheWallIsNotThanked) {
    TestBoard a("2:5020/2", {{"2:5020/1", "secret-h"}});
    // Seven entries from the hub, posted a few minutes ahead of this
    // board's clock (within the skew a board allows), so newer than
    // anything a caller here types now.
    std::vector<LeagueEntry> seven;
    const int64_t ahead = static_cast<int64_t>(std::time(nullptr)) + 300;
    for (uint64_t n = 1; n <= 7; ++n)
        seven.push_back(league_test::entry("2:5020/1", n, ahead + static_cast<int64_t>(n), "hub " + std::to_string(n)));
    a.deliver(league_file_name(addr("2:5020/1"), 7, addr("2:5020/2")),
              league_test::view_file(seven, "2:5020/1", "secret-h", "2:5020/2", 7));
    lqwall_test::Result tossed = lqwall_test::run({"league", "toss", a.data()});
    ASSERT_EQ(tossed.code, 0) << tossed.err;
    const std::string wall = a.wall();
    ASSERT_EQ(league_test::wall_texts(wall).size(), 7u);

    league_test::seat_caller(a, "Aville");
    league_test::Typed typed = league_test::type_comment(a, "too late for the wall");
    typed.door->send("Y");
    EXPECT_TRUE(
        typed.door->wait_for("Newer comments from the league fill the wall right now, so yours is not on it.", 15000))
        << typed.door->output();
    door_e2e::expect_clean_exit(*typed.door, "the caller's INPUT session");
    EXPECT_EQ(typed.door->output().find("Thanks!"), std::string::npos) << "no thanks for a comment on no wall";

    EXPECT_EQ(a.wall(), wall) << "the seven newer entries hold the wall";
    bool sent = false;
    for (const LeagueEntry &e :
         league_test::read_view(
             read_file(a.data() + "/spool/out/" + league_test::newest_view(a.data() + "/spool/out", "2:5020/1")),
             "secret-h")
             .entries)
        sent = sent || e.text == "too late for the wall";
    EXPECT_FALSE(sent) << "off this board's wall, it is in no view either";
    const std::string log = read_file(a.data() + "/LQUIP1.LOG");
    EXPECT_NE(log.find("is older than the seven newer entries the league holds: it is on no wall and not sent"),
              std::string::npos)
        << log;
}

}  // namespace
