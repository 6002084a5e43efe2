// Faults between the boards of a small league on real mailers, a row each:
// files lost, copied, out of order, a board offline, a mailer killed in the
// middle of a transfer. Each row posts while its fault is on; then the fault
// stops, nobody posts, and the boards' events run until every wall is the
// same, byte for byte, and the newest seven of what was posted.
#include <gtest/gtest.h>

#include <fstream>

#include "heal_support.h"

namespace {

using heal_test::League;

// The hub forwards; the boards call it. With moderator, a fourth board,
// 2:5020/9, the member list's moderator.
std::unique_ptr<League> star(bool moderator) {
    std::vector<League::Board> boards{{"2:5020/1", true}, {"2:5020/2", false}, {"2:5020/3", false}};
    std::vector<std::pair<size_t, size_t>> calls{{1, 0}, {2, 0}};
    if (moderator) {
        boards.push_back({"2:5020/9", false});
        calls.push_back({3, 0});
    }
    return std::make_unique<League>(boards, calls);
}

constexpr int kSettleRounds = 6;

void lost_files(League &lg) {
    auto loss = std::make_shared<heal_test::Loss>(heal_test::Loss{30});
    lg.between = [&lg, loss](size_t i) { (*loss)(lg, i); };
    lg.traffic();
}

void duplicates(League &lg) {
    auto dup = std::make_shared<heal_test::Duplicates>();
    lg.between = [&lg, dup](size_t i) { (*dup)(lg, i); };
    lg.traffic();
}

void out_of_order(League &lg) {
    auto held = std::make_shared<heal_test::OutOfOrder>();
    lg.between = [&lg, held](size_t i) { (*held)(lg, i); };
    lg.traffic();
    // The fault stops: what it still holds arrives late, after all the rest.
    for (size_t i = 0; i < lg.size(); ++i) held->release(lg, i, true);
}

void board_offline(League &lg) {
    lg.online[2] = false;
    lg.at(2).stop();
    lg.traffic();
    ASSERT_TRUE(lg.at(2).start()) << lg.at(2).binkd_log();
    lg.online[2] = true;
}

// A poll whose binkd is killed while it sends: limit-rate slows it to a few
// bytes a second, and it dies holding the link's busy flags.
void mailer_killed(League &lg) {
    lg.traffic();
    lg.post(1, 200);
    const std::string cfg = lg.binkd_cfg(1), plain = read_file(cfg);
    league_test::TestBoard::write(cfg, plain + "limit-rate all 40 *\n");
    const size_t sent_before = heal_test::count_sending(lg.at(1).binkd_log());
    pid_t poll = league_test::spawn_logged({league_test::find_binkd(), "-p", "-q", "-P", lg.at(0).address(), cfg},
                                           lg.board(1).base() + "/binkd/console.log");
    ASSERT_GT(poll, 0);
    for (int waited = 0; waited < 20000 && heal_test::count_sending(lg.at(1).binkd_log()) == sent_before; waited += 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GT(heal_test::count_sending(lg.at(1).binkd_log()), sent_before) << lg.at(1).binkd_log();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // binkd's session runs in a child of the poll; its id is in the flag.
    const long session = std::atol(read_file(lg.board(1).outbound() + "/139c0001.bsy").c_str());
    ASSERT_GT(session, 1) << "the poll holds the hub's busy flag while it sends";
    kill(static_cast<pid_t>(session), SIGKILL);
    kill(poll, SIGKILL);
    league_test::wait_child(poll, 5000);
    league_test::TestBoard::write(cfg, plain);

    // The killed mailer's flags stop the link; check names them, and the
    // sysop clears them as it says.
    lqwall_test::Result check = lqwall_test::run({"check", lg.board(1).data()});
    const std::vector<std::string> told = heal_test::removals_told(check.out);
    ASSERT_EQ(told.size(), 2u) << ".bsy and .csy of the hub: " << check.out;
    for (const std::string &flag : told) EXPECT_EQ(unlink(flag.c_str()), 0) << flag;
}

// Board 2's clock is a day ahead (faketime on its lqwall): what it posts
// now stays on its own wall, and the others hold it back, saying so once,
// until their clocks come near; then a later view brings it everywhere.
void clock_a_day_ahead(League &lg) {
    lg.clock_ahead[2] = "+1d";
    lg.traffic();
    lg.post_now(2);
    lg.post_now(2);
    const std::vector<heal_test::Posted> ahead(lg.posted.end() - 2, lg.posted.end());
    for (int n = 0; n < 4; ++n) lg.round();
    std::vector<std::string> without = heal_test::newest_seven(
        std::vector<heal_test::Posted>(lg.posted.begin(), lg.posted.end() - 2));
    EXPECT_EQ(league_test::wall_texts(lg.board(0).wall()), without) << lg.board(0).log();
    EXPECT_EQ(lg.board(1).wall(), lg.board(0).wall()) << "neither merged nor passed on by the hub";
    EXPECT_EQ(league_test::wall_texts(lg.board(2).wall()), lg.want())
        << "its own clock made them: they are on its wall";
    for (const heal_test::Posted &p : ahead)
        EXPECT_EQ(heal_test::count_text(lg.board(0).log(), "held back " + league_id_format(p.key.id)), 1u)
            << "said once: " << lg.board(0).log();
    // A day on, every board's clock is where board 2's was; board 2's
    // keep-alive offers its view again.
    lg.clock_ahead[0] = lg.clock_ahead[1] = "+1d";
    lg.clock_ahead[2] = "+2d";
}

// An entry of board 1 removed league-wide on board 1 while copies of it
// are on their way, and come again and again (the mailer's duplicates).
void removed_by_origin(League &lg) {
    auto dup = std::make_shared<heal_test::Duplicates>();
    lg.between = [&lg, dup](size_t i) { (*dup)(lg, i); };
    lg.traffic();
    lg.post(1, 150);
    lg.round();  // its copies go round: the hub has it, board 2 gets it next
    const heal_test::Posted gone = lg.entry_at(1, 7);
    ASSERT_NE(gone.record.find("from 2:5020/2"), std::string::npos) << gone.record;
    lqwall_test::Result r = lqwall_test::run({"remove", lg.board(1).data(), "--league", "7"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("league-wide"), std::string::npos) << r.err;
    lg.removed.push_back(gone.record);
    lg.round();
    lg.round();
}

// An entry of board 1 removed league-wide by the moderator, 2:5020/9, with
// copies of it still arriving.
void removed_by_moderator(League &lg) {
    auto dup = std::make_shared<heal_test::Duplicates>();
    lg.between = [&lg, dup](size_t i) { (*dup)(lg, i); };
    lg.traffic();
    lg.post(1, 150);
    lg.round();
    lg.round();
    const heal_test::Posted gone = lg.entry_at(3, 7);
    ASSERT_NE(gone.record.find("from 2:5020/2"), std::string::npos) << gone.record;
    lqwall_test::Result r = lqwall_test::run({"remove", lg.board(3).data(), "--league", "7"});
    ASSERT_EQ(r.code, 0) << r.err;
    lg.removed.push_back(gone.record);
    lg.round();
}

// Board 2, a plain board, may not remove board 1's entry league-wide: the
// tool refuses, and a removal it signed anyway is refused where it lands.
void removed_by_plain_board(League &lg) {
    lg.traffic();
    lg.post(1, 150);
    for (int n = 0; n < 3; ++n) lg.round();
    const heal_test::Posted kept = lg.entry_at(2, 7);
    ASSERT_NE(kept.record.find("from 2:5020/2"), std::string::npos) << kept.record;
    const std::string before = lg.board(2).wall();
    lqwall_test::Result r = lqwall_test::run({"remove", lg.board(2).data(), "--league", "7"});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find("was posted on 2:5020/2: only that board or a moderator (2:5020/9) may remove it league-wide"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(lg.board(2).wall(), before) << "nothing removed";
    // The same removal, signed with board 2's key, as a tool of its own
    // would send it to the hub.
    const LeagueStore s = lg.board(2).store();
    LeagueEntry target = s.wall.back();
    lg.board(0).deliver(league_file_name(league_test::addr("2:5020/3"), 1u << 30, league_test::addr("2:5020/1")),
                        league_test::view_file({}, "2:5020/3", "league-2-0", "2:5020/1", 1u << 30,
                                               {league_test::removal(target, "2:5020/3")}));
    lg.toss(0);
    EXPECT_NE(lg.board(0).log().find("2:5020/3 may not remove it"), std::string::npos) << lg.board(0).log();
    // Nothing in that file counted: it is set aside, as a refused file is.
    const std::string bad = lg.board(0).inbound() + "/bad";
    const std::vector<std::string> set_aside = league_test::list_dir(bad);
    ASSERT_EQ(set_aside.size(), 1u);
    unlink((bad + "/" + set_aside[0]).c_str());
}

struct Row {
    const char *name;
    void (*fault)(League &);
    bool moderator = false;  // the league has 2:5020/9, its moderator
};

void PrintTo(const Row &row, std::ostream *os) { *os << row.name; }

class LeagueFaults : public ::testing::TestWithParam<Row> {};

TEST_P(LeagueFaults, EveryWallEndsTheSameWithoutNewPosts) {
    ASSERT_FALSE(league_test::find_binkd().empty()) << "binkd is needed: sh tools/deps.sh --tests installs it";
    std::unique_ptr<League> lg = star(GetParam().moderator);
    std::string why;
    ASSERT_TRUE(lg->start(why)) << why;
    GetParam().fault(*lg);
    if (HasFatalFailure()) return;
    const int rounds = lg->settle(kSettleRounds);
    std::printf("%s: %d rounds without the fault\n", GetParam().name, rounds);
    lg->expect_one_wall();
    EXPECT_TRUE(lg->falls_quiet(4)) << "the views stop going round once every board holds them";
    lg->expect_one_wall();
}

INSTANTIATE_TEST_SUITE_P(Rows, LeagueFaults,
                         ::testing::Values(Row{"lost_files", lost_files}, Row{"duplicates", duplicates},
                                           Row{"out_of_order", out_of_order}, Row{"board_offline", board_offline},
                                           Row{"mailer_killed", mailer_killed},
                                           Row{"clock_a_day_ahead", clock_a_day_ahead},
                                           Row{"removed_by_origin", removed_by_origin},
                                           Row{"removed_by_moderator", removed_by_moderator, true},
                                           Row{"removed_by_plain_board", removed_by_plain_board, true}),
                         [](const ::testing::TestParamInfo<Row> &row) { return std::string(row.param.name); });

}  // namespace
