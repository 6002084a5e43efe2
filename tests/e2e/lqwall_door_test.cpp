// lqwall and the door together on one data directory: the tool's changes
// and eight nodes' comments meet under the wall's lock in a known order;
// the door keeps WallPage up to date and logs a page it cannot write; and
// what DISPLAY shows a caller is what lqwall shows for that caller.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "e2e/door_run.h"
#include "lqwall/lqwall_run.h"
#include "wall/lordlock.h"

using namespace door_e2e;

namespace {

struct Node {
    int number;
    Comment comment;
    std::unique_ptr<PtySession> door;
};

std::string node_dir(const DoorSite &site, int n) { return site.dir().path() + "/node" + std::to_string(n); }

// Brings a node to its preview: a caller named Caller <letter> has typed
// their comment and is asked whether it looks OK.
void to_preview(const DoorSite &site, Node &n) {
    const std::string letter(1, static_cast<char>('A' + n.number - 1));
    std::string dorinfo = fixture("DORINFO1.DEF");
    dorinfo = with_line(dorinfo, 7, "CALLER");
    dorinfo = with_line(dorinfo, 8, letter);
    dorinfo = with_line(dorinfo, 9, "TOWN " + letter);
    site.dir().write("node" + std::to_string(n.number) + "/DORINFO1.DEF", dorinfo);
    n.comment = {"Caller " + letter, "Town " + letter, "from node " + std::to_string(n.number) + " `2in green"};
    n.door = PtySession::spawn({LQUIP_BINARY, node_dir(site, n.number), site.data_dir(), "INPUT",
                                std::to_string(n.number)},
                               {"TASK=", "RA=", "QUICK=", "PCB=", "BBS="}, site.dir().path());
    ASSERT_TRUE(n.door->wait_for("Get me outta here!\n\r", 15000)) << n.door->output() << n.door->stderr_text();
    n.door->send("L");
    ASSERT_TRUE(n.door->wait_for(">"));
    n.door->send(n.comment.text + "\r");
    ASSERT_TRUE(n.door->wait_for("(Y/N) "));
}

bool queue_reaches(const std::string &wall, int count) {
    for (int waited = 0; waited < 20000; waited += 5) {
        if (lock_queue_entries(wall.c_str()) >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

TEST(LqwallWithNodes, ToolChangesAndEightNodesMeetInTheOrderTheyCame) {
    DoorSite site;
    site.config("");
    const Comment old{"Old Timer", "Nowhere", "the oldest comment"};
    site.wall({old});
    const std::string old_id = lqwall_test::id_of(lqwall_test::run({"list", "--raw", site.data_dir()}).out, 1);
    ASSERT_EQ(old_id.size(), 7u);

    std::vector<Node> nodes(8);
    for (int i = 0; i < 8; ++i) {
        nodes[static_cast<size_t>(i)].number = i + 1;
        to_preview(site, nodes[static_cast<size_t>(i)]);
        if (HasFatalFailure()) return;
    }

    // Everyone lines up behind a lock the test holds, one at a time, so the
    // order in which they reach the wall is known: nodes 1-4, the tool's
    // removal of the old comment, nodes 5-6, the tool's own comment, 7-8.
    const std::string wall = site.dir().file("data/LQUIP.DAT");
    ASSERT_TRUE(get_access_hard(wall.c_str()));
    const Comment sysop{"Sam Sysop", "The Board", "`4sysop here"};
    std::vector<std::unique_ptr<PtySession>> tools;
    int queued = 0;
    auto queue_node = [&](int n) {
        nodes[static_cast<size_t>(n - 1)].door->send("Y");
        ASSERT_TRUE(queue_reaches(wall, ++queued)) << "node " << n << " waits for the lock";
    };
    auto queue_tool = [&](std::vector<std::string> args) {
        args.insert(args.begin(), LQWALL_BINARY);
        tools.push_back(PtySession::spawn(args, {"LC_ALL=C.UTF-8"}));
        ASSERT_TRUE(queue_reaches(wall, ++queued)) << args[1] << " waits for the lock";
    };
    for (int n = 1; n <= 4; ++n) queue_node(n);
    queue_tool({"remove", site.data_dir(), old_id});
    queue_node(5);
    queue_node(6);
    queue_tool({"add", site.data_dir(), "--name", sysop.name, "--location", sysop.location, sysop.text});
    queue_node(7);
    queue_node(8);
    unlock_file(wall.c_str());
    if (HasFatalFailure()) return;

    // While they write, every look at the wall finds whole records.
    for (int looks = 0; looks < 2000; ++looks) {
        ASSERT_EQ(site.wall_bytes().size() % kRecord, 0u);
        if (lock_queue_entries(wall.c_str()) == 0) break;
    }
    for (Node &n : nodes) expect_clean_exit(*n.door, "node " + std::to_string(n.number));
    for (auto &t : tools) {
        ExitStatus st = t->wait_exit(30000);
        EXPECT_TRUE(st.exited && st.code == 0) << t->stderr_text();
    }
    const auto c = [&](int n) { return nodes[static_cast<size_t>(n - 1)].comment; };
    // [old] +1..4, -old, +5, +6, +sysop, +7 (1 drops off), +8 (2 drops off).
    EXPECT_EQ(site.wall(), (std::vector<Comment>{c(3), c(4), c(5), c(6), sysop, c(7), c(8)}));
    EXPECT_EQ(site.wall_bytes().size(), 7 * kRecord);
}

TEST(LqwallWithNodes, TheDoorKeepsWallPageUpToDateAndLogsAPageItCannotWrite) {
    for (bool writable : {true, false}) {
        SCOPED_TRACE(writable ? "a page it can write" : "a page in no directory");
        DoorSite site;
        const std::string page = site.dir().file(writable ? "www/wall.html" : "gone/wall.html");
        if (writable) site.dir().write("www/.keep", "");
        site.drop_file("DORINFO1.DEF", fixture("DORINFO1.DEF"));
        site.config("SystemName Quip Station\nWallPage " + page + "\n");
        site.wall({{"Bob Roe", "Shelbyville", "before"}});
        auto door = site.run("INPUT");
        ASSERT_TRUE(door->wait_for("Get me outta here!\n\r", 15000)) << door->stderr_text();
        door->send("L");
        ASSERT_TRUE(door->wait_for(">"));
        door->send("`4a page for `+\r");
        ASSERT_TRUE(door->wait_for("(Y/N) "));
        door->send("Y");
        ASSERT_TRUE(door->wait_for("Thanks!")) << "the caller's session does not notice the page";
        expect_clean_exit(*door, "INPUT");
        ASSERT_EQ(site.wall().size(), 2u);
        const std::vector<std::string> log = last_log_block(site.log());
        const long page_entries = std::count_if(log.begin(), log.end(), [](const std::string &e) {
            return e.rfind("WallPage not written: ", 0) == 0;
        });
        if (writable) {
            EXPECT_EQ(page_entries, 0);
            const std::string html = read_file(page);
            EXPECT_NE(html.find("a page for Guest"), std::string::npos) << "the public viewer, not the caller";
            EXPECT_EQ(html, lqwall_test::run({"html", site.data_dir()}).out) << "the page the tool makes";
        } else {
            EXPECT_EQ(page_entries, 1) << "one entry for the failure";
        }
    }
}

TEST(LqwallWithNodes, DisplayShowsACallerWhatListShowsForThem) {
    DoorSite site;
    seat_chain_caller(site);  // Zed, sex F
    site.wall({{"Ann Lee", "Springfield", "`2Hello `+, you `S! `4Caf\x82"}, {"Bob", "", "`9plain `z"}});
    auto door = site.run("DISPLAY");
    ASSERT_TRUE(door->wait_for("<Press any key>", 15000)) << door->stderr_text();
    door->send(" ");
    expect_clean_exit(*door, "DISPLAY");
    const std::string shown = words_only(door->output());
    lqwall_test::Options cp437;
    cp437.env = {"LC_ALL=C.UTF-8"};
    auto listed = lqwall_test::run({"list", "--plain", "--viewer", "Zed", "--sex", "F", site.data_dir()});
    ASSERT_EQ(listed.code, 0);
    // The comment lines of list, back in CP437 as the door sends them.
    for (const char *line : {"Hello Zed, you girl! Caf\x82", "plain "}) {
        EXPECT_NE(shown.find(std::string(line) + "\n\r"), std::string::npos) << line << " in " << shown;
        std::string utf8 = line;
        size_t at = utf8.find('\x82');
        if (at != std::string::npos) utf8.replace(at, 1, "\xc3\xa9");
        EXPECT_NE(listed.out.find(utf8 + "\n"), std::string::npos) << utf8 << " in " << listed.out;
    }
}

}  // namespace
