// The sysop's mistakes reach the BBS's log: the built door, run as an
// unprivileged user on a data directory it may not write or with an
// LQUIP.CFG it may not read, tells why on standard error, one line each
// with the path and the system's reason, and never on the caller's screen,
// even when standard error is the caller's own line.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/door_run.h"

using namespace door_e2e;

namespace {

const std::string kMenuEnd = "Get me outta here!\n\r";
const std::string kNotStored = "Sorry, your comment could not be stored this time.";

// The door as nobody, as BBSes often run their doors; with stderr_on_line,
// standard error is the caller's terminal, as an inetd or pseudo-terminal
// launch leaves it.
std::unique_ptr<PtySession> start_as_nobody(const DoorSite &site, const std::string &mode, bool stderr_on_line) {
    std::vector<std::string> argv;
    if (stderr_on_line) argv = {"/bin/sh", "-c", "exec 2>&1; exec \"$0\" \"$@\""};
    for (const std::string &a : {std::string("/usr/bin/setpriv"), std::string("--reuid=65534"),
                                 std::string("--regid=65534"), std::string("--clear-groups"),
                                 std::string(LQUIP_BINARY), site.node_dir(), site.data_dir(), mode})
        argv.push_back(a);
    return PtySession::spawn(argv, {"TASK=", "RA=", "QUICK=", "PCB=", "BBS=", "TERM=xterm"}, site.dir().path());
}

// Directories nobody may enter and read; the data directory's mode as given.
void open_to_nobody(const DoorSite &site, mode_t data_mode) {
    chmod(site.dir().path().c_str(), 0755);
    chmod(site.node_dir().c_str(), 0777);
    chmod(site.data_dir().c_str(), data_mode);
}

struct Case {
    const char *what;
    std::string mode;
    std::function<void(const DoorSite &)> spoil;
    std::function<std::vector<std::string>(const DoorSite &)> told;  // the lines on standard error
    std::string caller_sees;                                          // after the menu, for INPUT
};

std::vector<Case> cases() {
    return {
        {"a data directory the door may not write", "INPUT",
         [](const DoorSite &s) { open_to_nobody(s, 0755); },
         [](const DoorSite &s) {
             return std::vector<std::string>{
                 "Lastquip: the log " + s.data_dir() + "/LQUIP1.LOG cannot be opened: Permission denied",
                 "Lastquip: a comment was not stored in " + s.data_dir() + "/LQUIP.DAT: Permission denied"};
         },
         kNotStored},
        {"an LQUIP.CFG the door may not read", "DISPLAY",
         [](const DoorSite &s) {
             open_to_nobody(s, 0777);
             chmod(s.dir().file("data/LQUIP.CFG").c_str(), 0600);
         },
         [](const DoorSite &s) {
             return std::vector<std::string>{"Lastquip: " + s.data_dir() +
                                             "/LQUIP.CFG cannot be read (Permission denied); the door runs on its "
                                             "defaults"};
         },
         ""},
    };
}

void run_to_the_end(PtySession &door, const std::string &mode, const std::string &what) {
    if (mode == "INPUT") {
        ASSERT_TRUE(door.wait_for(kMenuEnd, 10000)) << what << ": " << door.output() << door.stderr_text();
        door.send("N");
        ASSERT_TRUE(door.wait_for(kNotStored, 10000)) << what << ": " << door.output();
    } else {
        ASSERT_TRUE(door.wait_for("<Press any key>", 10000)) << what << ": " << door.output() << door.stderr_text();
        door.send(" ");
    }
    ExitStatus st = door.wait_exit(10000);
    ASSERT_TRUE(st.exited) << what;
    EXPECT_EQ(st.code, 0) << what;
}

TEST(SysopNotices, TheReasonReachesStandardErrorApartFromTheCallersLine) {
    if (geteuid() != 0) GTEST_SKIP() << "running the door as nobody needs root";
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.what);
        DoorSite site;
        seat_caller(site, Terminal::plain);
        site.remarks({"a ready-made remark"});
        c.spoil(site);
        auto door = start_as_nobody(site, c.mode, false);
        run_to_the_end(*door, c.mode, c.what);
        std::string want;
        for (const std::string &line : c.told(site)) want += line + "\n";
        EXPECT_EQ(door->stderr_text(), want);
        EXPECT_EQ(door->output().find("Lastquip:"), std::string::npos) << "the caller read: " << door->output();
    }
}

TEST(SysopNotices, NeverOnTheCallersScreenWhenStandardErrorIsTheLine) {
    if (geteuid() != 0) GTEST_SKIP() << "running the door as nobody needs root";
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.what);
        DoorSite site;
        seat_caller(site, Terminal::plain);
        site.remarks({"a ready-made remark"});
        c.spoil(site);
        auto door = start_as_nobody(site, c.mode, true);
        run_to_the_end(*door, c.mode, c.what);
        EXPECT_EQ(door->stderr_text(), "");
        for (const std::string &line : c.told(site))
            EXPECT_EQ(door->output().find(line.substr(10, 20)), std::string::npos) << "the caller read: " << line;
        EXPECT_EQ(door->output().find("Lastquip:"), std::string::npos) << door->output();
    }
}

}  // namespace
