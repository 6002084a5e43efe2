// The five league keywords: each value a sysop might write, and what the
// board takes from it or why it refuses it; then a whole LQUIP.CFG read by
// the door's line rules.
#include <gtest/gtest.h>

#include "league/config.h"
#include "league_support.h"

namespace {

using league_test::addr;

// Keywords match in upper or lower case, and blanks around a value are dropped. An unknown keyword
// is NotLeague and not Refused, so a caller can tell another setting from a bad league line. The
// long values, 201 and 129 bytes, are one over their limits.
TEST(LeagueConfig, KeywordsTakeOrRefuseTheirValues) {
    struct Case {
        std::string keyword, value;
        LeagueKeyword result;
        // An empty reason is found in whatever text why holds, so those rows rest on the result
        // alone.
        const char *reason;  // part of the refusal's text
    } cases[] = {
        {"LeagueAddress", "2:5020/1", LeagueKeyword::Taken, ""},
        {"LEAGUEADDRESS", "  1:261/38.2  ", LeagueKeyword::Taken, ""},
        {"leagueaddress", "2:5020", LeagueKeyword::Refused, "not an address"},
        {"LeagueAddress", "", LeagueKeyword::Refused, "not an address"},
        {"LeagueOutbound", "/var/spool/ftn/outb/", LeagueKeyword::Taken, ""},
        {"LeagueOutbound", "", LeagueKeyword::Refused, "no folder"},
        {"LeagueInbound", std::string(201, 'x'), LeagueKeyword::Refused, "longer than 200"},
        {"LeagueLink", "2:5020/2 s3cret", LeagueKeyword::Taken, ""},
        {"LeagueLink", "2:5020/3   two words ", LeagueKeyword::Taken, ""},
        {"LeagueLink", "2:5020/4", LeagueKeyword::Refused, "no secret"},
        {"LeagueLink", "2:5020/5 " + std::string(129, 's'), LeagueKeyword::Refused, "longer than 128"},
        {"LeagueLink", "hub s3cret", LeagueKeyword::Refused, "not an address"},
        {"LeagueForward", "Yes", LeagueKeyword::Taken, ""},
        {"LeagueForward", "maybe", LeagueKeyword::Refused, "Yes or No"},
        {"LeagueColour", "red", LeagueKeyword::NotLeague, ""},
    };
    for (const Case &c : cases) {
        // A fresh config for each row keeps the rows independent; links and the address would
        // otherwise pile up and could turn a good row into a refusal.
        LeagueConfig cfg;
        std::string why;
        EXPECT_EQ(league_config_keyword(cfg, c.keyword, c.value, why), c.result) << c.keyword << " " << c.value;
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.keyword << " " << c.value << ": " << why;
    }
}

// Folders lose all their trailing slashes, so outb// is kept as outb and a name can be joined on
// with one slash. A secret is the rest of the line after the address, with its outer blanks cut
// and its inner ones kept.
TEST(LeagueConfig, ValuesLandWhereTheyBelong) {
    LeagueConfig cfg;
    std::string why;
    league_config_keyword(cfg, "LeagueAddress", "1:261/38.2", why);
    league_config_keyword(cfg, "LeagueOutbound", "/var/spool/ftn/outb//", why);
    league_config_keyword(cfg, "LeagueInbound", "/var/spool/ftn/inb", why);
    league_config_keyword(cfg, "LeagueLink", "2:5020/3   two words ", why);
    league_config_keyword(cfg, "LeagueForward", "yes", why);
    EXPECT_TRUE(cfg.enabled);
    EXPECT_EQ(cfg.address, (FtnAddress{1, 261, 38, 2}));
    EXPECT_EQ(cfg.outbound, "/var/spool/ftn/outb");
    EXPECT_EQ(cfg.inbound, "/var/spool/ftn/inb");
    ASSERT_EQ(cfg.links.size(), 1u);
    EXPECT_EQ(cfg.links[0].secret, "two words");
    EXPECT_TRUE(cfg.forward);
    EXPECT_TRUE(league_config_complete(cfg, why)) << why;
    // LeagueForward may be given again and the last value wins, unlike a link, whose second line
    // is refused.
    league_config_keyword(cfg, "LeagueForward", "No", why);
    EXPECT_FALSE(cfg.forward);
}

// The clash between a link and the board's own address has to be caught in whichever order the two
// lines come, so both orders are tried: a link that equals the address here, and an address that
// equals a link at the end.
TEST(LeagueConfig, ALinkIsNeitherRepeatedNorThisBoard) {
    LeagueConfig cfg;
    std::string why;
    ASSERT_EQ(league_config_keyword(cfg, "LeagueAddress", "2:5020/1", why), LeagueKeyword::Taken);
    EXPECT_EQ(league_config_keyword(cfg, "LeagueLink", "2:5020/1 x", why), LeagueKeyword::Refused);
    EXPECT_EQ(league_config_keyword(cfg, "LeagueLink", "2:5020/2 first", why), LeagueKeyword::Taken);
    EXPECT_EQ(league_config_keyword(cfg, "LeagueLink", "2:5020/2 second", why), LeagueKeyword::Refused);
    EXPECT_NE(why.find("twice"), std::string::npos) << why;
    ASSERT_EQ(cfg.links.size(), 1u);
    EXPECT_EQ(cfg.links[0].secret, "first") << "a refused line leaves the link as it was";
    // 2:5020/2 is a link by now, so taking it would make the board its own link. The refusal keeps
    // the earlier address.
    EXPECT_EQ(league_config_keyword(cfg, "LeagueAddress", "2:5020/2", why), LeagueKeyword::Refused);
    EXPECT_EQ(cfg.address, addr("2:5020/1"));
}

// The checks have a fixed order, with the address first, then the outbound, and the links last.
// Only the first gap is named, and why is replaced and not added to. The door puts this text in
// the node's log when it leaves the league unused.
TEST(LeagueConfig, CompletenessNamesWhatIsMissing) {
    LeagueConfig cfg;
    std::string why;
    EXPECT_FALSE(league_config_complete(cfg, why));
    EXPECT_EQ(why, "no LeagueAddress");
    league_config_keyword(cfg, "LeagueAddress", "2:5020/1", why);
    EXPECT_FALSE(league_config_complete(cfg, why));
    EXPECT_EQ(why, "no LeagueOutbound");
    league_config_keyword(cfg, "LeagueOutbound", "/o", why);
    league_config_keyword(cfg, "LeagueInbound", "/i", why);
    EXPECT_FALSE(league_config_complete(cfg, why));
    EXPECT_EQ(why, "no LeagueLink");
}

TEST(LeagueConfig, ReadsAnLquipCfgByTheDoorsRules) {
    TempDir dir;
    // The file mixes CRLF and bare LF endings, an indented keyword in lower case, and a keyword
    // the league does not use; none of these may count as a problem.
    dir.write("LQUIP.CFG",
              "; a board in a league\r\n"
              "SystemName   The Hub BBS of a rather long name indeed\r\n"
              "BBSDir /opt/bbs\r\n"
              "  leagueaddress 2:5020/1   ; this board\r\n"
              "LeagueOutbound /var/spool/ftn/outb\n"
              "LeagueInbound /var/spool/ftn/inb\r\n"
              "LeagueLink 2:5020/2 first;secret\r\n"
              "LeagueLink 2:5020/3\r\n"
              "LeagueForward Yes\r\n");
    LeagueConfig cfg;
    std::vector<std::string> problems;
    ASSERT_TRUE(league_config_read(dir.file("LQUIP.CFG"), cfg, problems));
    // The name in the file is 40 bytes long, so just its last letter is lost.
    EXPECT_EQ(cfg.system_name, "The Hub BBS of a rather long name indee") << "cut to the door's 39 bytes";
    EXPECT_EQ(cfg.address, addr("2:5020/1"));
    EXPECT_EQ(cfg.outbound, "/var/spool/ftn/outb");
    ASSERT_EQ(cfg.links.size(), 1u);
    EXPECT_EQ(cfg.links[0].secret, "first") << "';' starts a comment, as everywhere in LQUIP.CFG";
    EXPECT_TRUE(cfg.forward);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0], "line 8: no secret for 2:5020/3");

    LeagueConfig none;
    EXPECT_FALSE(league_config_read(dir.file("MISSING.CFG"), none, problems));
}

}  // namespace
