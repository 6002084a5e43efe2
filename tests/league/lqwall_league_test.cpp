// The built lqwall on a league board, as a sysop and a mailer's exec run it:
// moderation that stays local (remove, edit and clear keep the ids they
// touched, so a late copy through another link changes nothing), add sends,
// list --league names each entry's origin, league toss and league send,
// and check's report on the League keywords.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "league_support.h"
#include "lqwall/lqwall_run.h"

namespace {

using league_test::addr;
using league_test::entry;
using league_test::list_dir;
using league_test::signed_file;
using league_test::TestBoard;
using league_test::wall_texts;
using lqwall_test::id_of;
using lqwall_test::run;

// TestBoard writes these as LeagueLink lines in this order. Each link has its own secret, so a
// file read under the other link's secret fails its HMAC; the tests below pick secret-a or
// secret-b by the address a view is for.
const std::vector<std::pair<std::string, std::string>> kHubLinks = {{"2:5020/2", "secret-a"},
                                                                   {"2:5020/3", "secret-b"}};

// Serials 1 to 3, posted a second apart, so they stand on the wall in this order and the tests can
// name them by position. They are unsigned here; view_file signs each with its origin's key on the
// way.
std::vector<LeagueEntry> seeded() {
    return {entry("2:5020/2", 1, 1714566001, "one"), entry("2:5020/2", 2, 1714566002, "two"),
            entry("2:5020/2", 3, 1714566003, "three")};
}

// The entries as 2:5020/2 sends them, or as 2:5020/3 passes them on later.
void deliver(TestBoard &hub, const std::vector<LeagueEntry> &entries, bool through_b = false) {
    // Through 2:5020/3 only the sender and the secret change: the entries are still signed by
    // 2:5020/2 and keep their ids, which is what makes them duplicates. Each entry goes in a file
    // of its own whose view stamp is its serial, so the three seeded entries arrive as views 1, 2
    // and 3.
    const char *sender = through_b ? "2:5020/3" : "2:5020/2";
    for (const LeagueEntry &e : entries)
        hub.deliver(league_test::name_for(e, sender, "2:5020/1"),
                    signed_file(e, sender, through_b ? "secret-b" : "secret-a"));
}

lqwall_test::Result toss(TestBoard &b) {
    lqwall_test::Result r = run({"league", "toss", b.data()});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    return r;
}

TEST(LqwallLeague, ModerationHoldsAgainstLateCopies) {
    struct Case {
        const char *what;
        std::vector<std::string> args;  // after DIR; "#2" is entry 2's id
        std::vector<std::string> after;
    } cases[] = {
        {"remove by position", {"remove", "2"}, {"one", "three"}},
        {"remove by id", {"remove", "#2"}, {"one", "three"}},
        {"remove two", {"remove", "3", "1"}, {"two"}},
        {"clear", {"clear"}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs a new board, because moderation in one case would change the wall and
        // the ids kept for the next.
        TestBoard hub("2:5020/1", kHubLinks);
        deliver(hub, seeded());
        toss(hub);
        // The command comes first, then DIR, then the case's own arguments. The id for "#2" is
        // read from the raw list once the entries are on the wall, so the table does not have to
        // know it.
        std::vector<std::string> args{c.args[0], hub.data()};
        for (size_t i = 1; i < c.args.size(); ++i) {
            if (c.args[i] == "#2") {
                args.push_back(id_of(run({"list", "--raw", hub.data()}).out, 2));
                ASSERT_EQ(args.back().size(), 7u);
            } else {
                args.push_back(c.args[i]);
            }
        }
        lqwall_test::Result changed = run(args);
        ASSERT_EQ(changed.code, 0) << changed.err;
        std::vector<std::string> want;
        for (const std::string &t : c.after) want.push_back("Ann Lee|Springfield|" + t);
        ASSERT_EQ(wall_texts(hub.wall()), want);
        const std::string moderated = hub.wall();

        // Every copy comes again, by the other way round the league.
        deliver(hub, seeded(), true);
        lqwall_test::Result again = toss(hub);
        // All three count as duplicates, those on the wall and those taken off it alike: after
        // "remove 2", entry two is gone from the wall but its id is still known. The 0 for older
        // than the wall shows that the id decides here, not the age.
        EXPECT_EQ(again.out,
                  "merged 0, removed 0, dropped 3 (3 duplicates, 0 older than the wall), refused 0 files and 0 "
                  "entries\n");
        EXPECT_EQ(hub.wall(), moderated) << "byte for byte as the sysop left it";
        EXPECT_TRUE(list_dir(hub.inbound()).empty());
        // What goes out is the hub's answer to the copies' sender; local
        // moderation is in no view.
        for (const std::string &n : list_dir(hub.data() + "/spool/out"))
            EXPECT_TRUE(league_test::read_view(read_file(hub.data() + "/spool/out/" + n),
                                               n.find("2.5020.2.0.lqf") != std::string::npos ? "secret-a" : "secret-b")
                            .removals.empty())
                << "remove and clear are never sent: " << n;
    }
}

TEST(LqwallLeague, EditChangesThisBoardsOwnEntriesOnly) {
    TestBoard hub("2:5020/1", kHubLinks);
    deliver(hub, {seeded()[0]});
    toss(hub);
    // Another board's entry: removed here, never edited.
    lqwall_test::Result refused = run({"edit", hub.data(), "1", "--text", "moderated"});
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.err.find("was posted on 2:5020/2: another board's entry can be removed here, not edited; the "
                               "wall is unchanged"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(wall_texts(hub.wall()), std::vector<std::string>{"Ann Lee|Springfield|one"});

    // The toss put one entry on the wall, so this becomes entry 2, the position the edit below
    // names. Its origin is the hub, which is what allows the edit.
    ASSERT_EQ(run({"add", hub.data(), "--name", "Sysop", "--location", "Hub", "typo"}).code, 0);
    const LeagueEntry old = hub.store().wall.back();
    lqwall_test::Result edited = run({"edit", hub.data(), "2", "--text", "fixed"});
    ASSERT_EQ(edited.code, 0) << edited.err;
    EXPECT_NE(edited.err.find("the old one removed league-wide"), std::string::npos) << edited.err;
    const LeagueStore store = hub.store();
    ASSERT_EQ(store.wall.size(), 2u);
    const LeagueEntry now = store.wall.back();
    EXPECT_EQ(now.text, "fixed");
    EXPECT_EQ(now.id.origin, addr("2:5020/1"));
    EXPECT_NE(now.id, old.id) << "a new id: the old one is signed as it was";
    EXPECT_EQ(now.posted, old.posted) << "it keeps its place on the wall";
    // signed_entry makes the signature anew over the stored content with the key of 2:5020/1, the
    // same one TestBoard wrote to LEAGUE.KEY. Signing is deterministic, so equality shows that the
    // new text was signed and the old signature was not kept.
    EXPECT_EQ(now.signature, league_test::signed_entry(now).signature) << "signed by this board";
    ASSERT_NE(store.removal(old.id), nullptr);
    // Each link's newest view carries the new entry and the signed removal.
    for (const char *dest : {"2:5020/2", "2:5020/3"}) {
        std::string newest;
        for (const std::string &name : list_dir(hub.data() + "/spool/out")) {
            FtnAddress s, d;
            uint64_t v;
            if (league_file_name_parse(name, s, v, d) && d == addr(dest)) newest = name;  // sorted: the last is newest
        }
        // dest[7] is the last digit of the address, 2 or 3, and picks the secret. read_view also
        // expects no refused item, so the new entry and the removal both have to carry good
        // signatures.
        const LeagueFile f = league_test::read_view(read_file(hub.data() + "/spool/out/" + newest),
                                                    dest[7] == '2' ? "secret-a" : "secret-b");
        ASSERT_EQ(f.entries.size(), 1u) << "a board that does not forward sends its own entries only";
        EXPECT_EQ(f.entries[0].id, now.id);
        ASSERT_EQ(f.removals.size(), 1u);
        EXPECT_EQ(f.removals[0].id, old.id);
        EXPECT_EQ(f.removals[0].by, addr("2:5020/1"));
    }
}

TEST(LqwallLeague, AddSendsToEveryLinkAndListNamesTheOrigins) {
    TestBoard hub("2:5020/1", kHubLinks);
    deliver(hub, {seeded()[0]});
    toss(hub);
    lqwall_test::Result added = run({"add", hub.data(), "--name", "Sysop", "--location", "Hub", "`2welcome"});
    ASSERT_EQ(added.code, 0) << added.err;
    EXPECT_EQ(added.out.size(), 8u) << "the entry's id and a line end: " << added.out;
    EXPECT_NE(added.err.find("as entry 2, sent to the league as 2:5020/1 "), std::string::npos) << added.err;

    const LeagueStore store = hub.store();
    ASSERT_EQ(store.wall.size(), 2u);
    const LeagueEntry mine = store.wall[1];
    EXPECT_EQ(mine.id.origin, addr("2:5020/1"));
    EXPECT_EQ(mine.origin_name, "Board 2:5020/1") << "SystemName";
    for (const char *dest : {"2:5020/2", "2:5020/3"}) {
        std::string name;
        for (const std::string &n : list_dir(hub.data() + "/spool/out")) {
            FtnAddress s, d;
            uint64_t v;
            if (league_file_name_parse(n, s, v, d) && d == addr(dest)) name = n;
        }
        const std::string out = hub.data() + "/spool/out/" + name;
        // The flow file is named by net and node in hex, four digits each: net 5020 is 139c, so
        // node 2 gives 139c0002.flo.
        const std::string flow = read_file(hub.outbound() + (dest[7] == '2' ? "/139c0002.flo" : "/139c0003.flo"));
        // 2:5020/2 had the hub's answer to its copy first; the new view last.
        const std::string last = "^" + out + "\r\n";
        // This has to stop the test: with a shorter flow file the subtraction below would wrap
        // round and substr would throw.
        ASSERT_GE(flow.size(), last.size()) << dest;
        EXPECT_EQ(flow.substr(flow.size() - last.size()), last) << dest;
        const LeagueFile file = league_test::read_view(read_file(out), dest[7] == '2' ? "secret-a" : "secret-b");
        EXPECT_EQ(file.entries, std::vector<LeagueEntry>{mine}) << "its own entry only: it does not forward";
    }

    lqwall_test::Result listed = run({"list", "--league", "--raw", hub.data()});
    ASSERT_EQ(listed.code, 0) << listed.err;
    // entry() turned 1714566001 seconds into milliseconds, which print as 12:20:01.000Z, and id 1
    // is the serial. The stamp of the hub's own entry depends on the moment of the run, so the
    // next check stops at "posted".
    EXPECT_NE(listed.out.find("             one\n             from 2:5020/2 Board 2:5020/2, posted "
                              "2024-05-01T12:20:01.000Z, id 1\n"),
              std::string::npos)
        << listed.out;
    EXPECT_NE(listed.out.find("             `2welcome\n             from 2:5020/1 Board 2:5020/1, posted "),
              std::string::npos)
        << listed.out;
    EXPECT_EQ(run({"list", "--raw", hub.data()}).out.find("from 2:5020"), std::string::npos)
        << "without --league the list is as on any board";

    door_e2e::DoorSite plain;
    lqwall_test::Result refused = run({"list", "--league", plain.data_dir()});
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.err, "lqwall: this board is in no league: LQUIP.CFG has no LeagueAddress\n");
}

TEST(LqwallLeague, TossAndSendAsAnEventRunsThem) {
    TestBoard hub("2:5020/1", kHubLinks, true);
    // A link line the door cannot take is said, and logged for the mailer's runs.
    TestBoard::write(hub.data() + "/LQUIP.CFG", read_file(hub.data() + "/LQUIP.CFG") + "LeagueLink 2:5020/9\r\n");
    // The lock has the name of 2:5020/3's flow file but for the ending. While it is there the view
    // for that link stays in the spool, the one file the toss reports as waiting; the answer to
    // 2:5020/2 is not held up.
    const std::string bsy = hub.outbound() + "/139c0003.bsy";
    TestBoard::write(bsy, "4242\n");  // the mailer is in a session with 2:5020/3
    deliver(hub, seeded());
    // Only the HMAC is wrong: the name fits the content, 2:5020/2 is a link and the entry is
    // signed by its origin. Refusing it is no failure of the toss, which exits with 0 and moves
    // the file to bad.
    std::string bad = signed_file(entry("2:5020/2", 9, 1714566009, "forged"), "2:5020/2", "not-the-secret");
    hub.deliver("lq-2.5020.2.0-9-2.5020.1.0.lqf", bad);

    lqwall_test::Result tossed = run({"league", "toss", hub.data()});
    EXPECT_EQ(tossed.code, 0) << "a refused file is the log's business: " << tossed.err;
    EXPECT_EQ(tossed.out, "merged 3, removed 0, dropped 0 (0 duplicates, 0 older than the wall), refused 1 file and "
                          "0 entries; 1 file waits in the spool for a busy link, for the next try\n");
    EXPECT_EQ(tossed.err, "lqwall: LQUIP.CFG line 9 not taken: no secret for 2:5020/9\nlqwall: refused "
                          "lq-2.5020.2.0-9-2.5020.1.0.lqf: wrong HMAC for link 2:5020/2, moved to "
                          "bad/lq-2.5020.2.0-9-2.5020.1.0.lqf\n");
    EXPECT_NE(hub.log().find("LQUIP.CFG line 9 not taken: no secret for 2:5020/9"), std::string::npos);
    EXPECT_NE(hub.log().find("wrong HMAC for link 2:5020/2"), std::string::npos) << hub.log();
    EXPECT_EQ(list_dir(hub.inbound()), std::vector<std::string>{"bad"});
    EXPECT_EQ(wall_texts(hub.wall()).size(), 3u);

    unlink(bsy.c_str());
    lqwall_test::Result sent = run({"league", "send", hub.data()});
    EXPECT_EQ(sent.code, 0) << sent.err;
    EXPECT_EQ(sent.out, "queued what was spooled\n");
    EXPECT_EQ(list_dir(hub.data() + "/spool"), std::vector<std::string>{"out"});
    // One view: forwarded to 2:5020/3, and to 2:5020/2 as the answer that
    // shows the hub holds its view.
    const std::vector<std::string> views = list_dir(hub.data() + "/spool/out");
    ASSERT_EQ(views.size(), 2u);
    // The files taken from 2:5020/2 were stamped 1, 2 and 3, and received is the highest of those.
    // The refused file had stamp 9 and must not count, or the hub would confirm a view it never
    // took in.
    EXPECT_EQ(league_test::read_view(read_file(hub.data() + "/spool/out/" + views[0]), "secret-a").received, 3u);
    EXPECT_EQ(league_test::read_view(read_file(hub.data() + "/spool/out/" + views[1]), "secret-b").entries.size(), 3u);

    door_e2e::DoorSite plain;
    for (const char *command : {"toss", "send"}) {
        lqwall_test::Result r = run({"league", command, plain.data_dir()});
        EXPECT_EQ(r.code, 1) << command;
        EXPECT_NE(r.err.find("this board is in no league"), std::string::npos) << r.err;
    }
}

TEST(LqwallLeague, ABoardWhoseLeagueCannotWorkIsNotChanged) {
    TestBoard hub("2:5020/1", {});  // LeagueAddress but no link
    // The wall is written directly, as a board holds it before its league has worked: LQUIP.DAT
    // with one record and no LEAGUE.DAT.
    TestBoard::write(hub.data() + "/LQUIP.DAT", door_e2e::record_bytes({"Ann Lee", "Springfield", "stays"}));
    const std::string before = hub.wall();
    for (std::vector<std::string> args : {std::vector<std::string>{"remove", hub.data(), "1"},
                                          {"add", hub.data(), "--name", "S", "--location", "L", "hi"}}) {
        lqwall_test::Result r = run(args);
        EXPECT_EQ(r.code, 1) << args[0];
        EXPECT_EQ(r.err, "lqwall: the league cannot work: no LeagueLink; the wall is unchanged (lqwall check tells "
                         "more)\n");
        EXPECT_EQ(hub.wall(), before);
        struct stat st;
        // stat has to fail: a refused command must not leave a LEAGUE.DAT behind either.
        EXPECT_NE(stat((hub.data() + "/LEAGUE.DAT").c_str(), &st), 0);
    }
}

TEST(LqwallLeague, CheckReportsTheLeaguesSetUp) {
    // Each string in lines is looked for on its own anywhere in the output, so paths can stay out
    // of the table: the member list line is checked by its start and its end. The added
    // LeagueForward Yes comes after the No that TestBoard wrote, so the later line has to win.
    struct Case {
        const char *what;
        std::string extra;  // added to a complete board's LQUIP.CFG
        bool drop_inbound;
        std::vector<std::string> lines;
        int code;
    } cases[] = {
        {"a complete board", "", false,
         {"ok     in a league as 2:5020/1, with 2 links", "ok     LEAGUE.DAT does not exist yet",
          "ok     member list ", ": 9 members, 1 moderator", "ok     LEAGUE.KEY: this board's member line is"},
         0},
        {"a link without a secret", "LeagueLink 2:5020/4\r\n", false,
         {"FAULT  LQUIP.CFG:9: no secret for 2:5020/4; the door ignores the line"}, 1},
        {"a forwarding board", "LeagueForward Yes\r\n", false, {"with 2 links, forwarding"}, 0},
        {"an inbound that is gone", "", true, {"FAULT  LeagueInbound \""}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TestBoard hub("2:5020/1", kHubLinks);
        TestBoard::write(hub.data() + "/LQUIP.CFG", read_file(hub.data() + "/LQUIP.CFG") + c.extra);
        // TestBoard writes no RANDOM.DAT, so the sample is copied in to complete the board before
        // its exit code is checked.
        TestBoard::write(hub.data() + "/RANDOM.DAT", read_file(LQUIP_SAMPLE_RANDOM));
        if (c.drop_inbound) rmdir(hub.inbound().c_str());
        lqwall_test::Result r = run({"check", hub.data()});
        EXPECT_EQ(r.code, c.code) << r.out;
        for (const std::string &line : c.lines) EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("does not understand"), std::string::npos) << r.out;
    }
    TestBoard noname("2:5020/1", kHubLinks);
    std::string cfg = read_file(noname.data() + "/LQUIP.CFG");
    // SystemName is the first line TestBoard writes, so cutting through the first CRLF removes
    // just that setting. Its absence has to be reported as a note, not a fault.
    TestBoard::write(noname.data() + "/LQUIP.CFG", cfg.substr(cfg.find("\r\n") + 2));
    EXPECT_NE(run({"check", noname.data()}).out.find("note   SystemName is not set"), std::string::npos);
}

}  // namespace

namespace {

// SystemName as a sysop on Linux types it, in UTF-8, or as a DOS-era file
// holds it, in CP437: the board's entries carry the name in the wall's
// CP437, as their names and texts are, and without a byte a link refuses.
// A name with 0x80 in its bytes ("\xe2\x96\x80" is the upper half block)
// was left out of every view the board sent, though the add said it was
// sent; a link showed a UTF-8 name as box-drawing characters.
TEST(LqwallLeague, ASystemNameTypedInUtf8TravelsInTheWallsCharacters) {
    // typed goes into LQUIP.CFG, carried is what the store and the view hold, listed is what UTF-8
    // output shows. \xe2\x96\x80 becomes the single byte \xdf and \xc3\xa9 becomes \x82, while
    // 0x80 turns into a plain C and stays one in the list. The literal "\x80" "ay" is split
    // because the a would count as another hex digit.
    const struct {
        const char *what, *typed, *carried, *listed;
    } cases[] = {
        {"UTF-8", "\xe2\x96\x80 Caf\xc3\xa9", "\xdf Caf\x82", "\xe2\x96\x80 Caf\xc3\xa9"},
        // Kept from DOS days: code page 437's 0x80 is a C with a cedilla.
        {"CP437 with 0x80", "\x80" "ay Evi", "Cay Evi", "Cay Evi"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TestBoard hub("2:5020/1", kHubLinks);
        std::string cfg = read_file(hub.data() + "/LQUIP.CFG");
        const std::string typed = "SystemName Board 2:5020/1";
        cfg.replace(cfg.find(typed), typed.size(), std::string("SystemName ") + c.typed);
        {
            // Binary mode keeps the CRLF line ends and the name's bytes as they are. The block
            // closes the stream, so the file is complete before lqwall reads it.
            std::ofstream out(hub.data() + "/LQUIP.CFG", std::ios::binary | std::ios::trunc);
            out << cfg;
        }
        lqwall_test::Result added = run({"add", hub.data(), "--name", "Sysop", "--location", "Hub", "bonjour"});
        ASSERT_EQ(added.code, 0) << added.err;
        const LeagueStore store = hub.store();
        ASSERT_EQ(store.wall.size(), 1u);
        EXPECT_EQ(store.wall[0].origin_name, c.carried);
        std::string sent;
        for (const std::string &n : list_dir(hub.data() + "/spool/out")) {
            FtnAddress s, d;
            uint64_t v;
            if (league_file_name_parse(n, s, v, d) && d == addr("2:5020/2")) sent = n;
        }
        ASSERT_FALSE(sent.empty());
        const LeagueFile file = league_test::read_view(read_file(hub.data() + "/spool/out/" + sent), "secret-a");
        ASSERT_EQ(file.entries.size(), 1u) << "the entry is in the view it was said to be sent in";
        EXPECT_EQ(file.entries[0].origin_name, c.carried);
        lqwall_test::Options utf8;
        // The locale makes the list come out in UTF-8, so the CP437 bytes the entry carries have
        // to be turned back for it.
        utf8.env = {"LC_ALL=C.UTF-8"};
        lqwall_test::Result listed = run({"list", "--league", hub.data()}, utf8);
        EXPECT_NE(listed.out.find(std::string("from 2:5020/1 ") + c.listed + ","), std::string::npos) << listed.out;
        EXPECT_NE(added.err.find("sent to the league"), std::string::npos) << added.err;
    }
}

}  // namespace
