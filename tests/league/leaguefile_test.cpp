// The league file: the published sample reads as what it says, the writer
// gives those very bytes back, stored bytes of every kind survive the trip,
// and every way a file can be wrong is refused with its own reason.
#include <gtest/gtest.h>

#include "league/leaguefile.h"
#include "league_support.h"

namespace {

using league_test::addr;
using league_test::entry;

const char kSample[] = "lq-2.5020.2.0-1714566896000-2.5020.2.0-2.5020.1.0.lqf";
const std::string kSecret = "s3cret";

const std::string *sample_secret(const FtnAddress &a) {
    static const std::string secret = kSecret;
    return a == FtnAddress{2, 5020, 2, 0} ? &secret : nullptr;
}

TEST(LeagueFile, TheSampleReadsAsItSays) {
    std::string bytes = league_test::fixture(kSample);
    ASSERT_FALSE(bytes.empty());
    LeagueFile f;
    std::string why;
    ASSERT_EQ(league_file_read(bytes, sample_secret, f, why), LeagueRefusal::None) << why;
    EXPECT_EQ(f.entry.id.origin, addr("2:5020/2"));
    EXPECT_EQ(f.entry.id.serial, 1714566896000u);
    EXPECT_EQ(f.entry.posted, 1714566896);
    EXPECT_EQ(f.entry.origin_name, "Second Board");
    EXPECT_EQ(f.sender, addr("2:5020/2"));
    EXPECT_EQ(f.seen_by, (std::vector<FtnAddress>{addr("2:5020/2"), addr("2:5020/1")}));
    EXPECT_EQ(f.entry.name, "Ann Lee");
    EXPECT_EQ(f.entry.location, "Springfield");
    EXPECT_EQ(f.entry.text, "`2Hello `+, \x82"
                            "a va? \\ o/")
        << "codes and CP437 bytes unchanged, the escaped backslash restored";

    std::string again;
    ASSERT_TRUE(league_file_write(f, kSecret, again, why)) << why;
    EXPECT_EQ(again, bytes) << "the writer gives the published bytes";

    LeagueId id;
    FtnAddress sender, dest;
    ASSERT_TRUE(league_file_name_parse(kSample, id, sender, dest));
    EXPECT_EQ(id, f.entry.id);
    EXPECT_EQ(sender, addr("2:5020/2"));
    EXPECT_EQ(dest, addr("2:5020/1"));
    EXPECT_EQ(league_file_name(id, sender, dest), kSample);
}

TEST(LeagueFile, StoredBytesOfEveryKindSurviveAtFullWidth) {
    std::string all;
    for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
    struct Case {
        std::string name, location, text;
    } cases[] = {
        {std::string(35, 'N'), std::string(25, 'L'), std::string(80, 'T')},
        {all.substr(0, 35), all.substr(35, 25), all.substr(60, 80)},
        {all.substr(140, 35), all.substr(175, 25), all.substr(200, 55)},
        {"", "", ""},
        {" lead", "trail ", "  "},
        {"\\\\", "`", "`1`2`3`4`5`6`7`8`9`0`!`@`#`$`%`r`R`+`*`S`P`T"},
    };
    for (const Case &c : cases) {
        LeagueEntry e = entry("2:5020/2", 7, 1714566896, c.text, c.name, c.location);
        LeagueFile f{e, addr("2:5020/2"), {addr("2:5020/2")}}, back;
        std::string bytes, why;
        ASSERT_TRUE(league_file_write(f, kSecret, bytes, why)) << why;
        ASSERT_EQ(league_file_read(bytes, sample_secret, back, why), LeagueRefusal::None) << why;
        EXPECT_EQ(back.entry, e);
        EXPECT_LE(bytes.size(), LEAGUE_FILE_MAX);
    }
}

TEST(LeagueFile, TheWriterRefusesWhatTheReaderWould) {
    struct Case {
        LeagueEntry e;
        size_t seen;
        const char *reason;
    } cases[] = {
        {entry("2:5020/2", 1, 0, "t", std::string(36, 'n')), 1, "name past 35"},
        {entry("2:5020/2", 1, 0, "t", "n", std::string(26, 'l')), 1, "location past 25"},
        {entry("2:5020/2", 1, 0, std::string(81, 't')), 1, "text past 80"},
        {entry("2:5020/2", 1, 0, std::string("nul\0inside", 10)), 1, "text past"},
        {entry("2:5020/2", 0, 0, "t"), 1, "serial"},
        {entry("2:5020/2", 1, 0, "t"), 0, "seen-by"},
        {entry("2:5020/2", 1, 0, "t"), LEAGUE_SEEN_BY_MAX + 1, "seen-by"},
    };
    for (const Case &c : cases) {
        LeagueFile f{c.e, addr("2:5020/2"), {}};
        for (size_t i = 0; i < c.seen; ++i) f.seen_by.push_back({2, 5020, static_cast<uint16_t>(i), 0});
        std::string bytes = "x", why;
        EXPECT_FALSE(league_file_write(f, kSecret, bytes, why)) << c.reason;
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        EXPECT_TRUE(bytes.empty());
    }
    LeagueFile twice{entry("2:5020/2", 1, 0, "t"), addr("2:5020/2"), {addr("2:5020/2"), addr("2:5020/1"),
                                                                     addr("2:5020/2")}};
    std::string out, reason;
    EXPECT_FALSE(league_file_write(twice, kSecret, out, reason));
    EXPECT_EQ(reason, "seen-by lists 2:5020/2 twice");

    LeagueFile widest{entry("32767:32767/32767.32767", LEAGUE_SERIAL_MAX, 253402300799, std::string(80, '\x01'),
                            std::string(35, '\\'), std::string(25, '\x7F')),
                      addr("32767:32767/32767.32767"),
                      {}};
    widest.entry.origin_name = std::string(39, '\t');
    for (size_t i = 0; i < LEAGUE_SEEN_BY_MAX; ++i)
        widest.seen_by.push_back({32767, 32767, 32767, static_cast<uint16_t>(32767 - i)});
    std::string bytes, why;
    EXPECT_TRUE(league_file_write(widest, kSecret, bytes, why)) << "the widest file fits the bound: " << why;
}

// The sample with one line replaced (from 1), re-signed unless told not to.
std::string with_line(size_t n, const std::string &line, bool resign = true) {
    std::string bytes = league_test::fixture(kSample);
    std::vector<std::string> lines;
    for (size_t at = 0; at < bytes.size();) {
        size_t end = bytes.find("\r\n", at);
        lines.push_back(bytes.substr(at, end - at));
        at = end + 2;
    }
    lines[n - 1] = line;
    std::string out;
    for (size_t i = 0; i + 1 < lines.size(); ++i) out += lines[i] + "\r\n";
    out += resign ? "HMAC-SHA256: " + league_hmac(kSecret, out) + "\r\n" : lines.back() + "\r\n";
    return out;
}

TEST(LeagueFile, RefusesEachFaultWithItsReason) {
    const std::string sample = league_test::fixture(kSample);
    std::string wrong_mac = sample;
    wrong_mac[wrong_mac.size() - 3] = wrong_mac[wrong_mac.size() - 3] == '0' ? '1' : '0';
    std::string unsigned_change = with_line(9, "Text: `2Hello, changed on the way", false);
    std::string lf_only = sample;
    lf_only.erase(lf_only.find("\r\n"), 1);
    struct Case {
        const char *what;
        std::string bytes;
        LeagueRefusal kind;
        const char *reason;
    } cases[] = {
        {"not a link", with_line(5, "Sender: 2:5020/9"), LeagueRefusal::NotLink, "not from a link: 2:5020/9"},
        {"wrong HMAC", wrong_mac, LeagueRefusal::BadHmac, "wrong HMAC for link 2:5020/2"},
        {"changed after signing", unsigned_change, LeagueRefusal::BadHmac, "wrong HMAC"},
        {"name past width", with_line(7, "Name: " + std::string(36, 'n')), LeagueRefusal::FieldWidth,
         "name past 35 bytes"},
        {"location past width", with_line(8, "Location: " + std::string(26, 'l')), LeagueRefusal::FieldWidth,
         "location past 25 bytes"},
        {"text past width", with_line(9, "Text: " + std::string(80, 't') + "\\5C"), LeagueRefusal::FieldWidth,
         "text past 80 bytes"},
        {"board name past width", with_line(4, "Origin: 2:5020/2 " + std::string(40, 'b')),
         LeagueRefusal::FieldWidth, "board name past 39"},
        {"size bound", sample + std::string(LEAGUE_FILE_MAX, ' '), LeagueRefusal::SizeBound, "size bound"},
        {"bare LF", lf_only, LeagueRefusal::Malformed, "malformed line 1"},
        {"no final line end", sample.substr(0, sample.size() - 2), LeagueRefusal::Malformed, "line 10"},
        {"unknown version", with_line(1, "LQUIP-LEAGUE 2"), LeagueRefusal::Malformed, "unknown version 2"},
        {"other file", with_line(1, "AREA:FIDOTEST"), LeagueRefusal::Malformed, "not a league file"},
        {"lines swapped", with_line(2, "Posted: 2024-05-01T12:34:56Z"), LeagueRefusal::Malformed,
         "line 2: expected Id"},
        {"no blank after colon", with_line(7, "Name:Ann"), LeagueRefusal::Malformed, "line 7: expected Name"},
        {"serial zero", with_line(2, "Id: 2:5020/2 0"), LeagueRefusal::Malformed, "bad id"},
        {"bad time", with_line(3, "Posted: 2024-02-30T00:00:00Z"), LeagueRefusal::Malformed, "bad time"},
        {"origin not the id's", with_line(4, "Origin: 2:5020/3 Elsewhere"), LeagueRefusal::Malformed,
         "origin is not the id's board"},
        {"bad seen-by", with_line(6, "Seen-By: 2:5020/2  2:5020/1"), LeagueRefusal::Malformed, "seen-by"},
        {"empty seen-by", with_line(6, "Seen-By:"), LeagueRefusal::Malformed, "seen-by"},
        {"raw control byte", with_line(9, "Text: bell\x07"), LeagueRefusal::Malformed, "line 9: bad byte"},
        {"escaped zero", with_line(9, "Text: cut\\00here"), LeagueRefusal::Malformed, "line 9"},
        {"needless escape", with_line(7, "Name: \\41nn"), LeagueRefusal::Malformed, "line 7: bad byte or escape"},
        {"lower-case escape", with_line(9, "Text: \\5c"), LeagueRefusal::Malformed, "line 9"},
        {"address not canonical", with_line(5, "Sender: 2:5020/2.0"), LeagueRefusal::Malformed, "bad sender"},
        {"seen-by repeated", with_line(6, "Seen-By: 2:5020/2 2:5020/2"), LeagueRefusal::Malformed, "seen-by"},
        {"upper-case HMAC", with_line(10, "HMAC-SHA256: " + std::string(64, 'A'), false), LeagueRefusal::Malformed,
         "bad HMAC"},
        {"line after HMAC", sample + "Extra: 1\r\n", LeagueRefusal::Malformed, "line 11: after the HMAC"},
        {"missing lines", sample.substr(0, sample.find("Name:")), LeagueRefusal::Malformed, "line 7: missing Name"},
        {"empty", "", LeagueRefusal::Malformed, "empty"},
    };
    for (const Case &c : cases) {
        LeagueFile f;
        f.entry.text = "untouched";
        std::string why;
        EXPECT_EQ(league_file_read(c.bytes, sample_secret, f, why), c.kind) << c.what << ": " << why;
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << why;
        EXPECT_EQ(f.entry.text, "untouched") << c.what << ": a refused file gives nothing";
    }
}

TEST(LeagueFile, InboundNamesTheTossTakes) {
    struct Case {
        const char *name;
        bool league;
    } cases[] = {
        {kSample, true},
        {"LQ-2.5020.2.0-1-2.5020.2.0-2.5020.1.0.LQF", true},
        {"lq-2.5020.2.0-1-2.5020.2.0-2.5020.1.0.lqf.1", true},
        {"lq-2.5020.2.0-1-2.5020.2.0-2.5020.1.0.lqf.17", true},
        {"lq-x.lqf", true},
        {"lq-2.5020.2.0-1-2.5020.2.0-2.5020.1.0.lqf.new-abc123", false},
        {"lq-2.5020.2.0-1-2.5020.2.0-2.5020.1.0.lqf.", false},
        {"00a1b2c3.pkt", false},
        {"0000fff1.su0", false},
        {"lq.lqf", false},
        {"xlq-1.lqf", false},
    };
    for (const Case &c : cases) EXPECT_EQ(league_file_name_is_league(c.name), c.league) << c.name;
    LeagueId id;
    FtnAddress s, d;
    for (const char *bad : {"lq-2.5020.2.0-0-2.5020.2.0-2.5020.1.0.lqf", "lq-2.5020.2.0-1-2.5020.2.0.lqf",
                            "lq-2.5020.2.0-1-2.5020.2.0-2.5020.1.0-2.5020.1.0.lqf", "lq-x.lqf"})
        EXPECT_FALSE(league_file_name_parse(bad, id, s, d)) << bad;
}

}  // namespace
