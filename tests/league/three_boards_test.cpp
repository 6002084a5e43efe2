// Three boards of a league on 127.0.0.1, each with its own binkd: a hub that
// forwards and two boards linked to it, with session passwords for the
// mailers, league secrets for the hops, each board's own key and the
// league's member list, so that every entry on every wall went through its
// origin's signature and every board's check of it. Comments are posted on all
// three in an interleaved order with polls between them; the hub tosses from
// binkd's exec as files arrive, the others from their events. In the end
// the three LQUIP.DAT are byte for byte the same: the newest seven by
// posting time.
//
// Once with posting times chosen by the league's own driver, which can post
// in any order of time; once with callers typing their comments into the
// built door, stored when they were typed, and the tosses run by lqwall.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <ctime>
#include <functional>
#include <map>

#include "binkd_support.h"
#include "door_support.h"
#include "lqwall/lqwall_run.h"

namespace {

using league_test::MailerBoard;
using league_test::Posted;
using league_test::driver;
using league_test::newest_seven;

bool inbound_has_league_files(MailerBoard &b) {
    for (const std::string &n : league_test::list_dir(b.board().inbound()))
        if (league_file_name_is_league(n)) return true;
    return false;
}


// Runs round (the boards' polls and tosses) until every wall is want, six
// times at most; then the walls are one, byte for byte, and nothing was
// refused on the way.
void expect_one_wall(const std::vector<MailerBoard *> &boards, const std::vector<std::string> &want,
                     const std::function<void()> &round) {
    auto converged = [&] {
        for (MailerBoard *m : boards)
            if (league_test::wall_texts(m->board().wall()) != want) return false;
        return true;
    };
    for (int n = 0; n < 6 && !converged(); ++n) round();
    const std::string wall = boards.front()->board().wall();
    EXPECT_EQ(wall.size(), 7 * league_test::kRecord);
    EXPECT_EQ(league_test::wall_texts(wall), want);
    for (MailerBoard *m : boards) {
        EXPECT_TRUE(m->board().wall() == wall) << m->address() << "'s LQUIP.DAT is the hub's, byte for byte";
        EXPECT_TRUE(league_test::list_dir(m->board().inbound() + "/bad").empty()) << m->board().log();
        EXPECT_NE(m->binkd_log().find("pwd protected session"), std::string::npos)
            << "the mailers met with their passwords";
    }
}

TEST(LeagueThreeBoards, RealMailersBringEveryWallToTheSameSeven) {
    ASSERT_FALSE(league_test::find_binkd().empty()) << "binkd is needed: sh tools/deps.sh installs it";
    MailerBoard hub("2:5020/1", {{"2:5020/2", "league-a"}, {"2:5020/3", "league-b"}}, true);
    MailerBoard a("2:5020/2", {{"2:5020/1", "league-a"}}, false);
    MailerBoard b("2:5020/3", {{"2:5020/1", "league-b"}}, false);
    hub.configure({{"2:5020/2", "pw-a", a.port()}, {"2:5020/3", "pw-b", b.port()}},
                  std::string(LEAGUE_DRIVER) + " toss " + hub.board().data());
    a.configure({{"2:5020/1", "pw-a", hub.port()}});
    b.configure({{"2:5020/1", "pw-b", hub.port()}});
    ASSERT_TRUE(hub.start()) << hub.binkd_log();
    ASSERT_TRUE(a.start()) << a.binkd_log();
    ASSERT_TRUE(b.start()) << b.binkd_log();

    std::map<std::string, MailerBoard *> boards = {{"H", &hub}, {"A", &a}, {"B", &b}};
    std::vector<Posted> posted;
    // Posting times are not the order of posting: boards' clocks and
    // queues differ, and the wall goes by the time a comment was made.
    const int64_t base = 1714566000;
    int n = 0;
    auto post = [&](const char *who, int64_t offset) {
        MailerBoard &m = *boards[who];
        std::string text = std::string("`2") + who + " says `%" + std::to_string(++n) + " \x82\xDB";
        std::string name = std::string("Caller ") + who, location = "Loc " + std::to_string(n);
        int code = 0;
        std::string out =
            driver({"post", m.board().data(), name, location, text, std::to_string(base + offset)}, &code);
        ASSERT_EQ(code, 0) << out;
        char origin[32];
        unsigned long long serial = 0;
        ASSERT_EQ(std::sscanf(out.c_str(), "%31s %llu", origin, &serial), 2) << out;
        LeagueKey key{base + offset, {league_test::addr(origin), serial}};
        posted.push_back({key, name + "|" + location + "|" + text});
    };
    auto toss = [&](MailerBoard &m) {
        int code = 0;
        std::string out = driver({"toss", m.board().data()}, &code);
        EXPECT_EQ(code, 0) << out;
    };
    auto poll = [&](MailerBoard &from, MailerBoard &to) {
        EXPECT_EQ(from.poll(to.address()), 0) << from.binkd_log();
    };

    post("A", 40);
    post("H", 10);
    poll(a, hub);
    post("B", 70);
    post("B", 20);
    poll(hub, b);
    toss(a);
    toss(b);
    post("A", 90);
    post("H", 90);  // the same second as A's: the id decides
    poll(b, hub);
    post("H", 5);
    post("A", 60);
    post("B", 100);
    poll(a, hub);
    toss(a);
    post("B", 30);
    post("H", 80);
    poll(hub, a);
    post("A", 15);
    poll(b, hub);
    toss(b);

    // The boards' events, until the files have gone round.
    expect_one_wall({&hub, &a, &b}, newest_seven(posted), [&] {
        poll(a, hub);
        poll(b, hub);
        for (int waited = 0; waited < 20000 && inbound_has_league_files(hub); waited += 50)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        toss(hub);
        toss(a);
        toss(b);
    });
    EXPECT_NE(hub.board().log().find("merged 2:5020/2"), std::string::npos) << hub.board().log();
}

// Waits until the hub's exec has tossed what arrived and queued what it
// forwards: no league file in its inbound, nothing in its spool but out/.
// An exec that ran while binkd held a link's busy flag (that link polling
// at the very moment) leaves the copy in the spool for the next try; the
// hub's event then sends it, as a sysop's event does.
void wait_for_hub(MailerBoard &hub) {
    for (int waited = 0; waited < 20000; waited += 50) {
        const bool tossed = !inbound_has_league_files(hub);
        if (tossed && league_test::list_dir(hub.board().data() + "/spool") == std::vector<std::string>{"out"})
            return;
        if (tossed && waited % 500 == 450) {
            lqwall_test::Result r = lqwall_test::run({"league", "send", hub.board().data()});
            EXPECT_EQ(r.code, 0) << r.out << r.err;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "the hub's exec did not toss what arrived: " << hub.board().log() << hub.binkd_log();
}

TEST(LeagueThreeBoards, CallersOnEveryBoardEndWithOneWall) {
    ASSERT_FALSE(league_test::find_binkd().empty()) << "binkd is needed: sh tools/deps.sh --tests installs it";
    MailerBoard hub("2:5020/1", {{"2:5020/2", "league-a"}, {"2:5020/3", "league-b"}}, true);
    MailerBoard a("2:5020/2", {{"2:5020/1", "league-a"}}, false);
    MailerBoard b("2:5020/3", {{"2:5020/1", "league-b"}}, false);
    // The hub tosses from binkd's exec on every league file it receives;
    // the two others from their events, after each poll.
    hub.configure({{"2:5020/2", "pw-a", a.port()}, {"2:5020/3", "pw-b", b.port()}},
                  std::string(LQWALL_BINARY) + " league toss " + hub.board().data());
    a.configure({{"2:5020/1", "pw-a", hub.port()}});
    b.configure({{"2:5020/1", "pw-b", hub.port()}});
    ASSERT_TRUE(hub.start()) << hub.binkd_log();
    ASSERT_TRUE(a.start()) << a.binkd_log();
    ASSERT_TRUE(b.start()) << b.binkd_log();
    league_test::seat_caller(hub.board(), "Hubtown");
    league_test::seat_caller(a.board(), "Aville");
    league_test::seat_caller(b.board(), "Bville");

    // Each comment with the key it was stored under, read from its board's
    // store at once and checked against the time it was typed in.
    std::vector<Posted> posted;
    int n = 0;
    // Callers on several boards at once: their comments may share a second,
    // and then the id decides.
    auto callers = [&](std::vector<MailerBoard *> at) {
        std::vector<league_test::Typed> typed;
        std::vector<std::string> texts;
        for (MailerBoard *m : at) {
            ++n;
            texts.push_back("`" + std::to_string(n % 10) + "comment " + std::to_string(n) + " from " + m->address());
            typed.push_back(league_test::type_comment(m->board(), texts.back()));
        }
        const std::vector<int64_t> after = league_test::confirm(typed);
        for (size_t i = 0; i < at.size(); ++i) {
            const LeagueStore store = at[i]->board().store();
            const LeagueEntry *found = nullptr;
            for (const LeagueEntry &e : store.wall)
                if (e.text == texts[i]) found = &e;
            ASSERT_NE(found, nullptr) << texts[i] << " is on its own board";
            EXPECT_EQ(found->id.origin, league_test::addr(at[i]->address().c_str()));
            EXPECT_GE(found->posted / 1000, typed[i].before);
            EXPECT_LE(found->posted / 1000, after[i]);
            posted.push_back({found->key(), found->name + "|" + found->location + "|" + found->text});
        }
    };
    auto toss = [&](MailerBoard &m) {
        lqwall_test::Result r = lqwall_test::run({"league", "toss", m.board().data()});
        EXPECT_EQ(r.code, 0) << r.out << r.err;
    };
    auto poll = [&](MailerBoard &from, MailerBoard &to) {
        EXPECT_EQ(from.poll(to.address()), 0) << from.binkd_log();
    };

    callers({&a, &b});
    poll(a, hub);
    poll(b, hub);
    toss(a);
    toss(b);
    callers({&hub});
    wait_for_hub(hub);
    poll(a, hub);
    toss(a);
    callers({&a, &hub});
    poll(b, hub);
    toss(b);
    callers({&b});
    poll(a, hub);
    toss(a);
    callers({&a, &b, &hub});
    poll(b, hub);
    toss(b);
    callers({&a});

    ASSERT_GT(posted.size(), 7u);
    // The events, until every file has gone round.
    expect_one_wall({&hub, &a, &b}, newest_seven(posted), [&] {
        wait_for_hub(hub);
        poll(a, hub);
        poll(b, hub);
        wait_for_hub(hub);
        toss(a);
        toss(b);
    });
    for (MailerBoard *m : {&hub, &a, &b})
        EXPECT_EQ(read_file(m->board().data() + "/LQUIP1.LOG").find("League"), std::string::npos)
            << "every comment went through the league";
    EXPECT_NE(hub.board().log().find("merged 2:5020/2"), std::string::npos) << "the exec tossed: " << hub.board().log();
}

}  // namespace
