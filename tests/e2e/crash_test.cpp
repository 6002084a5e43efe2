// Sixteen nodes of the built door add comments at once while a killer
// sends SIGKILL to random ones at random moments, for a few rounds. Nodes
// die waiting in the queue, holding the lock, half-way through a new wall,
// and after it. Throughout and afterwards:
// - LQUIP.DAT is whole records, at most seven, each one a node's comment;
// - no comment whose node showed "Thanks!" is missing, unless seven newer
//   ones followed it (a comment on the wall known to be older than a
//   missing confirmed one is such a loss);
// - what the killed nodes leave behind (a lock file, queue entries,
//   unfinished walls) makes a later run wait no longer than the stale
//   delay and a margin.
// The test prints the kills made and the longest wait seen.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "e2e/door_run.h"

using namespace door_e2e;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kNodes = 16;
constexpr int kRounds = 3;
constexpr double kStaleDelay = 3.0;  // the door's own, in seconds
constexpr double kMargin = 5.0;      // generous: the machine may be loaded

struct Known {
    int round;
    Clock::time_point confirmed_at;          // Y sent
    std::optional<Clock::time_point> thanks;  // "Thanks!" seen
};

struct RunningNode {
    int number;
    std::string text;
    std::unique_ptr<PtySession> door;
    bool over = false;
    bool killed = false;
};

bool process_over(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    size_t paren = line.rfind(')');
    return paren == std::string::npos || paren + 2 >= line.size() || line[paren + 2] == 'Z';
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

class CrashRounds : public ::testing::Test {
protected:
    void SetUp() override {
        site.config("SystemName Quip Station\n");
        for (int n = 1; n <= kNodes; ++n) site.dir().write("node" + std::to_string(n) + "/.keep", "");
    }

    // A fresh DOOR.SYS for every node: a node killed while writing its
    // drop file back must not spoil the next round.
    void seat_callers() {
        for (int n = 1; n <= kNodes; ++n) site.dir().write("node" + std::to_string(n) + "/DOOR.SYS", fixture("DOOR.SYS"));
    }

    std::unique_ptr<PtySession> start(int n) {
        std::vector<std::string> argv{LQUIP_BINARY, site.dir().path() + "/node" + std::to_string(n), site.data_dir(),
                                      "INPUT", std::to_string(n)};
        return PtySession::spawn(argv, {"TASK=", "RA=", "QUICK=", "PCB=", "BBS="}, site.dir().path());
    }

    // Whole records of known comments, at most seven.
    void check_wall_sample() {
        std::string bytes = site.wall_bytes();
        ASSERT_EQ(bytes.size() % kRecord, 0u) << "torn wall of " << bytes.size() << " bytes";
        ASSERT_LE(bytes.size() / kRecord, 7u);
        for (const Comment &c : parse_wall(bytes))
            ASSERT_TRUE(known.count(c.text)) << "a record no node wrote: " << c.text;
    }

    // No confirmed comment is missing while one known to be older stands.
    void check_nothing_confirmed_lost() {
        std::vector<Comment> wall = site.wall();
        std::map<std::string, bool> on_wall;
        for (const Comment &c : wall) on_wall[c.text] = true;
        for (const auto &[text, k] : known) {
            if (!k.thanks || on_wall.count(text)) continue;
            EXPECT_EQ(wall.size(), 7u) << "\"" << text << "\" was confirmed and is gone from a wall of " << wall.size();
            for (const Comment &c : wall) {
                const Known &other = known.at(c.text);
                bool older = other.round < k.round || (other.thanks && *other.thanks < k.confirmed_at);
                EXPECT_FALSE(older) << "\"" << text << "\" was confirmed and lost, while the older \"" << c.text
                                    << "\" stands";
            }
        }
    }

    DoorSite site;
    std::map<std::string, Known> known;
    int kills = 0;
    int kills_before_answer = 0;  // of a node that had not shown "Thanks!" yet
    double longest_wait = 0;
};

TEST_F(CrashRounds, NodesKilledAtRandomLoseNoConfirmedComment) {
    const unsigned seed = static_cast<unsigned>(std::random_device{}());
    std::printf("crash rounds: seed %u\n", seed);
    std::mt19937 rng(seed);

    for (int round = 1; round <= kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(seed));
        seat_callers();
        std::vector<RunningNode> nodes;
        for (int n = 1; n <= kNodes; ++n) {
            nodes.push_back({n, "round " + std::to_string(round) + " node " + std::to_string(n), start(n)});
        }
        for (RunningNode &n : nodes) {
            ASSERT_TRUE(n.door->wait_for("Get me outta here!\n\r", 15000))
                << "node " << n.number << ": " << n.door->output() << n.door->stderr_text();
            n.door->send("L");
        }
        for (RunningNode &n : nodes) {
            ASSERT_TRUE(n.door->wait_for(">", 10000)) << "node " << n.number;
            n.door->send(n.text + "\r");
        }
        for (RunningNode &n : nodes) ASSERT_TRUE(n.door->wait_for("(Y/N) ", 10000)) << "node " << n.number;

        // The kills: a few nodes, each at a random moment of the first tenth
        // of a second after the answers, which is when sixteen nodes queue,
        // hold the lock and write.
        std::uniform_int_distribution<int> how_many(3, 6), which(0, kNodes - 1), when_ms(0, 100);
        std::vector<std::pair<Clock::duration, int>> schedule;
        for (int i = how_many(rng); i > 0; --i)
            schedule.push_back({std::chrono::milliseconds(when_ms(rng)), which(rng)});
        std::sort(schedule.begin(), schedule.end());

        const auto answered = Clock::now();
        for (RunningNode &n : nodes) {
            n.door->send("Y");
            known[n.text] = {round, Clock::now(), std::nullopt};
        }

        size_t next_kill = 0;
        const auto give_up = answered + std::chrono::seconds(60);
        for (;;) {
            const auto now = Clock::now();
            while (next_kill < schedule.size() && now - answered >= schedule[next_kill].first) {
                RunningNode &victim = nodes[static_cast<size_t>(schedule[next_kill].second)];
                if (!victim.over && !process_over(victim.door->pid())) {
                    victim.door->kill(SIGKILL);
                    victim.killed = true;
                    ++kills;
                    if (!known[victim.text].thanks) ++kills_before_answer;
                }
                ++next_kill;
            }
            bool all_over = true;
            for (RunningNode &n : nodes) {
                if (n.over) continue;
                Known &k = known[n.text];
                if (!k.thanks && n.door->output().find("Thanks!") != std::string::npos) {
                    k.thanks = Clock::now();
                    longest_wait = std::max(longest_wait, seconds(*k.thanks - k.confirmed_at));
                }
                if (process_over(n.door->pid()))
                    n.over = true;
                else
                    all_over = false;
            }
            check_wall_sample();
            if (HasFatalFailure()) return;
            if ((all_over && next_kill == schedule.size()) || now > give_up) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        for (RunningNode &n : nodes) {
            ExitStatus st = n.door->wait_exit(15000);
            EXPECT_FALSE(st.timed_out) << "node " << n.number << " never ended";
            if (!n.killed) {
                EXPECT_TRUE(st.exited && st.code == 0) << "node " << n.number << ": " << n.door->stderr_text();
                EXPECT_TRUE(known[n.text].thanks.has_value())
                    << "node " << n.number << " was not killed and did not store: " << n.door->output();
            }
            // The killed may have shown "Thanks!" before they died.
            if (!known[n.text].thanks && n.door->output().find("Thanks!") != std::string::npos)
                known[n.text].thanks = Clock::now();
        }
        check_wall_sample();
        check_nothing_confirmed_lost();
        if (HasFatalFailure()) return;
    }

    // A later run after all that: whatever the killed nodes left behind
    // costs it no more than the stale delay and a margin.
    seat_callers();
    std::vector<RunningNode> calm;
    for (int n = 1; n <= 3; ++n) calm.push_back({n, "after the rounds, node " + std::to_string(n), start(n)});
    for (RunningNode &n : calm) {
        ASSERT_TRUE(n.door->wait_for("Get me outta here!\n\r", 15000)) << n.door->output();
        n.door->send("L");
        ASSERT_TRUE(n.door->wait_for(">"));
        n.door->send(n.text + "\r");
        ASSERT_TRUE(n.door->wait_for("(Y/N) "));
    }
    for (RunningNode &n : calm) {
        n.door->send("Y");
        known[n.text] = {kRounds + 1, Clock::now(), std::nullopt};
    }
    for (RunningNode &n : calm) {
        ASSERT_TRUE(n.door->wait_for("Thanks!", static_cast<int>((kStaleDelay + kMargin) * 1000)))
            << "node " << n.number << " waited too long: " << n.door->output();
        Known &k = known[n.text];
        k.thanks = Clock::now();
        longest_wait = std::max(longest_wait, seconds(*k.thanks - k.confirmed_at));
        expect_clean_exit(*n.door, "calm node " + std::to_string(n.number));
    }
    check_wall_sample();
    check_nothing_confirmed_lost();
    std::vector<Comment> wall = site.wall();
    ASSERT_EQ(wall.size(), 7u);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(known[wall[4 + i].text].round == kRounds + 1) << wall[4 + i].text;
    EXPECT_FALSE(site.dir().exists("data/LQUIP.DAX"));

    std::printf("crash rounds: %d kills (%d before the node's \"Thanks!\") over %d rounds of %d nodes; longest wait from "
                "Y to \"Thanks!\": %.3f s\n",
                kills, kills_before_answer, kRounds, kNodes, longest_wait);
}

}  // namespace
