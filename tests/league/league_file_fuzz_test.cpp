// The league file reader against mangled input, from fixed seeds so that a
// failure repeats: the sample with bytes changed, cut, repeated or spliced,
// its HMAC made anew most of the time so that the checks past the HMAC are
// reached too. Every input is refused with a reason, or gives entries within
// their widths and free of terminal bytes; one with nothing refused in it
// the writer turns back into the very same bytes. Under the
// sanitizer build an overrun or an overflow shows here.
#include <gtest/gtest.h>

#include <random>

#include "league/leaguefile.h"
#include "league_support.h"

namespace {

const std::string kSecret = "s3cret";

std::string resign(std::string bytes) {
    size_t mac = bytes.rfind("HMAC-SHA256: ");
    if (mac == std::string::npos) return bytes;
    std::string body = bytes.substr(0, mac);
    return body + "HMAC-SHA256: " + league_hmac(kSecret, body) + "\r\n";
}

std::string mangle(std::string s, std::mt19937 &rng) {
    static const char *const pieces[] = {"\r\n", "\\", "\\0", "\\7F", ":", " ", "`", "\x82", "2:5020/2", "\xFF",
                                         "Name: ", "Entry: ", "Removal: ", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"};
    int edits = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < edits && !s.empty(); ++i) {
        size_t at = rng() % s.size();
        switch (rng() % 6) {
        case 0: s[at] = static_cast<char>(rng() % 256); break;
        case 1: s.erase(at, 1 + rng() % 8); break;
        case 2: s.insert(at, pieces[rng() % (sizeof pieces / sizeof pieces[0])]); break;
        case 3: s.insert(at, s.substr(rng() % s.size(), rng() % 64)); break;
        case 4: s.resize(at); break;
        default: s[at] = static_cast<char>(' ' + rng() % 95); break;
        }
    }
    return s;
}

TEST(LeagueFileFuzz, MangledFilesAreRefusedOrReadExactly) {
    const std::string sample =
        league_test::fixture("lq-2.5020.2.0-1714566897000-2.5020.1.0.lqf");
    ASSERT_FALSE(sample.empty());
    auto any_link = [](const FtnAddress &) { return &kSecret; };
    const LeagueMemberList members =
        league_members_parse("2:5020/2 11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo= board Second Board\n");
    std::mt19937 rng(2024);
    size_t accepted = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string bytes = mangle(sample, rng);
        if (rng() % 4 != 0) bytes = resign(bytes);
        LeagueFile f;
        std::vector<LeagueItemRefusal> refused;
        std::string why;
        LeagueRefusal r = league_file_read(bytes, any_link, members, f, refused, why);
        if (r != LeagueRefusal::None) {
            ASSERT_FALSE(why.empty()) << "case " << i;
            continue;
        }
        for (const LeagueEntry &e : f.entries) ASSERT_EQ(league_entry_fault(e), "") << "case " << i;
        for (const LeagueItemRefusal &item : refused) ASSERT_FALSE(item.why.empty()) << "case " << i;
        if (!refused.empty()) continue;
        ++accepted;
        std::string again;
        ASSERT_TRUE(league_file_write(f, kSecret, again, why)) << "case " << i << ": " << why;
        ASSERT_TRUE(again == bytes) << "case " << i << ": the reader took what the writer would not give";
    }
    EXPECT_GT(accepted, 100u) << "the mangling must also give files that pass every check";
    // Random bytes of every size up to past the bound.
    for (int i = 0; i < 2000; ++i) {
        std::string bytes(rng() % (LEAGUE_FILE_MAX + 64), '\0');
        for (char &c : bytes) c = static_cast<char>(rng() % 256);
        LeagueFile f;
        std::vector<LeagueItemRefusal> refused;
        std::string why;
        ASSERT_NE(league_file_read(bytes, any_link, members, f, refused, why), LeagueRefusal::None);
        ASSERT_FALSE(why.empty());
    }
}

}  // namespace
