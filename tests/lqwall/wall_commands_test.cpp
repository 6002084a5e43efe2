// lqwall's wall commands on a fixture wall in a real data directory: each
// change as a table of cases, with the wall read back byte for byte.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "lqwall/cli.h"
#include "lqwall/lqwall_run.h"
#include "wall/lordlock.h"

using namespace door_e2e;
using lqwall_test::id_of;
using lqwall_test::Options;
using lqwall_test::run;

namespace {

// Runs lqwall's commands on small walls built from three distinct comments and checks exit code,
// output streams and data files. Most tests fill a fresh DoorSite, run one command and compare the
// wall with the expected entries, or with bytes saved beforehand when the command must change
// nothing. The tables expect exit code 0 for a change made, 1 for a well-formed request refused
// and 2 for a command line that makes no sense. Walls are listed oldest first, so position 1 is
// the front of the vector. The last test runs the tool's entry point in a forked child instead,
// because it has to alter locking inside that process.
const Comment A{"Ann Lee", "Springfield", "`2Hello `+!"};
const Comment B{"Bob Roe", "Shelbyville", "second"};
const Comment C{"Cy Doe", "Ogdenville", "`4third `%one"};

// Joins the records in wall order with nothing between them, so comparing with the raw file also
// catches a wrong order or bytes left over at the end. An empty wall gives an empty string.
std::string bytes_of(const std::vector<Comment> &wall) {
    std::string bytes;
    for (const Comment &c : wall) bytes += record_bytes(c);
    return bytes;
}

// Asks the tool itself for the ids, one for each entry now on the wall. The vector counts from 0
// and positions from 1, so ids(site)[1] belongs to entry 2.
std::vector<std::string> ids(const DoorSite &site) {
    auto listed = run({"list", "--raw", site.data_dir()});
    std::vector<std::string> out;
    for (int i = 1; i <= static_cast<int>(site.wall().size()); ++i) out.push_back(id_of(listed.out, i));
    return out;
}

// Operands are resolved together and the removal is all or nothing. With "2" given twice only B
// goes; taking them one after the other would remove B and then C, which had moved up to position
// 2. With "1" and "9" the valid 1 is not carried out either.
TEST(LqwallRemove, ByPositionOrIdAndNothingOnARefusal) {
    struct Case {
        const char *what;
        std::vector<std::string> operands;  // "#B" stands for B's id
        int code;
        std::vector<Comment> after;         // empty and code != 0: unchanged
    } cases[] = {
        {"the first", {"1"}, 0, {B, C}},
        {"the last", {"3"}, 0, {A, B}},
        {"two at once, in any order", {"3", "1"}, 0, {B}},
        {"the same one twice", {"2", "2"}, 0, {A, C}},
        {"by id", {"#B"}, 0, {A, C}},
        {"by id in capitals", {"#B^"}, 0, {A, C}},
        {"a position past the end", {"4"}, 1, {}},
        {"one good, one missing", {"1", "9"}, 1, {}},
        {"an id nobody has", {"abcdef0"}, 1, {}},
        {"position 0", {"0"}, 2, {}},
        {"neither a position nor an id", {"second"}, 2, {}},
        {"an id one digit short", {"abcdef"}, 2, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DoorSite site;
        site.wall({A, B, C});
        const std::string before = site.wall_bytes();
        std::vector<std::string> args{"remove", site.data_dir()};
        // A copy, because a placeholder is overwritten with the real id while the table stays
        // const.
        for (std::string op : c.operands) {
            if (op[0] == '#') {
                // B is the second entry of the fresh wall, hence index 1. The id is looked up
                // before the command runs, while B is still there.
                std::string id = ids(site)[1];
                // The trailing ^ in "#B^" asks for the id in capitals, to show that ids match in
                // either case.
                if (op.back() == '^')
                    for (char &ch : id) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
                op = id;
            }
            args.push_back(op);
        }
        auto r = run(args);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_EQ(r.out, "") << "messages go to standard error";
        EXPECT_NE(r.err, "");
        if (c.code == 0)
            EXPECT_EQ(site.wall_bytes(), bytes_of(c.after));
        else
            EXPECT_EQ(site.wall_bytes(), before);
        // Holds for successes and refusals alike: no LQUIP.DAX may remain beside the wall.
        EXPECT_FALSE(site.dir().exists("data/LQUIP.DAX"));
    }
}

// Widths are counted in CP437 bytes after conversion: 35 accented letters are 70 bytes of UTF-8
// but fit a name of 35. Each limit is tried at its exact width and one past it.
TEST(LqwallEdit, EachFieldAtItsWidthAndOnePast) {
    const std::string e_acute = "\xc3\xa9";  // one byte in CP437 (0x82)
    // Repeats a string of several characters, which std::string's fill constructor cannot do. Here
    // 26 times "`4x" is 78 bytes and "ab" makes 80, so the text is full only if colour codes count
    // towards its width.
    auto times = [](const std::string &s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    // Some literals in the table are split, as in "\xc3\x87" "a", because a hex escape runs on
    // through every hex digit that follows and would swallow the a.
    struct Case {
        const char *what;
        std::vector<std::string> options;
        int code;
        Comment after;  // entry 2 afterwards, when it succeeds
    } cases[] = {
        {"name of 35", {"--name", std::string(35, 'n')}, 0, {std::string(35, 'n'), B.location, B.text}},
        {"name of 36", {"--name", std::string(36, 'n')}, 1, {}},
        {"name of 35 accented letters", {"--name", times(e_acute, 35)}, 0,
         {std::string(35, '\x82'), B.location, B.text}},
        {"location of 25", {"--location", std::string(25, 'l')}, 0, {B.name, std::string(25, 'l'), B.text}},
        {"location of 26", {"--location", std::string(26, 'l')}, 1, {}},
        {"text of 80, codes counted", {"--text", times("`4x", 26) + "ab"}, 0, {B.name, B.location, times("`4x", 26) + "ab"}},
        {"text of 81", {"--text", std::string(81, 't')}, 1, {}},
        {"all three", {"--name", "N", "--location", "L", "--text", "T"}, 0, {"N", "L", "T"}},
        {"a character CP437 lacks", {"--text", "price \xe2\x82\xac" "5"}, 1, {}},
        {"a glyph that is a control byte", {"--text", "love \xe2\x99\xa5"}, 1, {}},
        {"the byte the door takes as a colour escape", {"--name", "\xc3\x87" "a"}, 1, {}},
        {"a backtick in a name", {"--name", "`4Red"}, 1, {}},
        {"an empty text", {"--text", ""}, 1, {}},
        {"invalid UTF-8", {"--text", "\xff\xfe"}, 1, {}},
        {"nothing to change", {}, 2, {}},
        {"an unknown option", {"--colour", "red"}, 2, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DoorSite site;
        site.wall({A, B, C});
        const std::string before = site.wall_bytes();
        std::vector<std::string> args{"edit", site.data_dir(), "2"};
        // With no options the command ends after the position, which is the "nothing to change"
        // case and a usage error.
        args.insert(args.end(), c.options.begin(), c.options.end());
        auto r = run(args);
        EXPECT_EQ(r.code, c.code) << r.err;
        if (c.code == 0) {
            // Comparing the whole wall shows that the neighbours A and C kept their contents and
            // places.
            EXPECT_EQ(site.wall(), (std::vector<Comment>{A, c.after, C}));
            EXPECT_EQ(r.out, ids(site)[1] + "\n") << "prints the entry's new id";
        } else {
            EXPECT_EQ(site.wall_bytes(), before);
            EXPECT_EQ(r.out, "");
            EXPECT_NE(r.err, "");
        }
    }
}

TEST(LqwallEdit, ByIdFindsTheEntryWhereverItMoved) {
    DoorSite site;
    site.wall({A, B, C});
    // Taken before the wall is reordered. B then moves from position 2 to 3, so an edit that
    // remembered the position would change A instead.
    const std::string id_b = ids(site)[1];
    site.wall({C, A, B});  // a node and another edit moved things meanwhile
    auto r = run({"edit", site.data_dir(), id_b, "--location", "Capital City"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(site.wall(), (std::vector<Comment>{C, A, {B.name, "Capital City", B.text}}));
    // The old id matched the old contents, so using it again must find nothing and not fall back
    // to the position.
    auto again = run({"edit", site.data_dir(), id_b, "--text", "x"});
    EXPECT_EQ(again.code, 1) << "the edited entry has a new id";
}

TEST(LqwallAdd, AgainstTheLimitsAndTheSevenKept) {
    struct Case {
        const char *what;
        std::vector<std::string> args;
        int code;
    } cases[] = {
        {"fields at their widths", {"--name", std::string(35, 'n'), "--location", std::string(25, 'l'), std::string(80, 't')}, 0},
        {"name one past", {"--name", std::string(36, 'n'), "--location", "L", "T"}, 1},
        {"location one past", {"--name", "N", "--location", std::string(26, 'l'), "T"}, 1},
        {"text one past", {"--name", "N", "--location", "L", std::string(81, 't')}, 1},
        {"an empty location is fine", {"--name", "N", "--location", "", "T"}, 0},
        {"no location", {"--name", "N", "T"}, 2},
        {"no text", {"--name", "N", "--location", "L"}, 2},
        {"a text of several operands", {"--name", "N", "--location", "L", "two", "words"}, 2},
        {"a text beginning with a dash, after --", {"--name", "N", "--location", "L", "--", "-=- hi -=-"}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DoorSite site;
        // Seven entries fill the wall, so a successful add has to push out the A at the front and
        // leave B there. A refused add must not drop anything.
        site.wall({A, B, C, A, B, C, A});
        const std::string before = site.wall_bytes();
        std::vector<std::string> args{"add", "-d", site.data_dir()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = run(args);
        EXPECT_EQ(r.code, c.code) << r.err;
        if (c.code != 0) {
            EXPECT_EQ(site.wall_bytes(), before);
            continue;
        }
        std::vector<Comment> wall = site.wall();
        // Fatal on purpose: ids(site)[6] below needs seven entries to index.
        ASSERT_EQ(wall.size(), 7u) << "the oldest dropped off";
        EXPECT_EQ(wall.front(), B);
        EXPECT_EQ(r.out, ids(site)[6] + "\n");
        EXPECT_NE(r.err.find("dropped off"), std::string::npos) << r.err;
    }
}

// A writer makes its new wall unnamed before it takes the lock, where the
// volume can; where it cannot (NFS, CIFS), it makes a named file under the
// lock as it always did. On such a volume, adds and a removal keep the
// newest seven and leave nothing but the wall behind.
TEST(LqwallAdd, AVolumeWithoutUnnamedFilesStillTakesEveryChange) {
    DoorSite site;
    site.wall({A, B, C});
    // Lies beside the data directory and not in it, so it does not show up in the directory
    // listing compared at the end.
    const std::string mark = site.dir().file("refused");
    Options o;
    o.env.push_back(std::string("LD_PRELOAD=") + LQUIP_NO_UNNAMED_FILES);
    o.env.push_back("LQUIP_NO_UNNAMED_MARK=" + mark);
    // A sanitized lqwall wants its runtime first; the stand-in only passes opens on.
    o.env.push_back("ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0");
    // Three entries and six adds make nine, so A and B drop off and C is the oldest left. Removing
    // position 1 then takes C.
    for (int i = 1; i <= 6; ++i) {
        auto r = run({"add", "-d", site.data_dir(), "--name", "Node " + std::to_string(i), "--location", "Here",
                      "comment " + std::to_string(i)},
                     o);
        ASSERT_EQ(r.code, 0) << r.err;
    }
    auto removed = run({"remove", "-d", site.data_dir(), "1"}, o);
    ASSERT_EQ(removed.code, 0) << removed.err;
    struct stat st;
    // Without this check the test would also pass if the preloaded library had no effect and the
    // ordinary path was taken.
    ASSERT_EQ(stat(mark.c_str(), &st), 0) << "the unnamed file was never asked for: the test tests nothing";
    std::vector<Comment> wall = site.wall();
    ASSERT_EQ(wall.size(), 6u) << "seven kept of nine, then the oldest (C) removed";
    EXPECT_EQ(wall.front(), (Comment{"Node 1", "Here", "comment 1"}));
    EXPECT_EQ(wall.back(), (Comment{"Node 6", "Here", "comment 6"}));
    // Compares the complete listing, so a leftover file is caught whatever its name.
    EXPECT_EQ(entries_of(site.data_dir()), (std::vector<std::string>{".keep", "LQUIP.DAT"}))
        << "a file was left beside the wall";
}

TEST(LqwallClear, EmptiesTheWallAndCreatesNoneWhereThereIsNone) {
    DoorSite site;
    site.wall({A, B});
    auto r = run({"clear", site.data_dir()});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(site.wall_bytes(), "");
    // Tells a wall that was emptied from one that was deleted.
    EXPECT_TRUE(site.dir().exists("data/LQUIP.DAT"));

    DoorSite none;
    auto again = run({"clear", none.data_dir()});
    EXPECT_EQ(again.code, 0) << again.err;
    EXPECT_FALSE(none.dir().exists("data/LQUIP.DAT"));
}

// A write that fails (here: no file may grow, as on a full disk) leaves
// both data files byte for byte as they were, and no stray file behind.
// (clear writes no byte, so it cannot meet this failure.)
TEST(LqwallFailure, AFailedWriteLeavesTheFilesAsTheyWere) {
    const std::vector<std::vector<std::string>> commands = {
        {"remove", "1"},
        {"edit", "2", "--name", "Someone Else"},
        {"add", "--name", "Sam", "--location", "Here", "sysop was here"},
        {"remarks", "add", "a new remark"},
        {"remarks", "remove", "1"},
        {"remarks", "import", "REMARKS"},
    };
    for (const auto &command : commands) {
        SCOPED_TRACE(command[0] + " " + command[1]);  // every command has two words or more
        DoorSite site;
        site.wall({A, B, C});
        site.remarks({"one", "two"});
        site.dir().write("remarks.txt", "three\nfour\n");
        const std::string wall = site.wall_bytes(), remarks = site.dir().read("data/RANDOM.DAT");
        std::vector<std::string> args;
        // REMARKS stands for the path of the import file, which is known only once this case's
        // site exists.
        for (const std::string &a : command) args.push_back(a == "REMARKS" ? site.dir().file("remarks.txt") : a);
        // The data directory follows the command words: after two for "remarks add", after one for
        // "remove".
        args.insert(args.begin() + (args[0] == "remarks" ? 2 : 1), site.data_dir());
        Options o;
        o.no_file_writes = true;
        auto r = run(args, o);
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_NE(r.err.find("unchanged"), std::string::npos) << r.err;
        EXPECT_EQ(site.wall_bytes(), wall);
        EXPECT_EQ(site.dir().read("data/RANDOM.DAT"), remarks);
        // Gathers the names so that a failure prints which file was left.
        std::vector<std::string> left;
        for (const char *name : {"LQUIP.DAX", "RANDOM.DAX"})
            if (site.dir().exists(std::string("data/") + name)) left.push_back(name);
        EXPECT_EQ(left, std::vector<std::string>{});
        // Runs without the write restriction and shows that the wall is still readable: six lines
        // for the three comments.
        auto listing = run({"list", "--raw", site.data_dir()});
        EXPECT_EQ(listing.code, 0);
        EXPECT_EQ(std::count(listing.out.begin(), listing.out.end(), '\n'), 6) << listing.out;
    }
}

}  // namespace

namespace {

// Without file locking a writer clears only the temporary walls tagged as
// its own. A node's temporary (node 0's here, as if it were half-way through
// its write) must never pass for the tool's: the tool has a tag of its own.
// The tool runs in a child of the test with flock made to fail, as on a
// volume without locks.
TEST(LqwallStorage, WithoutFileLockingANodesTemporaryWallIsNeverTheTools) {
    DoorSite site;
    site.wall({A, B});
    const std::string nodes = "LQUIP.DAT.new-0-abc123";
    site.dir().write("data/" + nodes, "half of node 0's wall");
    // Empties the stdio buffers before the fork, so the child does not inherit pending output that
    // could appear twice.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // Set after the fork, so only the child loses its locks. The hook works within one
        // process, which is why the tool is called as a function here.
        lock_set_flock_failure(ENOLCK);
        std::string dir = site.data_dir();
        std::vector<std::string> args{"lqwall", "add", "-d", dir, "--name", "Sysop", "--location", "Here", "hi"};
        std::vector<char *> argv;
        // The pointers refer to the strings in args, which must not be changed or resized from
        // here on.
        for (std::string &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int null = open("/dev/null", O_WRONLY);
        // Keeps the id that add prints out of the test's own output.
        dup2(null, 1);
        // Leaves at once, so the child neither returns into the test nor runs the destructors and
        // exit handlers it shares with the parent.
        _exit(lqwall::run_command_line(static_cast<int>(args.size()), argv.data()));
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(site.wall().size(), 3u) << "the tool's comment was not stored";
    ASSERT_TRUE(site.dir().exists("data/" + nodes)) << "the tool took node 0's temporary wall for its own";
    EXPECT_EQ(site.dir().read("data/" + nodes), "half of node 0's wall");
}

}  // namespace
