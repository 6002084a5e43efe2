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

// The hub forwards; the two boards call it.
std::unique_ptr<League> star() {
    return std::make_unique<League>(
        std::vector<League::Board>{{"2:5020/1", true}, {"2:5020/2", false}, {"2:5020/3", false}},
        std::vector<std::pair<size_t, size_t>>{{1, 0}, {2, 0}});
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
    pid_t poll = league_test::spawn_logged(
        {league_test::find_binkd(), "-p", "-q", "-P", lg.at(0).address(), cfg}, lg.board(1).base() + "/binkd/console.log");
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

struct Row {
    const char *name;
    void (*fault)(League &);
};

void PrintTo(const Row &row, std::ostream *os) { *os << row.name; }

class LeagueFaults : public ::testing::TestWithParam<Row> {};

TEST_P(LeagueFaults, EveryWallEndsTheSameWithoutNewPosts) {
    ASSERT_FALSE(league_test::find_binkd().empty()) << "binkd is needed: sh tools/deps.sh --tests installs it";
    std::unique_ptr<League> lg = star();
    std::string why;
    ASSERT_TRUE(lg->start(why)) << why;
    GetParam().fault(*lg);
    if (HasFatalFailure()) return;
    const int rounds = lg->settle(kSettleRounds);
    std::printf("%s: %d rounds without the fault\n", GetParam().name, rounds);
    lg->expect_one_wall();
}

INSTANTIATE_TEST_SUITE_P(Rows, LeagueFaults,
                         ::testing::Values(Row{"lost_files", lost_files}, Row{"duplicates", duplicates},
                                           Row{"out_of_order", out_of_order}, Row{"board_offline", board_offline},
                                           Row{"mailer_killed", mailer_killed}),
                         [](const ::testing::TestParamInfo<Row> &row) { return std::string(row.param.name); });

}  // namespace
