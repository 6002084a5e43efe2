// The merge and the store: the wall is the newest seven by posting time
// whatever order the copies arrive in, a late copy of anything the board has
// already decided on changes nothing, and LEAGUE.DAT reads back as written.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "league/store.h"
#include "league_support.h"

namespace {

using league_test::entry;

// Keeps the wall's own order, so comparing two of these lists checks the sequence of the entries
// as well as which ones are there.
std::vector<std::string> texts(const std::vector<LeagueEntry> &wall) {
    std::vector<std::string> out;
    for (const LeagueEntry &e : wall) out.push_back(e.text);
    return out;
}

TEST(LeagueMerge, NewestSevenByTimeTiesInOneOrder) {
    // Nine entries, so two must go: t50 and t80 are the oldest. What stays is t90, the four posted
    // at 100, t200 and t300, oldest first.
    std::vector<LeagueEntry> all = {
        entry("2:5020/1", 5, 100, "t100-1/5"), entry("2:5020/2", 1, 90, "t90"),
        entry("2:5020/1", 4, 100, "t100-1/4"), entry("2:5020/3", 9, 300, "t300"),
        entry("2:5020/2", 2, 100, "t100-2/2"), entry("2:5020/2", 3, 50, "t50"),
        entry("1:1/1", 8, 100, "t100-1:1/1"),  entry("2:5020/3", 7, 200, "t200"),
        entry("2:5020/1", 6, 80, "t80"),
    };
    const std::vector<std::string> seven = texts(league_newest_seven(all));
    ASSERT_EQ(seven.size(), 7u);
    EXPECT_EQ(seven.front(), "t90");
    // Positions 1 to 4 hold the four entries of time 100. They are sorted by text here because
    // this check is about which entries they are; the shuffles below check that their order on the
    // wall is stable.
    std::vector<std::string> ties(seven.begin() + 1, seven.begin() + 5);
    std::sort(ties.begin(), ties.end());
    EXPECT_EQ(ties, (std::vector<std::string>{"t100-1/4", "t100-1/5", "t100-1:1/1", "t100-2/2"}))
        << "the four of one time between the older and the newer";
    EXPECT_EQ((std::vector<std::string>(seven.end() - 2, seven.end())), (std::vector<std::string>{"t200", "t300"}));
    // The ties in one order, whatever order the entries come in.
    std::mt19937 rng(7);
    for (int n = 0; n < 20; ++n) {
        std::shuffle(all.begin(), all.end(), rng);
        EXPECT_EQ(texts(league_newest_seven(all)), seven);
    }
    EXPECT_EQ(league_newest_seven({}).size(), 0u);
}

// Merging one entry at a time, with repeats, must end at the same wall as sorting the whole set at
// once.
TEST(LeagueMerge, EveryArrivalOrderGivesTheSameWall) {
    std::vector<LeagueEntry> all;
    // The serial i keeps every id distinct while the times collide: (i * 37) % 11 has eleven
    // values for twenty entries, so 1 and 12 both get 1004. The newest seven are 2, 5, 8, 10, 13,
    // 16 and 19, posted from 1007 to 1010.
    for (uint64_t i = 1; i <= 20; ++i)
        all.push_back(entry(i % 3 == 0 ? "2:5020/1" : i % 3 == 1 ? "2:5020/2" : "2:5020/3", i,
                            static_cast<int64_t>(1000 + (i * 37) % 11), "c" + std::to_string(i)));
    const std::vector<std::string> want = texts(league_newest_seven(all));
    std::mt19937 rng(19);
    for (int round = 0; round < 200; ++round) {
        std::vector<LeagueEntry> order = all;
        std::shuffle(order.begin(), order.end(), rng);
        // Copies come more than once, through several links.
        for (int dup = 0; dup < 5; ++dup) order.push_back(order[rng() % order.size()]);
        LeagueStore store;
        // The result is ignored because it depends on the shuffle: the same copy may be added in
        // one round and be a duplicate or too old in another.
        for (const LeagueEntry &e : order) league_merge(store, e);
        ASSERT_EQ(texts(store.wall), want) << "round " << round;
    }
}

TEST(LeagueMerge, TellsAddedDuplicateAndTooOld) {
    LeagueStore store;
    for (uint64_t i = 1; i <= 7; ++i)
        EXPECT_EQ(league_merge(store, entry("2:5020/2", i, 100 + static_cast<int64_t>(i), "c")), LeagueMerge::Added);
    // Seven entries fill the wall without pushing one off, so there is no floor yet.
    EXPECT_FALSE(store.floor);
    EXPECT_EQ(league_merge(store, entry("2:5020/2", 3, 103, "c")), LeagueMerge::Duplicate);
    // The id alone makes a duplicate. Were the time compared too, this copy at 999 would take a
    // second place on the wall.
    EXPECT_EQ(league_merge(store, entry("2:5020/2", 3, 999, "same id, other time")), LeagueMerge::Duplicate);
    EXPECT_EQ(league_merge(store, entry("2:5020/3", 1, 50, "older than all seven")), LeagueMerge::TooOld);
    ASSERT_TRUE(store.floor);
    EXPECT_EQ(store.floor->posted, 50000) << "what was seen and dropped is remembered by the floor";
    EXPECT_EQ(league_merge(store, entry("2:5020/3", 2, 200, "new")), LeagueMerge::Added);
    // The entry at 200 pushed off the oldest, posted at 101 seconds; the floor is in milliseconds,
    // hence 101000. It rose from 50000, and an entry exactly at the floor counts as too old, as
    // the next merge shows.
    EXPECT_EQ(store.floor->posted, 101000);
    EXPECT_EQ(league_merge(store, entry("2:5020/2", 1, 101, "c")), LeagueMerge::TooOld)
        << "a late copy of an entry that dropped off stays off";
    EXPECT_EQ(store.wall.size(), 7u);
}

TEST(LeagueMerge, RemovedEntriesStayRemoved) {
    const FtnAddress here{2, 5020, 1, 0};
    LeagueStore store;
    for (uint64_t i = 1; i <= 5; ++i) league_merge(store, entry("2:5020/2", i, 100 + static_cast<int64_t>(i), "c"));
    // A copy, not a reference: the removal takes this element out of the wall, and the entry is
    // merged again and named in removals further down. Index 1 is serial 2, posted at 102.
    const LeagueEntry removed = store.wall[1];
    ASSERT_TRUE(league_remove(store, 1, here));
    EXPECT_EQ(league_merge(store, removed), LeagueMerge::Removed) << "a removed entry does not come back";
    EXPECT_EQ(store.wall.size(), 4u);
    ASSERT_NE(store.removal(removed.id), nullptr);
    EXPECT_TRUE(store.removal(removed.id)->signature.empty()) << "removed here alone";

    // A removal that arrives before its entry keeps the entry off the wall.
    const LeagueEntry later = entry("2:5020/3", 1, 300, "later");
    LeagueRemoval ahead = league_test::removal(later, "2:5020/3");
    // Kept, not Removed, since there is no such entry on the wall to take off.
    EXPECT_EQ(league_apply_removal(store, ahead), LeagueApplied::Kept);
    EXPECT_EQ(league_merge(store, later), LeagueMerge::Removed);
    EXPECT_EQ(league_apply_removal(store, ahead), LeagueApplied::Duplicate);
    // One that finds its entry on the wall takes it off.
    const LeagueEntry on_wall = store.wall[0];
    EXPECT_EQ(league_apply_removal(store, league_test::removal(on_wall, "2:5020/2")), LeagueApplied::Removed);
    EXPECT_EQ(store.wall.size(), 3u);
    // A signed removal takes the place of the local one, to be sent on.
    EXPECT_EQ(league_apply_removal(store, league_test::removal(removed, "2:5020/2")), LeagueApplied::Kept);
    EXPECT_EQ(store.removal(removed.id)->signature.size(), LEAGUE_SIGNATURE_BYTES);

    // Once seven newer entries push the floor past them, the removals are
    // no longer needed to decide, and are forgotten.
    for (uint64_t i = 1; i <= 7; ++i) league_merge(store, entry("2:5020/4", i, 500 + static_cast<int64_t>(i), "n"));
    // The forgotten removals were of entries posted at 101, 102 and 300, all older than a full
    // wall that now starts at 501.
    EXPECT_TRUE(store.removed.empty());
    EXPECT_NE(league_merge(store, removed), LeagueMerge::Added);
    EXPECT_EQ(league_apply_removal(store, league_test::removal(removed, "2:5020/2")), LeagueApplied::TooOld);

    // Seven entries have the indexes 0 to 6, so 7 is just past the end and is refused.
    EXPECT_FALSE(league_remove(store, 7, here));
    league_clear(store, here);
    EXPECT_TRUE(store.wall.empty());
    // Clearing records a removal for each of the seven entries, which is why a late copy cannot
    // refill the empty wall.
    EXPECT_EQ(store.removed.size(), 7u);
    EXPECT_EQ(league_merge(store, entry("2:5020/4", 4, 504, "n")), LeagueMerge::Removed);
}

TEST(LeagueMerge, RemovedIdsAreBoundedWithoutForgettingThem) {
    LeagueStore store;
    for (uint64_t i = 1; i <= LEAGUE_REMOVED_MAX + 10; ++i) {
        ASSERT_EQ(league_merge(store, entry("2:5020/2", i, static_cast<int64_t>(i), "c")), LeagueMerge::Added);
        ASSERT_TRUE(league_remove(store, 0, {2, 5020, 1, 0}));
    }
    EXPECT_EQ(store.removed.size(), LEAGUE_REMOVED_MAX);
    // Ten more entries were removed than the list can hold, so some have no record of their own
    // left. The check accepts any answer but Added, as which reason keeps an entry off does not
    // matter here.
    for (uint64_t i = 1; i <= LEAGUE_REMOVED_MAX + 10; ++i)
        ASSERT_NE(league_merge(store, entry("2:5020/2", i, static_cast<int64_t>(i), "c")), LeagueMerge::Added) << i;
}

TEST(LeagueMerge, SerialsNeverRepeatEvenInANewStore) {
    LeagueStore store;
    uint64_t a = league_next_serial(store, 1714566896000);
    uint64_t b = league_next_serial(store, 1714566896000);
    // The clock is 896 seconds behind the first call, so the serial comes from the last one given
    // plus one: 1714566896002.
    uint64_t c = league_next_serial(store, 1714566000000);  // the clock stepped back
    EXPECT_EQ(a, 1714566896000u);
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(c, b + 1);
    LeagueStore fresh;
    EXPECT_GT(league_next_serial(fresh, 1714566897000), c) << "a lost store still gives new ids a second later";
    EXPECT_EQ(league_next_view(store, 5), 5u);
    EXPECT_EQ(league_next_view(store, 5), 6u) << "views are stamped apart from the entries";
}

TEST(LeagueStoreFile, ReadsBackAsWritten) {
    LeagueStore store;
    store.last_serial = 1714566896003;
    for (uint64_t i = 1; i <= 9; ++i)
        league_merge(store, entry("2:5020/2", i, 100 + static_cast<int64_t>(i), std::string("t\\\r\n\x82`2") +
                                                                                     std::to_string(i)));
    // Nine merges left serials 3 to 9 and a floor; taking index 2, serial 5, adds an unsigned
    // removal. With the lines below, the store holds signed and unsigned entries and removals, and
    // an empty origin name.
    league_remove(store, 2, {2, 5020, 1, 0});
    store.wall[0].origin_name = "";
    store.wall[1] = league_test::signed_entry(store.wall[1]);
    league_apply_removal(store, league_test::removal(entry("2:5020/3", 4, 900, "x"), "2:5020/9"));
    store.last_view = 1714566896123;
    store.link({2, 5020, 2, 0}) = {{2, 5020, 2, 0}, 17, 12, 9};
    store.link({2, 5020, 3, 1}).sent = 17;
    store.send = {{2, 5020, 2, 0}, {2, 5020, 3, 1}};
    std::string text = league_store_format(store);
    LeagueStore back;
    std::string why;
    ASSERT_TRUE(league_store_parse(text, back, why)) << why;
    EXPECT_EQ(back, store);
    // Formatting the parsed store again must give the same bytes, so a load and save does not
    // alter the file.
    EXPECT_EQ(league_store_format(back), text);
    EXPECT_EQ(text.substr(0, 22), "LQUIP-LEAGUE-STORE 2\r\n");

    struct Case {
        std::string text;
        const char *reason;
    } broken[] = {
        {text.substr(0, text.rfind("End:")), "expected End"},
        {"", "not a league store"},
        {"LQUIP-LEAGUE-STORE 3\r\n", "not a league store"},
        {"LQUIP-LEAGUE-STORE 1\r\nSerial: 1\r\nEnd:\r\n", "first league format"},
        {text.substr(0, text.find("Link:")) + "Link: 2:5020/2 1 2\r\n", "bad link"},
        {text.substr(0, text.find("Entry:")) + "Entry: junk\r\n", "bad entry"},
        {text + "Entry: x\r\n", "expected End"},
        {std::string("LQUIP-LEAGUE-STORE 2\r\nSerial: 1\n"), "CR LF"},
    };
    for (const Case &c : broken) {
        // Parsing starts from a filled store, so a parser that wrote fields before it found the
        // error would be caught by the comparison below.
        LeagueStore s = store;
        EXPECT_FALSE(league_store_parse(c.text, s, why));
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        EXPECT_EQ(s, store) << "a broken store changes nothing";
    }
    // Eight well-formed entries with different serials, closed properly by Send and End, so that
    // their number is what the parser objects to.
    std::string eight = "LQUIP-LEAGUE-STORE 2\r\nSerial: 0\r\nView: 0\r\n";
    for (int i = 1; i <= 8; ++i)
        eight += "Entry: 2024-05-01T12:34:56.000Z 2:5020/2 " + std::to_string(i) +
                 "\r\nOrigin:\r\nName:\r\nLocation:\r\nText:\r\nSignature:\r\n";
    EXPECT_FALSE(league_store_parse(eight + "Send:\r\nEnd:\r\n", back, why));
    EXPECT_NE(why.find("more than seven"), std::string::npos) << why;
}

}  // namespace
