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

// Keeps the order of the wall, so comparing the result checks the sorting as well as the choice of
// entries.
std::vector<std::string> texts(const std::vector<LeagueEntry> &wall) {
    std::vector<std::string> out;
    for (const LeagueEntry &e : wall) out.push_back(e.text);
    return out;
}

TEST(LeagueMerge, NewestSevenByTimeTiesById) {
    // Nine entries, so the two oldest, at 50 and 80, fall away. Four share the time 100 and are
    // ordered by origin first and serial second: 1:1/1 with serial 8 comes before 2:5020/1 with
    // serials 4 and 5, and 2:5020/2 with serial 2 is last.
    std::vector<LeagueEntry> all = {
        entry("2:5020/1", 5, 100, "t100-1/5"), entry("2:5020/2", 1, 90, "t90"),
        entry("2:5020/1", 4, 100, "t100-1/4"), entry("2:5020/3", 9, 300, "t300"),
        entry("2:5020/2", 2, 100, "t100-2/2"), entry("2:5020/2", 3, 50, "t50"),
        entry("1:1/1", 8, 100, "t100-1:1/1"),  entry("2:5020/3", 7, 200, "t200"),
        entry("2:5020/1", 6, 80, "t80"),
    };
    EXPECT_EQ(texts(league_newest_seven(all)),
              (std::vector<std::string>{"t90", "t100-1:1/1", "t100-1/4", "t100-1/5", "t100-2/2", "t200", "t300"}));
    EXPECT_EQ(league_newest_seven({}).size(), 0u);
}

TEST(LeagueMerge, EveryArrivalOrderGivesTheSameWall) {
    std::vector<LeagueEntry> all;
    // Twenty entries share the eleven times 1000 to 1010, so ties are certain. For example, i = 1
    // and i = 12 both get 1004, from 2:5020/2 and 2:5020/1, and the origin has to decide.
    for (uint64_t i = 1; i <= 20; ++i)
        all.push_back(entry(i % 3 == 0 ? "2:5020/1" : i % 3 == 1 ? "2:5020/2" : "2:5020/3", i,
                            static_cast<int64_t>(1000 + (i * 37) % 11), "c" + std::to_string(i)));
    // The expected wall is picked from all entries in one go, while the rounds below merge them
    // one by one; both ways must agree.
    const std::vector<std::string> want = texts(league_newest_seven(all));
    // The fixed seed repeats the same shuffles on each run, so a failing round can be found again
    // by its number.
    std::mt19937 rng(19);
    for (int round = 0; round < 200; ++round) {
        std::vector<LeagueEntry> order = all;
        std::shuffle(order.begin(), order.end(), rng);
        // Copies come more than once, through several links.
        for (int dup = 0; dup < 5; ++dup) order.push_back(order[rng() % order.size()]);
        // A new store for each round, since a floor left from the round before would turn away
        // entries that this one needs.
        LeagueStore store;
        for (const LeagueEntry &e : order) league_merge(store, e);
        ASSERT_EQ(texts(store.wall), want) << "round " << round;
    }
}

TEST(LeagueMerge, TellsAddedDuplicateAndTooOld) {
    LeagueStore store;
    // Posted at 101 to 107, which fills the wall exactly. Nothing has dropped off yet, so there is
    // no floor.
    for (uint64_t i = 1; i <= 7; ++i)
        EXPECT_EQ(league_merge(store, entry("2:5020/2", i, 100 + static_cast<int64_t>(i), "c")), LeagueMerge::Added);
    EXPECT_FALSE(store.floor);
    EXPECT_EQ(league_merge(store, entry("2:5020/2", 3, 103, "c")), LeagueMerge::Duplicate);
    // The id alone makes a duplicate. Were the time looked at first, 999 would put the same entry
    // on the wall twice.
    EXPECT_EQ(league_merge(store, entry("2:5020/2", 3, 999, "same id, other time")), LeagueMerge::Duplicate);
    EXPECT_EQ(league_merge(store, entry("2:5020/3", 1, 50, "older than all seven")), LeagueMerge::TooOld);
    ASSERT_TRUE(store.floor);
    EXPECT_EQ(store.floor->posted, 50) << "what was seen and dropped is remembered by the floor";
    EXPECT_EQ(league_merge(store, entry("2:5020/3", 2, 200, "new")), LeagueMerge::Added);
    // The entry at 200 pushed out the oldest of the seven, posted at 101, and the floor rose from
    // 50 to that entry.
    EXPECT_EQ(store.floor->posted, 101);
    // This entry is the floor itself, so an entry equal to the floor has to count as too old, not
    // just those below it.
    EXPECT_EQ(league_merge(store, entry("2:5020/2", 1, 101, "c")), LeagueMerge::TooOld)
        << "a late copy of an entry that dropped off stays off";
    EXPECT_EQ(store.wall.size(), 7u);
}

TEST(LeagueMerge, RemovedAndEditedEntriesStayAsModerated) {
    LeagueStore store;
    for (uint64_t i = 1; i <= 5; ++i) league_merge(store, entry("2:5020/2", i, 100 + static_cast<int64_t>(i), "c"));
    // Copied before the removal, because the entries behind it move up and index 1 then names
    // another one.
    const LeagueEntry removed = store.wall[1];
    ASSERT_TRUE(league_remove(store, 1));
    LeagueEntry fields = store.wall[0];
    fields.text = "edited here";
    ASSERT_TRUE(league_edit(store, 0, fields));
    // The entry as another board would still send it: same id and time, with the text from before
    // the edit.
    const LeagueEntry edited_original = entry("2:5020/2", 1, 101, "c");

    EXPECT_EQ(league_merge(store, removed), LeagueMerge::Duplicate) << "a removed entry does not come back";
    EXPECT_EQ(league_merge(store, edited_original), LeagueMerge::Duplicate) << "an edit is not undone";
    EXPECT_EQ(store.wall.size(), 4u);
    EXPECT_EQ(store.wall[0].text, "edited here");
    EXPECT_EQ(store.wall[0].id, edited_original.id);

    // Once seven newer entries push the floor past it, the removed id is no
    // longer needed to decide, and is forgotten.
    for (uint64_t i = 1; i <= 7; ++i) league_merge(store, entry("2:5020/3", i, 500 + static_cast<int64_t>(i), "n"));
    // Four entries were left, at 101, 103, 104 and 105. Three of the new ones fill the wall and
    // the other four push those out, so the floor reaches 105, past the removed entry at 102.
    EXPECT_TRUE(store.removed.empty());
    EXPECT_NE(league_merge(store, removed), LeagueMerge::Added);

    // With seven entries the last index is 6, so 7 is the first one out of range and must be
    // turned down.
    EXPECT_FALSE(league_remove(store, 7));
    EXPECT_FALSE(league_edit(store, 7, fields));
    league_clear(store);
    EXPECT_TRUE(store.wall.empty());
    // Clearing keeps an id for each of the seven entries it took off, so a late copy of one is
    // still a duplicate.
    EXPECT_EQ(store.removed.size(), 7u);
    EXPECT_EQ(league_merge(store, entry("2:5020/3", 4, 504, "n")), LeagueMerge::Duplicate);
}

TEST(LeagueMerge, RemovedIdsAreBoundedWithoutForgettingThem) {
    LeagueStore store;
    // Each entry is removed as soon as it is merged, so the wall never holds more than one and
    // index 0 is the one just added.
    for (uint64_t i = 1; i <= LEAGUE_REMOVED_MAX + 10; ++i) {
        ASSERT_EQ(league_merge(store, entry("2:5020/2", i, static_cast<int64_t>(i), "c")), LeagueMerge::Added);
        ASSERT_TRUE(league_remove(store, 0));
    }
    EXPECT_EQ(store.removed.size(), LEAGUE_REMOVED_MAX);
    // Ten more were removed than the store keeps ids for, yet none may return. The check accepts
    // Duplicate as well as TooOld, since the answer depends on whether the id is still held.
    for (uint64_t i = 1; i <= LEAGUE_REMOVED_MAX + 10; ++i)
        ASSERT_NE(league_merge(store, entry("2:5020/2", i, static_cast<int64_t>(i), "c")), LeagueMerge::Added) << i;
}

TEST(LeagueMerge, SerialsNeverRepeatEvenInANewStore) {
    LeagueStore store;
    // A serial starts from the seconds times 1000. If that is not above the last one given, the
    // last one plus 1 is used, which covers both a second call in the same second and a clock that
    // went back.
    uint64_t a = league_next_serial(store, 1714566896);
    uint64_t b = league_next_serial(store, 1714566896);
    uint64_t c = league_next_serial(store, 1714566000);  // the clock stepped back
    EXPECT_EQ(a, 1714566896000u);
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(c, b + 1);
    LeagueStore fresh;
    EXPECT_GT(league_next_serial(fresh, 1714566897), c) << "a lost store still gives new ids a second later";
}

TEST(LeagueStoreFile, ReadsBackAsWritten) {
    LeagueStore store;
    store.last_serial = 1714566896003;
    // Nine entries drop two off the wall, which sets the floor, and the removal below adds a
    // removed id, so both are part of what must read back. The texts hold a backslash, a CR LF and
    // a high byte, which would break a line format that wrote them as they are.
    for (uint64_t i = 1; i <= 9; ++i)
        league_merge(store, entry("2:5020/2", i, 100 + static_cast<int64_t>(i), std::string("t\\\r\n\x82`2") +
                                                                                     std::to_string(i)));
    league_remove(store, 2);
    store.wall[0].origin_name = "";
    // The last address ends in 1 rather than 0, so a format that lost the fourth number would not
    // read back equal.
    store.outbox.push_back({entry("2:5020/1", 1714566896003, 1714566896, "mine"),
                            {{2, 5020, 1, 0}},
                            {{2, 5020, 2, 0}, {2, 5020, 3, 1}}});
    std::string text = league_store_format(store);
    LeagueStore back;
    std::string why;
    ASSERT_TRUE(league_store_parse(text, back, why)) << why;
    EXPECT_EQ(back, store);
    EXPECT_EQ(league_store_format(back), text);
    EXPECT_EQ(text.substr(0, 22), "LQUIP-LEAGUE-STORE 1\r\n");

    struct Case {
        std::string text;
        const char *reason;
    } broken[] = {
        {text.substr(0, text.rfind("End:")), "expected End"},
        {"", "not a league store"},
        {"LQUIP-LEAGUE-STORE 2\r\n", "not a league store"},
        {text.substr(0, text.find("Entry:")) + "Entry: junk\r\n", "bad entry"},
        {text + "Entry: x\r\n", "expected End"},
        {std::string("LQUIP-LEAGUE-STORE 1\r\nSerial: 1\n"), "CR LF"},
    };
    for (const Case &c : broken) {
        // The store starts out filled, so a parse that fails halfway after changing some fields
        // shows up in the comparison.
        LeagueStore s = store;
        EXPECT_FALSE(league_store_parse(c.text, s, why));
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        EXPECT_EQ(s, store) << "a broken store changes nothing";
    }
    // Written by hand because merging keeps a wall to seven. The empty fields are well formed, so
    // the count is what the parser has to object to.
    std::string eight = "LQUIP-LEAGUE-STORE 1\r\nSerial: 0\r\n";
    for (int i = 1; i <= 8; ++i)
        eight += "Entry: 2024-05-01T12:34:56Z 2:5020/2 " + std::to_string(i) +
                 "\r\nOrigin:\r\nName:\r\nLocation:\r\nText:\r\n";
    EXPECT_FALSE(league_store_parse(eight + "End:\r\n", back, why));
    EXPECT_NE(why.find("more than seven"), std::string::npos) << why;
}

}  // namespace
