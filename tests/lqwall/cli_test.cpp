// lqwall's command line: the exit status tells a script what happened, help
// goes to standard output, every complaint to standard error.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "lqwall/lqwall_run.h"

using lqwall_test::run;
using door_e2e::DoorSite;

namespace {

// Each list goes to the tool as separate arguments, with the program put in front by run(), so the
// first entry is a call with no arguments at all. Every entry must give exit 2, silence on
// standard output and a complaint that carries the tool's name. A tool that could not be started
// gives 127, and one killed by a signal gives 128 plus the signal's number, so neither passes for
// a refusal.
TEST(LqwallCommandLine, BadCommandLinesExitTwoAndSayWhy) {
    TempDir dir;
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"shout"},
        {"list"},
        {"list", "--colour", dir.path()},
        {"list", dir.path(), "extra"},
        {"remove", dir.path()},
        {"remarks"},
        {"remarks", "shout", dir.path()},
        {"html", dir.path(), "-o"},
        {"check", dir.path(), "--node", "x"},
        {"-x", "list", dir.path()},
        {"list", "-d", ""},
    };
    for (const auto &args : bad) {
        std::string line;
        // The trace joins the arguments with blanks; the empty argument of the last entry shows up
        // there as one more blank.
        for (const std::string &a : args) line += a + " ";
        SCOPED_TRACE(line);
        auto r = run(args);
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("lqwall: "), std::string::npos) << r.err;
    }
}

TEST(LqwallCommandLine, HelpForTheToolAndForEachCommand) {
    auto all = run({"--help"});
    EXPECT_EQ(all.code, 0);
    // The two blanks before each name tie the match to an indented entry in the help, so the word
    // inside a sentence, with one blank before it, does not count.
    for (const char *name : {"list", "remove", "clear", "edit", "add", "export", "html", "remarks import", "check"})
        EXPECT_NE(all.out.find(std::string("  ") + name), std::string::npos) << name;
    auto one = run({"edit", "--help"});
    EXPECT_EQ(one.code, 0);
    for (const char *option : {"--name", "--location", "--text", "--dir"})
        EXPECT_NE(one.out.find(option), std::string::npos) << option;
    // remarks alone is a bad command line and exits 2 in the test above; with --help the missing
    // second word must not matter.
    EXPECT_EQ(run({"remarks", "--help"}).code, 0);
}

// --help and --version of both programs: the answer on standard output,
// nothing on standard error, exit status 0, as Linux programs answer.
TEST(BothPrograms, HelpAndVersionAnswerOnStandardOutput) {
    // starts holds just the beginning of the answer. The version strings stop after "1.", so a new
    // minor number does not break the test.
    struct Case {
        const char *program, *option, *starts;
    } cases[] = {
        {LQUIP_BINARY, "--help", "Syntax: LQUIP <dropfile path> <datafile path> <mode> <node number>\n"},
        {LQUIP_BINARY, "-h", "Syntax: LQUIP "},
        {LQUIP_BINARY, "--version", "lquip (Lastquip) 1."},
        {LQWALL_BINARY, "--help", "Usage: lqwall "},
        {LQWALL_BINARY, "--version", "lqwall (Lastquip) 1."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.option);
        TempDir dir;
        // Both streams go to files in this turn's own directory, so nothing is left over from the
        // case before. With /dev/null as input, a program that reads meets the end of its input
        // instead of waiting on a terminal. The single quotes let the paths hold blanks.
        std::string command = std::string("'") + c.program + "' " + c.option + " >'" + dir.file("out") + "' 2>'" +
                              dir.file("err") + "' </dev/null";
        int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        // rfind with position 0 can match at index 0 and nowhere else, which makes this a
        // starts-with test.
        EXPECT_EQ(dir.read("out").rfind(c.starts, 0), 0u) << dir.read("out");
        EXPECT_EQ(dir.read("err"), "");
    }
    // A bad command line keeps its usage on standard error and exit 1.
    TempDir dir;
    // No argument follows the program, and that is what makes this call bad. LQUIP answers with 1
    // here, where lqwall uses 2 for a bad command line.
    std::string command = std::string("'") + LQUIP_BINARY + "' >'" + dir.file("out") + "' 2>'" + dir.file("err") + "'";
    int status = std::system(command.c_str());
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(dir.read("out"), "");
    EXPECT_EQ(dir.read("err").rfind("Syntax: LQUIP ", 0), 0u);
}

TEST(LqwallCommandLine, TheDirectoryAsOperandOrOption) {
    door_e2e::DoorSite site;
    site.wall({{"Ann", "Here", "hi"}});
    // The same directory is given as an operand, with -d before the command, and joined to --dir
    // by an equals sign. The first output is checked for content because three empty outputs would
    // also be equal.
    auto a = run({"list", "--plain", site.data_dir()});
    auto b = run({"-d", site.data_dir(), "list", "--plain"});
    auto c = run({"list", "--dir=" + site.data_dir(), "--plain"});
    EXPECT_EQ(a.code, 0);
    EXPECT_NE(a.out, "");
    EXPECT_EQ(a.out, b.out);
    EXPECT_EQ(a.out, c.out);
    // The arguments are well formed here, so the status is 1 for a run that failed and not 2 for a
    // bad command line.
    auto too_long = run({"list", std::string(200, 'd')});
    EXPECT_EQ(too_long.code, 1);
    auto mistyped = run({"list", site.data_dir() + "x"});
    EXPECT_EQ(mistyped.code, 1) << "a mistyped directory is no empty wall";
    EXPECT_NE(mistyped.err.find("the data directory " + site.data_dir() + "x does not exist"), std::string::npos)
        << mistyped.err;
}

// Every failure names the file and the system's reason.
TEST(LqwallMessages, EachNamesTheFileAndTheReason) {
    DoorSite site;
    site.wall({{"Ann", "Here", "hi"}});
    // These three remarks and the two lines of two.txt give the numbers in the last case's
    // message. The cases share this site and run in order, so the failed imports before it must
    // leave the three remarks alone, or the count would differ.
    site.remarks({"one", "two", "three"});
    site.dir().write("plain-file", "x");
    site.dir().write("two.txt", "four\nfive\n");
    const std::string file = site.dir().file("plain-file");
    struct Case {
        const char *what;
        std::vector<std::string> args;
        int code;
        std::string said;  // in standard error (or output, for a done import)
    } cases[] = {
        {"a file for the data directory", {"list", file}, 1, "lqwall: the data directory " + file + " is not a directory\n"},
        {"check on a file", {"check", file}, 1, "lqwall: the data directory " + file + " is not a directory\n"},
        {"a source that is not there", {"remarks", "import", site.data_dir(), site.dir().file("none.txt")}, 1,
         "lqwall: cannot read " + site.dir().file("none.txt") + ": No such file or directory\n"},
        {"a source that is a directory", {"remarks", "import", site.data_dir(), site.data_dir()}, 1,
         "lqwall: cannot read " + site.data_dir() + ": it is a directory\n"},
        {"an import says what it replaced", {"remarks", "import", site.data_dir(), site.dir().file("two.txt")}, 0,
         "lqwall: imported 2 remarks from " + site.dir().file("two.txt") + ", replacing the 3 remarks there were\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto r = run(c.args);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_NE((r.err + r.out).find(c.said), std::string::npos) << r.err << r.out;
    }
}

// Run as a user who may not read the wall, the tool names the file.
TEST(LqwallMessages, AFileTheUserMayNotReadIsNamed) {
    if (geteuid() != 0) GTEST_SKIP() << "taking another user's identity needs root";
    DoorSite site;
    site.wall({{"Ann", "Here", "hi"}});
    // Both directories are opened to everyone so that user 65534 gets as far as the wall file.
    // Behind a closed directory the failure would come earlier, and it would not test the file's
    // own permissions.
    chmod(site.dir().path().c_str(), 0755);
    chmod(site.data_dir().c_str(), 0755);
    // Mode 0600 leaves nothing for group and others. Root would read the file all the same, hence
    // the change of user below.
    chmod(site.dir().file("data/LQUIP.DAT").c_str(), 0600);
    // popen hands over standard output alone, so 2>&1 brings the complaint into the same pipe.
    std::string command = "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups '" + std::string(LQWALL_BINARY) +
                          "' list '" + site.data_dir() + "' 2>&1";
    FILE *p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    // The output is read to its end first, so the child cannot hang on a full pipe while pclose
    // waits for it.
    int status = pclose(p);
    EXPECT_EQ(WEXITSTATUS(status), 1) << out;
    EXPECT_NE(out.find(site.dir().file("data/LQUIP.DAT") + ": Permission denied"), std::string::npos) << out;
}

}  // namespace

#include "support/symbols.h"

namespace {

// The tool reads LQUIP.CFG and drop files with the door's own readers,
// which know no session: nothing of the session layer comes with them, not
// even its record.
TEST(LqwallOnItsOwn, ItHoldsTheReadersButNoSession) {
    const std::set<std::string> tool = defined_symbols(LQWALL_BINARY);
    const std::set<std::string> door = defined_symbols(LQUIP_BINARY);
    // This loop also guards the next one: if the tool's symbol set came back empty, every absence
    // checked there would hold for no reason.
    for (const char *wanted : {"wall_rewrite", "color_convert", "search_for_infofile", "read_doorsys", "settings_read",
                               "caller_read", "read_exitinfo"})
        EXPECT_EQ(tool.count(wanted), 1u) << wanted;
    for (const char *session : {"od_control", "od_kernel", "od_init", "od_exit", "od_colour_config", "od_printf",
                                "od_disp", "session_open", "line_open", "console_open", "phys_putch"}) {
        EXPECT_EQ(tool.count(session), 0u) << session << " is linked into lqwall";
        EXPECT_EQ(door.count(session), 1u) << session << " is not in the door: the check would prove nothing";
    }
}

}  // namespace
