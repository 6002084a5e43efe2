// A league board's wall beside other writers: whatever else puts a record
// on LQUIP.DAT (a node that still runs without the league's settings, a
// comment stored while the league's files could not be used) is taken in,
// never overwritten by the next league operation; a wall left behind by a
// board killed between its store and its wall is rewritten without taking
// back what had dropped off; and every league change goes through the
// wall's storage, so the WallPage follows it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "league/store.h"
#include "league/toss.h"
#include "league_support.h"
#include "wall/webpage.h"
#include "wall/store.h"

namespace {

using league_test::addr;
using league_test::entry;
using league_test::list_dir;
using league_test::signed_file;
using league_test::TestBoard;
using league_test::wall_texts;

const std::vector<std::pair<std::string, std::string>> kLinks = {{"2:5020/2", "secret-a"}};

// Zeroing the record and copying at most one byte less than each field holds keeps every field
// terminated. Longer strings are cut.
LQUIPDATA record(const char *name, const char *location, const char *text) {
    LQUIPDATA r = {};
    std::strncpy(r.name, name, sizeof r.name - 1);
    std::strncpy(r.location, location, sizeof r.location - 1);
    std::strncpy(r.buffer, text, sizeof r.buffer - 1);
    return r;
}

// What a door outside the league does with a caller's comment.
void plain_append(TestBoard &b, const LQUIPDATA &r) {
    // The callback gets the whole wall and appends to it without dropping older records, so the
    // wall may grow past seven here. LEAGUE.DAT is not touched, which is why the next league
    // operation has to notice the extra record by itself.
    StoreResult done = wall_rewrite((b.data() + "/LQUIP.DAT").c_str(), [&](std::vector<LQUIPDATA> &wall) {
        wall.push_back(r);
        return true;
    });
    ASSERT_TRUE(done.ok()) << done.reason;
}

void deliver(TestBoard &b, const LeagueEntry &e) {
    b.deliver(league_test::name_for(e, "2:5020/2", "2:5020/1"), signed_file(e, "2:5020/2", "secret-a"));
}

void toss(TestBoard &b) {
    LeagueTossStats stats;
    std::string why;
    EXPECT_TRUE(league_toss(b.board(), stats, why)) << why;
}

// A record on the wall is unknown when neither the store nor the wall as last read accounts for
// it. Copies are counted: with one "b" in the store, a wall with two has one unknown "b". A record
// that is missing from the wall is not reported, as the edited case shows, where "B" is news and
// the lost "b" is not mentioned.
TEST(LeagueUnknownRecords, CountsCopiesAgainstTheStoreAndTheWallItRead) {
    LeagueStore store;
    league_merge(store, entry("2:5020/2", 1, 100, "a"));
    league_merge(store, entry("2:5020/2", 2, 200, "b"));
    // This is the wall the last transaction found before it rewrote the file. It explains "old",
    // which the store no longer has; without it, a wall that never got rewritten would bring
    // dropped entries back as new ones.
    store.last_read = {{"Ann Lee", "Springfield", "old"}, {"Ann Lee", "Springfield", "a"}};
    auto r = [](const char *text) { return LeagueRecord{"Ann Lee", "Springfield", text}; };
    struct Case {
        const char *what;
        std::vector<LeagueRecord> wall, unknown;
    } cases[] = {
        {"the store's own wall", {r("a"), r("b")}, {}},
        {"the wall the last transaction read: it never got rewritten", {r("old"), r("a")}, {}},
        {"a record appended by another writer", {r("a"), r("b"), r("new")}, {r("new")}},
        {"appended to a wall left behind", {r("old"), r("a"), r("new")}, {r("new")}},
        {"a second copy of a text already there is news", {r("a"), r("b"), r("b")}, {r("b")}},
        {"a record edited by another writer", {r("a"), r("B")}, {r("B")}},
        {"an empty wall", {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(league_unknown_records(store, c.wall), c.unknown);
    }
}

TEST(LeagueWallWriters, ACommentStoredOutsideTheLeagueIsTakenInNotOverwritten) {
    TestBoard hub("2:5020/1", kLinks);
    deliver(hub, entry("2:5020/2", 1, 1714566000, "from the league"));
    toss(hub);
    // With a fixed clock, the time given to the comment when it is found is known in advance. It
    // is later than the entry delivered next, so the comment must end up last although it was on
    // the wall first.
    hub.board().clock = [] { return int64_t{1714567000000}; };
    plain_append(hub, record("Dot", "Nodeville", "stored by a node without the league"));

    // A later entry arrives, posted before the comment was found.
    deliver(hub, entry("2:5020/2", 2, 1714566500, "later from the league"));
    toss(hub);
    EXPECT_EQ(wall_texts(hub.wall()),
              (std::vector<std::string>{"Ann Lee|Springfield|from the league", "Ann Lee|Springfield|later from the league",
                                        "Dot|Nodeville|stored by a node without the league"}));
    const LeagueStore store = hub.store();
    ASSERT_EQ(store.wall.size(), 3u);
    EXPECT_EQ(store.wall[2].id.origin, addr("2:5020/1")) << "taken in as this board's own";
    EXPECT_EQ(store.wall[2].posted, 1714567000000) << "posted when it was found";
    EXPECT_TRUE(store.wall[2].signature.empty()) << "never signed, so never in a view";
    EXPECT_NE(hub.log().find("taken in 2:5020/1 "), std::string::npos) << hub.log();
    for (const std::string &n : list_dir(hub.data() + "/spool/out"))
        for (const LeagueEntry &e : league_test::read_view(read_file(hub.data() + "/spool/out/" + n), "secret-a").entries)
            EXPECT_NE(e.id.origin, addr("2:5020/1")) << "nobody in the league posted it: it is not sent";

    // Taken in once: the next operation finds nothing new.
    toss(hub);
    // The first toss gave the comment an id and put it in the store. A second one must recognise
    // it there, or the comment would multiply with each operation.
    EXPECT_EQ(hub.store().wall, store.wall);
}

// The wall's rename fails (as a kill at that moment leaves it) after the
// store holding the new entry is written.
int refuse_wall_rename(const char *from, const char *to) {
    // Only a rename onto a file called LQUIP.DAT fails. Any other goes through, so LEAGUE.DAT is
    // replaced as usual and ends up one step ahead of the wall.
    const char *base = std::strrchr(to, '/');
    if (base && std::strcmp(base, "/LQUIP.DAT") == 0) {
        errno = EIO;
        return -1;
    }
    return ::rename(from, to);
}

TEST(LeagueWallWriters, AWallLeftBehindByAKillIsRewrittenNotTakenIn) {
    for (bool another_writer : {false, true}) {
        SCOPED_TRACE(another_writer ? "a node without the league wrote to it meanwhile" : "nobody touched it");
        TestBoard hub("2:5020/1", kLinks);
        for (uint64_t i = 1; i <= 7; ++i)
            deliver(hub, entry("2:5020/2", i, 1714566000 + static_cast<int64_t>(i), "seven " + std::to_string(i)));
        toss(hub);
        const std::string seven = hub.wall();

        // The eighth pushes "seven 1" off in the store; the wall stays as it was.
        LeagueEntry eighth = entry("2:5020/2", 8, 1714566100, "eighth");
        deliver(hub, eighth);
        // The hook stays in force until it is reset, so it must be cleared before the next toss.
        // No ASSERT stands between setting and clearing it, as a return in between would leave it
        // set for later tests.
        store_set_rename(refuse_wall_rename);
        LeagueTossStats stats;
        std::string why;
        EXPECT_FALSE(league_toss(hub.board(), stats, why));
        store_set_rename(nullptr);
        EXPECT_EQ(hub.wall(), seven);
        EXPECT_EQ(list_dir(hub.inbound()).size(), 1u) << "the file stays until its entry is safely merged";

        std::vector<std::string> want;
        for (int i = 2; i <= 7; ++i) want.push_back("Ann Lee|Springfield|seven " + std::to_string(i));
        want.push_back("Ann Lee|Springfield|eighth");
        if (another_writer) {
            hub.board().clock = [] { return int64_t{1714569999000}; };
            plain_append(hub, record("Dot", "Nodeville", "meanwhile"));
            // The comment found on the wall is the newest of eight records, so the oldest in the
            // store, "seven 2", has to go. What remains is "seven 3" to "seven 7", the eighth
            // entry and the comment.
            want.erase(want.begin());
            want.push_back("Dot|Nodeville|meanwhile");
        }
        toss(hub);
        EXPECT_EQ(wall_texts(hub.wall()), want) << "\"seven 1\" stays off: it dropped off in the store";
        EXPECT_TRUE(list_dir(hub.inbound()).empty());
        // Only the other writer's comment may be logged as taken in. In the untouched round,
        // "seven 1" is still on the old wall and must be seen as a leftover, not as something new.
        EXPECT_EQ(hub.log().find("taken in 2:5020/1 ") != std::string::npos, another_writer) << hub.log();
    }
}

TEST(LeagueWallWriters, TheWallPageFollowsWhatTheTossMerges) {
    TestBoard hub("2:5020/1", kLinks);
    const std::string page = hub.data() + "/wall.html";
    wall_webpage_follow(page.c_str(), "Board 2:5020/1");
    deliver(hub, entry("2:5020/2", 1, 1714566000, "on the page"));
    toss(hub);
    // Following is switched off before the results are checked, so that walls written by later
    // tests do not go to a page in this test's folder.
    wall_webpage_follow(nullptr, "");
    EXPECT_NE(read_file(page).find("on the page"), std::string::npos);
    EXPECT_EQ(wall_webpage_take_failure(), "");
}

TEST(LeagueWallWriters, DirectoriesThatShareAWallShareItsStore) {
    TestBoard hub("2:5020/1", kLinks);
    TempDir other;
    TestBoard::write(other.file("LQUIP.CFG"), read_file(hub.data() + "/LQUIP.CFG"));
    ASSERT_EQ(symlink((hub.data() + "/LQUIP.DAT").c_str(), other.file("LQUIP.DAT").c_str()), 0);
    LeagueBoard through_link;
    std::string why;
    ASSERT_TRUE(lqwall::open_league(other.path(), through_link, why)) << why;
    // The store's place follows the real wall behind the symbolic link, not the folder the board
    // was opened in. Two stores for one wall would each take the other's entries for unknown
    // records.
    EXPECT_EQ(through_link.store_path, hub.data() + "/LEAGUE.DAT");

    LeagueId id;
    ASSERT_TRUE(league_post(through_link, record("Dot", "Linkville", "through the link"), 1714566000, id).ok());
    deliver(hub, entry("2:5020/2", 1, 1714566500, "from the league"));
    toss(hub);
    EXPECT_EQ(wall_texts(hub.wall()), (std::vector<std::string>{"Dot|Linkville|through the link",
                                                                "Ann Lee|Springfield|from the league"}));
    EXPECT_EQ(hub.store().wall[0].id, id) << "one store: the entry is known, not taken in again";
    EXPECT_EQ(hub.log().find("taken in"), std::string::npos) << hub.log();
    EXPECT_FALSE(other.exists("LEAGUE.DAT"));
    EXPECT_FALSE(other.exists("spool"));
}

}  // namespace
