// FTN addresses, entry ordering and the file format's small pieces (times,
// escaped values), each as a table of texts and what they must give.
#include <gtest/gtest.h>

#include <cstring>

#include "league/address.h"
#include "league/text.h"

namespace {

// Each number may run to 32767 and 32768 is refused. Zone 0 is refused, while 0 passes for the
// net, the node and the point. A point of 0 is the node itself, so "2:5020/1.0" parses but is
// written back as "2:5020/1".
TEST(FtnAddress, ParsesOnlyWholeAddressesWithinRange) {
    struct Case {
        const char *text;
        bool ok;
        FtnAddress want;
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
        // The nines are a value no row wants, so a parse that writes even one field before
        // refusing shows up in the comparison below.
        FtnAddress a{9, 9, 9, 9};
        EXPECT_EQ(ftn_parse(c.text, a), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_EQ(a, (FtnAddress{9, 9, 9, 9})) << "a refused text must leave the address alone: " << c.text;
            continue;
        }
        EXPECT_EQ(a, c.want) << c.text;
        EXPECT_EQ(ftn_format(a), c.canonical);
        // The same address also goes through the file key and must come back equal, points
        // included.
        FtnAddress back;
        ASSERT_TRUE(ftn_parse_file_key(ftn_file_key(a), back)) << ftn_file_key(a);
        EXPECT_EQ(back, a);
    }
}

// A file key has one written form: "2.5020.1" is refused for its missing point, even though the
// address text may leave a zero point out.
TEST(FtnAddress, FileKeysAreStrictToo) {
    FtnAddress a;
    for (const char *bad : {"2.5020.1", "2.5020.1.0.0", "0.1.1.0", "2.5020.1.x", "2:5020/1", ""})
        EXPECT_FALSE(ftn_parse_file_key(bad, a)) << bad;
}

// A list takes stricter text than a single address: "2:5020/1.0" passes ftn_parse but is refused
// here, as are doubled spaces and repeats. The limit of 3 refuses the last bad text, whose four
// addresses are each fine alone.
TEST(FtnAddress, ListsAreCanonicalAndUnique) {
    std::vector<FtnAddress> list;
    ASSERT_TRUE(ftn_parse_list("2:5020/1 2:5020/2.3 1:1/0", 3, list));
    EXPECT_EQ(list, (std::vector<FtnAddress>{{2, 5020, 1, 0}, {2, 5020, 2, 3}, {1, 1, 0, 0}}));
    EXPECT_EQ(ftn_format_list(list), "2:5020/1 2:5020/2.3 1:1/0");
    // Empty text is a valid list of none, and it must clear the three addresses left from the
    // parse above.
    ASSERT_TRUE(ftn_parse_list("", 3, list));
    EXPECT_TRUE(list.empty());
    for (const char *bad : {"2:5020/1 2:5020/1", "2:5020/1  2:5020/2", "2:5020/1 ", " 2:5020/1", "2:5020/1.0",
                            "2:05020/1", "2:5020/1 2:5020/2 2:5020/3 2:5020/4"}) {
        list = {{9, 9, 9, 9}};
        EXPECT_FALSE(ftn_parse_list(bad, 3, list)) << bad;
        EXPECT_EQ(list.size(), 1u) << "a refused list leaves the old one: " << bad;
    }
}

TEST(LeagueKey, OrdersByTimeThenTiesFairlyAndTheSameEverywhere) {
    // The earlier key has the higher address and the higher serial, so only the time can put it
    // first.
    LeagueKey early{100, {{2, 5020, 9, 0}, 900}};
    LeagueKey later{101, {{1, 1, 1, 0}, 1}};
    EXPECT_LT(early, later);
    EXPECT_LT((LeagueKey{100, {{2, 5020, 1, 0}, 999}}), later) << "time first, whatever the address";
    // Two boards posting in the same milliseconds, again and again: the
    // lower address must not lose every tie, nor the higher one.
    int lower_wins = 0;
    const int ties = 1000;
    for (int i = 0; i < ties; ++i) {
        const int64_t ms = 1714566896000 + i;
        // Both keys of a pair share time and serial, leaving the address as the sole difference.
        // Both values move with i, so each round is a fresh tie.
        LeagueKey low{ms, {{2, 5020, 1, 0}, static_cast<uint64_t>(ms)}};
        LeagueKey high{ms, {{2, 5020, 9, 0}, static_cast<uint64_t>(ms)}};
        ASSERT_NE(low, high);
        ASSERT_EQ(low < high, !(high < low)) << "one order, either way round";
        if (high < low) ++lower_wins;  // the newer key stays on a full wall
    }
    // With 1000 ties the lower address must win more than 300 and fewer than 700. The inputs are
    // fixed, so chance plays no part in the count.
    EXPECT_GT(lower_wins, ties * 3 / 10);
    EXPECT_LT(lower_wins, ties * 7 / 10);
    LeagueKey node{100, {{2, 5020, 9, 0}, 1}}, point{100, {{2, 5020, 9, 1}, 1}};
    EXPECT_NE(node, point);
    EXPECT_EQ(node < point, !(point < node)) << "a point and its node are two boards";
}

TEST(LeagueTime, FormatsAndParsesUtcInMilliseconds) {
    struct Case {
        int64_t ms;
        const char *text;
    } cases[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {951782400001, "2000-02-29T00:00:00.001Z"},
        {1714566896789, "2024-05-01T12:34:56.789Z"},
        {4102444799999, "2099-12-31T23:59:59.999Z"},
        {253402300799999, "9999-12-31T23:59:59.999Z"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(league_time_format(c.ms), c.text);
        // Starts at -1 because the first row expects 0, which a parse that wrote nothing could
        // otherwise appear to give.
        int64_t back = -1;
        ASSERT_TRUE(league_time_parse(c.text, back)) << c.text;
        EXPECT_EQ(back, c.ms) << c.text;
    }
    EXPECT_EQ(league_time_format(253402300800000 * 2), "9999-12-31T23:59:59.999Z") << "past the last day: its end";
    // 2100 is refused a 29 February because a century is a leap year only when divisible by 400,
    // as 2000 is in the table above.
    for (const char *bad : {"1969-12-31T23:59:59.000Z", "2023-02-29T00:00:00.000Z", "2100-02-29T00:00:00.000Z",
                            "2024-13-01T00:00:00.000Z", "2024-04-31T00:00:00.000Z", "2024-05-01T24:00:00.000Z",
                            "2024-05-01T12:60:00.000Z", "2024-05-01T12:00:60.000Z", "2024-05-01 12:34:56.000Z",
                            "2024-05-01T12:34:56.000", "2024-05-01T12:34:56Z", "2024-05-01T12:34:56.00Z",
                            "2024-05-01T12:34:56.0000Z", "2024-05-01T12:34:56,000Z", "+024-05-01T12:34:56.000Z",
                            "2024-5-01T12:34:56.000Z", ""}) {
        int64_t t;
        EXPECT_FALSE(league_time_parse(bad, t)) << bad;
    }
}

TEST(LeagueText, Base64HasOneWritingOnly) {
    // Five bytes are 40 bits, but seven base64 digits carry 42, so two bits are spare. The final
    // 0x82 ends in the digit I (001000); J (001001) differs only in a spare bit and would decode
    // to the same bytes, so it must be refused.
    const unsigned char bytes[] = {0xd7, 0x5a, 0x98, 0x01, 0x82};
    EXPECT_EQ(league_base64(bytes, 5), "11qYAYI=");
    EXPECT_EQ(league_base64(bytes, 3), "11qY");
    EXPECT_EQ(league_base64(bytes, 1), "1w==");
    unsigned char out[5] = {};
    ASSERT_TRUE(league_base64_parse("11qYAYI=", out, 5));
    EXPECT_EQ(std::memcmp(out, bytes, 5), 0);
    for (const char *bad : {"11qYAYJ=", "11qYAY==", "11qYAYI", "11qYAYI==", "11q AYI=", "11qYAYI-", "=1qYAYI="})
        EXPECT_FALSE(league_base64_parse(bad, out, 5)) << bad;
}

TEST(LeagueText, EscapesOnlyWhatWouldBreakALine) {
    // The backslash is escaped as well, since otherwise a typed "\09" would read back as a tab.
    // Bytes from 0x80 up pass through unchanged.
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
    // "\00" is well formed but names a zero byte, which is refused. Raw control bytes are refused
    // too, as the writer would have escaped them.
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
