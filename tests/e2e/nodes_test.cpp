// Several nodes of one BBS running INPUT at the same moment against one data
// directory, each from its own node directory and with its own node number,
// all in one working directory (so they share TEMP too, as on a BBS).
//
// Which of eight simultaneous comments is the oldest cannot be known from
// outside, so the test runs in two waves: after the first wave of eight the
// wall must hold seven of them, whole and distinct; after a second wave of
// seven it must hold exactly those seven. While each wave writes, the file is
// sampled again and again: every sample must consist of whole records, each
// one of the comments written by some node.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e/door_run.h"

using namespace door_e2e;

namespace {

struct Node {
    int number;
    Comment comment;
    std::unique_ptr<PtySession> door;
    size_t log_start = 0;  // the node's log before this wave ran
};

std::string node_dir(const DoorSite &site, int n) { return site.dir().path() + "/node" + std::to_string(n); }

// Every sample of the wall: whole records, at most eight (the moment between
// append and trim), each one of the known comments.
void check_sample(const std::string &bytes, const std::vector<Comment> &known, int &samples) {
    ++samples;
    ASSERT_EQ(bytes.size() % kRecord, 0u) << "torn wall of " << bytes.size() << " bytes";
    ASSERT_LE(bytes.size() / kRecord, 8u);
    for (const Comment &c : parse_wall(bytes))
        ASSERT_NE(std::find(known.begin(), known.end(), c), known.end())
            << "record not written by any node: " << c.name << " / " << c.text;
}

// The entries this wave added to the node's log.
std::vector<std::string> wave_log(const DoorSite &site, const Node &n) {
    std::string log = site.log(n.number);
    return last_log_block(log.size() > n.log_start ? log.substr(n.log_start) : std::string());
}

bool closed(const DoorSite &site, const Node &n) {
    std::vector<std::string> log = wave_log(site, n);
    return !log.empty() && log.back() == "Exiting door with errorlevel 0";
}

// Starts one door per node, brings each to its preview, then answers Y on all
// of them at once and samples the wall until every node has closed its log.
void run_wave(const DoorSite &site, std::vector<Node> &nodes, const std::vector<Comment> &known) {
    for (Node &n : nodes) {
        n.log_start = site.log(n.number).size();
        std::vector<std::string> argv{LQUIP_BINARY, node_dir(site, n.number), site.data_dir(), "INPUT",
                                      std::to_string(n.number)};
        n.door = PtySession::spawn(argv, {"TASK=", "RA=", "QUICK=", "PCB=", "BBS="}, site.dir().path());
    }
    for (Node &n : nodes) {
        ASSERT_TRUE(n.door->wait_for("Get me outta here!\n\r", 10000))
            << "node " << n.number << ": " << n.door->output() << n.door->stderr_text();
        n.door->send("L");
    }
    for (Node &n : nodes) {
        ASSERT_TRUE(n.door->wait_for(">")) << "node " << n.number;
        n.door->send(n.comment.text + "\r");
    }
    for (Node &n : nodes) ASSERT_TRUE(n.door->wait_for("(Y/N) ")) << "node " << n.number;
    for (Node &n : nodes) n.door->send("Y");

    int samples = 0;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        check_sample(site.wall_bytes(), known, samples);
        if (::testing::Test::HasFatalFailure()) return;
        bool all = std::all_of(nodes.begin(), nodes.end(), [&](const Node &n) { return closed(site, n); });
        if (all || std::chrono::steady_clock::now() > give_up) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (Node &n : nodes) expect_clean_exit(*n.door, "node " + std::to_string(n.number));
    EXPECT_GT(samples, 1);

    for (const Node &n : nodes) {
        std::vector<std::string> log = wave_log(site, n);
        ASSERT_GE(log.size(), 2u) << "node " << n.number;
        EXPECT_EQ(log[log.size() - 2], n.comment.text) << "node " << n.number << " logs what it wrote";
    }
}

TEST(Nodes, SimultaneousCommentsLoseNothingAndTearNothing) {
    DoorSite site;
    site.config("");
    const char letters[] = "ABCDEFGH";
    std::vector<Comment> known;
    auto make_nodes = [&](int count, const std::string &wave) {
        std::vector<Node> nodes;
        for (int i = 1; i <= count; ++i) {
            const char letter = letters[i - 1];
            std::string dorinfo = fixture("DORINFO1.DEF");
            dorinfo = with_line(dorinfo, 7, "CALLER");
            dorinfo = with_line(dorinfo, 8, std::string(1, letter));
            dorinfo = with_line(dorinfo, 9, "TOWN " + std::string(1, letter));
            site.dir().write("node" + std::to_string(i) + "/DORINFO1.DEF", dorinfo);
            Comment c{"Caller " + std::string(1, letter), "Town " + std::string(1, letter),
                      wave + " from node " + std::to_string(i) + " `2with codes `+"};
            known.push_back(c);
            nodes.push_back({i, c, nullptr});
        }
        return nodes;
    };

    std::vector<Node> first = make_nodes(8, "first wave");
    run_wave(site, first, known);
    if (HasFatalFailure()) return;
    std::vector<Comment> wall = site.wall();
    EXPECT_EQ(site.wall_bytes().size(), 7 * kRecord);
    std::set<std::string> texts;
    for (const Comment &c : wall) texts.insert(c.text);
    EXPECT_EQ(texts.size(), 7u) << "seven different comments of the first wave";

    std::vector<Node> second = make_nodes(7, "second wave");
    run_wave(site, second, known);
    if (HasFatalFailure()) return;
    std::multiset<std::string> expected, got;
    for (const Node &n : second) expected.insert(n.comment.text);
    for (const Comment &c : site.wall()) got.insert(c.text);
    EXPECT_EQ(got, expected) << "after the second wave the wall holds exactly its seven comments";
    EXPECT_EQ(site.wall_bytes().size(), 7 * kRecord);
    EXPECT_FALSE(site.dir().exists("data/LQUIP.DAX"));
    EXPECT_FALSE(site.dir().exists("TEMP"));
}

}  // namespace
