// lqwall check on real set-ups: a good one, one for each fault it names,
// the same file checks made as the user the BBS runs doors as, and the drop
// file the door would read.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bbsfiles/dropfiles/kinds.h"
#include "lqwall/lqwall_run.h"
#include "wall/lordlock.h"

using namespace door_e2e;
using lqwall_test::run;

namespace {

// A set-up with nothing wrong: settings, a wall, remarks and a log, in
// directories that every user may reach.
void good_setup(const DoorSite &site) {
    // A temporary folder is normally open to its owner alone. Other users must be able to pass
    // through it, or the checks made as nobody would fail before they reach the data directory.
    chmod(site.dir().path().c_str(), 0755);
    site.config("SystemName Quip Station\nMaximumDoorTime 30\nRealNameDisplay 1\n");
    site.wall({{"Ann", "Here", "hi"}, {"Bob", "There", "ho"}});
    site.remarks({"one", "two"});
    site.dir().write("data/LQUIP1.LOG", "");
    // The door creates files in the data directory and appends to its log, so both are opened to
    // every user. Tests that need a permission fault then tighten a single mode.
    chmod(site.data_dir().c_str(), 0777);
    chmod(site.dir().file("data/LQUIP1.LOG").c_str(), 0666);
}

// This matches the beginning of a line, so the expected text may stop before the part that varies,
// such as a path. Ending it with a newline demands the whole line, because the comparison then
// runs over the line's end.
bool has_line(const std::string &out, const std::string &start) {
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        if (out.compare(at, start.size(), start) == 0) return true;
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return false;
}

TEST(LqwallCheck, AGoodSetUpIsAllWell) {
    DoorSite site;
    good_setup(site);
    auto r = run({"check", site.data_dir()});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(has_line(r.out, "ok     LQUIP.DAT: 2 whole records")) << r.out;
    EXPECT_TRUE(has_line(r.out, "ok     RANDOM.DAT: 2 whole records")) << r.out;
    EXPECT_TRUE(has_line(r.out, "ok     the door can append to " + site.dir().file("data/LQUIP1.LOG"))) << r.out;
    // "All is well.\n" is 13 characters long, and it must be the very last thing in the report,
    // not just somewhere in it.
    EXPECT_EQ(r.out.substr(r.out.size() - 13), "All is well.\n");
    // Only root can take on another user's identity, so this part is left out when the tests run
    // as an ordinary user.
    if (geteuid() == 0) {
        auto as = run({"check", site.data_dir(), "--user", "nobody"});
        EXPECT_EQ(as.code, 0) << as.out << as.err;
        EXPECT_TRUE(has_line(as.out, "ok     as nobody: the door can create files in")) << as.out;
    }
}

// Each value of Charset is told for what it does, and is no fault.
TEST(LqwallCheck, SaysWhatEachCharsetDoes) {
    const std::pair<const char *, const char *> cases[] = {
        {"CP437", "CP437: every caller is sent CP437 and may type its letters 128 to 255"},
        {"utf-8", "UTF-8: every caller is sent UTF-8; what they type is stored as CP437"},
        {"Auto", "Auto: each ANSI caller's terminal is asked whether it takes UTF-8"},
    };
    for (const auto &[value, said] : cases) {
        SCOPED_TRACE(value);
        DoorSite site;
        good_setup(site);
        site.config(std::string("Charset ") + value + "\nCharsetWait 300\n");
        auto r = run({"check", site.data_dir()});
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_TRUE(has_line(r.out, std::string("ok     LQUIP.CFG:1: Charset ") + said)) << r.out;
    }
}

// Each case starts from a set-up that passes and spoils one thing, so the expected line can be
// traced to that change. For the torn files the numbers are simple division: 291 bytes are 2
// records of 143 with 5 over, and 100 bytes are 1 record of 81 with 19 over.
TEST(LqwallCheck, EachFaultIsNamed) {
    struct Case {
        const char *what;
        std::function<void(const DoorSite &)> spoil;
        std::string line;  // the report's line for it
    } cases[] = {
        {"an unknown keyword", [](const DoorSite &s) { s.config("SystemName Q\nColourful 1\n"); },
         "FAULT  LQUIP.CFG:2: the door does not understand \"Colourful\""},
        {"a mistyped keyword, as typed", [](const DoorSite &s) { s.config("; mine\nSystemName Q\n\nSysopNmae Bob\n"); },
         "FAULT  LQUIP.CFG:4: the door does not understand \"SysopNmae\""},
        {"a FIFO named LQUIP.CFG",
         [](const DoorSite &s) {
             // The regular file has to go first, since mkfifo fails if the name is taken. Opening
             // a FIFO for reading normally waits for a writer, so a check that simply opened it
             // could hang here.
             unlink(s.dir().file("data/LQUIP.CFG").c_str());
             mkfifo(s.dir().file("data/LQUIP.CFG").c_str(), 0666);
         },
         "FAULT  LQUIP.CFG is not a regular file: the door reads it as missing and runs on its defaults"},
        {"a keyword glued to its value", [](const DoorSite &s) { s.config("\n\nNode=3\n"); },
         "FAULT  LQUIP.CFG:3: the door does not understand \"Node=3\" (a keyword and its value are separated by a blank)"},
        {"a time cap out of range", [](const DoorSite &s) { s.config("MaximumDoorTime 2000\n"); },
         "FAULT  LQUIP.CFG:1: MaximumDoorTime 2000 is out of range (1 to 1440): it has no effect"},
        {"an inactivity limit of 0", [](const DoorSite &s) { s.config("InactivityTimeout 0 ; off\n"); },
         "FAULT  LQUIP.CFG:1: InactivityTimeout 0 is out of range (1 to 32767): the door keeps 200 seconds"},
        {"a number that is none", [](const DoorSite &s) { s.config("MacroSecurity high\n"); },
         "FAULT  LQUIP.CFG:1: MacroSecurity \"high\" is not a number"},
        {"a flag with a value", [](const DoorSite &s) { s.config("DisableLogging No\n"); },
         "FAULT  LQUIP.CFG:1: DisableLogging takes no value"},
        {"a line too long", [](const DoorSite &s) { s.config("SystemName " + std::string(300, 'q') + "\n"); },
         "FAULT  LQUIP.CFG:1: the line is longer than 256 characters"},
        {"a page in no directory", [](const DoorSite &s) { s.config("WallPage /no/such/dir/wall.html\n"); },
         "FAULT  LQUIP.CFG:1: WallPage \"/no/such/dir/wall.html\": no such directory"},
        {"a character set the door does not know", [](const DoorSite &s) { s.config("Charset Latin1\n"); },
         "FAULT  LQUIP.CFG:1: Charset \"Latin1\" is not CP437, UTF-8 or Auto: the door ignores this line"},
        {"a wait for the terminal out of range", [](const DoorSite &s) { s.config("CharsetWait 90000\n"); },
         "FAULT  LQUIP.CFG:1: CharsetWait 90000 is out of range (0 to 60000): the door waits 60000 ms"},
        {"a torn wall", [](const DoorSite &s) { s.dir().write("data/LQUIP.DAT", std::string(143 * 2 + 5, 'x')); },
         "FAULT  LQUIP.DAT is not whole records: 291 bytes, 2 records of 143 and 5 bytes over"},
        {"torn remarks", [](const DoorSite &s) { s.dir().write("data/RANDOM.DAT", std::string(100, 'x')); },
         "FAULT  RANDOM.DAT is not whole records: 100 bytes, 1 records of 81 and 19 bytes over"},
        {"no remarks", [](const DoorSite &s) { unlink(s.dir().file("data/RANDOM.DAT").c_str()); },
         "FAULT  RANDOM.DAT is missing"},
        {"a lock left behind", [](const DoorSite &s) { s.dir().write("data/LQUIP.DAX", ""); },
         "FAULT  LQUIP.DAX was left behind: no live node holds it"},
        {"a console that is not there", [](const DoorSite &s) { s.config("ConsoleDevice /dev/no-such-tty\n"); },
         "FAULT  ConsoleDevice /dev/no-such-tty: there is no such device; the sysop's console and keys are not there"},
        {"a console that is a file",
         [](const DoorSite &s) { s.config("ConsoleDevice " + s.dir().file("data/RANDOM.DAT") + "\n"); },
         "FAULT  ConsoleDevice "},
        {"a serial line pattern that names no device", [](const DoorSite &s) { s.config("SerialDevice /dev/no-such-tty%d\n"); },
         "FAULT  SerialDevice /dev/no-such-tty%d gives no terminal the door could open for port 0 to 63"},
        {"a serial line that is not there", [](const DoorSite &s) { s.config("SerialDevice /dev/no-such-tty\n"); },
         "FAULT  SerialDevice /dev/no-such-tty gives /dev/no-such-tty: there is no such device: the door cannot open "
         "the caller's line"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DoorSite site;
        good_setup(site);
        c.spoil(site);
        auto r = run({"check", site.data_dir()});
        // Exit code 1 means the check ran and found a fault. It differs from 2, which the test for
        // an unknown user expects when no check could be made.
        EXPECT_EQ(r.code, 1) << r.out;
        EXPECT_TRUE(has_line(r.out, c.line)) << r.out;
        EXPECT_NE(r.out.find(" the sysop.\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("All is well."), std::string::npos) << r.out;
    }
}

// Root may write anywhere; the user the BBS runs doors as may not.
TEST(LqwallCheck, FileChecksAsTheDoorsUser) {
    if (geteuid() != 0) GTEST_SKIP() << "taking another user's identity needs root";
    struct Case {
        const char *what;
        std::function<void(const DoorSite &)> spoil;
        std::string line;
    } cases[] = {
        {"a directory only root may write", [](const DoorSite &s) { chmod(s.data_dir().c_str(), 0755); },
         "FAULT  as nobody: the door cannot create files in " },
        {"a log only root may write", [](const DoorSite &s) { chmod(s.dir().file("data/LQUIP1.LOG").c_str(), 0644); },
         "FAULT  as nobody: the door cannot append to "},
        {"remarks only root may read", [](const DoorSite &s) { chmod(s.dir().file("data/RANDOM.DAT").c_str(), 0600); },
         "FAULT  as nobody: the door cannot read "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DoorSite site;
        good_setup(site);
        c.spoil(site);
        // The same spoiled set-up passes when checked as root. This proves that the fault found
        // next comes from the user's rights and not from the files themselves.
        auto as_root = run({"check", site.data_dir()});
        EXPECT_EQ(as_root.code, 0) << "root can: " << as_root.out;
        auto r = run({"check", site.data_dir(), "--user", "nobody"});
        EXPECT_EQ(r.code, 1) << r.out;
        EXPECT_TRUE(has_line(r.out, c.line)) << r.out;
    }
    DoorSite site;
    good_setup(site);
    auto nobody_known = run({"check", site.data_dir(), "--user", "no-such-user-here"});
    // A user that does not exist is an error in the command, not a fault in the set-up. Nothing
    // may appear on standard output, where it could be mistaken for a report.
    EXPECT_EQ(nobody_known.code, 2);
    EXPECT_EQ(nobody_known.out, "");
}

TEST(LqwallCheck, ALockALiveNodeHoldsIsNoFault) {
    DoorSite site;
    good_setup(site);
    const std::string wall = site.dir().file("data/LQUIP.DAT");
    // The lock is taken by this test process, which stays alive during the check, so the report
    // must give its process number. The empty LQUIP.DAX of the earlier table names no live holder
    // and counts as a fault instead.
    ASSERT_TRUE(get_access_hard(wall.c_str()));
    auto r = run({"check", site.data_dir()});
    unlock_file(wall.c_str());
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(has_line(r.out, "note   LQUIP.DAX is held by a live node (process " + std::to_string(getpid()) + ")"))
        << r.out;
}

// The check has to choose and read the drop file as the door would, including the effect of the
// settings. MaximumDoorTime 20 brings the caller's time down to 20 minutes, and "ann lee" in
// DOOR32.SYS is reported as "Ann Lee".
TEST(LqwallCheck, TheDropFileTheDoorWouldRead) {
    struct Case {
        const char *what;
        std::vector<std::pair<std::string, std::string>> files;  // in the node directory
        std::string config;
        std::vector<std::string> lines;
        int code;
    } cases[] = {
        {"DOOR.SYS",
         {{"DOOR.SYS", fixture("DOOR.SYS")}},
         "SystemName Quip Station\n",
         {"ok     the drop file: NODE/DOOR.SYS (DOOR.SYS, 52-line form)",
          "ok     the caller: name \"Pat Roe\", handle \"Patty\", security 50, 60 minutes, node 1, plain terminal, remote at 38400 bps"},
         0},
        {"DORINFO1.DEF, with the time cap",
         {{"DORINFO1.DEF", fixture("DORINFO1.DEF")}},
         "MaximumDoorTime 20\n",
         {"ok     the drop file: NODE/DORINFO1.DEF (DORINFO)",
          "ok     the caller: name \"Ann Lee\", handle \"\", security 50, 20 minutes, node 1, ANSI terminal, remote at 38400 bps"},
         0},
        {"none there", {}, "", {"FAULT  no drop file the door reads in NODE", "note   the door would say: looked in NODE, ./: no drop file ("}, 1},
        {"DOOR32.SYS",
         {{"DOOR32.SYS", "2\r\n-1\r\n115200\r\nTest BBS\r\n9\r\nann lee\r\nAnnie\r\n20\r\n33\r\n1\r\n4\r\n"}},
         "",
         {"ok     the drop file: NODE/DOOR32.SYS (DOOR32.SYS)",
          "ok     the caller: name \"Ann Lee\", handle \"Annie\", security 20, 33 minutes, node 4, ANSI terminal, remote at 115200 bps"},
         0},
        {"a DOOR.SYS left by an earlier caller beside a newer PCBOARD.SYS",
         {{"DOOR.SYS", fixture("DOOR.SYS")}, {"PCBOARD.SYS", "newer"}},
         "",
         {"FAULT  no drop file the door reads in NODE", "note   the door would say: found NODE/DOOR.SYS ("},
         1},
        {"a first line longer than the reader takes",
         {{"DOOR.SYS", std::string(2 << 20, 'x') + "\r\n" + fixture("DOOR.SYS")}},
         "",
         {"note   the door would say: found NODE/DOOR.SYS but cannot use it: line 1 is longer than the 1 MB the "
          "door reads of a drop file"},
         1},
        {"LocalMode with a remote caller's drop file", {{"DOOR.SYS", fixture("DOOR.SYS")}},
         "LocalMode\nSysopName Sam Sysop\n",
         {"FAULT  LocalMode is set, but NODE/DOOR.SYS is a remote caller's (at 38400 bps): the door would run as a "
          "local session and give that caller the sysop's keys",
          "ok     the caller: name \"Sam Sysop\", handle \"\", security 0, 60 minutes, node 1, ANSI terminal, local"},
         1},
        {"LocalMode with a local caller's drop file", {{"DOOR.SYS", with_line(fixture("DOOR.SYS"), 1, "COM0:")}},
         "LocalMode\nSysopName Sam Sysop\n",
         {"note   LocalMode is set: the door reads no drop file in NODE; the sysop is the caller"},
         0},
        {"SerialDevice for the drop file's port", {{"DOOR.SYS", fixture("DOOR.SYS")}},
         "SerialDevice /dev/no-such-tty%d\n",
         {"FAULT  SerialDevice /dev/no-such-tty%d gives /dev/no-such-tty0: there is no such device: the door cannot "
          "open the caller's line and stops at once"},
         1},
    };
    // NODE in the expected lines stands for the node directory, whose path is known only once the
    // site exists. The oversized first line is 2 << 20 characters, twice the 1 MB the door reads.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DoorSite site;
        good_setup(site);
        site.config(c.config);
        for (const auto &[name, content] : c.files) site.drop_file(name, content);
        // The PCBOARD.SYS of a later caller, written two minutes after the DOOR.SYS.
        if (site.dir().exists("node/PCBOARD.SYS")) door_e2e::set_mtime(site.node_dir() + "/DOOR.SYS", time(nullptr) - 120);
        lqwall_test::Options o;
        // These variables are given fixed values so that the result does not depend on what the
        // tester's own environment holds for them.
        o.env = {"LC_ALL=C.UTF-8", "TASK=", "RA=", "QUICK=", "PCB=", "BBS="};
        auto r = run({"check", site.data_dir(), "--dropfile", site.node_dir()}, o);
        EXPECT_EQ(r.code, c.code) << r.out << r.err;
        for (std::string line : c.lines) {
            // The line is a copy because it is changed here. Each search starts one character
            // after the last replacement, so the start of the inserted path is not matched again,
            // and lines that name the directory twice are fully filled in.
            for (size_t at = line.find("NODE"); at != std::string::npos; at = line.find("NODE", at + 1))
                line.replace(at, 4, site.node_dir());
            EXPECT_TRUE(has_line(r.out, line)) << line << "\nin:\n" << r.out;
        }
    }
}

// The field of the check's caller line that follows key ("name \"", "node ").
std::string caller_field(const std::string &out, const std::string &key, char end) {
    // The search for the key starts at the caller line, so the same words earlier in the report
    // are not picked up. With the key "node " and a comma as the end, "node 4, ANSI terminal"
    // gives "4". The result is empty if the line or the key is missing.
    size_t line = out.find("ok     the caller: ");
    if (line == std::string::npos) return "";
    size_t at = out.find(key, line);
    if (at == std::string::npos) return "";
    at += key.size();
    return out.substr(at, out.find(end, at) - at);
}

// For every kind of drop file of the table, whole and cut short after its
// first line, the check says what the door makes of it: the caller the
// door's own log signs in on the node, or the door's own words for why it
// cannot start.
TEST(LqwallCheck, SaysWhatTheDoorSaysForEveryKind) {
    lqwall_test::Options o;
    o.env = {"LC_ALL=C.UTF-8", "TASK=", "RA=", "QUICK=", "PCB=", "BBS="};
    // The loop runs over the table of kinds itself, so a kind added there is tested here too and
    // needs a fixture with the same file name.
    for (const DropFileKind &kind : dropfile_kinds()) {
        const std::string whole = read_file(std::string(LQUIP_FIXTURES) + "/dropfiles/" + kind.file_name);
        ASSERT_FALSE(whole.empty()) << kind.file_name;
        for (bool cut : {false, true}) {
            SCOPED_TRACE(std::string(kind.file_name) + (cut ? ", cut short" : ""));
            DoorSite site;
            good_setup(site);
            // The cut keeps the first line with its line end. The file is therefore found and
            // opened, and it is the reading that fails.
            site.drop_file(kind.file_name, cut ? whole.substr(0, whole.find('\n') + 1) : whole);
            auto check = run({"check", site.data_dir(), "--dropfile", site.node_dir()}, o);
            // The real door runs on the same site after the check, so the two are judged on the
            // same settings and drop file.
            auto door = site.run("DISPLAY");
            if (cut) {
                ExitStatus st = door->wait_exit(10000);
                EXPECT_EQ(st.code, 10);
                std::vector<std::string> block = last_log_block(site.log());
                // A door that cannot start logs two lines, the second of which is the reason. The
                // check must repeat that reason word for word up to the line end, which is why a
                // newline is added to the expected text.
                ASSERT_EQ(block.size(), 2u) << site.log();
                EXPECT_EQ(check.code, 1);
                EXPECT_TRUE(has_line(check.out, "note   the door would say: " + block[1] + "\n"))
                    << block[1] << "\nin:\n" << check.out;
                continue;
            }
            ASSERT_TRUE(door->wait_for("<Press any key>", 8000)) << door->stderr_text();
            door->send("\r");
            ExitStatus st = door->wait_exit(10000);
            EXPECT_EQ(st.code, 0);
            const std::string name = caller_field(check.out, "name \"", '"');
            const std::string node = caller_field(check.out, "node ", ',');
            ASSERT_FALSE(name.empty()) << check.out;
            ASSERT_FALSE(node.empty()) << check.out;
            // Each node writes its own log, so the node number reported by the check decides which
            // log is opened. A wrong number would lead to a log without this caller.
            std::vector<std::string> block = last_log_block(site.log(std::stoi(node)));
            ASSERT_FALSE(block.empty()) << "no log for node " << node << "\n" << check.out;
            EXPECT_EQ(block[0], name + " entering door") << check.out;
            EXPECT_TRUE(has_line(check.out, "ok     the drop file: " + site.node_dir() + "/" + kind.file_name + " ("))
                << check.out;
        }
    }
}

// A console the door can open, a pseudo-terminal here, is no fault.
TEST(LqwallCheck, AConsoleTheDoorCanOpenIsWell) {
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    // ptsname may return a pointer to a static buffer, so the name is copied at once. The slave
    // side can be opened only after the grant and unlock calls above.
    const std::string slave = ptsname(master);
    DoorSite site;
    good_setup(site);
    site.config("ConsoleDevice " + slave + "\n");
    auto r = run({"check", site.data_dir()});
    // The master has to stay open while the check runs, because the slave device goes away with
    // it. It is closed before the expectations so that a failure does not leave it open.
    close(master);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(has_line(r.out, "ok     the door can open ConsoleDevice " + slave + "\n")) << r.out;
}

// The README shows this run on the sample data directory.
TEST(LqwallCheck, TheSampleDataDirectoryIsAllWell) {
    TempDir dir;
    for (const char *name : {"LQUIP.CFG", "random.txt"})
        dir.write(name, read_file(std::string(LQUIP_SAMPLE_DIR) + "/" + name));
    // The settings and the text come from the sample directory, while RANDOM.DAT has a path of its
    // own. No wall and no log are put there, so the check must accept a directory in which nobody
    // has played yet.
    dir.write("RANDOM.DAT", read_file(LQUIP_SAMPLE_RANDOM));
    auto r = run({"check", dir.path()});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("All is well."), std::string::npos);
}

}  // namespace
