// lqwall's remarks commands on RANDOM.DAT: the text form that import reads
// (the one the sample's remarks are written in), and every change under the
// file's lock.
#include <gtest/gtest.h>

#include "lqwall/lqwall_run.h"

using namespace door_e2e;
using lqwall_test::Options;
using lqwall_test::run;

namespace {

// The records follow one another in the order of the texts with nothing between them, so an empty
// list stands for an empty file.
std::string remark_bytes(const std::vector<std::string> &texts) {
    std::string bytes;
    for (const std::string &t : texts) bytes += field(t, kRandom);
    return bytes;
}

TEST(LqwallRemarksImport, ReadsTheTextFormAndRefusesWhatWouldNotFit) {
    struct Case {
        const char *what;
        std::string source;
        int code;
        std::vector<std::string> records;  // when it succeeds
        std::string error;                 // a line of the messages, the path as SRC
    } cases[] = {
        {"plain lines, CR LF, comments and blanks skipped",
         "# a note\r\nFirst `2one\r\n\r\n   \r\nSecond one  \r\n#another\r\n" + std::string(80, 'y') + "\r\n", 0,
         {"First `2one", "Second one", std::string(80, 'y')}, ""},
        {"UTF-8 stored as CP437", "Caf\xc3\xa9 \xe2\x96\x92\n", 0, {"Caf\x82 \xB1"}, ""},
        {"no remarks at all", "# nothing\n\n", 0, {}, ""},
        {"a remark of 93 characters on line 12", std::string(11, '\n') + std::string(93, 'r') + "\nlast\n", 1, {},
         "SRC:12: the remark is 93 characters as stored; at most 80 fit\n"},
        {"81 characters on line 2", "ok\n" + std::string(81, 'r'), 1, {},
         "SRC:2: the remark is 81 characters as stored; at most 80 fit\n"},
        {"a character CP437 lacks on line 1", "\xe2\x82\xac 5\n", 1, {}, "SRC:1: the remark cannot be stored"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DoorSite site;
        site.dir().write("random.txt", c.source);
        // An old file is there first: success must replace it entirely, a refusal must leave these
        // bytes.
        site.dir().write("data/RANDOM.DAT", "old contents");
        auto r = run({"remarks", "import", site.data_dir(), site.dir().file("random.txt")});
        EXPECT_EQ(r.code, c.code) << r.err;
        if (c.code == 0) {
            EXPECT_EQ(site.dir().read("data/RANDOM.DAT"), remark_bytes(c.records));
        } else {
            // The path is known once the site is made, so the 3 characters of SRC are swapped for
            // it here. rfind at 0 then asks whether the messages begin with the expected text;
            // what follows it is free.
            std::string expected = c.error;
            expected.replace(0, 3, site.dir().file("random.txt"));
            EXPECT_EQ(r.err.rfind(expected, 0), 0u) << r.err;
            EXPECT_EQ(site.dir().read("data/RANDOM.DAT"), "old contents");
        }
        EXPECT_FALSE(site.dir().exists("data/RANDOM.DAX"));
    }
}

TEST(LqwallRemarks, ListAddRemoveAndExportBack) {
    DoorSite site;
    site.remarks({"one `2green", "two"});
    // A step starts from what the one before left. "4" and "2" both count in the list as it stood,
    // so the 80 x and "two" go. Position 3 of 2 exits 1; abcdef0 exits 2, since a remark is not
    // named by an id as a wall entry is.
    struct Step {
        std::vector<std::string> args;
        int code;
        std::vector<std::string> after;
    } steps[] = {
        {{"add", "three \xe2\x96\x92"}, 0, {"one `2green", "two", "three \xB1"}},
        {{"add", std::string(80, 'x')}, 0, {"one `2green", "two", "three \xB1", std::string(80, 'x')}},
        {{"add", std::string(81, 'x')}, 1, {"one `2green", "two", "three \xB1", std::string(80, 'x')}},
        {{"remove", "4", "2"}, 0, {"one `2green", "three \xB1"}},
        {{"remove", "3"}, 1, {"one `2green", "three \xB1"}},
        {{"remove", "abcdef0"}, 2, {"one `2green", "three \xB1"}},
        {{"add"}, 2, {"one `2green", "three \xB1"}},
    };
    for (const Step &s : steps) {
        // A bare add has no second word to show, and long remarks are cut to 10 characters.
        SCOPED_TRACE(s.args[0] + " " + (s.args.size() > 1 ? s.args[1].substr(0, 10) : ""));
        std::vector<std::string> args{"remarks", s.args[0], site.data_dir()};
        args.insert(args.end(), s.args.begin() + 1, s.args.end());
        auto r = run(args);
        EXPECT_EQ(r.code, s.code) << r.err;
        EXPECT_EQ(site.dir().read("data/RANDOM.DAT"), remark_bytes(s.after));
    }
    auto listed = run({"remarks", "list", site.data_dir()});
    EXPECT_EQ(listed.out, "  1  one `2green\n  2  three \xe2\x96\x92\n");
    auto exported = run({"remarks", "export", site.data_dir()});
    EXPECT_EQ(exported.out, "one `2green\nthree \xe2\x96\x92\n");
    // What export prints, import reads back as it was.
    site.dir().write("back.txt", exported.out);
    const std::string before = site.dir().read("data/RANDOM.DAT");
    ASSERT_EQ(run({"remarks", "import", site.data_dir(), site.dir().file("back.txt")}).code, 0);
    EXPECT_EQ(site.dir().read("data/RANDOM.DAT"), before);
    // The - operand makes import read standard input, which Options supplies here; --append keeps
    // the remarks already there, where a plain import replaces them.
    ASSERT_EQ(run({"remarks", "import", "--append", site.data_dir(), "-"}, Options{{"LC_ALL=C.UTF-8"}, "four\n"}).code, 0);
    EXPECT_EQ(site.dir().read("data/RANDOM.DAT"), remark_bytes({"one `2green", "three \xB1", "four"}));
}

// The build makes the sample's RANDOM.DAT with this very command.
TEST(LqwallRemarks, TheSampleRemarksAreTheImportOfTheirText) {
    DoorSite site;
    ASSERT_EQ(run({"remarks", "import", site.data_dir(), std::string(LQUIP_SAMPLE_DIR) + "/random.txt"}).code, 0);
    // Equal bytes show that the built sample still matches its text and what import does now.
    EXPECT_EQ(site.dir().read("data/RANDOM.DAT"), read_file(LQUIP_SAMPLE_RANDOM));
}

}  // namespace
