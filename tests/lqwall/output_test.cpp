// What lqwall shows: list in its three forms, export --json, the web page,
// and the page that WallPage keeps up to date.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "lqwall/lqwall_run.h"

using namespace door_e2e;
using lqwall_test::id_of;
using lqwall_test::Options;
using lqwall_test::run;

namespace {

// Codes, macros, and CP437 letters and a block: "Caf\x82" is Café, \xB1 is ▒.
const Comment A{"Ren\x82", "K\x94ln", "`2Hi `+, the `S from `*! `4Caf\x82 \xB1"};
// Converting this text drops both characters of `z and keeps the blanks on either side, which
// gives "plain words  gone" with two blanks. The raw listing and the text field of the export keep
// the pair.
const Comment B{"Bob Roe", "Shelbyville", "plain words `z gone"};

TEST(LqwallList, RawPlainAndTheDefault) {
    DoorSite site;
    site.config("SystemName Quip Station\n");
    site.wall({A, B});
    // The ids are not fixed in the test, so a first raw listing supplies them. id_of gives an
    // empty string when it does not find the position, and the length check below stops the test
    // before the expected texts are built on that.
    auto listed = run({"list", "--raw", site.data_dir()});
    const std::string id_a = id_of(listed.out, 1), id_b = id_of(listed.out, 2);
    ASSERT_EQ(id_a.size(), 7u);
    ASSERT_NE(id_a, id_b);
    // The name fills 35 columns, counted in letters and not in bytes: René has 4 letters in 5
    // bytes and gets 31 blanks, Bob Roe has 7 and gets 28. The text has a line of its own,
    // indented to start under the name: 4 columns for the position, 7 for the id and 2 blanks make
    // 13.
    const std::string head_a = " 1  " + id_a + "  Ren\xc3\xa9" + std::string(31, ' ') + "  K\xc3\xb6ln\n             ";
    const std::string head_b = " 2  " + id_b + "  Bob Roe" + std::string(28, ' ') + "  Shelbyville\n             ";
    // Converted, the first comment loses its colour codes `2 and `4 and has its macros filled in:
    // `+ becomes the viewer's name, `S a word that depends on the sex, and `* the board's name.
    // Without options the reader is Guest, a "person"; with --viewer Zed --sex F the same text
    // reads "Hi Zed, the girl from Quip Station!".
    struct Case {
        const char *what;
        std::vector<std::string> options;
        std::vector<std::string> env;
        std::string out;
    } cases[] = {
        {"raw: the codes as typed", {"--raw"}, {"LC_ALL=C.UTF-8"},
         head_a + "`2Hi `+, the `S from `*! `4Caf\xc3\xa9 \xe2\x96\x92\n" + head_b + "plain words `z gone\n"},
        {"plain: converted for Guest", {"--plain"}, {"LC_ALL=C.UTF-8"},
         head_a + "Hi Guest, the person from Quip Station! Caf\xc3\xa9 \xe2\x96\x92\n" + head_b + "plain words  gone\n"},
        {"the default, into a pipe: no colour", {}, {"LC_ALL=C.UTF-8"},
         head_a + "Hi Guest, the person from Quip Station! Caf\xc3\xa9 \xe2\x96\x92\n" + head_b + "plain words  gone\n"},
        {"another viewer", {"--plain", "--viewer", "Zed", "--sex", "F"}, {"LC_ALL=C.UTF-8"},
         head_a + "Hi Zed, the girl from Quip Station! Caf\xc3\xa9 \xe2\x96\x92\n" + head_b + "plain words  gone\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args{"list"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(site.data_dir());
        Options o;
        o.env = c.env;
        auto r = run(args, o);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
    // Two forms at once, or a sex the tool does not know, count as a bad command line even though
    // the directory is a good one.
    EXPECT_EQ(run({"list", "--raw", "--plain", site.data_dir()}).code, 2);
    EXPECT_EQ(run({"list", "--sex", "X", site.data_dir()}).code, 2);
}

TEST(LqwallList, OnATerminalTheCodesShowInTheirColours) {
    DoorSite site;
    site.config("SystemName Quip Station\n");
    site.wall({A});
    // Arguments and locale are those of the default case above, which printed no colour into a
    // pipe; the terminal makes the difference.
    auto term = PtySession::spawn({LQWALL_BINARY, "list", site.data_dir()}, {"LC_ALL=C.UTF-8"});
    ExitStatus st = term->wait_exit();
    ASSERT_TRUE(st.exited && st.code == 0) << term->stderr_text();
    // In the second piece sought below, one green run goes from `2 as far as `4, so the macros
    // filled in between must not start a colour of their own.
    const std::string &out = term->output();
    // Author in bright cyan; the comment starts bright green, `2 green,
    // `4 red; CP437 as UTF-8; colours reset at the end of each line.
    for (const char *piece : {"\x1b[0;1;36;40mRen\xc3\xa9", "\x1b[0;32;40mHi Guest, the person from Quip Station! ",
                              "\x1b[0;31;40mCaf\xc3\xa9 \xe2\x96\x92\x1b[0m"})
        EXPECT_NE(out.find(piece), std::string::npos) << piece << " in " << out;
    EXPECT_EQ(out.find("`"), std::string::npos) << "no code shows as typed";
}

TEST(LqwallExport, JsonWithUtf8AndTheTextBothWays) {
    DoorSite site;
    // The quotation marks must come out escaped in two places: in the system field and, by way of
    // `*, in the shown text of the first entry.
    site.config("SystemName Quip \"Station\"\n");
    site.wall({A, B});
    auto listed = run({"list", "--raw", site.data_dir()});
    auto r = run({"export", "--json", site.data_dir()});
    ASSERT_EQ(r.code, 0) << r.err;
    // The whole output is compared, so key order, line breaks and indentation are fixed here too.
    // text keeps the codes as typed, shown is the conversion for the viewer, and the ids must
    // agree with those that list prints.
    EXPECT_EQ(r.out,
              "{\n  \"system\": \"Quip \\\"Station\\\"\",\n  \"viewer\": \"Guest\",\n  \"entries\": [\n"
              "    {\"position\": 1, \"id\": \"" + id_of(listed.out, 1) + "\",\n"
              "     \"name\": \"Ren\xc3\xa9\",\n     \"location\": \"K\xc3\xb6ln\",\n"
              "     \"text\": \"`2Hi `+, the `S from `*! `4Caf\xc3\xa9 \xe2\x96\x92\",\n"
              "     \"shown\": \"Hi Guest, the person from Quip \\\"Station\\\"! Caf\xc3\xa9 \xe2\x96\x92\"},\n"
              "    {\"position\": 2, \"id\": \"" + id_of(listed.out, 2) + "\",\n"
              "     \"name\": \"Bob Roe\",\n     \"location\": \"Shelbyville\",\n"
              "     \"text\": \"plain words `z gone\",\n     \"shown\": \"plain words  gone\"}\n  ]\n}\n");
    // A site where the test writes neither configuration nor wall still gives a complete document,
    // with entries closed on the same line. Leaving out --json gives the same format.
    DoorSite empty;
    auto none = run({"export", empty.data_dir()});
    EXPECT_EQ(none.out, "{\n  \"system\": \"\",\n  \"viewer\": \"Guest\",\n  \"entries\": []\n}\n");
}

// Gives 0 for a path that cannot be examined.
ino_t inode_of(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(LqwallHtml, TheFileIsReplacedByRenameNeverRewritten) {
    DoorSite site;
    site.wall({A});
    const std::string page = site.dir().file("wall.html");
    ASSERT_EQ(run({"html", site.data_dir(), "-o", page}).code, 0);
    const std::string first = read_file(page);
    EXPECT_NE(first.find("Ren\xc3\xa9"), std::string::npos);
    // A second name for the first page: a rename leaves it with the old
    // page, a rewrite in place would change it.
    ASSERT_EQ(link(page.c_str(), site.dir().file("old.html").c_str()), 0);
    // old.html keeps the first page's inode in use, so its number cannot be handed out again to
    // the new file. Without that link a different file could happen to get the same number.
    const ino_t before = inode_of(page);
    site.wall({A, B});
    // The option stands before the directory here and after it in the first call; both orders must
    // work.
    ASSERT_EQ(run({"html", "-o", page, site.data_dir()}).code, 0);
    EXPECT_NE(inode_of(page), before);
    EXPECT_EQ(read_file(site.dir().file("old.html")), first);
    const std::string second = read_file(page);
    EXPECT_NE(second.find("Shelbyville"), std::string::npos);
    EXPECT_EQ(second.substr(second.size() - 8), "</html>\n") << "a whole page";
    // Equal bytes from a separate run also mean that the page may hold nothing that changes from
    // run to run, such as the time.
    auto to_stdout = run({"html", site.data_dir()});
    EXPECT_EQ(to_stdout.out, second);
    // Missing directories on the way to the page are not created; the command fails instead.
    auto nowhere = run({"html", site.data_dir(), "-o", site.dir().file("no/such/dir/wall.html")});
    EXPECT_EQ(nowhere.code, 1);
    EXPECT_NE(nowhere.err.find("cannot"), std::string::npos);
}

TEST(LqwallHtml, CallersTextIsEscapedAndThePageLoadsNothing) {
    DoorSite site;
    site.config("SystemName <b>Board</b>\n");
    // Name, location and text each carry characters that HTML treats as markup. The code `4
    // between the two tags must become a real span, while the tag after it stays text.
    site.wall({{"<i>Mallory</i>", "\"&'", "<script>alert(1)</script>`4<img src=x>"}});
    auto r = run({"html", site.data_dir()});
    ASSERT_EQ(r.code, 0);
    // The search covers the whole page, so its own markup and styles may not use these pieces
    // either. "src=x>" catches a bracket left bare, since the escaped form ends in "&gt;".
    for (const char *gone : {"<script", "<img", "<i>", "<b>", "src=x>", "http:", "https:", "url("})
        EXPECT_EQ(r.out.find(gone), std::string::npos) << gone;
    for (const char *there : {"&lt;script&gt;alert(1)&lt;/script&gt;", "&lt;i&gt;Mallory&lt;/i&gt;", "&quot;&amp;&#39;",
                              "&lt;b&gt;Board&lt;/b&gt;", "<span class=\"f4\">&lt;img src=x&gt;</span>"})
        EXPECT_NE(r.out.find(there), std::string::npos) << there;
}

// SystemName as a sysop on Linux types it (UTF-8) or as a DOS-era file
// holds it (CP437): the list's macro, the export and the web page show the
// same letters either way; a letter code page 437 lacks shows as '?', as
// the door shows it.
TEST(LqwallOutput, SystemNameTypedInUtf8OrCp437ShowsItsLetters) {
    // In the third case Ł and ź become '?', while ó, which code page 437 has, stays. The literals
    // are split before the d because a hex escape takes in every hex digit that follows it, and d
    // is one.
    const struct {
        const char *what, *typed, *shown;
    } cases[] = {
        {"UTF-8", "Caf\xc3\xa9 K\xc3\xb6ln", "Caf\xc3\xa9 K\xc3\xb6ln"},
        {"CP437", "Caf\x82 K\x94ln", "Caf\xc3\xa9 K\xc3\xb6ln"},
        {"UTF-8 with a letter CP437 lacks", "Caf\xc3\xa9 \xc5\x81\xc3\xb3""d\xc5\xba", "Caf\xc3\xa9 ?\xc3\xb3""d?"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        DoorSite site;
        const std::string page = site.dir().file("wall.html");
        site.config(std::string("SystemName ") + c.typed + "\nWallPage " + page + "\n");
        site.wall({{"Ann", "Here", "Hello from `*"}});
        Options utf8;
        utf8.env = {"LC_ALL=C.UTF-8"};
        auto listed = run({"list", "--plain", site.data_dir()}, utf8);
        EXPECT_NE(listed.out.find(std::string("Hello from ") + c.shown + "\n"), std::string::npos) << listed.out;
        auto exported = run({"export", site.data_dir()});
        EXPECT_NE(exported.out.find(std::string("\"system\": \"") + c.shown + "\""), std::string::npos) << exported.out;
        auto html = run({"html", site.data_dir()});
        EXPECT_NE(html.out.find(std::string("The last few callers to ") + c.shown), std::string::npos);
        EXPECT_NE(html.out.find(std::string("Hello from ") + c.shown), std::string::npos);
        // The page a change rewrites (the door's, too) names the board alike.
        auto added = run({"add", site.data_dir(), "--name", "Sysop", "--location", "Here", "A line"});
        ASSERT_EQ(added.code, 0) << added.err;
        EXPECT_NE(site.dir().read("wall.html").find(std::string("The last few callers to ") + c.shown),
                  std::string::npos);
    }
}

TEST(LqwallWallPage, EveryChangeOfTheToolRewritesThePage) {
    DoorSite site;
    const std::string page = site.dir().file("www/wall.html");
    // Putting a file into www makes sure the directory is there, because the tool does not make it
    // for the page; the next test relies on that with missing/.
    site.dir().write("www/.keep", "");
    site.config("SystemName Quip Station\nWallPage " + page + "\n");
    site.wall({B});
    // The steps build on each other, so their order matters. The wall starts with Bob Roe as 1;
    // add puts Sam at 2, edit changes entry 2, remove 1 takes Bob Roe and with him Shelbyville,
    // and clear takes the edited post. A null absent means there is nothing to look for.
    struct Step {
        std::vector<std::string> args;
        const char *present;
        const char *absent;
    } steps[] = {
        {{"add", "--name", "Sam", "--location", "Here", "`4first post"}, "first post", nullptr},
        {{"edit", "2", "--text", "edited post"}, "edited post", "first post"},
        {{"remove", "1"}, "edited post", "Shelbyville"},
        {{"clear"}, "The last few callers to", "edited post"},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.args[0]);
        std::vector<std::string> args = s.args;
        // The directory goes in right after the command word, ahead of the positions, so the
        // second step runs as edit, directory, 2, --text and the new text.
        args.insert(args.begin() + 1, site.data_dir());
        auto r = run(args);
        ASSERT_EQ(r.code, 0) << r.err;
        std::string html = read_file(page);
        EXPECT_NE(html.find(s.present), std::string::npos);
        if (s.absent) {
            EXPECT_EQ(html.find(s.absent), std::string::npos);
        }
        // html runs before the next step changes the wall, so both pages describe the same state.
        EXPECT_EQ(html, run({"html", site.data_dir()}).out) << "the same page html makes";
    }
    // A refused change leaves the page as it was.
    const std::string before = read_file(page);
    // The last step cleared the wall, so position 1 no longer exists and the removal is refused.
    EXPECT_EQ(run({"remove", site.data_dir(), "1"}).code, 1);
    EXPECT_EQ(read_file(page), before);
}

TEST(LqwallWallPage, APageThatCannotBeWrittenIsSaidButTheChangeStands) {
    DoorSite site;
    site.config("WallPage " + site.dir().file("missing/wall.html") + "\n");
    site.wall({B});
    // The status is 1 although the entry is stored, so a script cannot take 1 to mean that nothing
    // changed; the message on standard error makes the difference clear.
    auto r = run({"add", site.data_dir(), "--name", "Sam", "--location", "Here", "still stored"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("the wall changed, but its page"), std::string::npos) << r.err;
    // The size is asserted, not just expected, because back() needs a wall that is not empty. The
    // new entry stands last, after the one the test put there.
    ASSERT_EQ(site.wall().size(), 2u);
    EXPECT_EQ(site.wall().back().text, "still stored");
}

}  // namespace
