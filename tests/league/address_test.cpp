// FTN addresses, entry ordering and the file format's small pieces (times,
// escaped values), each as a table of texts and what they must give.
#include <gtest/gtest.h>

#include "league/address.h"
#include "league/text.h"

namespace {

// A zone runs from 1 to 32767, while net, node and point may also be 0. A point that is left out
// counts as 0. The padded 000001 is refused although its value is 1, and so are signs, blanks at
// either end and an @domain tail.
TEST(FtnAddress, ParsesOnlyWholeAddressesWithinRange) {
    struct Case {
        const char *text;
        bool ok;
        FtnAddress want;
        // What ftn_format must give back. A point of 0 is not written, so 2:5020/1.0 comes back as
        // 2:5020/1.
        const char *canonical;
    } cases[] = {
        {"2:5020/1", true, {2, 5020, 1, 0}, "2:5020/1"},
        {"2:5020/1.0", true, {2, 5020, 1, 0}, "2:5020/1"},
        {"1:261/38.12", true, {1, 261, 38, 12}, "1:261/38.12"},
        {"32767:32767/32767.32767", true, {32767, 32767, 32767, 32767}, "32767:32767/32767.32767"},
        {"2:0/0", true, {2, 0, 0, 0}, "2:0/0"},
        {"0:5020/1", false, {}, ""},
        {"32768:1/1", false, {}, ""},
        {"2:5020/1.32768", false, {}, ""},
        {"2:5020/000001", false, {}, ""},
        {"2:5020", false, {}, ""},
        {"2:5020/", false, {}, ""},
        {"2:5020/1.", false, {}, ""},
        {"2:5020/1@fidonet", false, {}, ""},
        {" 2:5020/1", false, {}, ""},
        {"2:5020/1 ", false, {}, ""},
        {"+2:5020/1", false, {}, ""},
        {"2:-1/1", false, {}, ""},
        {"2/5020:1", false, {}, ""},
        {"", false, {}, ""},
    };
    for (const Case &c : cases) {
        // No row holds 9:9/9.9, so a half-done parse shows: 2:5020/1.32768 fails only at its
        // point, after three good numbers.
        FtnAddress a{9, 9, 9, 9};
        EXPECT_EQ(ftn_parse(c.text, a), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_EQ(a, (FtnAddress{9, 9, 9, 9})) << "a refused text must leave the address alone: " << c.text;
            continue;
        }
        EXPECT_EQ(a, c.want) << c.text;
        EXPECT_EQ(ftn_format(a), c.canonical);
        FtnAddress back;
        ASSERT_TRUE(ftn_parse_file_key(ftn_file_key(a), back)) << ftn_file_key(a);
        EXPECT_EQ(back, a);
    }
}

// A key needs four numbers joined by dots, so three or five are refused. Zone 0 is refused here as
// in ftn_parse, and the usual colon and slash form does not pass for a key.
TEST(FtnAddress, FileKeysAreStrictToo) {
    FtnAddress a;
    for (const char *bad : {"2.5020.1", "2.5020.1.0.0", "0.1.1.0", "2.5020.1.x", "2:5020/1", ""})
        EXPECT_FALSE(ftn_parse_file_key(bad, a)) << bad;
}

TEST(FtnAddress, ListsAreCanonicalAndUnique) {
    std::vector<FtnAddress> list;
    // The 3 is the most addresses the list may hold: three pass here, and the four in the last bad
    // text are refused.
    ASSERT_TRUE(ftn_parse_list("2:5020/1 2:5020/2.3 1:1/0", 3, list));
    EXPECT_EQ(list, (std::vector<FtnAddress>{{2, 5020, 1, 0}, {2, 5020, 2, 3}, {1, 1, 0, 0}}));
    EXPECT_EQ(ftn_format_list(list), "2:5020/1 2:5020/2.3 1:1/0");
    // The list still holds three addresses at this point, so an empty result shows that parsing
    // replaces the old content and does not add to it.
    ASSERT_TRUE(ftn_parse_list("", 3, list));
    EXPECT_TRUE(list.empty());
    // Lists are stricter than ftn_parse: 2:5020/1.0 is a good address alone but refused here,
    // because only the canonical spelling counts. One space separates two addresses, with none at
    // the ends.
    for (const char *bad : {"2:5020/1 2:5020/1", "2:5020/1  2:5020/2", "2:5020/1 ", " 2:5020/1", "2:5020/1.0",
                            "2:05020/1", "2:5020/1 2:5020/2 2:5020/3 2:5020/4"}) {
        list = {{9, 9, 9, 9}};
        EXPECT_FALSE(ftn_parse_list(bad, 3, list)) << bad;
        EXPECT_EQ(list.size(), 1u) << "a refused list leaves the old one: " << bad;
    }
}

// Each pair sets a later field against an earlier one. The later key has the lower address and
// serial yet sorts last by time, and serial 999 of node 1 comes before serial 900 of node 9.
TEST(LeagueKey, OrdersByTimeThenOriginThenSerial) {
    LeagueKey early{100, {{2, 5020, 9, 0}, 900}};
    LeagueKey later{101, {{1, 1, 1, 0}, 1}};
    LeagueKey same_time_lower_board{100, {{2, 5020, 1, 0}, 999}};
    LeagueKey same_board_next{100, {{2, 5020, 9, 0}, 901}};
    EXPECT_LT(early, later);
    EXPECT_LT(same_time_lower_board, early);
    EXPECT_LT(early, same_board_next);
    // Serial 1 would come first if serials were compared before the point.
    LeagueKey point{100, {{2, 5020, 9, 1}, 1}};
    EXPECT_LT(same_board_next, point) << "a point sorts after its node";
}

TEST(LeagueTime, FormatsAndParsesUtc) {
    struct Case {
        int64_t t;
        const char *text;
    } cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {951782400, "2000-02-29T00:00:00Z"},
        {1714566896, "2024-05-01T12:34:56Z"},
        {4102444799, "2099-12-31T23:59:59Z"},
        {253402300799, "9999-12-31T23:59:59Z"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(league_time_format(c.t), c.text);
        // No good text gives -1, so the row for time 0 cannot pass on a leftover value.
        int64_t back = -1;
        ASSERT_TRUE(league_time_parse(c.text, back)) << c.text;
        EXPECT_EQ(back, c.t) << c.text;
    }
    // Times before 1970, days the calendar lacks (2100 is no leap year), hour 24 and second 60 are
    // refused. The layout is fixed too: a T, two-digit fields and a closing Z, with no offset in
    // its place.
    for (const char *bad : {"1969-12-31T23:59:59Z", "2023-02-29T00:00:00Z", "2100-02-29T00:00:00Z",
                            "2024-13-01T00:00:00Z", "2024-04-31T00:00:00Z", "2024-05-01T24:00:00Z",
                            "2024-05-01T12:60:00Z", "2024-05-01T12:00:60Z", "2024-05-01 12:34:56Z",
                            "2024-05-01T12:34:56", "2024-05-01T12:34:56+00:00", "+024-05-01T12:34:56Z",
                            "2024-5-01T12:34:56Z", ""}) {
        int64_t t;
        EXPECT_FALSE(league_time_parse(bad, t)) << bad;
    }
}

// Control bytes, DEL and the backslash become a backslash and two uppercase hex digits, so a tab
// is written \09. Bytes from 0x80 up pass unchanged, which keeps cp437 text as it was typed.
TEST(LeagueText, EscapesOnlyWhatWouldBreakALine) {
    struct Case {
        std::string bytes, written;
    } cases[] = {
        {"plain `2colour`% and `+", "plain `2colour`% and `+"},
        {"\x82\xB0\xDB\xFF cp437", "\x82\xB0\xDB\xFF cp437"},
        {"tab\there", "tab\\09here"},
        {"cr\rlf\n", "cr\\0Dlf\\0A"},
        {"back\\slash", "back\\5Cslash"},
        {"del\x7F", "del\\7F"},
        {"", ""},
    };
    for (const Case &c : cases) {
        std::string out;
        league_escape(c.bytes, out);
        EXPECT_EQ(out, c.written);
        std::string back;
        ASSERT_TRUE(league_unescape(out, back)) << out;
        EXPECT_EQ(back, c.bytes);
    }
    // Reading back is strict: \00 is refused though its digits are valid hex, and so is a control
    // byte that stands unescaped.
    for (const char *bad : {"\\00", "\\0", "\\", "\\G1", "raw\x01", "raw\ttab"}) {
        std::string back;
        EXPECT_FALSE(league_unescape(bad, back)) << bad;
    }
}

TEST(LeagueText, LinesMustEndInCrLf) {
    std::vector<std::string_view> lines;
    size_t bad = 0;
    EXPECT_TRUE(league_split_lines("a\r\nb\r\n", lines, bad));
    EXPECT_EQ(lines.size(), 2u);
    struct Case {
        const char *text;
        size_t line;
    } cases[] = {{"a\r\nb", 2}, {"a\nb\r\n", 1}, {"a\r\nb\rc\r\n", 2}, {"a\r\r\n", 1}, {"\n", 1}};
    for (const Case &c : cases) {
        EXPECT_FALSE(league_split_lines(c.text, lines, bad)) << c.text;
        EXPECT_EQ(bad, c.line) << c.text;
    }
}

}  // namespace
