// What a hub does with the league files a link's mailer brings, on real
// binkd daemons: a link 2:5020/2 sends files through its binkd to the hub's,
// the hub's sysop runs `lqwall league toss`, and each row of the table says
// what must land on the hub's wall and what must be refused, with the line
// that says so in LEAGUE.LOG and on the toss's standard error. The per-link
// HMAC is right in every row: what is refused is refused for what the
// entries are, not for how they travelled.
#include <gtest/gtest.h>

#include <functional>

#include "binkd_support.h"
#include "league/text.h"
#include "lqwall/lqwall_run.h"

namespace {

using league_test::addr;
using league_test::entry;
using league_test::list_dir;
using league_test::MailerBoard;
using league_test::signed_entry;
using league_test::view_file;

const std::string kSecret = "s3cret";  // the hop's secret of 2:5020/2 and the hub

// The worked example of lquip-league(5): its file and the member line of
// its signer.
const char kExampleName[] = "lq-2.5020.2.0-1714566897000-2.5020.1.0.lqf";
const char kExampleMember[] = "2:5020/2 11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo= board Second Board\n";

// The tests' member list without the line of address.
std::string members_without(const std::string &address) {
    std::string text = league_test::members_text(), out;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        std::string line = text.substr(at, end - at + 1);
        if (line.rfind(address + " ", 0) != 0) out += line;
        at = end + 1;
    }
    return out;
}

// A file written by hand, as a link's software that does not keep to the
// rules would: the entries' lines as given, the HMAC right.
std::string raw_view(const std::vector<LeagueEntry> &entries) {
    std::string body = "LQUIP-LEAGUE 2\r\nSender: 2:5020/2\r\nTo: 2:5020/1\r\nView: 5\r\nReceived: 0\r\n";
    for (const LeagueEntry &e : entries) {
        const std::string block = league_entry_signed(e);
        body += block.substr(block.find("\r\n") + 2) + "Signature: " +
                league_base64(reinterpret_cast<const unsigned char *>(e.signature.data()), e.signature.size()) +
                "\r\n";
    }
    return body + "HMAC-SHA256: " + league_hmac(kSecret, body) + "\r\n";
}

// An entry of origin, signed by its origin or by signer.
LeagueEntry made(const char *origin, uint64_t serial, const std::string &text, const char *signer = nullptr,
                 const std::string &name = "Ann Lee", const std::string &location = "Springfield") {
    return signed_entry(entry(origin, serial, 1714566000 + static_cast<int64_t>(serial), text, name, location),
                        signer);
}

struct Row {
    const char *what;
    std::string name, bytes;      // the file the link sends
    std::string members;          // the hub's member list; empty: none at all
    std::vector<std::string> wall;  // the texts on the hub's wall after the toss
    std::vector<std::string> said;  // in LEAGUE.LOG, and what refuses on the toss's standard error
    bool to_bad;                  // the file set aside in bad/
    int code;                     // the toss's exit status
};

std::string changed_in_transit() {
    LeagueEntry e = made("2:5020/3", 7, "as the origin wrote it");
    e.text = "as the hub rewrote it";  // the origin's signature kept, the HMAC made anew
    return view_file({e}, "2:5020/2", kSecret, "2:5020/1", 7);
}

std::vector<Row> rows() {
    const std::string file = "lq-2.5020.2.0-5-2.5020.1.0.lqf";
    const std::string full = league_test::members_text();
    return {
        {"a member with the right key", file, view_file({made("2:5020/2", 1, "lands")}, "2:5020/2", kSecret, "2:5020/1", 5),
         full, {"lands"}, {}, false, 0},
        {"a genuine link not in the list", file,
         view_file({made("2:5020/2", 1, "from outside")}, "2:5020/2", kSecret, "2:5020/1", 5), members_without("2:5020/2"),
         {}, {"refused entry 2:5020/2 1 in " + file + " from 2:5020/2: 2:5020/2 is not in the member list",
              "refused " + file + ": nothing in it counts"},
         true, 0},
        {"a member whose key was replaced", file,
         view_file({made("2:5020/2", 1, "new key", "2:5020/8")}, "2:5020/2", kSecret, "2:5020/1", 5), full, {},
         {"refused entry 2:5020/2 1 in " + file +
          " from 2:5020/2: the signature is not 2:5020/2's by the member list's key"},
         true, 0},
        {"text a hub changed in transit, its HMAC made anew", "lq-2.5020.2.0-7-2.5020.1.0.lqf", changed_in_transit(),
         full, {}, {"refused entry 2:5020/3 7 in lq-2.5020.2.0-7-2.5020.1.0.lqf from 2:5020/2: the signature is not "
                    "2:5020/3's"},
         true, 0},
        {"a hub posting under another member's address with its own key", file,
         view_file({made("2:5020/3", 2, "forged", "2:5020/2"), made("2:5020/2", 3, "its own")}, "2:5020/2", kSecret,
                   "2:5020/1", 5),
         full, {"its own"},
         {"refused entry 2:5020/3 2 in " + file + " from 2:5020/2: the signature is not 2:5020/3's"}, false, 0},
        {"control bytes in each field", file,
         raw_view({made("2:5020/2", 1, "\x1B[2J\x1B]0;title\x07"), made("2:5020/2", 2, "t", nullptr, "bell\x07"),
                   made("2:5020/2", 3, "t", nullptr, "Ann", "tab\x09here"), made("2:5020/2", 4, "the rest lands")}),
         full, {"the rest lands"},
         {"refused entry 2:5020/2 1 in " + file + " from 2:5020/2: byte 0x1B in the text",
          "refused entry 2:5020/2 2 in " + file + " from 2:5020/2: byte 0x07 in the name",
          "refused entry 2:5020/2 3 in " + file + " from 2:5020/2: byte 0x09 in the location"},
         false, 0},
        {"0x80 and DEL in each field", file,
         raw_view({made("2:5020/2", 1, "colour \x80\x1F"), made("2:5020/2", 2, "t", nullptr, "\x80" "Y"),
                   made("2:5020/2", 3, "t", nullptr, "Ann", "\x80" "X"), made("2:5020/2", 4, "del\x7F"),
                   made("2:5020/2", 5, "t", nullptr, "Ann", "del\x7F"), made("2:5020/2", 6, "this one lands")}),
         full, {"this one lands"},
         {"refused entry 2:5020/2 1 in " + file + " from 2:5020/2: byte 0x80 in the text",
          "refused entry 2:5020/2 2 in " + file + " from 2:5020/2: byte 0x80 in the name",
          "refused entry 2:5020/2 3 in " + file + " from 2:5020/2: byte 0x80 in the location",
          "refused entry 2:5020/2 4 in " + file + " from 2:5020/2: byte 0x7F in the text",
          "refused entry 2:5020/2 5 in " + file + " from 2:5020/2: byte 0x7F in the location"},
         false, 0},
        {"a version-1 file", "lq-2.5020.2.0-1714566896000-2.5020.2.0-2.5020.1.0.lqf",
         "LQUIP-LEAGUE 1\r\nId: 2:5020/2 1714566896000\r\nPosted: 2024-05-01T12:34:56Z\r\nOrigin: 2:5020/2\r\n"
         "Sender: 2:5020/2\r\nSeen-By: 2:5020/2\r\nName: Ann\r\nLocation: Here\r\nText: old\r\n"
         "HMAC-SHA256: 0000000000000000000000000000000000000000000000000000000000000000\r\n",
         full, {}, {"refused lq-2.5020.2.0-1714566896000-2.5020.2.0-2.5020.1.0.lqf: format version 1"}, true, 0},
        {"no member list", file, view_file({made("2:5020/2", 1, "waits")}, "2:5020/2", kSecret, "2:5020/1", 5), "", {},
         {"merged nothing: the member list "}, false, 1},
        {"the worked example of lquip-league(5)", kExampleName,
         league_test::fixture(kExampleName),
         league_member_line(addr("2:5020/1"), league_test::test_key(addr("2:5020/1")).pub.data(), LeagueRole::Board,
                            "Hub") +
             "\n" + kExampleMember,
         {"`2Hello `%league!"}, {"kept the removal of 2:5020/2 1714566800000 by 2:5020/2"}, false, 0},
    };
}

TEST(LeagueSignedMail, EachFileLandsOrIsRefusedForWhatItHolds) {
    ASSERT_FALSE(league_test::find_binkd().empty()) << "binkd is needed: sh tools/deps.sh --tests installs it";
    for (const Row &row : rows()) {
        SCOPED_TRACE(row.what);
        MailerBoard hub("2:5020/1", {{"2:5020/2", kSecret}}, true);
        MailerBoard link("2:5020/2", {{"2:5020/1", kSecret}}, false);
        hub.configure({{"2:5020/2", "pw", link.port()}});
        link.configure({{"2:5020/1", "pw", hub.port()}});
        ASSERT_TRUE(hub.start()) << hub.binkd_log();
        ASSERT_TRUE(link.start()) << link.binkd_log();
        if (row.members.empty())
            unlink(hub.board().members().c_str());
        else
            league_test::TestBoard::write(hub.board().members(), row.members);

        // The link's mailer carries the file: queued in its flow file for
        // the hub, and sent on its poll.
        const std::string queued = link.board().data() + "/" + row.name;
        league_test::TestBoard::write(queued, row.bytes);
        league_test::TestBoard::write(link.board().outbound() + "/139c0001.flo", "^" + queued + "\r\n");
        ASSERT_EQ(link.poll("2:5020/1"), 0) << link.binkd_log();
        ASSERT_EQ(list_dir(hub.board().inbound()), std::vector<std::string>{row.name}) << hub.binkd_log();

        lqwall_test::Result tossed = lqwall_test::run({"league", "toss", hub.board().data()});
        EXPECT_EQ(tossed.code, row.code) << tossed.out << tossed.err;
        EXPECT_EQ(league_test::wall_texts(hub.board().wall()).size(), row.wall.size());
        std::vector<std::string> texts;
        for (const std::string &t : league_test::wall_texts(hub.board().wall())) texts.push_back(t.substr(t.rfind('|') + 1));
        EXPECT_EQ(texts, row.wall);
        const std::string log = hub.board().log();
        for (const std::string &said : row.said) {
            EXPECT_NE(log.find(said), std::string::npos) << said << "\nLEAGUE.LOG:\n" << log;
            if (said.rfind("kept", 0) != 0) {
                EXPECT_NE(tossed.err.find(said), std::string::npos) << said << "\nstandard error:\n" << tossed.err;
            }
        }
        EXPECT_EQ(list_dir(hub.board().inbound() + "/bad") == std::vector<std::string>{row.name}, row.to_bad)
            << "bad/ only when nothing in the file counts";
        if (row.code != 0) {
            EXPECT_EQ(list_dir(hub.board().inbound()), std::vector<std::string>{row.name}) << "it waits";
            // Nor does the board send: a comment of its own stays here.
            lqwall_test::Result added =
                lqwall_test::run({"add", hub.board().data(), "--name", "Sysop", "--location", "Hub", "mine"});
            EXPECT_EQ(added.code, 0) << added.err;
            EXPECT_NE(added.err.find("not sent: the member list"), std::string::npos) << added.err;
            lqwall_test::Result sent = lqwall_test::run({"league", "send", hub.board().data()});
            EXPECT_EQ(sent.code, 1);
            EXPECT_NE(sent.err.find("nothing sent"), std::string::npos) << sent.err;
            EXPECT_TRUE(list_dir(hub.board().outbound()).empty()) << "nothing queued for the link";
        }
    }
}

}  // namespace
