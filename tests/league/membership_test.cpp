// A board's key and the league's member list, through the built lqwall as a
// sysop runs it: `league key` makes LEAGUE.KEY once (0600, the data
// directory's owner's) and prints the same member line every time; `check`
// says what is wrong with the key and the list; and a board without a
// usable list takes part in nothing: its toss merges nothing, its send
// sends nothing, each said and logged, and nothing is lost meanwhile.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "league/key.h"
#include "league/text.h"
#include "league_support.h"
#include "lqwall/lqwall_run.h"

namespace {

using league_test::addr;
using league_test::entry;
using league_test::list_dir;
using league_test::TestBoard;
using lqwall_test::run;

// The passwords matter beyond the setup: the last test signs the delivered file with secret-a and
// opens each link's view with that link's own password, so a change here must be made there too.
const std::vector<std::pair<std::string, std::string>> kHubLinks = {{"2:5020/2", "secret-a"},
                                                                   {"2:5020/3", "secret-b"}};

TEST(LeagueKey, MadeOnceAndItsLineEveryTime) {
    TestBoard hub("2:5020/1", kHubLinks);
    const std::string key = hub.data() + "/LEAGUE.KEY";
    // A TestBoard comes with a LEAGUE.KEY already in place. It has to go first, or the command
    // would keep it and never report having made one.
    unlink(key.c_str());
    lqwall_test::Result made = run({"league", "key", hub.data()});
    ASSERT_EQ(made.code, 0) << made.err;
    EXPECT_NE(made.err.find("made " + key), std::string::npos) << made.err;
    // The length pins the whole shape of the line: 9 characters of address and space, 44 of key,
    // since 32 bytes make 11 base64 groups of 4, and 22 of role, name and newline, 75 in all.
    // Anything else printed on standard output would break it.
    ASSERT_EQ(made.out.size(), std::string("2:5020/1 ").size() + 44 + std::string(" board Board 2:5020/1\n").size())
        << made.out;
    // The output is parsed as a member list just as it stands, so a sysop's line can go into the
    // list unedited.
    const LeagueMemberList listed = league_members_parse(made.out);
    ASSERT_NE(listed.find(addr("2:5020/1")), nullptr) << made.out;
    EXPECT_EQ(listed.find(addr("2:5020/1"))->name, "Board 2:5020/1");
    struct stat st;
    ASSERT_EQ(stat(key.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    LeagueSigningKey read;
    std::string why;
    ASSERT_TRUE(league_key_read(key, read, why)) << why;
    // Ties the printed line to the file on disk: the public half read back from LEAGUE.KEY must be
    // the one that was printed.
    EXPECT_EQ(listed.find(addr("2:5020/1"))->key, read.pub) << "the line is the key's";

    // Kept from before the second run, so that a key rewritten behind an unchanged message would
    // still show.
    const std::string bytes = read_file(key);
    lqwall_test::Result again = run({"league", "key", hub.data()});
    EXPECT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(again.out, made.out) << "the same line";
    EXPECT_NE(again.err.find("is kept: a board's key is never replaced"), std::string::npos) << again.err;
    EXPECT_EQ(read_file(key), bytes);

    // Another board's key is another key.
    TestBoard other("2:5020/2", {{"2:5020/1", "secret-a"}});
    unlink((other.data() + "/LEAGUE.KEY").c_str());
    // Both addresses are 8 characters long, so offset 9 is where the key starts in either line.
    // Only the 44 key characters are compared, because whole lines would differ by their addresses
    // even if the keys were equal.
    EXPECT_NE(run({"league", "key", other.data()}).out.substr(9, 44), made.out.substr(9, 44));

    door_e2e::DoorSite plain;
    lqwall_test::Result no_league = run({"league", "key", plain.data_dir()});
    EXPECT_EQ(no_league.code, 1);
    EXPECT_NE(no_league.err.find("in no league"), std::string::npos);
}

TEST(LeagueKey, MadeByRootItIsTheDoorsUsers) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, as a sysop who runs it with sudo";
    const struct passwd *nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    TestBoard hub("2:5020/1", kHubLinks);
    const std::string key = hub.data() + "/LEAGUE.KEY";
    unlink(key.c_str());
    // Opens the base directory to other users, so that what check reports as nobody turns on the
    // key's own owner and mode.
    ASSERT_EQ(chmod(hub.base().c_str(), 0755), 0);
    // This must come before the key is made: the command takes the new file's owner from the data
    // directory as it finds it.
    ASSERT_EQ(chown(hub.data().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    ASSERT_EQ(run({"league", "key", hub.data()}).code, 0);
    struct stat st;
    ASSERT_EQ(stat(key.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, nobody->pw_uid) << "owned by the data directory's owner";
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    lqwall_test::Result checked = run({"check", hub.data(), "--user", "nobody"});
    EXPECT_NE(checked.out.find("the door can read " + key), std::string::npos) << checked.out;

    // The mode is still 0600, so giving the file back to root is enough to shut nobody out.
    ASSERT_EQ(chown(key.c_str(), 0, 0), 0);
    checked = run({"check", hub.data(), "--user", "nobody"});
    EXPECT_EQ(checked.code, 1);
    EXPECT_NE(checked.out.find("FAULT  as nobody: the door cannot read " + key + ": Permission denied"), std::string::npos)
        << checked.out;
}

// Root reads a member list that the door's user may not: the door then
// takes part in nothing, and check as that user says so.
TEST(LeagueMembers, AListTheDoorsUserCannotReadIsAFault) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to check as another user";
    const struct passwd *nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    TestBoard hub("2:5020/1", kHubLinks);
    ASSERT_EQ(chmod(hub.base().c_str(), 0755), 0);
    ASSERT_EQ(chown(hub.data().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    // The key is made readable to nobody as well, which leaves the list's mode as the one thing
    // that differs between the two cases.
    ASSERT_EQ(chown((hub.data() + "/LEAGUE.KEY").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    struct Case {
        const char *what;
        mode_t mode;
        std::string line;
        int code;  // of the root pass alone, then as nobody
    } cases[] = {
        {"read by all", 0644, "ok     as nobody: the door can read the member list " + hub.members(), 0},
        {"root's alone", 0600,
         "FAULT  as nobody: the member list " + hub.members() +
             " cannot be read: Permission denied: this board takes part in nothing",
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(chmod(hub.members().c_str(), c.mode), 0);
        // Permission bits do not stop root, so even the 0600 list opens in this pass. The fault
        // can only come out when check looks as the door's user.
        lqwall_test::Result as_root = run({"check", hub.data()});
        EXPECT_EQ(as_root.out.find("member list " + hub.members() + " cannot be read"), std::string::npos)
            << "root reads it: " << as_root.out;
        lqwall_test::Result checked = run({"check", hub.data(), "--user", "nobody"});
        // The leading newline anchors the text to the start of an output line, so the ok or FAULT
        // mark has to be the line's own first word.
        EXPECT_NE(checked.out.find("\n" + c.line), std::string::npos) << checked.out;
        if (c.code == 1) {
            EXPECT_EQ(checked.code, 1) << checked.out;
            EXPECT_EQ(checked.out.find("All is well."), std::string::npos) << checked.out;
        }
    }
}

// Each row spoils one thing and looks for what check says of it. Some faults bring on a second: a
// refused line counts as absent, so the bad key also leaves link 2:5020/2 unlisted, and an address
// given twice voids both of its lines, which leaves this board itself out of the list.
TEST(LeagueMembers, CheckSaysWhatIsWrongWithTheKeyAndTheList) {
    // Address and key only, with no role or name: the rows add their own endings to get a good
    // line, a repeated one or one with a bad role.
    const std::string self = "2:5020/1 " + league_base64(league_test::test_key(addr("2:5020/1")).pub.data(), 32);
    // An empty members string means the list file is deleted, not written empty. The texts in
    // lines are looked for one by one anywhere in the output, so their order in a row is not
    // tested.
    struct Case {
        const char *what;
        std::string members;  // written as the list; "-" for no LeagueMembers line at all
        bool drop_key;
        std::vector<std::string> lines;
    } cases[] = {
        {"no LeagueMembers", "-", false, {"FAULT  no LeagueMembers in LQUIP.CFG"}},
        {"a list that cannot be read", "", false, {"FAULT  the member list ", "No such file or directory"}},
        {"a bad key", self + " board Hub\n2:5020/2 notakey board Two\n", false,
         {":2: not a public key (44 characters of base64) for 2:5020/2",
          "note   link 2:5020/2 is not in the member list"}},
        {"an address twice", self + " board Hub\n" + self + " moderator Hub again\n", false,
         {":1: 2:5020/1 is listed more than once", ":2: 2:5020/1 is listed more than once",
          "FAULT  this board, 2:5020/1, is not in the member list"}},
        {"a bad role", self + " sysop Hub\n", false, {"is board or moderator, not 'sysop'"}},
        {"this board missing", league_test::members_text().substr(league_test::members_text().find('\n', 25) + 1),
         false, {"FAULT  this board, 2:5020/1, is not in the member list: send the coordinator the line above"}},
        {"this board with another key",
         "2:5020/1 " + league_base64(league_test::test_key(addr("2:5020/4")).pub.data(), 32) + " board Hub\n", false,
         {"FAULT  the member list gives this board another key than LEAGUE.KEY's"}},
        {"no key", league_test::members_text(), true,
         {"FAULT  ", "LEAGUE.KEY does not exist: 'lqwall league key' makes it"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh board for every row, so that no damage carries over to the next.
        TestBoard hub("2:5020/1", kHubLinks);
        TestBoard::write(hub.data() + "/RANDOM.DAT", read_file(LQUIP_SAMPLE_RANDOM));
        std::string cfg = read_file(hub.data() + "/LQUIP.CFG");
        // Cuts the setting out with its CR LF: with the name at 100 and the line end at 115, 115 +
        // 2 - 100 = 17 characters go. If the name were not in the file, erase would throw instead
        // of letting the row pass untested.
        if (c.members == "-") cfg.erase(cfg.find("LeagueMembers"), cfg.find("\r\n", cfg.find("LeagueMembers")) + 2 - cfg.find("LeagueMembers"));
        TestBoard::write(hub.data() + "/LQUIP.CFG", cfg);
        // In the "-" row neither branch runs: the list stays on disk, and the fault must come from
        // the configuration alone.
        if (c.members.empty()) unlink(hub.members().c_str());
        else if (c.members != "-") TestBoard::write(hub.members(), c.members);
        if (c.drop_key) unlink((hub.data() + "/LEAGUE.KEY").c_str());
        lqwall_test::Result r = run({"check", hub.data()});
        EXPECT_EQ(r.code, 1) << r.out;
        for (const std::string &line : c.lines) EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    }
    // Here the list and the key are left as the fixture makes them and only the key's mode is
    // loosened, which the table has no column for.
    TestBoard good("2:5020/1", kHubLinks);
    TestBoard::write(good.data() + "/RANDOM.DAT", read_file(LQUIP_SAMPLE_RANDOM));
    chmod((good.data() + "/LEAGUE.KEY").c_str(), 0644);
    lqwall_test::Result open_key = run({"check", good.data()});
    EXPECT_NE(open_key.out.find("FAULT  LEAGUE.KEY can be read by others than its owner"), std::string::npos)
        << open_key.out;
}

TEST(LeagueMembers, WithoutAUsableListNothingIsMergedOrSentAndNothingIsLost) {
    TestBoard hub("2:5020/1", kHubLinks, true);
    const LeagueEntry e = entry("2:5020/2", 1, 1714566001, "waits");
    const std::string name = league_test::name_for(e, "2:5020/2", "2:5020/1");
    hub.deliver(name, league_test::signed_file(e, "2:5020/2", "secret-a"));
    // The list's text is saved before the file goes, because the end of the test puts the very
    // same list back.
    const std::string list = read_file(hub.members());
    unlink(hub.members().c_str());

    lqwall_test::Result tossed = run({"league", "toss", hub.data()});
    EXPECT_EQ(tossed.code, 1);
    EXPECT_NE(tossed.err.find("merged nothing: the member list " + hub.members() + " cannot be read"),
              std::string::npos)
        << tossed.err;
    // The whole directory is compared, so the waiting file must keep its name and have nothing new
    // beside it.
    EXPECT_EQ(list_dir(hub.inbound()), std::vector<std::string>{name}) << "the file waits in the inbound";
    EXPECT_TRUE(league_test::wall_texts(hub.wall()).empty());

    lqwall_test::Result added = run({"add", hub.data(), "--name", "Sysop", "--location", "Hub", "stays here"});
    // Unlike toss and send, add succeeds without a list: the entry is on the local wall, and the
    // failed sending is only mentioned.
    EXPECT_EQ(added.code, 0) << added.err;
    EXPECT_NE(added.err.find("; not sent: the member list"), std::string::npos) << added.err;
    EXPECT_EQ(league_test::wall_texts(hub.wall()), std::vector<std::string>{"Sysop|Hub|stays here"});

    lqwall_test::Result sent = run({"league", "send", hub.data()});
    EXPECT_EQ(sent.code, 1);
    EXPECT_NE(sent.err.find("nothing sent: the member list"), std::string::npos) << sent.err;
    EXPECT_TRUE(list_dir(hub.outbound()).empty()) << "nothing sent";
    // Read after all three runs, since toss, add and send must each have left a line of their own.
    // The one from add names both links that were passed over.
    const std::string log = hub.log();
    for (const char *said : {"merged nothing: the member list", "not sent to 2:5020/2 2:5020/3: the member list",
                             "nothing sent: the member list"})
        EXPECT_NE(log.find(said), std::string::npos) << said << "\n" << log;

    // The list installed, the next toss merges what waited and sends the
    // view the links were owed.
    TestBoard::write(hub.members(), list);
    lqwall_test::Result later = run({"league", "toss", hub.data()});
    EXPECT_EQ(later.code, 0) << later.err;
    // The merged entry stands first although the local one was on the wall before it, so the
    // expected order is not the order of arrival.
    EXPECT_EQ(league_test::wall_texts(hub.wall()),
              (std::vector<std::string>{"Ann Lee|Springfield|waits", "Sysop|Hub|stays here"}));
    // Both links are owed a view, 2:5020/2 included, although one of the two entries came from
    // there: a view holds the whole wall, not just what is new to the receiver.
    for (const char *link : {"2:5020/2", "2:5020/3"}) {
        const std::string view = league_test::newest_view(hub.data() + "/spool/out", link);
        ASSERT_FALSE(view.empty()) << link;
        // Index 7 is the last digit of an address such as 2:5020/2, and it picks the password that
        // kHubLinks gives that link.
        EXPECT_EQ(league_test::read_view(read_file(hub.data() + "/spool/out/" + view),
                                         link[7] == '2' ? "secret-a" : "secret-b")
                      .entries.size(),
                  2u)
            << link;
    }
}

}  // namespace
