// The session opening seen from outside, as a BBS sees it: the built door
// started in a node directory with a drop file, its data directory holding
// LQUIP.CFG, the caller's line a pseudo-terminal. Which drop file was read
// shows in the log's entering entry; a failed opening shows on standard
// error, in the exit code, and in what is not there afterwards (no log, no
// byte to the caller, the drop file as the BBS left it).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "door_run.h"
#include "support/pty_session.h"

namespace {

using door_e2e::exitinfo_record;
using door_e2e::mtime_of;
using door_e2e::set_mtime;

// Cases damage, rename or re-date copies made from the returned text, so the fixtures themselves
// stay intact.
std::string fixture(const std::string &name) {
    return read_file(std::string(LQUIP_FIXTURES) + "/opening/" + name);
}

// Replaces line n (from 1) of a CR LF text; n beyond the end cuts the text
// to n - 1 lines when value is null.
std::string with_line(const std::string &text, int n, const char *value) {
    std::string out;
    size_t start = 0;
    for (int line = 1; start < text.size(); ++line) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) end = text.size();
        // This has to come before the append below, which would otherwise build a std::string from
        // a null pointer.
        if (line == n && value == nullptr) break;
        out += (line == n ? std::string(value) : text.substr(start, end - start)) + "\r\n";
        // After a last line without CR LF this lands beyond the text, which ends the loop.
        start = end + 2;
    }
    return out;
}

// Lines count from 1. A line that is empty and one that does not exist both give "", so a caller
// that compares with a non-empty value also catches a file that is too short.
std::string line_of(const std::string &text, int n) {
    size_t start = 0;
    for (int line = 1; start < text.size(); ++line) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) end = text.size();
        if (line == n) return text.substr(start, end - start);
        start = end + 2;
    }
    return "";
}

// The drop files' times are fixed values rather than the clock's, so which file is newer, and by
// how many seconds, does not depend on how fast a case writes them.
const time_t kToday = 1700000000;
const time_t kYesterday = kToday - 86400;

// The node directory, the data directory and the directory the door is
// started in, under one temporary directory.
struct Site {
    // root must stay the first member: node and data are initialised from its path, and members
    // are initialised in the order they are declared.
    TempDir root;
    std::string node = root.path() + "/node";
    std::string data = root.path() + "/data";
    Site() {
        // The two placeholder files give the door both directories to work with even when a case
        // adds nothing to them; their name is no drop file's.
        root.write("node/.keep", "");
        root.write("data/.keep", "");
    }
    void drop(const std::string &name, const std::string &content, time_t mtime = kToday) const {
        // The write stamps the file with the present moment, so the time is set afterwards. Files
        // dropped without a time all get kToday and therefore tie with each other.
        root.write("node/" + name, content);
        set_mtime(node + "/" + name, mtime);
    }
    // No LQUIP.CFG is written unless a case calls this, so the other cases run on the door's
    // defaults.
    void config(const std::string &text) const { root.write("data/LQUIP.CFG", text); }
    std::string log(int node_number) const { return root.read("data/LQUIP" + std::to_string(node_number) + ".LOG"); }
};

// The cases fill this by position, as in Start{"", "3", {}}, so the order of the fields matters.
// An empty operand stands for the default and cannot be handed to the door as an empty argument.
struct Start {
    std::string drop_operand;                // default: the node directory
    std::string node_operand;                // default: none
    std::vector<std::string> env;            // NAME=VALUE added to a clean set
};

// The door is started in the site's root, not in node/, so a file written at the root can be found
// only through the search of the working directory. The operands are positional: drop file, data
// directory, mode, then the node number if there is one.
std::unique_ptr<PtySession> start_door(const Site &site, const Start &start, bool raw_slave = true) {
    std::vector<std::string> argv{LQUIP_BINARY, start.drop_operand.empty() ? site.node : start.drop_operand,
                                  site.data, "DISPLAY"};
    if (!start.node_operand.empty()) argv.push_back(start.node_operand);
    std::vector<std::string> env{"TASK=", "RA=", "QUICK=", "PCB=", "BBS=", "TERM=xterm"};
    // The case's entries follow the blank ones, so an environment may hold "RA=" and later "RA="
    // with a path; the cases that search RA, QUICK, PCB and BBS count on the later entry taking
    // effect.
    env.insert(env.end(), start.env.begin(), start.env.end());
    return PtySession::spawn(argv, env, site.root.path(), raw_slave);
}

// The caller's terminal left in the cooked modes it was handed over in.
bool still_cooked(PtySession &door) {
    // The test holds only the master side, so the slave is opened again by name. O_NOCTTY keeps it
    // from becoming the test's own controlling terminal. A terminal that cannot be opened counts
    // as not cooked.
    const char *name = ptsname(door.master_fd());
    int fd = name ? open(name, O_RDWR | O_NOCTTY) : -1;
    if (fd < 0) return false;
    termios t{};
    bool ok = tcgetattr(fd, &t) == 0;
    close(fd);
    // These are flags that a raw mode clears. The answer means something only if the door was
    // started with raw_slave false; otherwise the flags were not set to begin with.
    return ok && (t.c_lflag & ICANON) && (t.c_lflag & ECHO) && (t.c_lflag & ISIG) && (t.c_oflag & OPOST) &&
           (t.c_iflag & ICRNL);
}

// Runs a DISPLAY session to its end: the caller (or, in a local session,
// the sysop at the same terminal) presses a key at the prompt.
ExitStatus run_display(PtySession &door) {
    // EXPECT and not ASSERT, because gtest's fatal assertions can only be used in functions that
    // return void. When the prompt is missing, the key is still sent and the exit awaited, so the
    // caller gets a status to report.
    EXPECT_TRUE(door.wait_for("Press any key", 8000)) << "no prompt; stderr: " << door.stderr_text();
    door.send("x");
    return door.wait_exit(10000);
}

// setup puts the files in place and start gives the operands and environment, or is null for the
// defaults. Both take the Site because its paths exist only once the case runs. caller is the name
// expected in the log, and log_node the number of the log in which it is expected.
struct ChoiceCase {
    std::string what;
    std::function<void(const Site &)> setup;
    std::function<Start(const Site &)> start;
    std::string caller;
    int log_node;
};

// Runs each case as a full session and learns which drop file the door took from the caller's name
// in the log. That works only while the rival files of a case name different callers, so a new
// case needs a name of its own for the file that should win.
void check_choices(const std::vector<ChoiceCase> &cases) {
    for (const ChoiceCase &c : cases) {
        // A new Site for each case, so that no drop file or log of an earlier case can decide this
        // one.
        Site site;
        c.setup(site);
        // Calling an empty std::function throws, so a null start is replaced here by the defaults.
        auto door = start_door(site, c.start ? c.start(site) : Start{});
        ExitStatus st = run_display(*door);
        EXPECT_TRUE(st.exited && st.code == 0) << c.what << ": code " << st.code << " signal " << st.signal
                                               << "; stderr: " << door->stderr_text();
        std::vector<std::string> block = door_e2e::last_log_block(site.log(c.log_node));
        // A missing log ends the whole run of cases, since front() below needs at least one entry.
        // The EXPECT checks let the next case go on.
        ASSERT_FALSE(block.empty()) << c.what << ": no log LQUIP" << c.log_node << ".LOG";
        EXPECT_EQ(block.front(), c.caller + " entering door") << c.what;
        EXPECT_EQ(door->stderr_text(), "") << c.what;
    }
}

// Each row writes one fixture under one name and expects that fixture's caller. DOOR.SYS appears
// with two contents, the long form and one of five lines, and the lower-case rows show that the
// search does not depend on the case of the name.
TEST(OpeningE2E, EachDropFileKindIsFoundAndRead) {
    struct Kind { const char *file, *fixture, *caller; } kinds[] = {
        {"DORINFO1.DEF", "DORINFO1.DEF", "Dora Info"}, {"CHAIN.TXT", "CHAIN.TXT", "Charlie Chain"},
        {"SFDOORS.DAT", "SFDOORS.DAT", "Spit Fire"},   {"DOOR.SYS", "DOOR.SYS", "Doris Sys"},
        {"DOOR.SYS", "DOOR5.SYS", "Five Liner"},       {"CALLINFO.BBS", "CALLINFO.BBS", "Wild Cat"},
        {"door.sys", "DOOR.SYS", "Doris Sys"},         {"chain.txt", "CHAIN.TXT", "Charlie Chain"},
        {"DOOR32.SYS", "DOOR32.SYS", "Door Thirtytwo"}, {"door32.sys", "DOOR32.SYS", "Door Thirtytwo"},
    };
    std::vector<ChoiceCase> cases;
    // The lambda takes its own copy of k, because it runs later, inside check_choices, when this
    // loop is over.
    for (const Kind &k : kinds)
        cases.push_back({std::string(k.file) + " from " + k.fixture,
                         [k](const Site &s) { s.drop(k.file, fixture(k.fixture)); }, nullptr, k.caller, 1});
    check_choices(cases);
}

// The cases go through the rules of choice one at a time: the newer file wins; in a tie, the one
// earlier in the search; the node's own DORINFO goes before both rules; a file named outright ends
// the search. Then come the further places searched and the sources of the node number.
TEST(OpeningE2E, TheDropFileChosen) {
    auto dorinfo = [](const char *first, const char *last) {
        return with_line(with_line(fixture("DORINFO1.DEF"), 7, first), 8, last);
    };
    // Gives fifteen path components of 19 letters, each after a slash. Each component is short
    // enough to be a directory name, so it is the total of 300 characters that the case tries.
    std::string long_dir(300, 'r');
    for (size_t i = 0; i < long_dir.size(); i += 20) long_dir[i] = '/';
    std::vector<ChoiceCase> cases = {
        {"DOOR.SYS yesterday, DORINFO1.DEF today",
         [](const Site &s) {
             s.drop("DOOR.SYS", fixture("DOOR.SYS"), kYesterday);
             s.drop("DORINFO1.DEF", fixture("DORINFO1.DEF"), kToday);
         },
         nullptr, "Dora Info", 1},
        {"both in the same second: the earlier name",
         [](const Site &s) {
             // With equal times the order of the search decides, and DORINFO1.DEF stands before
             // DOOR.SYS in it. The file that should win is written last here and in two other ties
             // first, so the order of writing does not explain the results.
             s.drop("DOOR.SYS", fixture("DOOR.SYS"), kToday);
             s.drop("DORINFO1.DEF", fixture("DORINFO1.DEF"), kToday);
         },
         nullptr, "Dora Info", 1},
        {"node 3: DORINFO3.DEF over a newer DORINFO1.DEF",
         [&](const Site &s) {
             // The node's own file is a day older and still wins, so the comparison of times does
             // not apply between it and DORINFO1.DEF.
             s.drop("DORINFO3.DEF", dorinfo("TESS", "THREE"), kYesterday);
             s.drop("DORINFO1.DEF", fixture("DORINFO1.DEF"), kToday);
         },
         [](const Site &) { return Start{"", "3", {}}; }, "Tess Three", 3},
        {"node 12: DORINFOC.DEF",
         [&](const Site &s) {
             // Node numbers above 9 become letters: 10 is A, 11 is B, 12 is C. The lower-case name
             // on disk shows that this file, too, is found in any case.
             s.drop("dorinfoc.def", dorinfo("CECE", "TWELVE"), kYesterday);
             s.drop("DORINFO1.DEF", fixture("DORINFO1.DEF"), kToday);
         },
         [](const Site &) { return Start{"", "12", {}}; }, "Cece Twelve", 12},
        {"EXITINFO.BBS beside the text file",
         [](const Site &s) {
             // Both files carry kToday, so it is not a later time that makes the door take the
             // name from EXITINFO.BBS.
             s.drop("DORINFO1.DEF", fixture("DORINFO1.DEF"));
             s.drop("EXITINFO.BBS", exitinfo_record("Rex Exit"));
         },
         nullptr, "Rex Exit", 1},
        {"the drop-file operand naming DOOR.SYS itself beside a newer DORINFO1.DEF",
         [](const Site &s) {
             // In a search the newer DORINFO1.DEF would win, as the first case shows. Naming the
             // file itself leaves nothing to compare.
             s.drop("DOOR.SYS", fixture("DOOR.SYS"), kYesterday);
             s.drop("DORINFO1.DEF", fixture("DORINFO1.DEF"), kToday);
         },
         [](const Site &s) { return Start{s.node + "/DOOR.SYS", "", {}}; }, "Doris Sys", 1},
        {"DOOR32.SYS newer than DOOR.SYS",
         [](const Site &s) {
             s.drop("DOOR.SYS", fixture("DOOR.SYS"), kYesterday);
             s.drop("DOOR32.SYS", fixture("DOOR32.SYS"), kToday);
         },
         nullptr, "Door Thirtytwo", 1},
        {"DOOR32.SYS and DOOR.SYS in the same second: DOOR.SYS, earlier in the search",
         [](const Site &s) {
             // DOOR32.SYS is the last name in the search, so it loses a tie with DOOR.SYS although
             // it wins when newer.
             s.drop("DOOR32.SYS", fixture("DOOR32.SYS"), kToday);
             s.drop("DOOR.SYS", fixture("DOOR.SYS"), kToday);
         },
         nullptr, "Doris Sys", 1},
        {"PCBOARD.SYS written in the same second as DOOR.SYS",
         [](const Site &s) {
             // PCBOARD.SYS is a kind the door does not read, but a newer one beside the file found
             // makes that file count as stale. Equal times are not newer, so DOOR.SYS stands.
             s.drop("DOOR.SYS", fixture("DOOR.SYS"), kToday);
             s.drop("PCBOARD.SYS", std::string(128, ' '), kToday);
         },
         nullptr, "Doris Sys", 1},
        {"PCBOARD.SYS a minute newer, not more",
         [](const Site &s) {
             // Exactly 60 seconds is the largest gap still accepted. The failing cases below use
             // 61, so the two together fix the limit.
             s.drop("DOOR.SYS", fixture("DOOR.SYS"), kToday - 60);
             s.drop("pcboard.sys", std::string(128, ' '), kToday);
         },
         nullptr, "Doris Sys", 1},
        {"an older XTRN.DAT and TRIBBS.SYS",
         [](const Site &s) {
             // A foreign drop file that is older says nothing against DOOR.SYS, whichever kind it
             // is.
             s.drop("XTRN.DAT", "x\r\n", kYesterday);
             s.drop("TRIBBS.SYS", "x\r\n", kYesterday);
             s.drop("DOOR.SYS", fixture("DOOR.SYS"), kToday);
         },
         nullptr, "Doris Sys", 1},
        {"the operand naming DOOR.SYS itself beside a newer PCBOARD.SYS",
         [](const Site &s) {
             // A gap of a whole day would make a DOOR.SYS found by searching stale; one named on
             // the command line is taken without that check.
             s.drop("DOOR.SYS", fixture("DOOR.SYS"), kYesterday);
             s.drop("PCBOARD.SYS", std::string(128, ' '), kToday);
         },
         [](const Site &s) { return Start{s.node + "/DOOR.SYS", "", {}}; }, "Doris Sys", 1},
        // A folder on the command line keeps the search going when it holds
        // no drop file.
        {"an empty node directory, DOOR.SYS in the working directory",
         [](const Site &s) { s.root.write("DOOR.SYS", fixture("DOOR.SYS")); }, nullptr, "Doris Sys", 1},
        {"an empty node directory named with a slash, DORINFO1.DEF in the working directory",
         [](const Site &s) { s.root.write("DORINFO1.DEF", fixture("DORINFO1.DEF")); },
         [](const Site &s) { return Start{s.node + "/", "", {}}; }, "Dora Info", 1},
        {"an empty node directory, CHAIN.TXT in RA",
         [](const Site &s) { s.root.write("ra/CHAIN.TXT", fixture("CHAIN.TXT")); },
         [](const Site &s) { return Start{"", "", {"RA=" + s.root.path() + "/ra"}}; }, "Charlie Chain", 1},
        {"QUICK", [](const Site &s) { s.root.write("quick/SFDOORS.DAT", fixture("SFDOORS.DAT")); },
         [](const Site &s) { return Start{"", "", {"QUICK=" + s.root.path() + "/quick"}}; }, "Spit Fire", 1},
        {"PCB", [](const Site &s) { s.root.write("pcb/door.sys", fixture("DOOR5.SYS")); },
         [](const Site &s) { return Start{"", "", {"PCB=" + s.root.path() + "/pcb"}}; }, "Five Liner", 1},
        {"BBS", [](const Site &s) { s.root.write("bbs/CALLINFO.BBS", fixture("CALLINFO.BBS")); },
         [](const Site &s) { return Start{"", "", {"BBS=" + s.root.path() + "/bbs"}}; }, "Wild Cat", 1},
        {"an RA of 300 characters is passed over",
         [](const Site &s) { s.root.write("bbs/CHAIN.TXT", fixture("CHAIN.TXT")); },
         [&](const Site &s) { return Start{"", "", {"RA=" + long_dir, "BBS=" + s.root.path() + "/bbs"}}; },
         "Charlie Chain", 1},
        {"TASK=5 with the node operand 3",
         [](const Site &s) { s.drop("DORINFO1.DEF", fixture("DORINFO1.DEF")); },
         [](const Site &) { return Start{"", "3", {"TASK=5"}}; }, "Dora Info", 5},
        {"Node in LQUIP.CFG over the operand",
         [](const Site &s) {
             // The last two cases settle the node number: TASK wins over the operand in the one
             // before, and Node in LQUIP.CFG wins over it here. The node operand is 3 in both, so
             // a log numbered 3 would mean the operand had won.
             s.drop("DORINFO1.DEF", fixture("DORINFO1.DEF"));
             s.config("Node 4\n");
         },
         [](const Site &) { return Start{"", "3", {}}; }, "Dora Info", 4},
    };
    check_choices(cases);
}

// check_choices looks only at the log it expects. Here the absence of the operand's log is checked
// too, so a door that wrote under both numbers would fail.
TEST(OpeningE2E, TheNodeOfTheLogIsTheSettledOne) {
    Site site;
    site.drop("DORINFO1.DEF", fixture("DORINFO1.DEF"));
    auto door = start_door(site, Start{"", "3", {"TASK=5"}});
    ExitStatus st = run_display(*door);
    EXPECT_EQ(st.code, 0);
    EXPECT_TRUE(site.root.exists("data/LQUIP5.LOG"));
    EXPECT_FALSE(site.root.exists("data/LQUIP3.LOG"));
}

// Builds the times as the stale-file messages spell them. They are in local time, so the test and
// the door must run in the same time zone. The format yields 19 characters, which fit in the
// buffer with the terminator.
std::string local_time(time_t t) {
    std::tm tm{};
    char text[32];
    localtime_r(&t, &tm);
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

// A failed opening: the message as it always was on standard error, a
// second line there saying where the door looked and what it found and
// why, the same two in a block of the node's log, exit code 10, nothing to
// the caller, the terminal and the drop files as the BBS left them.
TEST(OpeningE2E, AFailedOpeningSaysWhereItLookedAndEndsWithTen) {
    // The line end belongs to the text, because it is compared with standard error as it stands.
    // It is cut off further down for the comparison with the log.
    const std::string no_dropfile = "Critical Error [DoorKit]: Unable to read door information (drop) file.\n";
    // The names stand in the order of the search, which also settles ties. DORINFO2.DEF leads
    // because each case passes 2 as the node operand.
    const std::string all_names =
        "(DORINFO2.DEF, DORINFO1.DEF, CHAIN.TXT, SFDOORS.DAT, DOOR.SYS, CALLINFO.BBS, DOOR32.SYS, in any case)";
    // These are static so that the lambdas with an empty capture list can use them. all_names is
    // an ordinary local, and the lambdas that need it capture by reference.
    static const std::string kNothingElse = " (no other place is searched)";
    static const std::string kPortUnknown = "Critical Error [DoorKit]: Serial port address unknown.\n";
    static const auto kNoCaller = [](const std::string &what) {
        return "the BBS handed no caller on standard input (it is " + what +
               "); a BBS that hands the caller's socket wants DOOR32.SYS, which names it";
    };
    // The cases fill the fields by position and leave off the trailing ones that have defaults, so
    // a new field belongs at the end. detail is a function because the expected text contains the
    // paths of the case's own Site.
    struct Case {
        std::string what;
        std::function<void(const Site &)> setup;
        std::string message;
        std::function<std::string(const Site &)> detail;
        bool unprivileged = false;   // run as a user that file modes bind
        std::string drop_operand = "";  // in the node directory: the drop file named itself
        std::vector<std::string> env = {};      // NAME=VALUE, a path relative to the site's root
        std::vector<std::string> wrapper = {};  // run the door behind this (a redirection of its input)
        int log_node = 2;                       // a DOOR.SYS read names its own
    };
    std::vector<Case> cases = {
        {"no drop file anywhere", [](const Site &) {}, no_dropfile,
         [&](const Site &s) { return "looked in " + s.node + ", ./: no drop file " + all_names; }},
        {"DORINFO1.DEF with eleven lines",
         [](const Site &s) { s.drop("DORINFO1.DEF", with_line(fixture("DORINFO1.DEF"), 12, nullptr)); }, no_dropfile,
         [](const Site &s) {
             return "found " + s.node + "/DORINFO1.DEF but cannot use it: it ends before line 12, which a "
                    "DORINFO1.DEF must have";
         }},
        {"CHAIN.TXT with 29 lines",
         [](const Site &s) { s.drop("CHAIN.TXT", with_line(fixture("CHAIN.TXT"), 30, nullptr)); }, no_dropfile,
         [](const Site &s) {
             return "found " + s.node + "/CHAIN.TXT but cannot use it: it ends before line 30, which a CHAIN.TXT "
                    "must have";
         }},
        {"a long DOOR.SYS cut after 20 lines",
         [](const Site &s) { s.drop("DOOR.SYS", with_line(fixture("DOOR.SYS"), 21, nullptr)); }, no_dropfile,
         [](const Site &s) {
             return "found " + s.node + "/DOOR.SYS but cannot use it: it ends before line 21, which a DOOR.SYS "
                    "must have";
         }},
        {"an empty DOOR.SYS", [](const Site &s) { s.drop("door.sys", ""); }, no_dropfile,
         [](const Site &s) {
             // With no line at all, the first is already the one missing, so the message says 1
             // and not 21. The path keeps the spelling on disk, door.sys, while the kind is given
             // in capitals.
             return "found " + s.node + "/door.sys but cannot use it: it ends before line 1, which a DOOR.SYS "
                    "must have";
         }},
        {"DOOR32.SYS with ten lines",
         [](const Site &s) { s.drop("DOOR32.SYS", with_line(fixture("DOOR32.SYS"), 11, nullptr)); }, no_dropfile,
         [](const Site &s) {
             return "found " + s.node + "/DOOR32.SYS but cannot use it: it ends before line 11, which a "
                    "DOOR32.SYS must have";
         }},
        {"the newest file is the short one",
         [](const Site &s) {
             // Only the newest file is considered. The older DOOR.SYS is complete and could be
             // read, yet it is not used in place of the short one, because it belongs to an
             // earlier caller.
             s.drop("DOOR.SYS", fixture("DOOR.SYS"), kYesterday);
             s.drop("SFDOORS.DAT", with_line(fixture("SFDOORS.DAT"), 20, nullptr), kToday);
         },
         no_dropfile,
         [](const Site &s) {
             return "found " + s.node + "/SFDOORS.DAT but cannot use it: it ends before line 20, which a "
                    "SFDOORS.DAT must have";
         }},
        {"a DOOR.SYS that cannot be read",
         [](const Site &s) {
             // Mode 0 does not stop root, which is why this case sets unprivileged.
             s.drop("DOOR.SYS", fixture("DOOR.SYS"));
             chmod((s.node + "/DOOR.SYS").c_str(), 0);
         },
         no_dropfile,
         [](const Site &s) {
             // The reason is spelled with strerror here too, so the test does not depend on how
             // the C library words the error.
             return "looked in " + s.node + ", ./: found " + s.node + "/DOOR.SYS, which cannot be read: " +
                    std::strerror(EACCES);
         },
         true},
        {"a directory named DOOR.SYS",
         [](const Site &s) { s.root.write("node/DOOR.SYS/x", ""); }, no_dropfile,
         [](const Site &s) {
             return "looked in " + s.node + ", ./: found " + s.node + "/DOOR.SYS, which is not a regular file";
         }},
        {"a FIFO named DOOR.SYS",
         [](const Site &s) { mkfifo((s.node + "/DOOR.SYS").c_str(), 0666); }, no_dropfile,
         [](const Site &s) {
             // Opening a FIFO for reading waits until someone opens it for writing. The door has
             // to look at the type before it opens the file; otherwise it would hang here and the
             // wait below would time out.
             return "looked in " + s.node + ", ./: found " + s.node + "/DOOR.SYS, which is not a regular file";
         }},
        {"a FIFO named DOOR.SYS, given as the drop file",
         [](const Site &s) { mkfifo((s.node + "/DOOR.SYS").c_str(), 0666); }, no_dropfile,
         [](const Site &s) {
             // A named drop file has messages of their own form: "wanted" instead of "looked in",
             // and the note that no other place is searched.
             return "wanted " + s.node + "/DOOR.SYS, named as the drop file, but it is not a regular file" +
                    kNothingElse;
         },
         false, "DOOR.SYS"},
        // A drop file named on the command line is the only one: an older
        // caller's elsewhere is never taken in its place.
        {"the named DOOR.SYS missing, an older caller's in the working directory",
         [](const Site &s) { s.root.write("DOOR.SYS", fixture("DOOR.SYS")); }, no_dropfile,
         [](const Site &s) {
             return "wanted " + s.node + "/DOOR.SYS, named as the drop file, but it is not there" + kNothingElse;
         },
         false, "DOOR.SYS"},
        {"the named DOOR.SYS missing, an older caller's in the folder named by BBS",
         [](const Site &s) { s.root.write("bbs/DOOR.SYS", fixture("DOOR.SYS")); }, no_dropfile,
         [](const Site &s) {
             return "wanted " + s.node + "/DOOR.SYS, named as the drop file, but it is not there" + kNothingElse;
         },
         false, "DOOR.SYS", {"BBS=bbs"}},
        {"the named door.sys in a folder that is not there, DORINFO1.DEF in the working directory",
         [](const Site &s) { s.root.write("DORINFO1.DEF", fixture("DORINFO1.DEF")); }, no_dropfile,
         [](const Site &s) {
             // The folder is missing as well as the file. The outcome is the same as for a missing
             // file, and the usable DORINFO1.DEF in the working directory is left alone.
             return "wanted " + s.node + "/gone/door.sys, named as the drop file, but it is not there" +
                    kNothingElse;
         },
         false, "gone/door.sys"},
        {"the named DOOR.SYS unreadable, an older caller's in the working directory",
         [](const Site &s) {
             s.drop("DOOR.SYS", fixture("DOOR.SYS"));
             chmod((s.node + "/DOOR.SYS").c_str(), 0);
             s.root.write("DOOR.SYS", fixture("DOOR.SYS"));
             // The file in the working directory must be readable for the user the door runs as.
             // Otherwise the case could not tell a door that refuses it from one that tried it and
             // failed.
             chmod(s.root.file("DOOR.SYS").c_str(), 0644);
         },
         no_dropfile,
         [](const Site &s) {
             return "wanted " + s.node + "/DOOR.SYS, named as the drop file, but cannot read it: " +
                    std::strerror(EACCES) + kNothingElse;
         },
         true, "DOOR.SYS"},
        {"a named file of no kind the door reads, DOOR.SYS in the working directory",
         [](const Site &s) {
             // The content is a valid DOOR.SYS under another name, which shows that the door
             // judges the kind by the file's name and not by what is in it.
             s.drop("CALLER.TXT", fixture("DOOR.SYS"));
             s.root.write("DOOR.SYS", fixture("DOOR.SYS"));
         },
         no_dropfile,
         [](const Site &s) {
             return "wanted " + s.node + "/CALLER.TXT, named as the drop file, but it is of no kind the door reads" +
                    kNothingElse;
         },
         false, "CALLER.TXT"},
        // A remote caller's line on standard input that cannot be one: what
        // a BBS set to hand a socket gives a door set up for DOOR.SYS.
        {"/dev/null as standard input, DOOR.SYS",
         [](const Site &s) { s.drop("DOOR.SYS", fixture("DOOR.SYS")); }, kPortUnknown,
         [](const Site &) { return kNoCaller("/dev/null"); }, false, "", {},
         {"/bin/sh", "-c", "exec \"$0\" \"$@\" </dev/null"}, 1},
        {"a regular file as standard input, DOOR.SYS",
         [](const Site &s) {
             // The wrapper's redirection names keys.txt without a path; that works because the
             // door's command is started in the site's root.
             s.drop("DOOR.SYS", fixture("DOOR.SYS"));
             s.root.write("keys.txt", "x\r\n");
         },
         kPortUnknown, [](const Site &) { return kNoCaller("a regular file"); }, false, "", {},
         {"/bin/sh", "-c", "exec \"$0\" \"$@\" <keys.txt"}, 1},
        {"a stale DOOR.SYS beside a newer PCBOARD.SYS",
         [](const Site &s) {
             // One second more than the minute that is tolerated above, so this is the smallest
             // gap that is refused.
             s.drop("DOOR.SYS", fixture("DOOR.SYS"), kToday - 61);
             s.drop("PCBOARD.SYS", std::string(128, ' '), kToday);
         },
         no_dropfile,
         [](const Site &s) {
             return "found " + s.node + "/DOOR.SYS (" + local_time(kToday - 61) + "), but " + s.node +
                    "/PCBOARD.SYS beside it, a kind the door does not read, is newer (" + local_time(kToday) +
                    "): the file found was left by an earlier caller";
         }},
        {"a stale CHAIN.TXT beside a newer doorfile.sr",
         [](const Site &s) {
             // The foreign file is found in lower case too, and the message gives its name as it
             // is on disk.
             s.drop("CHAIN.TXT", fixture("CHAIN.TXT"), kYesterday);
             s.drop("doorfile.sr", "x\r\n", kToday);
         },
         no_dropfile,
         [](const Site &s) {
             return "found " + s.node + "/CHAIN.TXT (" + local_time(kYesterday) + "), but " + s.node +
                    "/doorfile.sr beside it, a kind the door does not read, is newer (" + local_time(kToday) +
                    "): the file found was left by an earlier caller";
         }},
        {"a custom drop file that is not there, and no other",
         [](const Site &s) { s.config("CustomFileName NOSUCH.TXT\nCustomFileLine UserName\n"); }, no_dropfile,
         [&](const Site &s) { return "looked in " + s.node + ", ./: no drop file " + all_names; }},
        {"a serial device that cannot be opened",
         [](const Site &s) {
             // The drop file is good here, so the opening gets as far as the caller's line and
             // fails there with another message. The detail quotes the configured pattern with its
             // %d unexpanded and gives the port separately.
             s.drop("DORINFO1.DEF", fixture("DORINFO1.DEF"));
             s.config("SerialDevice " + s.root.path() + "/no/ttyS%d\n");
         },
         "Critical Error [DoorKit]: Serial port address unknown.\n",
         [](const Site &s) {
             return "the caller's line, SerialDevice " + s.root.path() + "/no/ttyS%d for port 0, cannot be opened";
         }},
        {"a serial device that is no terminal",
         [](const Site &s) {
             // /dev/null can be opened, unlike the device of the case above, but it is not a
             // terminal, so the failure comes one step later and has its own message.
             s.drop("DORINFO1.DEF", fixture("DORINFO1.DEF"));
             s.config("SerialDevice /dev/null\n");
         },
         "Critical Error [DoorKit]: No UART at specified port address.\n",
         [](const Site &) { return std::string("the caller's line, SerialDevice /dev/null for port 0, is not a terminal"); }},
    };
    for (const Case &c : cases) {
        // Adds the case's name to each failure reported in this pass of the loop.
        SCOPED_TRACE(c.what);
        Site site;
        c.setup(site);
        // Content and time of the drop files, recorded after setup and before the door runs. The
        // time is kept as well because a rewrite with the same bytes would not show in the
        // content.
        std::map<std::string, std::pair<std::string, time_t>> before;
        // Only regular files are recorded. Reading the FIFO of two of the cases would block the
        // test itself.
        for (const char *name : {"DORINFO1.DEF", "CHAIN.TXT", "DOOR.SYS", "SFDOORS.DAT", "DOOR32.SYS"})
            if (struct stat st; stat((site.node + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
                before[name] = {site.root.read(std::string("node/") + name), mtime_of(site.node + "/" + name)};

        std::vector<std::string> prefix;
        // When the tests run as an ordinary user, file modes bind the door already and no change
        // of user is needed.
        if (c.unprivileged && geteuid() == 0) {
            // Root reads any file: the door runs as nobody, as a BBS's
            // doors often do, in directories it may enter and a data
            // directory it may write.
            chmod(site.root.path().c_str(), 0755);
            chmod(site.node.c_str(), 0755);
            chmod(site.data.c_str(), 0777);
            // setpriv wants to be told what to do with the supplementary groups when it changes
            // the group; clearing them also keeps root's groups from giving the door access.
            prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        }
        std::vector<std::string> argv = prefix;
        // The order is setpriv, wrapper, door, operands. After sh -c and its script, the next
        // argument becomes $0 and the rest "$@", so the script runs the door with its operands.
        // Its exec puts the door in the shell's place, so the exit status waited for is the door's
        // own.
        argv.insert(argv.end(), c.wrapper.begin(), c.wrapper.end());
        const std::string drop = c.drop_operand.empty() ? site.node : site.node + "/" + c.drop_operand;
        for (const std::string &a : {std::string(LQUIP_BINARY), drop, site.data, std::string("DISPLAY"),
                                     std::string("2")})
            argv.push_back(a);
        std::vector<std::string> env{"TASK=", "RA=", "QUICK=", "PCB=", "BBS=", "TERM=xterm"};
        for (const std::string &e : c.env) {
            // Splits just after the equals sign: for "BBS=bbs" eq is 4, which keeps "BBS=" and
            // turns "bbs" into a path under the root.
            const size_t eq = e.find('=') + 1;
            env.push_back(e.substr(0, eq) + site.root.file(e.substr(eq)));
        }
        // The terminal starts out cooked, so that a change left behind by the door can be seen
        // afterwards.
        auto door = PtySession::spawn(argv, env, site.root.path(), /*raw_slave=*/false);
        // No key is sent: a failed opening has to end by itself, without waiting for the caller.
        ExitStatus st = door->wait_exit(10000);
        const std::string detail = c.detail(site);
        // The slave can still be opened after the door has ended because door keeps the master
        // open.
        EXPECT_TRUE(still_cooked(*door)) << "the caller's terminal modes were changed";
        EXPECT_TRUE(st.exited) << "signal " << st.signal << (st.timed_out ? " (timed out)" : "");
        EXPECT_EQ(st.code, 10);
        EXPECT_EQ(door->stderr_text(), c.message + "Lastquip: " + detail + "\n");
        EXPECT_EQ(door->output(), "") << "the caller was sent something";
        std::string message = c.message.substr(0, c.message.size() - 1);
        // The whole block is compared, so an "entering door" entry or any other besides these two
        // would fail the case.
        EXPECT_EQ(door_e2e::last_log_block(site.log(c.log_node)), (std::vector<std::string>{message, detail}));
        EXPECT_FALSE(site.root.exists("data/DOOR.LOG")) << "a log of another name was written";
        for (const auto &[name, was] : before) {
            EXPECT_EQ(site.root.read("node/" + name), was.first) << name << " was changed";
            EXPECT_EQ(mtime_of(site.node + "/" + name), was.second) << name << " was written";
        }
    }
}

// DisableLogging: the failure is told on standard error alone.
TEST(OpeningE2E, AFailedOpeningKeepsToDisableLogging) {
    // No drop file is written, so the search fails. DisableLogging must already be in force at
    // that point for the log to stay unwritten.
    Site site;
    site.config("DisableLogging\n");
    auto door = start_door(site, Start{"", "2", {}});
    ExitStatus st = door->wait_exit(10000);
    EXPECT_EQ(st.code, 10);
    // Part of the text is enough here; the exact wording is checked in the test above.
    EXPECT_NE(door->stderr_text().find("Lastquip: looked in"), std::string::npos) << door->stderr_text();
    EXPECT_FALSE(site.root.exists("data/LQUIP2.LOG"));
}

// A pipe pair on standard input and output is a caller's line as ever (a
// BBS's telnet server may hand one over): only /dev/null and a regular file
// are turned away.
TEST(OpeningE2E, APipePairIsACaller) {
    Site site;
    site.drop("DOOR.SYS", fixture("DOOR.SYS"));
    // PtySession gives the door a terminal, so this test sets up the pipes and the process itself.
    // to_door carries the caller's keys and from_door what the caller sees.
    int to_door[2], from_door[2];
    // Close-on-exec keeps the door from inheriting the pipe ends that belong to the test. The
    // copies that dup2 makes on 0 and 1 do not carry the flag and stay open in the door.
    ASSERT_EQ(pipe2(to_door, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(from_door, O_CLOEXEC), 0);
    // The strings are made before the fork, so the child only has to pass their pointers on.
    const std::string dir = site.root.path(), node = site.node, data = site.data;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(to_door[0], 0);
        dup2(from_door[1], 1);
        // The child inherits the test's environment, where these variables could send the search
        // elsewhere or change the node number.
        for (const char *var : {"TASK", "RA", "QUICK", "PCB", "BBS"}) unsetenv(var);
        // _exit leaves without running the exit handlers or flushing the stdio buffers copied from
        // the test process. The codes 126 and 127 tell a failed chdir from a failed exec.
        if (chdir(dir.c_str()) != 0) _exit(126);
        execl(LQUIP_BINARY, LQUIP_BINARY, node.c_str(), data.c_str(), "DISPLAY", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(to_door[0]);
    // While the test held this write end itself, the read below would never report the end of the
    // output, even after the door had gone.
    close(from_door[1]);
    std::string seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool keyed = false;
    char buf[4096];
    for (;;) {
        // The search covers everything received so far, because the prompt may arrive split over
        // two reads. keyed sees to it that the key is sent once.
        if (!keyed && seen.find("<Press any key>") != std::string::npos) {
            EXPECT_EQ(write(to_door[1], "x", 1), 1);
            keyed = true;
        }
        if (std::chrono::steady_clock::now() > deadline) break;
        pollfd p{from_door[0], POLLIN, 0};
        // The short timeout brings the loop back to the deadline check while the door is silent.
        // When the door closes its end, poll returns and read gives 0, which leaves the loop.
        if (poll(&p, 1, 100) <= 0) continue;
        ssize_t n = read(from_door[0], buf, sizeof buf);
        if (n <= 0) break;
        seen.append(buf, static_cast<size_t>(n));
    }
    close(to_door[1]);
    close(from_door[0]);
    int status = 0;
    // A door that never showed its prompt may still be waiting for something; without the kill,
    // waitpid could block forever.
    if (!keyed) kill(pid, SIGKILL);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(keyed) << "no prompt on the pipe: " << seen;
    // The exit code has a meaning only if the process ended by exiting, so this is checked first
    // and is fatal.
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::vector<std::string> block = door_e2e::last_log_block(site.log(1));
    ASSERT_FALSE(block.empty());
    EXPECT_EQ(block.front(), "Doris Sys entering door");
    EXPECT_EQ(block.back(), "Exiting door");
}

// The two cases reach a local session by different ways: LocalMode in the configuration without
// any drop file, and a custom drop file whose ComPort line is 0. The CustomFileLine entries give
// the meaning of that file's lines in order: first name, last name, port, minutes.
TEST(OpeningE2E, ALocalSessionNeedsNoDropFile) {
    struct Case {
        std::string what, config, caller, minutes;
        std::function<void(const Site &)> files;
    };
    std::vector<Case> cases = {
        {"LocalMode with SysopName Jane Doe", "LocalMode\nSysopName Jane Doe\n", "Jane Doe", "60 mins", [](const Site &) {}},
        {"the custom layout of Ann Lee with ComPort 0",
         "CustomFileName ANNLEE.TXT\nCustomFileLine UserFirstName\nCustomFileLine UserLastName\n"
         "CustomFileLine ComPort\nCustomFileLine MinutesLeft\n",
         "Ann Lee", "90 mins", [](const Site &s) { s.drop("ANNLEE.TXT", fixture("ANNLEE.TXT")); }},
    };
    for (const Case &c : cases) {
        Site site;
        site.config(c.config);
        c.files(site);
        auto door = start_door(site, Start{});
        // The terminal the door was started in is its local console: its
        // status line shows where the caller is from and the time allowed.
        EXPECT_TRUE(door->wait_for("Unknown Location", 8000)) << c.what << "; stderr: " << door->stderr_text();
        // In the second case the minutes come from the custom file's MinutesLeft line, so 90 here
        // shows that the fourth line was read as configured.
        EXPECT_TRUE(door->wait_for(c.minutes, 8000)) << c.what;
        ExitStatus st = run_display(*door);
        EXPECT_TRUE(st.exited && st.code == 0) << c.what << ": code " << st.code << "; stderr: " << door->stderr_text();
        std::vector<std::string> block = door_e2e::last_log_block(site.log(1));
        ASSERT_FALSE(block.empty()) << c.what;
        EXPECT_EQ(block.front(), c.caller + " entering door") << c.what;
    }
}

TEST(OpeningE2E, MaximumDoorTimeCutsTheSessionAndIsGivenBack) {
    // The sysop's console shows the minutes the door allows; the rewritten
    // DOOR.SYS gives the caller back what the cap kept aside.
    struct Case { const char *config; const char *shown; } cases[] = {
        {"MaximumDoorTime 20\n", "20 mins"},
        {"MaximumDoorTime 2000\n", "45 mins"},
        {"", "45 mins"},
    };
    // The fixture's caller has 45 minutes. A cap of 20 shows 20 and sets 25 aside; a cap of 2000
    // is above 45 and changes nothing, just as having no cap does.
    for (const Case &c : cases) {
        Site site;
        // The console must exist before the configuration is written, since its path goes into the
        // ConsoleDevice line.
        PtyConsole console;
        site.drop("DOOR.SYS", fixture("DOOR.SYS"));
        site.config(std::string(c.config) + "ConsoleDevice " + console.slave_path() + "\n");
        auto door = start_door(site, Start{});
        EXPECT_TRUE(console.wait_for(c.shown, 8000)) << c.config << "; stderr: " << door->stderr_text();
        ExitStatus st = run_display(*door);
        EXPECT_EQ(st.code, 0) << c.config;
        std::string after = site.root.read("node/DOOR.SYS");
        EXPECT_EQ(line_of(after, 19), "45") << c.config;
        EXPECT_EQ(line_of(after, 18), "2700") << c.config;
    }
}

}  // namespace
