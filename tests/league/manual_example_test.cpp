// The worked example of man/lquip-league.5 against the code: the page's
// seed gives its public key and member line, its entry's signed bytes are
// what the code signs, the code's signature with that seed is the page's,
// and the page's whole file is byte for byte what the writer makes, reads
// back, and is the sample file the other tests use. A page that drifts
// from the code, or code that drifts from the page, fails here.
#include <gtest/gtest.h>

#include <map>

#include "league/crypto.h"
#include "league/key.h"
#include "league/leaguefile.h"
#include "league/members.h"
#include "league/text.h"
#include "league_support.h"

namespace {

using league_test::addr;

// The literal blocks of the page's EXAMPLE section, by the comment that
// names each (".\" example NAME"), their lines joined by CR LF and the
// roff escapes of the page undone.
std::map<std::string, std::string> example_blocks() {
    const std::string page = read_file(std::string(LQUIP_FIXTURES) + "/../../man/lquip-league.5");
    EXPECT_FALSE(page.empty());
    std::map<std::string, std::string> blocks;
    std::string name, text;
    bool in_block = false;
    size_t at = 0;
    while (at < page.size()) {
        size_t end = page.find('\n', at);
        if (end == std::string::npos) end = page.size();
        std::string line = page.substr(at, end - at);
        at = end + 1;
        if (line.rfind(".\\\" example ", 0) == 0) {
            name = line.substr(12);
            continue;
        }
        if (!name.empty() && line.rfind(".Bd -literal", 0) == 0) {
            in_block = true;
            text.clear();
            continue;
        }
        if (in_block && line == ".Ed") {
            blocks[name] = text;
            in_block = false;
            name.clear();
            continue;
        }
        if (!in_block) continue;
        for (auto [from, to] : {std::pair<std::string, std::string>{"\\(ga", "`"}, {"\\e", "\\"}})
            for (size_t p; (p = line.find(from)) != std::string::npos;) line.replace(p, from.size(), to);
        text += line + "\r\n";
    }
    return blocks;
}

std::string one_line(const std::string &block) { return block.substr(0, block.find("\r\n")); }

TEST(LeagueManualExample, TheCodeGivesThePagesBytes) {
    std::map<std::string, std::string> page = example_blocks();
    for (const char *name : {"seed", "member", "signed", "signature", "file"})
        ASSERT_EQ(page.count(name), 1u) << "the page's example has no block " << name;

    LeagueSigningKey key;
    ASSERT_TRUE(league_base64_parse(one_line(page["seed"]), key.seed.data(), key.seed.size()));
    ASSERT_TRUE(league_public_key(key.seed.data(), key.pub.data()));
    EXPECT_EQ(league_member_line(addr("2:5020/2"), key.pub.data(), LeagueRole::Board, "Second Board"),
              one_line(page["member"]));
    const LeagueMemberList members = league_members_parse(page["member"]);
    EXPECT_TRUE(members.problems.empty());
    ASSERT_NE(members.find(addr("2:5020/2")), nullptr);

    // The file as the page has it is the sample, and reads as what it says.
    const std::string file = page["file"];
    EXPECT_EQ(file, league_test::fixture("lq-2.5020.2.0-1714566897000-2.5020.1.0.lqf"));
    const std::string secret = "s3cret";
    LeagueFile read;
    std::vector<LeagueItemRefusal> refused;
    std::string why;
    ASSERT_EQ(league_file_read(
                  file, [&](const FtnAddress &a) { return a == addr("2:5020/2") ? &secret : nullptr; }, members,
                  read, refused, why),
              LeagueRefusal::None)
        << why;
    EXPECT_TRUE(refused.empty());
    ASSERT_EQ(read.entries.size(), 1u);
    ASSERT_EQ(read.removals.size(), 1u);

    // Made from the fields the page names, by the code.
    LeagueEntry e;
    e.id = {addr("2:5020/2"), 1714566896000};
    e.posted = 1714566896000;
    e.origin_name = "Second Board";
    e.name = "Ann Lee";
    e.location = "Springfield";
    e.text = "`2Hello `%league!";
    EXPECT_EQ(league_entry_signed(e), page["signed"]);
    unsigned char sig[LEAGUE_SIGNATURE_BYTES];
    ASSERT_TRUE(league_sign(key.seed.data(), league_entry_signed(e), sig));
    EXPECT_EQ(league_base64(sig, sizeof sig), one_line(page["signature"]));
    e.signature.assign(reinterpret_cast<const char *>(sig), sizeof sig);
    EXPECT_EQ(read.entries[0], e);

    LeagueRemoval r{{addr("2:5020/2"), 1714566800000}, 1714566800000, addr("2:5020/2"), ""};
    ASSERT_TRUE(league_sign(key.seed.data(), league_removal_signed(r), sig));
    r.signature.assign(reinterpret_cast<const char *>(sig), sizeof sig);
    EXPECT_EQ(read.removals[0], r);

    LeagueFile made{addr("2:5020/2"), addr("2:5020/1"), 1714566897000, 1714566801000, {e}, {r}};
    std::string bytes;
    ASSERT_TRUE(league_file_write(made, secret, bytes, why)) << why;
    EXPECT_EQ(bytes, file) << "the writer gives the page's file, HMAC and all";
    EXPECT_EQ(league_file_name(made.sender, made.view, made.dest), "lq-2.5020.2.0-1714566897000-2.5020.1.0.lqf");
}

}  // namespace
