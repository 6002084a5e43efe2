// A board's toss and posts on real files in a temporary folder: refused
// files go to bad/ with their log line and leave the wall as it was, what is
// merged reaches LQUIP.DAT, moderation holds against late copies, a hub
// passes its view on to the links a change did not come from, and what a
// killed board still owed its links still goes out.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "league/outbound.h"
#include "league/store.h"
#include "league/toss.h"
#include "league_support.h"

namespace {

using league_test::addr;
using league_test::entry;
using league_test::list_dir;
using league_test::signed_file;
using league_test::TestBoard;
using league_test::wall_texts;

// Each link is paired with the secret its files are signed with. Most files below are signed with
// the secret of the link named as sender, and the wrong HMAC case comes from taking the other
// link's secret instead.
const std::vector<std::pair<std::string, std::string>> kHubLinks = {{"2:5020/2", "secret-a"},
                                                                   {"2:5020/3", "secret-b"}};

// A failed toss is recorded with its reason but does not end the test, and callers here ignore the
// result. Tests that expect a failure must call league_toss directly, since this helper would
// count it against them.
bool toss(TestBoard &b, LeagueTossStats &stats) {
    std::string why;
    bool ok = league_toss(b.board(), stats, why);
    EXPECT_TRUE(ok) << why;
    return ok;
}

using league_test::name_for;

// A wall of three entries from link 2:5020/2, tossed in the normal way.
void seed(TestBoard &hub) {
    // The entries get serials 1 to 3, posting times 1001 to 1003 and texts "seed 1" to "seed 3".
    // Other tests build the same entries again by hand, such as entry("2:5020/2", 2, 1002, "seed
    // 2"), so changing a value here means changing it there too.
    for (uint64_t i = 1; i <= 3; ++i) {
        LeagueEntry e = entry("2:5020/2", i, 1000 + static_cast<int64_t>(i), "seed " + std::to_string(i));
        hub.deliver(name_for(e, "2:5020/2", "2:5020/1"), signed_file(e, "2:5020/2", "secret-a"));
    }
    LeagueTossStats stats;
    toss(hub, stats);
    // ASSERT returns from this helper alone, not from the test that called it. A caller that
    // depends on three entries being there has to check the wall itself.
    ASSERT_EQ(stats.merged, 3u);
}

// Each case delivers one file to a freshly seeded hub. Refused files must turn up unchanged in
// bad/ and be named in the log, while the duplicate is an accepted file with nothing new in it and
// must vanish without a line.
TEST(LeagueToss, RefusedInputLeavesTheWallAndGoesToBad) {
    LeagueEntry good = entry("2:5020/2", 50, 2000, "fine");
    LeagueEntry wide = entry("2:5020/2", 51, 2000, "fine", std::string(36, 'n'));
    std::string wide_bytes;
    {
        // A link that writes past a width: built by hand, since our writer refuses.
        std::string bytes = signed_file(good, "2:5020/2", "secret-a");
        // The 13 characters of "Name: Ann Lee" give way to a name of 36 letters, one more than the
        // 35 bytes the expected log line allows.
        bytes.replace(bytes.find("Name: Ann Lee"), 13, "Name: " + std::string(36, 'n'));
        // The serial inside the file becomes 51 while the file name keeps 50. The expected log
        // line therefore shows both numbers, which proves that the entry is reported by its own id
        // and not by the one in the file name.
        bytes.replace(bytes.find("Entry: 2:5020/2 50"), 18, "Entry: 2:5020/2 51");
        // The old HMAC line is cut off and a new one is computed over everything before it.
        // Without this the changed file would fail on its HMAC and the width check would never be
        // reached.
        bytes.erase(bytes.find("HMAC-SHA256:"));
        wide_bytes = bytes + "HMAC-SHA256: " + league_hmac("secret-a", bytes) + "\r\n";
    }
    std::string malformed = signed_file(good, "2:5020/2", "secret-a");
    malformed.replace(malformed.find("Posted: "), 8, "Posted ");
    std::string version1 = signed_file(good, "2:5020/2", "secret-a");
    // The first 14 characters are overwritten in place, which changes the version in the header
    // and leaves the rest as it was. As above, the stale HMAC must not hide the real reason.
    version1.replace(0, 14, "LQUIP-LEAGUE 1");
    // This is seed 2 again with the same origin and serial, but it is delivered by 2:5020/3. It
    // must be recognised by the entry's own id, whichever link brings it.
    LeagueEntry dup = entry("2:5020/2", 2, 1002, "seed 2");
    struct Case {
        const char *what;
        std::string name, bytes;
        bool to_bad;
        const char *log;
    } cases[] = {
        {"not a link", name_for(good, "2:5020/9", "2:5020/1"), signed_file(good, "2:5020/9", "secret-a"), true,
         "not from a link: 2:5020/9"},
        {"wrong HMAC", name_for(good, "2:5020/2", "2:5020/1"), signed_file(good, "2:5020/2", "secret-b"), true,
         "wrong HMAC for link 2:5020/2"},
        {"field past width", name_for(good, "2:5020/2", "2:5020/1"), wide_bytes, true,
         "refused entry 2:5020/2 51 in lq-2.5020.2.0-50-2.5020.1.0.lqf from 2:5020/2: name past 35 bytes"},
        {"size bound", name_for(good, "2:5020/2", "2:5020/1"),
         signed_file(good, "2:5020/2", "secret-a") + std::string(LEAGUE_FILE_MAX, 'x'), true,
         "past the size bound of 65536 bytes"},
        {"malformed line", name_for(good, "2:5020/2", "2:5020/1"), malformed, true,
         "malformed line 7: expected Posted"},
        {"format version 1", name_for(good, "2:5020/2", "2:5020/1"), version1, true,
         "format version 1, which this board no longer takes"},
        {"for another board", name_for(good, "2:5020/2", "2:5020/4"),
         signed_file(good, "2:5020/2", "secret-a", "2:5020/4"), true, "addressed to 2:5020/4, not to this board"},
        {"duplicate", name_for(dup, "2:5020/3", "2:5020/1"), signed_file(dup, "2:5020/3", "secret-b"), false, ""},
    };
    // A new hub for each case keeps one case's bad/ folder, store and log from satisfying or
    // upsetting the checks of the next.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TestBoard hub("2:5020/1", kHubLinks);
        seed(hub);
        const std::string wall = hub.wall(), store = read_file(hub.data() + "/LEAGUE.DAT");
        ASSERT_EQ(wall.size(), 3 * league_test::kRecord);
        // Seeding may have logged lines of its own. They are cleared so that lines[0] below is the
        // first line about the file under test.
        hub.lines.clear();
        hub.deliver(c.name, c.bytes);
        LeagueTossStats stats;
        toss(hub, stats);
        EXPECT_EQ(hub.wall(), wall) << "the wall is unchanged";
        // The store is compared for refused files only. A duplicate arrives in a file that is
        // accepted, and the store also keeps state for each link, such as the last view stamp
        // taken from it, so it may change while the wall does not.
        if (c.to_bad) {
            EXPECT_EQ(read_file(hub.data() + "/LEAGUE.DAT"), store) << "and so is the store";
        }
        EXPECT_TRUE(list_dir(hub.inbound()) == std::vector<std::string>{"bad"} || list_dir(hub.inbound()).empty());
        if (c.to_bad) {
            EXPECT_EQ(list_dir(hub.inbound() + "/bad"), std::vector<std::string>{c.name});
            // Comparing inside EXPECT_TRUE keeps a failure from printing both files, which in the
            // size bound case are longer than 65536 bytes each.
            EXPECT_TRUE(read_file(hub.inbound() + "/bad/" + c.name) == c.bytes) << "moved as it came";
            EXPECT_EQ(stats.bad, 1u);
        } else {
            EXPECT_TRUE(list_dir(hub.inbound() + "/bad").empty()) << "a duplicate is simply dropped";
            EXPECT_EQ(stats.duplicates, 1u);
            EXPECT_TRUE(hub.lines.empty()) << "views carry what the board has: no line for each copy";
            // The checks below need at least one log line, and a duplicate has none.
            continue;
        }
        ASSERT_FALSE(hub.lines.empty());
        EXPECT_NE(hub.lines[0].find(c.log), std::string::npos) << hub.lines[0];
        for (const std::string &line : hub.lines)
            EXPECT_NE(line.find(c.name), std::string::npos) << "each line names the file: " << line;
        EXPECT_NE(hub.log().find(c.log), std::string::npos) << "and it is in LEAGUE.LOG";
    }
}

// The same name is refused three times with different contents. The first file keeps its name and
// later ones get .1 and .2, so every refused file can still be examined.
TEST(LeagueToss, ARefusedNameIsNeverOverwrittenInBad) {
    TestBoard hub("2:5020/1", kHubLinks);
    LeagueEntry e = entry("2:5020/2", 9, 2000, "x");
    const std::string name = name_for(e, "2:5020/2", "2:5020/1");
    for (int round = 0; round < 3; ++round) {
        hub.deliver(name, "junk " + std::to_string(round) + "\r\n");
        LeagueTossStats stats;
        toss(hub, stats);
    }
    EXPECT_EQ(list_dir(hub.inbound() + "/bad"), (std::vector<std::string>{name, name + ".1", name + ".2"}));
    // The contents of the first round show that the plain name still belongs to the oldest file,
    // and that later arrivals were numbered instead of pushing it aside.
    EXPECT_EQ(read_file(hub.inbound() + "/bad/" + name), "junk 0\r\n");
}

TEST(LeagueToss, MergesOnlyLeagueFilesAndLeavesTheMailersOthers) {
    TestBoard hub("2:5020/1", kHubLinks);
    TestBoard::write(hub.inbound() + "/00a1b2c3.pkt", "a mail packet");
    TestBoard::write(hub.inbound() + "/0000fff1.su0", "a bundle");
    // The text holds colour codes and a byte above 127. Both must reach the wall byte for byte, so
    // any conversion or filtering on the way would show up in the comparison below.
    LeagueEntry e = entry("2:5020/3", 4, 3000, "`2green `% and \x82");
    // The mailer renamed it: an earlier file of that name was still there.
    hub.deliver(name_for(e, "2:5020/3", "2:5020/1") + ".1", signed_file(e, "2:5020/3", "secret-b"));
    LeagueTossStats stats;
    toss(hub, stats);
    EXPECT_EQ(stats.merged, 1u);
    // The inbound is shared with the mailer: its packet and bundle must still be there, while the
    // league file is gone after merging even though its name ended in .1.
    EXPECT_EQ(list_dir(hub.inbound()), (std::vector<std::string>{"0000fff1.su0", "00a1b2c3.pkt"}));
    EXPECT_EQ(wall_texts(hub.wall()), std::vector<std::string>{"Ann Lee|Springfield|`2green `% and \x82"});
    EXPECT_NE(hub.log().find("merged 2:5020/3 4 from 2:5020/3"), std::string::npos) << hub.log();
}

TEST(LeagueToss, TheWallIsTheNewestSevenOfABigDelivery) {
    TestBoard hub("2:5020/1", kHubLinks);
    std::vector<LeagueEntry> all;
    for (uint64_t i = 1; i <= 150; ++i) {
        // Multiplying by 7919 scatters the posting times, so arrival order says nothing about age:
        // entry 1 is posted at 5919 and entry 2 at 5838. As 7919 shares no factor with 1000, the
        // 150 times are all different and the newest seven are never in doubt.
        LeagueEntry e = entry(i % 2 ? "2:5020/2" : "2:5020/3", i, static_cast<int64_t>(5000 + (i * 7919) % 1000),
                              "c" + std::to_string(i));
        all.push_back(e);
        hub.deliver(name_for(e, i % 2 ? "2:5020/2" : "2:5020/3", "2:5020/1"),
                    signed_file(e, i % 2 ? "2:5020/2" : "2:5020/3", i % 2 ? "secret-a" : "secret-b"));
    }
    LeagueTossStats stats;
    toss(hub, stats);
    // How many entries count as merged and how many as too old depends on the order the files are
    // handled in, because an early one can be merged and later pushed off. Only the sum is fixed.
    EXPECT_EQ(stats.merged + stats.too_old, 150u);
    std::vector<std::string> want;
    // The expected wall is picked from all 150 entries at once, while the toss works through them
    // file by file. Both ways must end with the same seven in the same order.
    for (const LeagueEntry &e : league_newest_seven(all)) want.push_back("Ann Lee|Springfield|" + e.text);
    EXPECT_EQ(wall_texts(hub.wall()), want);
    EXPECT_TRUE(list_dir(hub.inbound()).empty());
}

TEST(LeagueToss, AnEntryRemovedHereStaysRemovedWhenItComesAgain) {
    TestBoard hub("2:5020/1", kHubLinks);
    seed(hub);
    // The sysop removes the middle entry (seed 2) on this board only.
    ASSERT_TRUE(
        league_transact(hub.board(), [&](LeagueStore &s) { return league_remove(s, 1, addr("2:5020/1")); }).ok());
    ASSERT_EQ(wall_texts(hub.wall()),
              (std::vector<std::string>{"Ann Lee|Springfield|seed 1", "Ann Lee|Springfield|seed 3"}));
    // Its copy arrives again, through the other link, later.
    LeagueEntry again = entry("2:5020/2", 2, 1002, "seed 2");
    hub.deliver(name_for(again, "2:5020/3", "2:5020/1"), signed_file(again, "2:5020/3", "secret-b"));
    LeagueTossStats stats;
    toss(hub, stats);
    // The entry is off the wall and still counts as a duplicate, so the store must remember its id
    // after the removal. If it forgot, any late copy would bring the entry back.
    EXPECT_EQ(stats.duplicates, 1u);
    EXPECT_EQ(wall_texts(hub.wall()),
              (std::vector<std::string>{"Ann Lee|Springfield|seed 1", "Ann Lee|Springfield|seed 3"}));
}

TEST(LeagueToss, RemovalsFromTheLeagueTakeEntriesOffAndKeepThemOff) {
    TestBoard hub("2:5020/1", kHubLinks, true);
    seed(hub);
    const LeagueEntry seed1 = entry("2:5020/2", 1, 1001, "seed 1"), seed3 = entry("2:5020/2", 3, 1003, "seed 3");
    // This entry has not arrived when its removal does. The removal must be kept and applied
    // later, since views from different links can come in any order.
    const LeagueEntry coming = entry("2:5020/2", 9, 1009, "not yet here");
    // By its origin, by a moderator, by a plain board that may not.
    hub.deliver(league_file_name(addr("2:5020/2"), 50, addr("2:5020/1")),
                league_test::view_file({}, "2:5020/2", "secret-a", "2:5020/1", 50,
                                       {league_test::removal(seed1, "2:5020/2"), league_test::removal(coming, "2:5020/2")}));
    hub.deliver(league_file_name(addr("2:5020/3"), 51, addr("2:5020/1")),
                league_test::view_file({}, "2:5020/3", "secret-b", "2:5020/1", 51,
                                       {league_test::removal(seed3, "2:5020/9"), league_test::removal(seed3, "2:5020/3")}));
    LeagueTossStats stats;
    toss(hub, stats);
    // Three removals count: seed 1 and the entry still to come, both by their origin 2:5020/2, and
    // seed 3 by 2:5020/9. The refused one is 2:5020/3's own attempt on seed 3, so what matters is
    // who signed a removal, not which link carried it.
    EXPECT_EQ(stats.removed, 3u);
    EXPECT_EQ(stats.refused, 1u);
    EXPECT_EQ(wall_texts(hub.wall()), std::vector<std::string>{"Ann Lee|Springfield|seed 2"});
    EXPECT_NE(hub.log().find("refused removal of 2:5020/2 3 in lq-2.5020.3.0-51-2.5020.1.0.lqf from 2:5020/3: "
                             "2:5020/3 may not remove it"),
              std::string::npos)
        << hub.log();
    // The entry that was not here yet stays off when it comes.
    hub.deliver(name_for(coming, "2:5020/2", "2:5020/1"), signed_file(coming, "2:5020/2", "secret-a"));
    toss(hub, stats);
    EXPECT_EQ(wall_texts(hub.wall()), std::vector<std::string>{"Ann Lee|Springfield|seed 2"});
    // A forwarding hub sends the removals on with their signers' signatures.
    const LeagueFile view = league_test::read_view(
        read_file(hub.data() + "/spool/out/" + league_test::newest_view(hub.data() + "/spool/out", "2:5020/3")),
        "secret-b");
    // The two removals from 2:5020/2 come first, so index 2 is the one for seed 3. It still names
    // 2:5020/9, neither the link that delivered it nor this hub.
    ASSERT_EQ(view.removals.size(), 3u);
    EXPECT_EQ(view.removals[2].by, addr("2:5020/9"));
}

TEST(LeagueToss, AHubPassesItsViewToTheLinksAChangeDidNotComeFrom) {
    TestBoard hub("2:5020/1", {{"2:5020/2", "secret-a"}, {"2:5020/3", "secret-b"}, {"2:5020/4", "secret-c"}}, true);
    LeagueEntry e = entry("2:5020/2", 8, 4000, "pass it on");
    hub.deliver(name_for(e, "2:5020/2", "2:5020/1"), signed_file(e, "2:5020/2", "secret-a"));
    LeagueTossStats stats;
    toss(hub, stats);
    ASSERT_EQ(stats.merged, 1u);
    const std::string out = hub.data() + "/spool/out";
    const std::string name = league_test::newest_view(out, "2:5020/3");
    ASSERT_FALSE(name.empty());
    // The flow file is named after the link in hexadecimal: net 5020 is 139c and node 3 is 0003.
    // The caret in front of the path tells the mailer to delete the file once it is sent.
    EXPECT_EQ(read_file(hub.outbound() + "/139c0003.flo"), "^" + out + "/" + name + "\r\n");
    EXPECT_FALSE(league_test::newest_view(out, "2:5020/4").empty());
    // Back to the board it came from goes only the answer that shows the
    // hub holds its view: the same view, its Received the stamp taken.
    const LeagueFile answer = league_test::read_view(read_file(out + "/" + league_test::newest_view(out, "2:5020/2")),
                                                     "secret-a");
    // The test files carry the entry's serial as their view stamp, so the stamp acknowledged here
    // is 8.
    EXPECT_EQ(answer.received, e.id.serial);
    EXPECT_EQ(answer.view, league_test::read_view(read_file(out + "/" + name), "secret-b").view)
        << "one view, one stamp";

    const LeagueFile f = league_test::read_view(read_file(out + "/" + name), "secret-b");
    ASSERT_EQ(f.entries.size(), 1u);
    EXPECT_EQ(f.entries[0], league_test::signed_entry(e)) << "the entry passes with its origin's signature";
    EXPECT_EQ(f.sender, addr("2:5020/1"));
    EXPECT_EQ(f.dest, addr("2:5020/3"));
    EXPECT_EQ(f.received, 0u) << "nothing came from 2:5020/3 yet";
    EXPECT_EQ(hub.store().link(addr("2:5020/2")).received, e.id.serial) << "the view stamp taken from 2:5020/2";

    // A board without LeagueForward keeps what it gets.
    TestBoard leaf("2:5020/2", {{"2:5020/1", "secret-a"}, {"2:5020/5", "secret-e"}});
    LeagueEntry from_hub = entry("2:5020/3", 1, 4001, "for the leaf");
    // The destination is given because this board is 2:5020/2. A file addressed to another board
    // would go to bad/, as the first test shows.
    leaf.deliver(name_for(from_hub, "2:5020/1", "2:5020/2"), signed_file(from_hub, "2:5020/1", "secret-a", "2:5020/2"));
    toss(leaf, stats);
    // The leaf also has a link to 2:5020/5. If it forwarded, a 139c0005.flo would be listed here
    // too.
    EXPECT_EQ(list_dir(leaf.outbound()), std::vector<std::string>{"139c0001.flo"}) << "only its answer, to the hub";
    const LeagueFile leaf_answer = league_test::read_view(
        read_file(leaf.data() + "/spool/out/" + league_test::newest_view(leaf.data() + "/spool/out", "2:5020/1")),
        "secret-a");
    EXPECT_TRUE(leaf_answer.entries.empty()) << "what the hub sent is not passed back";
    EXPECT_EQ(leaf_answer.received, from_hub.id.serial);
    EXPECT_EQ(wall_texts(leaf.wall()), std::vector<std::string>{"Ann Lee|Springfield|for the leaf"});
}

TEST(LeagueToss, ABoardThatJoinsKeepsItsWall) {
    TestBoard hub("2:5020/1", kHubLinks);
    std::string old;
    for (const char *text : {"from before", "the league"}) {
        // The record is built by hand as 143 zero bytes with the name at 0, the location at 36 and
        // the text at 62. The zeros left over end each field.
        std::string rec(143, '\0');
        rec.replace(0, 3, "Bob");
        rec.replace(36, 4, "Here");
        rec.replace(62, std::strlen(text), text);
        old += rec;
    }
    // Four bytes after the last whole record stand for a write that was cut off. They must neither
    // become a comment nor shift the records that follow.
    TestBoard::write(hub.data() + "/LQUIP.DAT", old + "torn");
    LeagueEntry e = entry("2:5020/2", 1, 1714566896, "new");
    hub.deliver(name_for(e, "2:5020/2", "2:5020/1"), signed_file(e, "2:5020/2", "secret-a"));
    LeagueTossStats stats;
    toss(hub, stats);
    EXPECT_EQ(wall_texts(hub.wall()), (std::vector<std::string>{"Bob|Here|from before", "Bob|Here|the league",
                                                                "Ann Lee|Springfield|new"}));
    EXPECT_EQ(hub.wall().size(), 3 * league_test::kRecord) << "the torn tail is gone";
    // The hub answers the link the view came from; the old comments are in
    // no view.
    EXPECT_EQ(list_dir(hub.outbound()), std::vector<std::string>{"139c0002.flo"});
    const std::string out = hub.data() + "/spool/out";
    EXPECT_TRUE(league_test::read_view(read_file(out + "/" + league_test::newest_view(out, "2:5020/2")), "secret-a")
                    .entries.empty())
        << "the old comments are not sent";
}

TEST(LeagueToss, APostGoesOnTheWallAndToEveryLink) {
    // The three links cover the three places a flow file can go: a node in the board's own zone, a
    // point below a node, and a node in another zone.
    TestBoard a("2:5020/2", {{"2:5020/1", "secret-a"}, {"2:5020/1.7", "secret-p"}, {"1:261/38", "secret-z"}});
    // The serial 1 and the time 0 do not count. Only the caller's name, location and text go into
    // the post, and league_post hands the id back through its last argument.
    LeagueEntry fields = entry("2:5020/2", 1, 0, "`2hello league", "Cid", "Nowhere");
    LeagueId id;
    std::string why;
    ASSERT_TRUE(league_post(a.board(), league_record(fields), 1714566896000, id).ok());
    EXPECT_EQ(id.origin, addr("2:5020/2"));
    EXPECT_EQ(id.serial, 1714566896000u);
    EXPECT_EQ(wall_texts(a.wall()), std::vector<std::string>{"Cid|Nowhere|`2hello league"});
    const std::string out = a.data() + "/spool/out";
    struct {
        const char *dest, *flow;
    } flows[] = {
        {"2:5020/1", "/139c0001.flo"},
        {"2:5020/1.7", "/139c0001.pnt/00000007.flo"},
    };
    for (const auto &f : flows) {
        std::string name = league_test::newest_view(out, f.dest);
        EXPECT_EQ(read_file(a.outbound() + f.flow), "^" + out + "/" + name + "\r\n") << f.dest;
        EXPECT_FALSE(read_file(out + "/" + name).empty()) << f.dest;
    }
    // Another zone has its own outbound folder with the zone as a hexadecimal suffix, here .001.
    // In the file name, net 261 becomes 0105 and node 38 becomes 0026.
    std::string other_zone = a.outbound() + ".001/01050026.flo";
    EXPECT_EQ(read_file(other_zone),
              "^" + out + "/" + league_test::newest_view(out, "1:261/38") + "\r\n");
    EXPECT_TRUE(list_dir(a.data() + "/spool") == std::vector<std::string>{"out"}) << "nothing left unqueued";
    EXPECT_TRUE(a.store().send.empty());

    // The clock has not moved, so the time alone would give the same serial twice. The second post
    // must get the next number, because origin and serial together identify an entry throughout
    // the league.
    ASSERT_TRUE(league_post(a.board(), league_record(fields), 1714566896000, id).ok());
    EXPECT_EQ(id.serial, 1714566896001u) << "two posts in one second";
}

TEST(LeagueToss, WhatAKilledBoardStillOwedItsLinksGoesOut) {
    TestBoard a("2:5020/2", {{"2:5020/1", "secret-a"}});
    // As a board killed right after writing its store leaves it.
    LeagueStore store;
    LeagueEntry e = league_test::signed_entry(entry("2:5020/2", 1714566896000, 1714566896, "half done"));
    league_merge(store, e);
    store.last_serial = e.id.serial;
    // The send list names the links still owed a view. Only the store is written below, with no
    // wall and no outgoing file, so the toss has to produce both from it.
    store.send = {addr("2:5020/1")};
    TestBoard::write(a.data() + "/LEAGUE.DAT", league_store_format(store));
    LeagueTossStats stats;
    toss(a, stats);  // an empty inbound: any transaction finishes the work
    EXPECT_EQ(wall_texts(a.wall()), std::vector<std::string>{"Ann Lee|Springfield|half done"});
    std::string name = league_test::newest_view(a.data() + "/spool/out", "2:5020/1");
    EXPECT_EQ(read_file(a.outbound() + "/139c0001.flo"), "^" + a.data() + "/spool/out/" + name + "\r\n");
    EXPECT_TRUE(a.store().send.empty());
}

TEST(LeagueToss, ABrokenStoreStopsTheTossAndKeepsTheFiles) {
    TestBoard hub("2:5020/1", kHubLinks);
    // The header is valid and the fault is in the second line, so the store is recognised and then
    // fails to parse. Treating it as empty would lose every entry and removal it held.
    TestBoard::write(hub.data() + "/LEAGUE.DAT", "LQUIP-LEAGUE-STORE 2\r\nSerial: x\r\n");
    LeagueEntry e = entry("2:5020/2", 1, 1714566896, "wait");
    const std::string name = name_for(e, "2:5020/2", "2:5020/1");
    hub.deliver(name, signed_file(e, "2:5020/2", "secret-a"));
    LeagueTossStats stats;
    std::string why;
    EXPECT_FALSE(league_toss(hub.board(), stats, why));
    EXPECT_NE(why.find("LEAGUE.DAT line 2: bad serial"), std::string::npos) << why;
    // Leaving the file in the inbound lets a later toss merge it once the store can be read again.
    EXPECT_EQ(list_dir(hub.inbound()), std::vector<std::string>{name});
    EXPECT_EQ(read_file(hub.data() + "/LEAGUE.DAT"), "LQUIP-LEAGUE-STORE 2\r\nSerial: x\r\n");
}

}  // namespace
