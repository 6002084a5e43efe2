// The league file, format 2: the published sample reads as what it says
// and the writer gives those very bytes back; stored bytes of every kind
// survive the trip; every way a whole file can be wrong is refused with its
// own reason; and an entry or removal that is wrong alone (its signer, its
// signature, a byte a terminal would act on) is refused while the rest of
// its file still counts.
#include <gtest/gtest.h>

#include "league/leaguefile.h"
#include "league/text.h"
#include "league_support.h"

namespace {

using league_test::addr;
using league_test::entry;

const char kSample[] = "lq-2.5020.2.0-1714566897000-2.5020.1.0.lqf";
const std::string kSecret = "s3cret";

// The sample's signer, 2:5020/2: RFC 8032's first test key.
const char kSampleSeed[] = "nWGxne/9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A=";
const char kSamplePublic[] = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";

// The reader asks this for the secret of the file's sender. Null means the sender is no link and
// ends in NotLink. Of the boards in sample_members, 2:5020/4 and 2:5020/9 are no links: they can
// sign items but not send a file. The string is static because the pointer has to stay valid after
// the return.
const std::string *sample_secret(const FtnAddress &a) {
    static const std::string secret = kSecret;
    return a == FtnAddress{2, 5020, 2, 0} || a == FtnAddress{2, 5020, 3, 0} ? &secret : nullptr;
}

// The sample's member list: 2:5020/2 with the sample's key; the tests'
// boards 2:5020/3 and 2:5020/4 and the moderator 2:5020/9.
LeagueMemberList sample_members() {
    // The first line is typed out because the sample's key is not the one test_key would make for
    // 2:5020/2. Boards 2:5020/6 and 2:5020/7 have to stay out of this list: later cases use them
    // as signers that are not members.
    return league_members_parse(std::string("2:5020/2 ") + kSamplePublic + " board Second Board\n" +
                                league_member_line(addr("2:5020/3"), league_test::test_key(addr("2:5020/3")).pub.data(),
                                                   LeagueRole::Board, "Third") +
                                "\n" +
                                league_member_line(addr("2:5020/4"), league_test::test_key(addr("2:5020/4")).pub.data(),
                                                   LeagueRole::Board, "Fourth") +
                                "\n" +
                                league_member_line(addr("2:5020/9"), league_test::test_key(addr("2:5020/9")).pub.data(),
                                                   LeagueRole::Moderator, "Mod") +
                                "\n");
}

// Binds this file's link lookup and member list to the reader. A fault of the whole file comes
// back as the return value with its text in why; a fault of one entry or removal lands in refused
// while the result stays None, so a caller has to look at both.
LeagueRefusal read(const std::string &bytes, LeagueFile &f, std::vector<LeagueItemRefusal> &refused, std::string &why) {
    return league_file_read(bytes, sample_secret, sample_members(), f, refused, why);
}

TEST(LeagueFile, TheSampleReadsAsItSays) {
    std::string bytes = league_test::fixture(kSample);
    ASSERT_FALSE(bytes.empty());
    LeagueFile f;
    std::vector<LeagueItemRefusal> refused;
    std::string why;
    ASSERT_EQ(read(bytes, f, refused, why), LeagueRefusal::None) << why;
    EXPECT_TRUE(refused.empty()) << refused.front().what << ": " << refused.front().why;
    EXPECT_EQ(f.sender, addr("2:5020/2"));
    EXPECT_EQ(f.dest, addr("2:5020/1"));
    EXPECT_EQ(f.view, 1714566897000u);
    EXPECT_EQ(f.received, 1714566801000u);
    ASSERT_EQ(f.entries.size(), 1u);
    const LeagueEntry &e = f.entries[0];
    EXPECT_EQ(e.id.origin, addr("2:5020/2"));
    EXPECT_EQ(e.id.serial, 1714566896000u);
    EXPECT_EQ(e.posted, 1714566896000);
    EXPECT_EQ(e.origin_name, "Second Board");
    EXPECT_EQ(e.name, "Ann Lee");
    EXPECT_EQ(e.location, "Springfield");
    EXPECT_EQ(e.text, "`2Hello `%league!");
    ASSERT_EQ(f.removals.size(), 1u);
    EXPECT_EQ(f.removals[0].id, (LeagueId{addr("2:5020/2"), 1714566800000u}));
    EXPECT_EQ(f.removals[0].by, addr("2:5020/2"));

    std::string again;
    ASSERT_TRUE(league_file_write(f, kSecret, again, why)) << why;
    EXPECT_EQ(again, bytes) << "the writer gives the published bytes";

    // The sample's key signs the entry into the very signature it carries.
    LeagueSigningKey key;
    ASSERT_TRUE(league_base64_parse(kSampleSeed, key.seed.data(), key.seed.size()));
    ASSERT_TRUE(league_public_key(key.seed.data(), key.pub.data()));
    EXPECT_EQ(league_base64(key.pub.data(), key.pub.size()), kSamplePublic);
    unsigned char sig[LEAGUE_SIGNATURE_BYTES];
    // Ed25519 signatures are deterministic: the same seed and message give the same bytes. That is
    // why a fresh signature can be compared with the stored one instead of only being verified.
    ASSERT_TRUE(league_sign(key.seed.data(), league_entry_signed(e), sig));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(sig), sizeof sig), e.signature);

    FtnAddress sender, dest;
    uint64_t view = 0;
    ASSERT_TRUE(league_file_name_parse(kSample, sender, view, dest));
    EXPECT_EQ(league_file_name(sender, view, dest), kSample);
    EXPECT_EQ(view, f.view);
}

TEST(LeagueFile, StoredBytesOfEveryKindSurviveAtFullWidth) {
    // Every byte a stored field may hold from the league: none below 32,
    // neither 127 nor 0x80.
    std::string all;
    // 32 to 255 is 224 values; without 127 and 0x80 that leaves 222. The second case below takes
    // offsets 0 to 139 (35 + 25 + 80) and the third takes 140 to 221, its text being the last 22,
    // so between them each allowed byte passes through a field.
    for (int c = 32; c < 256; ++c)
        if (c != 0x7F && c != 0x80) all += static_cast<char>(c);
    struct Case {
        std::string name, location, text;
    } cases[] = {
        {std::string(35, 'N'), std::string(25, 'L'), std::string(80, 'T')},
        {all.substr(0, 35), all.substr(35, 25), all.substr(60, 80)},
        {all.substr(140, 35), all.substr(175, 25), all.substr(200)},
        {"", "", ""},
        {" lead", "trail ", "  "},
        {"\\\\", "`", "`1`2`3`4`5`6`7`8`9`0`!`@`#`$`%`r`R`+`*`S`P`T"},
    };
    for (const Case &c : cases) {
        // entry() takes the text before the name and location, unlike the order in Case. The entry
        // is signed here, and view_file leaves a signature that is already there alone, so e is
        // exactly what the file carries.
        LeagueEntry e = league_test::signed_entry(entry("2:5020/3", 7, 1714566896, c.text, c.name, c.location));
        std::string bytes = league_test::view_file({e}, "2:5020/3", kSecret);
        LeagueFile back;
        std::vector<LeagueItemRefusal> refused;
        std::string why;
        ASSERT_EQ(read(bytes, back, refused, why), LeagueRefusal::None) << why;
        ASSERT_EQ(back.entries.size(), 1u) << (refused.empty() ? "" : refused.front().why);
        EXPECT_EQ(back.entries[0], e);
    }
}

// Pushes the limits together: the highest serials, long addresses, fields at full width and as
// many entries and removals as the constants allow. If one of those limits is raised, this shows
// whether LEAGUE_FILE_MAX still suffices.
TEST(LeagueFile, TheFullestViewFitsTheBound) {
    LeagueFile f;
    f.sender = addr("32767:32767/32767.32767");
    f.dest = addr("32767:32767/32767.32766");
    f.view = f.received = LEAGUE_SERIAL_MAX;
    for (size_t i = 0; i < LEAGUE_ENTRIES_MAX; ++i) {
        LeagueEntry e = entry("32767:32767/32767.32767", LEAGUE_SERIAL_MAX - i, 253402300799,
                              std::string(80, '\\'), std::string(35, '\\'), std::string(25, '\\'));
        e.origin_name = std::string(39, '\\');
        // Not a real signature, only one of the right length. The writer gets the link secret but
        // no member list, so it has no key to check a signature with and takes this filler.
        e.signature = std::string(LEAGUE_SIGNATURE_BYTES, 'x');
        f.entries.push_back(e);
    }
    for (size_t i = 0; i < LEAGUE_REMOVALS_MAX; ++i)
        f.removals.push_back({{f.sender, LEAGUE_SERIAL_MAX - i}, 253402300799999, f.sender,
                              std::string(LEAGUE_SIGNATURE_BYTES, 'y')});
    std::string bytes, why;
    ASSERT_TRUE(league_file_write(f, kSecret, bytes, why)) << why;
    EXPECT_LE(bytes.size(), LEAGUE_FILE_MAX);
    // One removal past LEAGUE_REMOVALS_MAX. The writer has to refuse the file, not quietly leave
    // the extra one out.
    f.removals.push_back(f.removals.back());
    EXPECT_FALSE(league_file_write(f, kSecret, bytes, why));
}

TEST(LeagueFile, TheWriterRefusesWhatNoReaderWouldTake) {
    const LeagueEntry good = league_test::signed_entry(entry("2:5020/3", 1, 1, "t"));
    // Copies the good entry and applies one change, so each case has a single bad field. The
    // signature is not made anew after the change, yet the expected reason names the field, since
    // the writer does not verify signatures.
    auto with = [&](auto change) {
        LeagueEntry e = good;
        change(e);
        return e;
    };
    struct Case {
        LeagueEntry e;
        const char *reason;
    } cases[] = {
        {with([](LeagueEntry &e) { e.name = std::string(36, 'n'); }), "name past 35"},
        {with([](LeagueEntry &e) { e.location = std::string(26, 'l'); }), "location past 25"},
        {with([](LeagueEntry &e) { e.text = std::string(81, 't'); }), "text past 80"},
        {with([](LeagueEntry &e) { e.text = "esc\x1B[2J"; }), "byte 0x1B in the text"},
        {with([](LeagueEntry &e) { e.name = "del\x7F"; }), "byte 0x7F in the name"},
        {with([](LeagueEntry &e) { e.location = "\x80" "colour"; }), "byte 0x80 in the location"},
        {with([](LeagueEntry &e) { e.signature.clear(); }), "not signed"},
        {with([](LeagueEntry &e) { e.id.serial = 0; }), "serial out of range"},
    };
    for (const Case &c : cases) {
        LeagueFile f{addr("2:5020/3"), addr("2:5020/1"), 1, 0, {c.e}, {}};
        // bytes starts as "x" so that the last check means something: on refusal the writer has to
        // clear the output, not leave old content or half a file for a caller to send.
        std::string bytes = "x", why;
        EXPECT_FALSE(league_file_write(f, kSecret, bytes, why)) << c.reason;
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        EXPECT_TRUE(bytes.empty());
    }
}

// The sample with line n (from 1) replaced, its HMAC made anew unless told
// not to: what a link that changes a file in transit can do.
std::string with_line(size_t n, const std::string &line, bool remac = true) {
    std::string bytes = league_test::fixture(kSample);
    std::vector<std::string> lines;
    // Takes the sample apart at each CRLF. The last line needs one too: without it find gives
    // npos, and end + 2 wraps round to 1 instead of ending the loop.
    for (size_t at = 0; at < bytes.size();) {
        size_t end = bytes.find("\r\n", at);
        lines.push_back(bytes.substr(at, end - at));
        at = end + 2;
    }
    lines[n - 1] = line;
    std::string out;
    for (size_t i = 0; i + 1 < lines.size(); ++i) out += lines[i] + "\r\n";
    out += remac ? "HMAC-SHA256: " + league_hmac(kSecret, out) + "\r\n" : lines.back() + "\r\n";
    return out;
}

TEST(LeagueFile, RefusesAWholeFileForEachFaultWithItsReason) {
    const std::string sample = league_test::fixture(kSample);
    std::string wrong_mac = sample;
    // The last two bytes are CRLF, so size() - 3 is the last digit of the HMAC. It becomes another
    // valid hex digit, which keeps the line well formed and leaves only the comparison to fail.
    wrong_mac[wrong_mac.size() - 3] = wrong_mac[wrong_mac.size() - 3] == '0' ? '1' : '0';
    std::string lf_only = sample;
    lf_only.erase(lf_only.find("\r\n"), 1);
    const size_t last = 17;
    // Cases made by with_line carry a correct HMAC unless false is passed, so the refusal comes
    // from the changed line. 2:5020/2.0 is refused because the file's lines leave out a point of
    // 0, though the file name writes it. An upper-case HMAC is Malformed, not BadHmac: its form is
    // wrong, whatever its value.
    struct Case {
        const char *what;
        std::string bytes;
        LeagueRefusal kind;
        const char *reason;
    } cases[] = {
        {"not a link", with_line(2, "Sender: 2:5020/8"), LeagueRefusal::NotLink, "not from a link: 2:5020/8"},
        {"wrong HMAC", wrong_mac, LeagueRefusal::BadHmac, "wrong HMAC for link 2:5020/2"},
        {"changed, HMAC not made anew", with_line(11, "Text: changed", false), LeagueRefusal::BadHmac, "wrong HMAC"},
        {"size bound", sample + std::string(LEAGUE_FILE_MAX, ' '), LeagueRefusal::SizeBound, "size bound"},
        {"version 1", with_line(1, "LQUIP-LEAGUE 1"), LeagueRefusal::Version, "format version 1"},
        {"unknown version", with_line(1, "LQUIP-LEAGUE 3"), LeagueRefusal::Version, "unknown format version 3"},
        {"other file", with_line(1, "AREA:FIDOTEST"), LeagueRefusal::Malformed, "not a league file"},
        {"bare LF", lf_only, LeagueRefusal::Malformed, "malformed line 1"},
        {"no final line end", sample.substr(0, sample.size() - 2), LeagueRefusal::Malformed, "line 17"},
        {"lines swapped", with_line(2, "To: 2:5020/1"), LeagueRefusal::Malformed, "line 2: expected Sender"},
        {"no blank after colon", with_line(9, "Name:Ann"), LeagueRefusal::Malformed, "line 9: expected Name"},
        {"view zero", with_line(4, "View: 0"), LeagueRefusal::Malformed, "bad view stamp"},
        {"view not canonical", with_line(4, "View: 01"), LeagueRefusal::Malformed, "bad view stamp"},
        {"received not a number", with_line(5, "Received: none"), LeagueRefusal::Malformed, "bad received stamp"},
        {"address not canonical", with_line(2, "Sender: 2:5020/2.0"), LeagueRefusal::Malformed, "bad sender"},
        {"unknown block", with_line(6, "Entries: 1"), LeagueRefusal::Malformed, "line 6: expected Entry, Removal"},
        {"upper-case HMAC", with_line(last, "HMAC-SHA256: " + std::string(64, 'A'), false), LeagueRefusal::Malformed,
         "bad HMAC"},
        {"line after HMAC", sample + "Extra: 1\r\n", LeagueRefusal::Malformed, "line 18: after the HMAC"},
        {"cut in an entry", sample.substr(0, sample.find("Name:")), LeagueRefusal::Malformed, "line 9: expected Name"},
        {"empty", "", LeagueRefusal::Malformed, "empty"},
    };
    for (const Case &c : cases) {
        LeagueFile f;
        // 77 marks f as untouched. The reader has to leave the caller's view stamp alone on
        // refusal, even when a good View line came before the faulty one.
        f.view = 77;
        std::vector<LeagueItemRefusal> refused;
        std::string why;
        EXPECT_EQ(read(c.bytes, f, refused, why), c.kind) << c.what << ": " << why;
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << why;
        EXPECT_EQ(f.view, 77u) << c.what << ": a refused file gives nothing";
    }
}

TEST(LeagueFile, RefusesOneEntryAndKeepsTheRest) {
    const LeagueEntry good = entry("2:5020/3", 5, 1714566900, "good one");
    // The bad entries get serial 6 beside the good one's 5, so the two differ in id and the check
    // on refused[0].what can tell which of them was named.
    auto bad = [](const char *text, const char *name = "Ann Lee", const char *location = "Springfield") {
        return entry("2:5020/3", 6, 1714566901, text, name, location);
    };
    LeagueEntry changed = league_test::signed_entry(bad("as posted"));
    changed.text = "changed by a hub";
    LeagueEntry replaced = league_test::signed_entry(bad("signed"));
    replaced.signature = league_test::signature_by(addr("2:5020/4"), league_entry_signed(replaced));
    struct Case {
        const char *what;
        LeagueEntry e;
        const char *reason;
    } cases[] = {
        {"a board not in the list", league_test::signed_entry(entry("2:5020/7", 6, 1714566901, "who?")),
         "2:5020/7 is not in the member list"},
        {"text changed in transit", changed, "the signature is not 2:5020/3's"},
        {"signed with another key", replaced, "the signature is not 2:5020/3's"},
        {"signed by the hub under another's address", league_test::signed_entry(bad("forged"), "2:5020/2"),
         "the signature is not 2:5020/3's"},
        {"ESC in the text", league_test::signed_entry(bad("\x1B[2J\x1B]0;owned\x07")), "byte 0x1B in the text"},
        {"BEL in the name", league_test::signed_entry(bad("t", "bell\x07")), "byte 0x07 in the name"},
        {"DEL in the location", league_test::signed_entry(bad("t", "n", "del\x7F")), "byte 0x7F in the location"},
        {"0x80 in the text", league_test::signed_entry(bad("colour \x80\x1F")), "byte 0x80 in the text"},
        {"0x80 in the name", league_test::signed_entry(bad("t", "\x80" "X")), "byte 0x80 in the name"},
        {"CR in the location", league_test::signed_entry(bad("t", "n", "a\rb")), "byte 0x0D in the location"},
    };
    for (const Case &c : cases) {
        // Written by hand: the writer refuses bytes no reader takes.
        std::string body = "LQUIP-LEAGUE 2\r\nSender: 2:5020/3\r\nTo: 2:5020/1\r\nView: 9\r\nReceived: 0\r\n";
        for (const LeagueEntry &e : {league_test::signed_entry(good), c.e}) {
            // The signed text is one line followed by the entry's block as the file has it.
            // Cutting through the first CRLF drops that extra line, and the Signature line
            // completes the block. This hand-made file therefore depends on the layout
            // league_entry_signed gives.
            std::string block = league_entry_signed(e);
            body += block.substr(block.find("\r\n") + 2);
            body += "Signature: " +
                    league_base64(reinterpret_cast<const unsigned char *>(e.signature.data()), e.signature.size()) +
                    "\r\n";
        }
        body += "HMAC-SHA256: " + league_hmac(kSecret, body) + "\r\n";
        LeagueFile f;
        std::vector<LeagueItemRefusal> refused;
        std::string why;
        ASSERT_EQ(read(body, f, refused, why), LeagueRefusal::None) << c.what << ": " << why;
        ASSERT_EQ(f.entries.size(), 1u) << c.what;
        EXPECT_EQ(f.entries[0].text, "good one") << c.what << ": the good entry beside it counts";
        ASSERT_EQ(refused.size(), 1u) << c.what;
        EXPECT_EQ(refused[0].what, "entry " + league_id_format(c.e.id)) << c.what;
        EXPECT_NE(refused[0].why.find(c.reason), std::string::npos) << c.what << ": " << refused[0].why;
    }
}

TEST(LeagueFile, ARemovalCountsFromItsOriginOrAModeratorOnly) {
    const LeagueEntry e = entry("2:5020/3", 5, 1714566900, "to go");
    LeagueRemoval forged = league_test::removal(e, "2:5020/3");
    // by still says 2:5020/3 while the signature comes from 2:5020/4's key, so the right to remove
    // is there and only the signature fails.
    forged.signature = league_test::signature_by(addr("2:5020/4"), league_removal_signed(forged));
    // The member list and the entry's id settle who may remove, not who sent the file: 2:5020/9 is
    // no link here, yet its removal counts because it is a moderator. 2:5020/4 signs correctly and
    // is refused for its role.
    struct Case {
        const char *what;
        LeagueRemoval r;
        const char *reason;  // null: taken
    } cases[] = {
        {"by its origin", league_test::removal(e, "2:5020/3"), nullptr},
        {"by a moderator", league_test::removal(e, "2:5020/9"), nullptr},
        {"by a plain board", league_test::removal(e, "2:5020/4"), "2:5020/4 may not remove it"},
        {"by a board not in the list", league_test::removal(e, "2:5020/6"), "2:5020/6 is not in the member list"},
        {"signed by another", forged, "the signature is not 2:5020/3's"},
    };
    for (const Case &c : cases) {
        LeagueFile f;
        std::vector<LeagueItemRefusal> refused;
        std::string why;
        // The view holds no entries, so a removal is judged without the entry it names being at
        // hand.
        ASSERT_EQ(read(league_test::view_file({}, "2:5020/3", kSecret, "2:5020/1", 3, {c.r}), f, refused, why),
                  LeagueRefusal::None)
            << c.what << ": " << why;
        if (!c.reason) {
            EXPECT_EQ(f.removals, std::vector<LeagueRemoval>{c.r}) << c.what;
            EXPECT_TRUE(refused.empty()) << c.what;
            continue;
        }
        EXPECT_TRUE(f.removals.empty()) << c.what;
        ASSERT_EQ(refused.size(), 1u) << c.what;
        EXPECT_NE(refused[0].why.find(c.reason), std::string::npos) << c.what << ": " << refused[0].why;
    }
}

TEST(LeagueFile, InboundNamesTheTossTakes) {
    // The toss's test for names is loose: upper case is taken, and so is a suffix of digits such
    // as .1 or .17, while an empty suffix or .new-abc123 is not. lq-x.lqf passes although it names
    // no addresses.
    struct Case {
        const char *name;
        bool league;
    } cases[] = {
        {kSample, true},
        {"LQ-2.5020.2.0-1-2.5020.1.0.LQF", true},
        {"lq-2.5020.2.0-1-2.5020.1.0.lqf.1", true},
        {"lq-2.5020.2.0-1-2.5020.1.0.lqf.17", true},
        {"lq-x.lqf", true},
        {"lq-2.5020.2.0-1-2.5020.1.0.lqf.new-abc123", false},
        {"lq-2.5020.2.0-1-2.5020.1.0.lqf.", false},
        {"00a1b2c3.pkt", false},
        {"lq.lqf", false},
        {"xlq-1.lqf", false},
    };
    for (const Case &c : cases) EXPECT_EQ(league_file_name_is_league(c.name), c.league) << c.name;
    FtnAddress s, d;
    uint64_t v;
    // The parser is stricter than the test above: view 0, a missing destination and a third
    // address all fail, and so does lq-x.lqf, which passed as a league name.
    for (const char *bad : {"lq-2.5020.2.0-0-2.5020.1.0.lqf", "lq-2.5020.2.0-1.lqf",
                            "lq-2.5020.2.0-1-2.5020.2.0-2.5020.1.0.lqf", "lq-x.lqf"})
        EXPECT_FALSE(league_file_name_parse(bad, s, v, d)) << bad;
}

}  // namespace
