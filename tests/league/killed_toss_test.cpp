// A toss killed with SIGKILL at random points, over and over, on a hub that
// forwards: after every kill the wall is whole records, every file's entry
// is merged or its file is still in the inbound, and the toss that finally
// runs to its end leaves the newest seven and every forwarded copy.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "league/store.h"
#include "league_support.h"

extern char **environ;

namespace {

using league_test::addr;
using league_test::entry;
using league_test::list_dir;
using league_test::signed_file;
using league_test::TestBoard;

pid_t start_toss(const std::string &data_dir) {
    std::vector<std::string> env_text = {"LQUIP_LOCK_STALE_MS=20"};
    for (char **e = environ; *e; ++e) env_text.emplace_back(*e);
    std::vector<char *> env;
    for (std::string &s : env_text) env.push_back(s.data());
    env.push_back(nullptr);
    std::string prog = LEAGUE_DRIVER, cmd = "toss", dir = data_dir;
    char *argv[] = {prog.data(), cmd.data(), dir.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, prog.c_str(), &actions, nullptr, argv, env.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

bool merged(const LeagueStore &s, const LeagueEntry &e) {
    for (const LeagueEntry &w : s.wall)
        if (w.id == e.id) return true;
    if (s.removal(e.id)) return true;
    return s.floor && e.key() <= *s.floor;
}

TEST(LeagueKilledToss, NothingIsLostAndTheWallStaysWhole) {
    TestBoard hub("2:5020/1", {{"2:5020/2", "secret-a"}, {"2:5020/3", "secret-b"}}, true);
    std::mt19937 rng(1919);
    struct Sent {
        std::string name;
        LeagueEntry entry;
        const char *sender;
    };
    std::vector<Sent> sent;
    auto deliver_wave = [&](uint64_t first, uint64_t count) {
        for (uint64_t i = first; i < first + count; ++i) {
            const char *from = rng() % 2 ? "2:5020/2" : "2:5020/3";
            LeagueEntry e =
                entry(from, i, 1714566000 + static_cast<int64_t>(rng() % 900), "c" + std::to_string(i));
            std::string name = league_test::name_for(e, from, "2:5020/1");
            hub.deliver(name, signed_file(e, from, from[7] == '2' ? "secret-a" : "secret-b"));
            sent.push_back({name, e, from});
        }
    };

    // Waves of files, each tossed by runs killed at random points until one
    // gets through; the kills come sooner or later in a run, round by round.
    int kills = 0, rounds = 0;
    for (uint64_t wave = 0; wave < 4; ++wave) {
        deliver_wave(1 + wave * 150, 150);
        bool finished = false;
        for (int round = 0; round < 40 && !finished; ++round, ++rounds) {
            pid_t pid = start_toss(hub.data());
            ASSERT_GT(pid, 0);
            std::this_thread::sleep_for(std::chrono::microseconds(rng() % (2000 + 3000 * (round % 8))));
            kill(pid, SIGKILL);
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            if (WIFEXITED(status)) {
                ASSERT_EQ(WEXITSTATUS(status), 0);
                finished = true;
            } else {
                ++kills;
            }

            std::string wall = hub.wall();
            ASSERT_EQ(wall.size() % league_test::kRecord, 0u) << "round " << rounds;
            ASSERT_LE(wall.size(), 7 * league_test::kRecord);
            LeagueStore store;
            std::string text = read_file(hub.data() + "/LEAGUE.DAT"), why;
            if (text.empty()) continue;  // killed before the first store was written
            ASSERT_TRUE(league_store_parse(text, store, why)) << "round " << rounds << ": " << why;
            std::vector<std::string> inbound = list_dir(hub.inbound());
            for (const Sent &s : sent) {
                bool waiting = std::find(inbound.begin(), inbound.end(), s.name) != inbound.end();
                ASSERT_TRUE(waiting || merged(store, s.entry)) << "round " << rounds << ": " << s.name << " lost";
            }
            ASSERT_TRUE(list_dir(hub.inbound() + "/bad").empty()) << "round " << rounds;
        }
    }
    EXPECT_GT(kills, 20) << "the kills must land inside tosses, " << rounds << " rounds";

    // The toss that runs to its end.
    pid_t pid = start_toss(hub.data());
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(list_dir(hub.inbound()).empty());

    std::vector<LeagueEntry> all;
    for (const Sent &s : sent) all.push_back(s.entry);
    std::vector<LeagueEntry> want = league_newest_seven(all);
    std::vector<std::string> want_texts;
    for (const LeagueEntry &e : want) want_texts.push_back(e.name + "|" + e.location + "|" + e.text);
    EXPECT_EQ(league_test::wall_texts(hub.wall()), want_texts);
    LeagueStore store = hub.store();
    EXPECT_TRUE(store.send.empty()) << "every link got its view";
    // Each link's newest view holds the seven, less what came from that
    // link itself: queued in its flow file, or still in the spool behind a
    // flag that a killed run held (a flag is never taken from whoever made
    // it; the mailer clears old ones).
    std::vector<std::string> out = list_dir(hub.data() + "/spool/out");
    std::vector<std::string> spool = list_dir(hub.data() + "/spool");
    for (const char *link : {"2:5020/2", "2:5020/3"}) {
        std::string newest, where;
        uint64_t newest_view = 0;
        for (const auto *dir : {&out, &spool})
            for (const std::string &name : *dir) {
                FtnAddress sender, dest;
                uint64_t view = 0;
                if (league_file_name_parse(name, sender, view, dest) && dest == addr(link) && view > newest_view) {
                    newest_view = view;
                    newest = name;
                    where = dir == &out ? "/spool/out/" : "/spool/";
                }
            }
        ASSERT_FALSE(newest.empty()) << link << " got a view";
        const LeagueFile view = league_test::read_view(read_file(hub.data() + where + newest),
                                                       link[7] == '2' ? "secret-a" : "secret-b");
        for (const LeagueEntry &e : want) {
            if (e.id.origin == addr(link)) continue;
            bool held = false;
            for (const LeagueEntry &v : view.entries) held = held || v.id == e.id;
            EXPECT_TRUE(held) << link << "'s view " << newest << " holds " << league_id_format(e.id);
        }
        if (where == "/spool/") {
            struct stat st;
            const std::string base = hub.outbound() + (link[7] == '2' ? "/139c0002" : "/139c0003");
            EXPECT_EQ(stat((base + ".bsy").c_str(), &st), 0) << newest << " waits only behind a held flag";
        } else {
            EXPECT_NE(read_file(hub.outbound() + (link[7] == '2' ? "/139c0002" : "/139c0003") + ".flo").find(newest),
                      std::string::npos)
                << newest;
        }
    }
}

// The mailer's exec and the BBS's event may toss at the same moment: the
// lock keeps them apart, and between them every file is taken once.
TEST(LeagueKilledToss, TwoTossesAtOnceShareTheWork) {
    TestBoard hub("2:5020/1", {{"2:5020/2", "secret-a"}, {"2:5020/3", "secret-b"}}, true);
    std::vector<LeagueEntry> all;
    for (uint64_t i = 1; i <= 200; ++i) {
        const char *from = i % 2 ? "2:5020/2" : "2:5020/3";
        LeagueEntry e = entry(from, i, 1714566000 + static_cast<int64_t>((i * 7919) % 500), "c" + std::to_string(i));
        hub.deliver(league_test::name_for(e, from, "2:5020/1"),
                    signed_file(e, from, i % 2 ? "secret-a" : "secret-b"));
        all.push_back(e);
    }
    hub.deliver("lq-junk.lqf", "not a league file\r\n");
    pid_t first = start_toss(hub.data()), second = start_toss(hub.data());
    for (pid_t pid : {first, second}) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_TRUE(list_dir(hub.inbound()) == std::vector<std::string>{"bad"});
    EXPECT_EQ(list_dir(hub.inbound() + "/bad"), std::vector<std::string>{"lq-junk.lqf"});
    std::vector<std::string> want;
    for (const LeagueEntry &e : league_newest_seven(all)) want.push_back(e.name + "|" + e.location + "|" + e.text);
    EXPECT_EQ(league_test::wall_texts(hub.wall()), want);
    const std::string log = hub.log();
    EXPECT_EQ(log.find("cannot move"), std::string::npos) << log;
    size_t refusals = 0;
    for (size_t at = log.find("refused "); at != std::string::npos; at = log.find("refused ", at + 1)) ++refusals;
    EXPECT_EQ(refusals, 1u) << log;
}

}  // namespace
