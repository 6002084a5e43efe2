// What the built door leaves for the BBS when it ends: the drop file and
// EXITINFO.BBS written back line for line and byte for byte, in one step,
// with their modes; DOOR32.SYS never written; a write-back that fails said
// so in the log with the BBS's file as it was; and the door killed at any
// moment of its end leaving the old file or the new one, whole.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "e2e/door_run.h"
#include "e2e/node_run.h"

namespace {

using door_e2e::last_log_block;
using door_e2e::mode_of;
using door_e2e::mtime_of;
using door_e2e::set_mtime;

// The caller's record, security 77.
std::string exitinfo_record(const std::string &name) { return door_e2e::exitinfo_record(name, {{0x175, 77}}); }
using node_e2e::dos_lines;
using node_e2e::with_line;

std::string fixture(const std::string &name) { return read_file(std::string(LQUIP_FIXTURES) + "/opening/" + name); }

uint16_t word_at(const std::string &bytes, size_t at) {
    return static_cast<uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                 (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

// A node directory, a data directory, and the door run on a pseudo-terminal
// between them, as root or as the unprivileged user nobody.
struct Site {
    TempDir root;
    std::string node = root.path() + "/node";
    std::string data = root.path() + "/data";
    Site() {
        root.write("node/.keep", "");
        root.write("data/.keep", "");
    }
    void drop(const std::string &name, const std::string &content, mode_t mode = 0644, time_t when = 0) const {
        root.write("node/" + name, content);
        chmod((node + "/" + name).c_str(), mode);
        if (when != 0) set_mtime(node + "/" + name, when);
    }
    std::string read(const std::string &name) const { return root.read("node/" + name); }
    std::string log() const { return root.read("data/LQUIP1.LOG"); }

    std::unique_ptr<PtySession> start(const std::string &mode, bool as_nobody = false) const {
        std::vector<std::string> argv;
        if (as_nobody && geteuid() == 0) {
            chmod(root.path().c_str(), 0755);
            chmod(data.c_str(), 0777);
            argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        }
        for (const std::string &a : {std::string(LQUIP_BINARY), node, data, mode}) argv.push_back(a);
        return PtySession::spawn(argv, {"TASK=", "RA=", "QUICK=", "PCB=", "BBS=", "TERM=xterm"}, root.path());
    }
};

// A DISPLAY session to its end: a key at the prompt.
ExitStatus run_display(PtySession &door, const std::function<void()> &meanwhile = nullptr) {
    EXPECT_TRUE(door.wait_for("<Press any key>", 8000)) << door.stderr_text();
    if (meanwhile) meanwhile();
    door.send("x");
    return door.wait_exit(10000);
}

const std::string kDoorsysBack = with_line(fixture("DOOR.SYS"), 35, "Sam Sysop");

TEST(WriteBackE2E, RoundTripsThroughTheDoor) {
    const time_t kToday = 1700000000;
    struct Case {
        std::string what;
        std::function<void(const Site &)> setup;
        std::string caller;
        std::function<void(const Site &)> check;
    };
    std::vector<Case> cases = {
        {"DOOR.SYS with COM1, no colon, and a Linux path of 300 on line 33",
         [](const Site &s) {
             std::string d = with_line(with_line(fixture("DOOR.SYS"), 1, "COM1"), 33, "/home/bbs/" + std::string(290, 'm'));
             s.drop("DOOR.SYS", d, 0640);
         },
         "Doris Sys",
         [](const Site &s) {
             std::string want = with_line(with_line(kDoorsysBack, 1, "COM1"), 33, "/home/bbs/" + std::string(290, 'm'));
             EXPECT_EQ(dos_lines(s.read("DOOR.SYS")), dos_lines(want));
             EXPECT_EQ(s.read("DOOR.SYS"), want);
             EXPECT_EQ(mode_of(s.node + "/DOOR.SYS"), 0640u);
         }},
        {"DOOR.SYS with an empty line 52",
         [](const Site &s) { s.drop("door.sys", with_line(fixture("DOOR.SYS"), 52, ""), 0600); },
         "Doris Sys",
         [](const Site &s) {
             EXPECT_EQ(s.read("door.sys"), with_line(kDoorsysBack, 52, ""));
             EXPECT_EQ(mode_of(s.node + "/door.sys"), 0600u);
         }},
        {"SFDOORS.DAT with an empty line 33",
         [](const Site &s) { s.drop("SFDOORS.DAT", fixture("SFDOORS.DAT") + "\r\n"); },
         "Spit Fire",
         [](const Site &s) {
             std::vector<std::string> back = dos_lines(s.read("SFDOORS.DAT"));
             ASSERT_EQ(back.size(), 33u);
             EXPECT_EQ(back[32], "");
             EXPECT_EQ(back[1], "Spit Fire");
         }},
        // Only ASCII letters are upper-cased: the bytes of any other letter
        // go back as the BBS wrote them, in whichever of its character
        // sets (CP437 has no capital for some of its letters, and a UTF-8
        // capital may be longer), so that it finds its own caller again.
        {"DOOR.SYS with a UTF-8 name and alias",
         [](const Site &s) {
             s.drop("DOOR.SYS", with_line(with_line(fixture("DOOR.SYS"), 10, "Zo\xC3\xAB M\xC3\xBCller"), 36, "zo\xC3\xAB"));
         },
         "Zo\xC3\xAB M\xC3\xBCller",
         [](const Site &s) {
             EXPECT_EQ(s.read("DOOR.SYS"),
                       with_line(with_line(kDoorsysBack, 10, "ZO\xC3\xAB M\xC3\xBCLLER"), 36, "ZO\xC3\xAB"));
         }},
        {"DOOR.SYS with a CP437 name and alias",
         [](const Site &s) {
             s.drop("DOOR.SYS", with_line(with_line(fixture("DOOR.SYS"), 10, "Zo\x89 M\x81ller"), 36, "zo\x89"));
         },
         "Zo\x89 M\x81ller",
         [](const Site &s) {
             EXPECT_EQ(s.read("DOOR.SYS"), with_line(with_line(kDoorsysBack, 10, "ZO\x89 M\x81LLER"), 36, "ZO\x89"));
         }},
        {"DOOR32.SYS beside an older DOOR.SYS: neither is written",
         [=](const Site &s) {
             s.drop("DOOR.SYS", fixture("DOOR.SYS"), 0644, kToday - 86400);
             s.drop("DOOR32.SYS", fixture("DOOR32.SYS"), 0644, kToday);
         },
         "Door Thirtytwo",
         [=](const Site &s) {
             EXPECT_EQ(s.read("DOOR32.SYS"), fixture("DOOR32.SYS"));
             EXPECT_EQ(mtime_of(s.node + "/DOOR32.SYS"), kToday);
             EXPECT_EQ(s.read("DOOR.SYS"), fixture("DOOR.SYS"));
             EXPECT_EQ(mtime_of(s.node + "/DOOR.SYS"), kToday - 86400);
         }},
    };
    for (const char *spelling : {"EXITINFO.BBS", "exitinfo.bbs", "ExitInfo.Bbs"}) {
        for (const char *text_file : {"DORINFO1.DEF", "DOOR32.SYS"}) {
            cases.push_back(
                {std::string(spelling) + " beside " + text_file,
                 [=](const Site &s) {
                     s.drop(text_file, fixture(text_file));
                     s.drop(spelling, exitinfo_record("Rex Exit"), 0600);
                 },
                 "Rex Exit",
                 [=](const Site &s) {
                     std::string back = s.read(spelling);
                     ASSERT_EQ(back.size(), 476u);
                     EXPECT_EQ(back.substr(0, 0x1B3), exitinfo_record("Rex Exit").substr(0, 0x1B3));
                     EXPECT_EQ(word_at(back, 0x175), 77);   // security as it was
                     // The time limit word holds what the text file gave: 45
                     // minutes for DORINFO1.DEF, 55 for DOOR32.SYS.
                     EXPECT_EQ(word_at(back, 0x1B3), std::string(text_file) == "DOOR32.SYS" ? 55 : 45);
                     EXPECT_EQ(mode_of(s.node + "/" + spelling), 0600u);
                     EXPECT_EQ(s.read(text_file), fixture(text_file));
                     for (const char *other : {"EXITINFO.BBS", "exitinfo.bbs", "ExitInfo.Bbs"}) {
                         if (std::string(other) != spelling) {
                             EXPECT_FALSE(s.root.exists(std::string("node/") + other));
                         }
                     }
                 }});
        }
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Site site;
        c.setup(site);
        auto door = site.start("DISPLAY");
        ExitStatus st = run_display(*door);
        ASSERT_TRUE(st.exited) << "signal " << st.signal;
        EXPECT_EQ(st.code, 0) << door->stderr_text();
        std::vector<std::string> block = last_log_block(site.log());
        ASSERT_FALSE(block.empty());
        EXPECT_EQ(block.front(), c.caller + " entering door");
        c.check(site);
    }
}

// What the session end gives the BBS, for the kinds it writes back: a
// session that changed a line writes exactly these bytes (one that keeps
// the file's own fields in the door's form), and a file that already
// holds the door's form of every line is the door's own rewrite, which a
// session that changed nothing leaves as it was: the same file, not
// rewritten with the same bytes (inode, times and mode all kept, nothing
// left beside it).
TEST(WriteBackE2E, AFileTheSessionWouldGiveBackAsItWasIsNotTouched) {
    const struct Kind {
        const char *name;
        std::string rewritten;   // what the door writes back for the fixture
    } kinds[] = {
        {"DOOR.SYS", kDoorsysBack},
        {"CHAIN.TXT",
         with_line(with_line(with_line(with_line(fixture("CHAIN.TXT"), 2, "Chuck"), 3, "Charlie Chain"), 16,
                             "    2700.00"),
                   23, "Secret")},
        {"SFDOORS.DAT",
         with_line(with_line(with_line(fixture("SFDOORS.DAT"), 2, "Spit Fire"), 3, "Pass"), 32, "Salem, Or")},
    };
    auto file_stat = [](const std::string &path) {
        struct stat st {};
        EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
        return st;
    };
    const time_t kLastWeek = time(nullptr) - 7 * 86400;
    for (const Kind &k : kinds) {
        for (bool changed : {true, false}) {
            SCOPED_TRACE(std::string(k.name) + (changed ? ", a line changed" : ", nothing changed"));
            Site site;
            const std::string path = site.node + "/" + k.name;
            site.drop(k.name, changed ? fixture(k.name) : k.rewritten, 0640, kLastWeek);
            const struct stat before = file_stat(path);
            auto door = site.start("DISPLAY");
            ExitStatus st = run_display(*door);
            ASSERT_TRUE(st.exited) << "signal " << st.signal;
            EXPECT_EQ(st.code, 0) << door->stderr_text();
            EXPECT_EQ(site.read(k.name), k.rewritten);
            const struct stat after = file_stat(path);
            EXPECT_EQ(after.st_mode & 07777, 0640u);
            EXPECT_EQ(after.st_ino != before.st_ino, changed) << "replaced by a new file";
            EXPECT_EQ(after.st_mtime != kLastWeek, changed) << "its modification time";
            if (!changed) {
                EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
                EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec) << "its status changed";
                EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec) << "its status changed";
            }
            EXPECT_EQ(entries_of(site.node), (std::vector<std::string>{".keep", k.name})) << "left beside it";
            std::vector<std::string> block = last_log_block(site.log());
            for (const std::string &entry : block) EXPECT_EQ(entry.find("not written back"), std::string::npos) << entry;
        }
    }
}

// A write-back that cannot be made leaves the BBS's file as it was and says
// so in the log; one the directory forbids is made in place.
TEST(WriteBackE2E, AWriteBackThatCannotBeMadeIsLogged) {
    struct Case {
        std::string what;
        bool as_nobody;
        std::function<void(const Site &)> setup;
        std::function<void(const Site &)> meanwhile;
        std::string logged;   // "" when nothing is
        std::function<void(const Site &)> check;
    };
    const std::vector<Case> cases = {
        {"a directory put in the file's place", false,
         [](const Site &s) { s.drop("DOOR.SYS", fixture("DOOR.SYS")); },
         [](const Site &s) {
             unlink((s.node + "/DOOR.SYS").c_str());
             mkdir((s.node + "/DOOR.SYS").c_str(), 0755);
         },
         "/DOOR.SYS not written back: it is not a regular file; the BBS's file is as it was",
         [](const Site &) {}},
        {"a file the door may not write, in a directory it may not write", true,
         [](const Site &s) {
             s.drop("DOOR.SYS", fixture("DOOR.SYS"), 0444);
             chmod(s.node.c_str(), 0755);
         },
         nullptr,
         "/DOOR.SYS not written back: cannot open it for writing: Permission denied; the BBS's file is as it was",
         [](const Site &s) { EXPECT_EQ(s.read("DOOR.SYS"), fixture("DOOR.SYS")); }},
        {"a file the door may write, in a directory it may not", true,
         [](const Site &s) {
             s.drop("DOOR.SYS", fixture("DOOR.SYS"), 0666);
             chmod(s.node.c_str(), 0755);
         },
         nullptr, "",
         [](const Site &s) {
             EXPECT_EQ(s.read("DOOR.SYS"), kDoorsysBack);
             EXPECT_EQ(mode_of(s.node + "/DOOR.SYS"), 0666u);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Site site;
        c.setup(site);
        auto door = site.start("DISPLAY", c.as_nobody);
        ExitStatus st = run_display(*door, c.meanwhile ? [&] { c.meanwhile(site); } : std::function<void()>());
        EXPECT_EQ(st.code, 0) << door->stderr_text();
        std::vector<std::string> block = last_log_block(site.log());
        ASSERT_GE(block.size(), 2u);
        if (c.logged.empty()) {
            for (const std::string &entry : block) EXPECT_EQ(entry.find("not written back"), std::string::npos) << entry;
        } else {
            EXPECT_EQ(block[block.size() - 2], site.node + c.logged);
        }
        EXPECT_EQ(block.back(), "Exiting door");
        c.check(site);
    }
}

// The door killed at random moments around its end: the BBS finds the
// DOOR.SYS it wrote or the door's, whole, with its mode, never a torn one.
TEST(WriteBackE2E, KilledAtAnyMomentOfItsEndTheDropFileIsWhole) {
    std::mt19937 random(1996);
    std::uniform_int_distribution<int> delay_ms(0, 25);
    const std::string before = fixture("DOOR.SYS");
    int written = 0;
    for (int run = 0; run < 16; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        Site site;
        site.drop("DOOR.SYS", before, 0640);
        auto door = site.start("DISPLAY");
        ASSERT_TRUE(door->wait_for("<Press any key>", 8000)) << door->stderr_text();
        door->send("x");
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
        door->kill(SIGKILL);
        door->wait_exit(10000);
        std::string now = site.read("DOOR.SYS");
        ASSERT_TRUE(now == before || now == kDoorsysBack) << "a torn DOOR.SYS of " << now.size() << " bytes";
        EXPECT_EQ(mode_of(site.node + "/DOOR.SYS"), 0640u);
        if (now == kDoorsysBack) ++written;
    }
    // Some runs got as far as the write-back, some did not: both are seen.
    RecordProperty("written_back", written);
}

}  // namespace
