// The session opening. The search helpers run in-process over real
// directories with the modification times set to the second; the opening
// itself runs in a forked child over a pseudo-terminal (its line), from a
// real LQUIP.CFG and real drop files, and reports the session record it
// ended with through a file, so every field the BBS and the door rely on can
// be checked. Failures of the opening are checked on the built program in
// tests/e2e/opening_test.cpp.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bbs/config.h"
#include "bbs/opening.h"
#include "bbsfiles/paths.h"
#include "bbs/opening_state.h"
#include "bbsfiles/dropfiles/search.h"
#include "platform/line.h"
#include "platform/screen.h"
#include "session/control.h"
#include "support/pty_session.h"

namespace {

// What the searches below saw; they are judged by what they found.
DropFileSeen seen_;

std::string fixture(const std::string &name) {
    return read_file(std::string(LQUIP_FIXTURES) + "/opening/" + name);
}

// Replaces line n (from 1) of a CR LF text.
std::string with_line(const std::string &text, int n, const std::string &value) {
    // Each line is copied with a fresh CR LF, so a last line that lacked one gains it. A line
    // number past the end changes nothing.
    std::string out;
    size_t start = 0;
    for (int line = 1; start < text.size(); ++line) {
        size_t end = text.find("\r\n", start);
        // Without a line end the rest of the text is the last line; start then moves past the end
        // and stops the loop.
        if (end == std::string::npos) end = text.size();
        out += (line == n ? value : text.substr(start, end - start)) + "\r\n";
        start = end + 2;
    }
    return out;
}

std::string dorinfo_for(const std::string &first, const std::string &last) {
    return with_line(with_line(fixture("DORINFO1.DEF"), 7, first), 8, last);
}

const time_t kToday = 1700000000;  // a fixed second; only differences matter
const time_t kYesterday = kToday - 86400;

void set_mtime(const std::string &path, time_t when) {
    // Access and modification time are both set, with zero nanoseconds, so two files given the
    // same second tie exactly.
    timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// An EXITINFO.BBS base record (kind 1, 476 bytes) naming the caller.
std::string exitinfo_record(const std::string &name, const std::string &location) {
    // The record starts as zero bytes and the fields the tests need are put in at fixed offsets.
    // The speed is stored low byte first: 38400 is 0x9600, giving 0x00 and then 0x96. Each text
    // has its length in the byte before it. The name has 35 bytes, 0x0F2 to 0x114, before the
    // location's length byte; the replacements keep the record at 476 bytes.
    std::string r(476, '\0');
    r[0] = static_cast<char>(38400 & 0xFF);
    r[1] = static_cast<char>(38400 >> 8);
    r[0x0F1] = static_cast<char>(name.size());
    r.replace(0x0F2, name.size(), name);
    r[0x115] = static_cast<char>(location.size());
    r.replace(0x116, location.size(), location);
    r[0x168] = 8 | 2;  // ANSI, screen clearing
    return r;
}

// --- the helpers ------------------------------------------------------------

TEST(OpeningHelpers, StrMatchTailIgnoresCaseAndRefusesALongerTail) {
    // The tail is compared with the end of the text, ignoring case. It need not follow a slash, so
    // MYCHAIN.TXT matches chain.txt, while CHAIN.TXT.BAK does not end in the tail. An empty tail
    // matches, and a text shorter than the tail, such as OOR.SYS, is refused.
    struct Case { const char *text, *tail; bool want; } cases[] = {
        {"/bbs/node1/door.sys", "DOOR.SYS", true}, {"DOOR.SYS", "DOOR.SYS", true},
        {"OOR.SYS", "DOOR.SYS", false},            {"anything", "", true},
        {"MYCHAIN.TXT", "chain.txt", true},        {"CHAIN.TXT.BAK", "CHAIN.TXT", false},
        {"", "X", false},
    };
    for (const Case &c : cases) EXPECT_EQ(paths_match_tail(c.text, c.tail), c.want) << c.text << " / " << c.tail;
}

TEST(OpeningHelpers, AccessModeAcceptsOnlyReadableFiles) {
    TempDir dir;
    dir.write("DOOR.SYS", "x");
    dir.write("sub/.keep", "");
    EXPECT_EQ(dropsearch_access_mode(dir.file("DOOR.SYS").c_str(), 4), 0);
    // A directory can be readable too, but it must be refused, since the search takes a 0 to mean
    // a file it can open.
    EXPECT_EQ(dropsearch_access_mode(dir.file("sub").c_str(), 4), -1);
    EXPECT_EQ(dropsearch_access_mode(dir.file("MISSING").c_str(), 4), -1);
    EXPECT_EQ(dropsearch_access_mode("/", 4), -1);
    EXPECT_EQ(dropsearch_access_mode("", 4), -1);
}

TEST(OpeningHelpers, FsizeLeavesThePositionAlone) {
    TempDir dir;
    dir.write("EXITINFO.BBS", std::string(1493, 'e'));
    FILE *f = std::fopen(dir.file("EXITINFO.BBS").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // The position is moved off the start first, so a helper that finds the size by seeking and
    // then rewinds would be caught.
    ASSERT_EQ(std::fseek(f, 10, SEEK_SET), 0);
    EXPECT_EQ(dropsearch_file_size(f), 1493);
    EXPECT_EQ(std::ftell(f), 10);
    std::fclose(f);
}

// The candidates for node 3 in order of preference. The search returns a position in this list,
// and the order settles ties: the node's own DORINFO file is 0, the general one 1 and DOOR.SYS 4.
const char *const kNode3Names[6] = {"DORINFO3.DEF", "DORINFO1.DEF", "CHAIN.TXT",
                                    "SFDOORS.DAT",  "DOOR.SYS",     "CALLINFO.BBS"};

TEST(OpeningSearch, WithinADirectoryTheNewestWinsAndTiesGoToTheEarlierName) {
    struct File { const char *name; time_t mtime; };
    struct Case {
        const char *what;
        std::vector<File> files;
        int want;              // position, 255 none
        const char *want_name; // as on disk
    };
    // The newest file wins and a tie goes to the lower position: with DOOR.SYS and DORINFO1.DEF in
    // one second, 1 comes before 4. The node's own DORINFO3.DEF shuts out DORINFO1.DEF whatever
    // their times, but still competes by time with the other kinds. If one name exists in two
    // spellings the newer is taken, and on a tie the exact one.
    std::vector<Case> cases = {
        {"DOOR.SYS yesterday, DORINFO1.DEF today", {{"DOOR.SYS", kYesterday}, {"DORINFO1.DEF", kToday}}, 1, "DORINFO1.DEF"},
        {"DORINFO1.DEF yesterday, DOOR.SYS today", {{"DORINFO1.DEF", kYesterday}, {"DOOR.SYS", kToday}}, 4, "DOOR.SYS"},
        {"both in the same second", {{"DOOR.SYS", kToday}, {"DORINFO1.DEF", kToday}}, 1, "DORINFO1.DEF"},
        {"CHAIN.TXT and CALLINFO.BBS tie", {{"CALLINFO.BBS", kToday}, {"CHAIN.TXT", kToday}}, 2, "CHAIN.TXT"},
        {"the node's own file beats a newer DORINFO1.DEF",
         {{"DORINFO3.DEF", kYesterday}, {"DORINFO1.DEF", kToday}}, 0, "DORINFO3.DEF"},
        {"but not a newer DOOR.SYS", {{"DORINFO3.DEF", kYesterday}, {"DOOR.SYS", kToday}}, 4, "DOOR.SYS"},
        {"lower-case names", {{"door.sys", kToday}}, 4, "door.sys"},
        {"mixed case", {{"SfDoors.Dat", kToday}}, 3, "SfDoors.Dat"},
        {"two cases of one name, same second: the exact one",
         {{"door.sys", kToday}, {"DOOR.SYS", kToday}}, 4, "DOOR.SYS"},
        {"two cases of one name: the newer one", {{"door.sys", kToday}, {"DOOR.SYS", kYesterday}}, 4, "door.sys"},
        {"nothing known", {{"README", kToday}, {"DOOR.SYS.OLD", kToday}}, 255, ""},
        {"empty", {}, 255, ""},
    };
    for (const Case &c : cases) {
        // Each case gets an empty directory, so files of an earlier case cannot take part.
        TempDir dir;
        for (const File &f : c.files) {
            dir.write(f.name, "x\r\n");
            // The time is set after the writing, which would otherwise leave the present time on
            // the file.
            set_mtime(dir.file(f.name), f.mtime);
        }
        char found[120] = "untouched";
        uint8_t got = search_in_dir(kNode3Names, 6, found, sizeof found, dir.path().c_str(), seen_);
        EXPECT_EQ(got, c.want) << c.what;
        if (c.want != 255) {
            // The path must use the spelling found on disk, or opening door.sys as DOOR.SYS would
            // fail on a file system that tells cases apart.
            EXPECT_EQ(std::string(found), dir.file(c.want_name)) << c.what;
        }
    }
}

TEST(OpeningSearch, OnlyReadableRegularFilesCount) {
    TempDir dir;
    // Writing a file inside it creates a directory called DOOR.SYS. That directory is newer than
    // yesterday's CHAIN.TXT, so it would win at position 4 if it were counted.
    dir.write("DOOR.SYS/inside", "a directory named like a drop file");
    dir.write("CHAIN.TXT", "x\r\n");
    set_mtime(dir.file("CHAIN.TXT"), kYesterday);
    char found[120];
    EXPECT_EQ(search_in_dir(kNode3Names, 6, found, sizeof found, dir.path().c_str(), seen_), 2);
    if (geteuid() != 0) {  // root reads everything
        dir.write("CALLINFO.BBS", "x\r\n");
        // With no permission bits the new CALLINFO.BBS cannot be read, so the older CHAIN.TXT at
        // position 2 is still the answer.
        chmod(dir.file("CALLINFO.BBS").c_str(), 0);
        EXPECT_EQ(search_in_dir(kNode3Names, 6, found, sizeof found, dir.path().c_str(), seen_), 2);
    }
}

TEST(OpeningSearch, APathThatWouldNotFitIsNotFound) {
    TempDir dir;
    dir.write("DOOR.SYS", "x\r\n");
    // "/DOOR.SYS" and the closing null take 10 of the 20 bytes, which leaves too little for the
    // temporary directory's path. The answer is 255 rather than a shortened path that names
    // something else.
    char small[20];
    EXPECT_EQ(search_in_dir(kNode3Names, 6, small, sizeof small, dir.path().c_str(), seen_), 255);
}

class OpeningSearchDirs : public ::testing::Test {
protected:
    // The searches read the record's info_path, which is shared by the whole process, so it is
    // cleared before and after each test.
    void SetUp() override { reset_opening_state(); }
    void TearDown() override { reset_opening_state(); }
    TempDir node, cwd, elsewhere;
    // Declared after cwd on purpose. Members are built in order and destroyed in reverse, so the
    // directory exists when it is entered and has been left again before it is removed.
    InDirectory in{cwd.path()};
    // The four variables are unset for the length of a test, so the environment of the machine
    // cannot offer a directory of its own. Their old values come back when the members are
    // destroyed.
    EnvVar ra{"RA", nullptr}, quick{"QUICK", nullptr}, pcb{"PCB", nullptr}, bbs{"BBS", nullptr};
    char path[120] = "";
    char dir[120] = "";
};

TEST_F(OpeningSearchDirs, TheFirstDirectoryHoldingAnyCandidateDecides) {
    struct Case {
        const char *what;
        std::string info_path;
        const char *var;           // the variable naming `elsewhere`, or null
        bool in_node, in_cwd, in_elsewhere;
        std::string want_dir;
    };
    // The order is info_path, the current directory, RA, QUICK, PCB and BBS. The first rows put
    // the file in several places at once, so that the result shows which place is asked first.
    std::vector<Case> cases = {
        {"info_path first", node.path(), "RA", true, true, true, node.path()},
        {"then the current directory", node.path(), "RA", false, true, true, "./"},
        {"an empty info_path is skipped", "", nullptr, true, true, false, "./"},
        {"then RA", node.path(), "RA", false, false, true, elsewhere.path()},
        {"then QUICK", node.path(), "QUICK", false, false, true, elsewhere.path()},
        {"then PCB", node.path(), "PCB", false, false, true, elsewhere.path()},
        {"then BBS", node.path(), "BBS", false, false, true, elsewhere.path()},
        {"none", node.path(), "BBS", false, false, false, ""},
    };
    const char *const names[1] = {"CHAIN.TXT"};
    for (const Case &c : cases) {
        // The three directories serve for the whole table, so the file left by the previous case
        // is removed from each of them first.
        for (const std::string &d : {node.path(), cwd.path(), elsewhere.path()}) std::remove((d + "/CHAIN.TXT").c_str());
        if (c.in_node) node.write("CHAIN.TXT", "x");
        if (c.in_cwd) cwd.write("CHAIN.TXT", "x");
        if (c.in_elsewhere) elsewhere.write("CHAIN.TXT", "x");
        copy_field(od_control.info_path, c.info_path.c_str());
        // A case without a variable gets a name of no importance, which is unset. The object lives
        // for one round of the loop, so the variable is gone again before the next case.
        EnvVar var(c.var ? c.var : "LQUIP_UNUSED", c.var ? elsewhere.path().c_str() : nullptr);
        // The "none" case expects an empty directory, so the result of the case before it must not
        // linger.
        dir[0] = '\0';
        uint8_t got = search_for_infofile(od_control.info_path, names, 1, path, sizeof path, dir, sizeof dir, seen_);
        EXPECT_EQ(got, c.want_dir.empty() ? 255 : 0) << c.what;
        EXPECT_EQ(std::string(dir), c.want_dir) << c.what;
        if (!c.want_dir.empty()) {
            // The current directory is reported as "./", which already ends in a slash; the others
            // need one added before the name.
            std::string sep = c.want_dir.back() == '/' ? "" : "/";
            EXPECT_EQ(std::string(path), c.want_dir + sep + "CHAIN.TXT") << c.what;
        }
    }
}

TEST_F(OpeningSearchDirs, AnOverlongDirectoryIsSkippedNotCut) {
    // RA names a directory of 300 characters; cut to 119 it would name
    // another directory, and that one holds a drop file too.
    std::string cut = elsewhere.path() + "/";
    // 119 characters and the closing null fill the 120 bytes of the directory buffer.
    cut += std::string(119 - cut.size(), 'c');  // exactly what fits in 120 bytes
    // The long path starts with the text of the short one, so cutting it to 119 characters would
    // lead exactly to the decoy directory.
    std::string deep = cut;
    while (deep.size() < 300) deep += "/dddddddddddddddddddd";
    write_file(deep + "/CHAIN.TXT", "deep");
    write_file(cut + "/CHAIN.TXT", "cut");
    TempDir quick_dir;
    quick_dir.write("CHAIN.TXT", "quick");
    EnvVar ra_long("RA", deep.c_str());
    EnvVar quick_set("QUICK", quick_dir.path().c_str());
    const char *const names[1] = {"CHAIN.TXT"};
    // info_path is empty after the reset and the current directory holds nothing, so RA is the
    // first real candidate. It is too long to store and the search has to move on to QUICK.
    EXPECT_EQ(search_for_infofile(od_control.info_path, names, 1, path, sizeof path, dir, sizeof dir, seen_), 0);
    EXPECT_EQ(std::string(dir), quick_dir.path());
    EXPECT_EQ(read_file(path), "quick");
}

// --- the opening in a child process -----------------------------------------

// One site: the BBS's node directory, the door's data directory and the
// directory the door is started in.
struct Site {
    // Must stay the first member: the three paths below are built from it, and members are
    // initialized in the order of their declaration.
    TempDir root;
    std::string node = root.path() + "/node";
    std::string data = root.path() + "/data";
    std::string cwd = root.path() + "/cwd";
    Site() {
        // The marker files are there to create the three directories, which stay empty apart from
        // them.
        root.write("node/.keep", "");
        root.write("data/.keep", "");
        root.write("cwd/.keep", "");
    }
    // Files dropped without a time all carry the same second, so a case that depends on age has to
    // give the times itself.
    void drop(const std::string &name, const std::string &content, time_t mtime = kToday) const {
        root.write("node/" + name, content);
        set_mtime(node + "/" + name, mtime);
    }
    // This is the path open_in_child gives to the opening as its configuration file. A site on
    // which config() is not called has no such file.
    void config(const std::string &text) const { root.write("data/LQUIP.CFG", text); }
};

struct Launch {
    // Since empty stands for the node directory, a truly empty info_path is asked for with "-";
    // open_in_child translates both.
    std::string info_path;                     // default: the node directory
    uint16_t node = 0;                          // the command line's operand
    // Set in the child after TASK, RA, QUICK, PCB and BBS have been removed, so those five have a
    // value only if the case gives one.
    std::vector<std::pair<std::string, std::string>> env;
};

struct Opened {
    ExitStatus status;
    // The report's lines by key, and the error output under "stderr". Looking up a key that
    // report() does not write gives an empty string, so a new expectation needs its line there
    // first.
    std::map<std::string, std::string> f;
    std::string caller_saw;
};

// Runs in the child and turns the session record into one key=value line per field. Byte-sized
// fields are cast to int, as a stream would print them as characters. Pointers that may be null
// are written as an empty text, because a null char pointer must not be streamed.
std::string report() {
    const OD_CONTROL &c = od_control;
    char *cwd = getcwd(nullptr, 0);
    std::ostringstream o;
    o << "node=" << c.od_node << "\ninfo_type=" << int(c.od_info_type) << "\nuser_name=" << c.user_name
      << "\nuser_location=" << c.user_location << "\ntimelimit=" << c.user_timelimit
      << "\ndeduction=" << c.od_maxtime_deduction << "\nstart_remaining=" << opening_state().start_remaining
      << "\nbaud=" << c.baud << "\nfile_bps=" << opening_state()._file_bps << "\nport=" << int(c.port)
      << "\nipath=" << opening_state().ipath << "\nexitpath=" << opening_state().exitpath << "\nsysop_name=" << c.sysop_name
      << "\nsystem_name=" << c.system_name << "\ninactivity=" << c.od_inactivity
      << "\ninactive_warning=" << c.od_inactive_warning << "\nchat1=" << int(c.od_chat_colour1)
      << "\nchat2=" << int(c.od_chat_colour2) << "\nansi=" << int(c.user_ansi) << "\nrip=" << int(c.user_rip)
      << "\nextended=" << int(c.od_extended_info) << "\ncwd=" << (cwd ? cwd : "")
      << "\nfinal_dir=" << (config_state()._final_dir ? config_state()._final_dir : "") << "\nsecurity=" << c.user_security
      << "\nerror=" << c.od_error << "\ncolour_char=" << int(c.od_colour_char)
      << "\ndelimiter=" << c.od_colour_delimiter << "\ncur_attrib=" << c.od_cur_attrib
      << "\nclear_on_exit=" << int(c.od_clear_on_exit) << "\nstatus_on=" << int(c.od_status_on)
      << "\nlogfile=" << c.od_logfile_name << "\nhanging_up=" << (c.od_hanging_up ? c.od_hanging_up : "")
      << "\nday0=" << (c.od_day[0] ? c.od_day[0] : "") << "\nmonth11=" << (c.od_month[11] ? c.od_month[11] : "")
      << "\nlog11=" << (c.od_logfile_messages[11] ? c.od_logfile_messages[11] : "")
      << "\nno_time=" << (c.od_no_time ? "set" : "") << "\nhelp_text=" << (c.od_help_text ? "set" : "")
      << "\nstorestr=" << (opening_state().storestr ? 1 : 0) << "\nkeyboard_on=" << int(c.od_user_keyboard_on)
      << "\nwantchat=" << int(c.user_wantchat) << "\nscreen_length=" << c.user_screen_length
      << "\nattribute=" << int(c.user_attribute) << "\ninited=" << session_state().inited << "\ncallback=" << session_state()._is_callback
      << "\nwindow=" << screen_window().top << "-"
      << screen_window().bottom << "\nforce_local=" << int(c.od_force_local) << "\n";
    std::free(cwd);
    return o.str();
}

// Runs one opening in a forked child and brings the result back through files under the site's
// root. The session record is global and od_init may end the process, so the child keeps both the
// changes and a failure away from the test program.
Opened open_in_child(const Site &site, const Launch &run) {
    std::string info = run.info_path.empty() ? site.node : run.info_path;
    if (info == "-") info.clear();
    std::string cfg = site.data + "/LQUIP.CFG";
    std::string report_path = site.root.path() + "/report.txt";
    std::string err_path = site.root.path() + "/stderr.txt";
    auto child = PtySession::fork_run([&]() -> int {
        // The child inherits a copy of the parent's memory, including whatever earlier tests left
        // in the record.
        reset_opening_state();
        for (const char *v : {"TASK", "RA", "QUICK", "PCB", "BBS"}) unsetenv(v);
        for (const auto &e : run.env) setenv(e.first.c_str(), e.second.c_str(), 1);
        // Codes 90 and 91 tell a failed preparation apart from an opening that did not return.
        if (chdir(site.cwd.c_str()) != 0) return 90;
        // Error output goes to a file of its own, so that it can be checked apart from what the
        // caller saw.
        if (!std::freopen(err_path.c_str(), "w", stderr)) return 91;
        // The reader and the file name, like info_path and the node below, are inputs of od_init
        // and have to be set before it is called.
        od_control.od_config_file = option_config;
        od_control.od_config_filename = cfg.c_str();
        copy_field(od_control.info_path, info.c_str());
        od_control.od_node = run.node;
        od_init();
        // What the opening sent waits for the first screen; hand it over.
        line_flush();
        // Reached only if od_init returned. Otherwise there is no report, which is why the exit
        // status has to be looked at before the fields.
        write_file(report_path, report());
        return 0;
    });
    Opened o;
    // The report and the error file are complete once the child has ended, so waiting comes before
    // reading.
    o.status = child->wait_exit(10000);
    o.caller_saw = child->output();
    std::istringstream in(read_file(report_path));
    for (std::string line; std::getline(in, line);) {
        // The line is split at its first equals sign, so a value may contain others.
        size_t eq = line.find('=');
        if (eq != std::string::npos) o.f[line.substr(0, eq)] = line.substr(eq + 1);
    }
    o.f["stderr"] = read_file(err_path);
    return o;
}

// One row of a table: setup fills the site, run gives the launch, and want gives the expected
// fields. They are functions of the site because its temporary paths are not known until the case
// runs. A null run means the default launch.
struct OpeningCase {
    std::string what;
    std::function<void(const Site &)> setup;
    std::function<Launch(const Site &)> run;
    std::function<std::map<std::string, std::string>(const Site &)> want;
};

void check(const std::vector<OpeningCase> &cases) {
    for (const OpeningCase &c : cases) {
        // A new site for each case, so that neither files nor settings carry over.
        Site site;
        c.setup(site);
        Opened o = open_in_child(site, c.run ? c.run(site) : Launch{});
        // A child that did not end normally has no report to compare, so the remaining cases are
        // not run either. The message carries its error output, where the reason is likely to be.
        ASSERT_TRUE(o.status.exited && o.status.code == 0)
            << c.what << ": the opening did not return (code " << o.status.code << ", signal "
            << o.status.signal << "); stderr: " << o.f["stderr"];
        // The expected map need not be complete; fields it does not name are not compared.
        for (const auto &[key, value] : c.want(site)) EXPECT_EQ(o.f[key], value) << c.what << ": " << key;
    }
}

TEST(Opening, EachDropFileKindIsFoundAndRead) {
    struct Kind { const char *file, *fixture, *name, *type; };
    // The format is recognised by content as well as by name: DOOR.SYS gives type 10 from the long
    // fixture and 7 from the five-line one. The lower-case rows also check that ipath keeps the
    // spelling on disk.
    const Kind kinds[] = {
        {"DORINFO1.DEF", "DORINFO1.DEF", "Dora Info", "0"}, {"CHAIN.TXT", "CHAIN.TXT", "Charlie Chain", "3"},
        {"SFDOORS.DAT", "SFDOORS.DAT", "Spit Fire", "4"},   {"DOOR.SYS", "DOOR.SYS", "Doris Sys", "10"},
        {"door.sys", "DOOR5.SYS", "Five Liner", "7"},       {"CALLINFO.BBS", "CALLINFO.BBS", "Wild Cat", "5"},
        {"dorinfo1.def", "DORINFO1.DEF", "Dora Info", "0"},
    };
    std::vector<OpeningCase> cases;
    for (const Kind &k : kinds) {
        cases.push_back({k.file, [k](const Site &s) { s.drop(k.file, fixture(k.fixture)); }, nullptr,
                         [k](const Site &s) {
                             return std::map<std::string, std::string>{
                                 {"user_name", k.name}, {"info_type", k.type},
                                 {"ipath", s.node + "/" + k.file}, {"exitpath", s.node}, {"baud", "38400"},
                                 {"port", "0"}, {"stderr", ""}};
                         }});
    }
    check(cases);
}

TEST(Opening, TheChoiceOfTheDropFile) {
    // Each case drops files with different callers, so the user name in the report tells which
    // file was read. Where two files compete, the loser is often the newer one, to show that the
    // rule being tested outranks age.
    std::vector<OpeningCase> cases = {
        {"DOOR.SYS yesterday, DORINFO1.DEF today",
         [](const Site &s) {
             s.drop("DOOR.SYS", fixture("DOOR.SYS"), kYesterday);
             s.drop("DORINFO1.DEF", fixture("DORINFO1.DEF"), kToday);
         },
         nullptr, [](const Site &) { return std::map<std::string, std::string>{{"user_name", "Dora Info"}}; }},
        {"written in the same second",
         [](const Site &s) {
             s.drop("DOOR.SYS", fixture("DOOR.SYS"), kToday);
             s.drop("DORINFO1.DEF", fixture("DORINFO1.DEF"), kToday);
         },
         nullptr, [](const Site &) { return std::map<std::string, std::string>{{"user_name", "Dora Info"}}; }},
        {"node 3: its own DORINFO3.DEF over a newer DORINFO1.DEF",
         [](const Site &s) {
             s.drop("DORINFO3.DEF", dorinfo_for("TESS", "THREE"), kYesterday);
             s.drop("DORINFO1.DEF", fixture("DORINFO1.DEF"), kToday);
         },
         [](const Site &) { return Launch{"", 3, {}}; },
         [](const Site &) { return std::map<std::string, std::string>{{"user_name", "Tess Three"}, {"node", "3"}}; }},
        {"node 3 without its own file: DORINFO1.DEF",
         [](const Site &s) { s.drop("DORINFO1.DEF", fixture("DORINFO1.DEF")); },
         [](const Site &) { return Launch{"", 3, {}}; },
         [](const Site &) { return std::map<std::string, std::string>{{"user_name", "Dora Info"}}; }},
        {"node 12: DORINFOC.DEF",
         [](const Site &s) {
             // The node is written as one character, with letters after the digits: 10 is A, 11 is
             // B and 12 is C. DORINFO2.DEF is the newest of the three files, but it belongs to
             // another node and is not a candidate.
             s.drop("DORINFOC.DEF", dorinfo_for("CECE", "TWELVE"), kYesterday);
             s.drop("DORINFO1.DEF", fixture("DORINFO1.DEF"), kToday);
             s.drop("DORINFO2.DEF", dorinfo_for("WRONG", "ONE"), kToday + 5);
         },
         [](const Site &) { return Launch{"", 12, {}}; },
         [](const Site &) { return std::map<std::string, std::string>{{"user_name", "Cece Twelve"}}; }},
        {"node 36: only DORINFO1.DEF",
         [](const Site &s) {
             s.drop("DORINFO1.DEF", fixture("DORINFO1.DEF"), kYesterday);
             // Z stands for 35, the last node with a character of its own. Node 36 has none, so
             // DORINFOZ.DEF is passed over although it is newer.
             s.drop("DORINFOZ.DEF", dorinfo_for("ZED", "ZED"), kToday);
         },
         [](const Site &) { return Launch{"", 36, {}}; },
         [](const Site &) { return std::map<std::string, std::string>{{"user_name", "Dora Info"}}; }},
        {"node 0 from TASK: DORINFO0.DEF",
         [](const Site &s) {
             // TASK=0 really means node 0. An operand of 0 means that no node was given, and the
             // node would then be 1.
             s.drop("DORINFO0.DEF", dorinfo_for("ZOE", "ZERO"), kYesterday);
             s.drop("DORINFO1.DEF", fixture("DORINFO1.DEF"), kToday);
         },
         [](const Site &) { return Launch{"", 0, {{"TASK", "0"}}}; },
         [](const Site &) { return std::map<std::string, std::string>{{"user_name", "Zoe Zero"}, {"node", "0"}}; }},
        {"EXITINFO.BBS beside the text file",
         [](const Site &s) {
             s.drop("DORINFO1.DEF", fixture("DORINFO1.DEF"));
             // The text file decides that this directory is used; the binary record beside it then
             // supplies the caller, and the type becomes 1.
             s.drop("EXITINFO.BBS", exitinfo_record("Rex Exit", "Reno, NV"));
         },
         nullptr,
         [](const Site &) {
             return std::map<std::string, std::string>{
                 {"user_name", "Rex Exit"}, {"user_location", "Reno, NV"}, {"info_type", "1"}, {"extended", "1"}};
         }},
        {"info_path naming DOOR.SYS itself, a newer DORINFO1.DEF beside it, EXITINFO.BBS in the current directory",
         [](const Site &s) {
             // Naming the file itself skips the search, so the newer DORINFO1.DEF is not
             // considered. No directory was searched, so exitpath stays empty and EXITINFO.BBS is
             // looked for in the current directory. The caller comes from there, while ipath still
             // names DOOR.SYS.
             s.drop("DOOR.SYS", fixture("DOOR.SYS"), kYesterday);
             s.drop("DORINFO1.DEF", fixture("DORINFO1.DEF"), kToday);
             s.root.write("cwd/EXITINFO.BBS", exitinfo_record("Cora Current", "Here"));
         },
         [](const Site &s) { return Launch{s.node + "/DOOR.SYS", 0, {}}; },
         [](const Site &s) {
             return std::map<std::string, std::string>{{"user_name", "Cora Current"}, {"ipath", s.node + "/DOOR.SYS"},
                                                       {"exitpath", ""}, {"extended", "1"}};
         }},
        {"info_path naming some DORINFO file itself, whatever its node",
         [](const Site &s) { s.drop("DORINFO7.DEF", dorinfo_for("SEVEN", "OTHER")); },
         [](const Site &s) { return Launch{s.node + "/DORINFO7.DEF", 2, {}}; },
         [](const Site &) { return std::map<std::string, std::string>{{"user_name", "Seven Other"}, {"info_type", "0"}}; }},
        {"an empty info_path: the current directory, written ./",
         [](const Site &s) { s.root.write("cwd/DOOR.SYS", fixture("DOOR.SYS")); },
         [](const Site &) { return Launch{"-", 0, {}}; },
         [](const Site &) {
             return std::map<std::string, std::string>{{"user_name", "Doris Sys"}, {"exitpath", "./"}, {"ipath", "./DOOR.SYS"}};
         }},
        {"nothing in info_path or here, CHAIN.TXT in RA",
         [](const Site &s) { s.root.write("ra/CHAIN.TXT", fixture("CHAIN.TXT")); },
         [](const Site &s) { return Launch{"", 0, {{"RA", s.root.path() + "/ra"}}}; },
         [](const Site &s) {
             return std::map<std::string, std::string>{{"user_name", "Charlie Chain"}, {"exitpath", s.root.path() + "/ra"}};
         }},
        {"QUICK after RA",
         [](const Site &s) {
             // RA names an existing directory without a drop file, so the search goes on to QUICK.
             s.root.write("ra/.keep", "");
             s.root.write("quick/SFDOORS.DAT", fixture("SFDOORS.DAT"));
         },
         [](const Site &s) { return Launch{"", 0, {{"RA", s.root.path() + "/ra"}, {"QUICK", s.root.path() + "/quick"}}}; },
         [](const Site &) { return std::map<std::string, std::string>{{"user_name", "Spit Fire"}}; }},
        {"PCB", [](const Site &s) { s.root.write("pcb/DOOR.SYS", fixture("DOOR.SYS")); },
         [](const Site &s) { return Launch{"", 0, {{"PCB", s.root.path() + "/pcb"}}}; },
         [](const Site &) { return std::map<std::string, std::string>{{"user_name", "Doris Sys"}}; }},
        {"BBS", [](const Site &s) { s.root.write("bbs/CALLINFO.BBS", fixture("CALLINFO.BBS")); },
         [](const Site &s) { return Launch{"", 0, {{"BBS", s.root.path() + "/bbs"}}}; },
         [](const Site &) { return std::map<std::string, std::string>{{"user_name", "Wild Cat"}}; }},
        {"BBSDir in LQUIP.CFG replaces the command line's directory",
         [](const Site &s) {
             // The node directory holds a valid DORINFO1.DEF as well, which would be found if the
             // command line's directory were still searched.
             s.root.write("other/CHAIN.TXT", fixture("CHAIN.TXT"));
             s.drop("DORINFO1.DEF", fixture("DORINFO1.DEF"));
             s.config("BBSDir " + s.root.path() + "/other\n");
         },
         nullptr, [](const Site &) { return std::map<std::string, std::string>{{"user_name", "Charlie Chain"}}; }},
    };
    check(cases);
}

TEST(Opening, TheNodeNumber) {
    // This drop file does not replace the node number, so the report shows the one chosen from
    // TASK, the configuration or the operand.
    auto dorinfo = [](const Site &s) { s.drop("DORINFO1.DEF", fixture("DORINFO1.DEF")); };
    auto node_is = [](const char *n) {
        return [n](const Site &) { return std::map<std::string, std::string>{{"node", n}}; };
    };
    std::vector<OpeningCase> cases = {
        {"TASK=5 with operand 3", dorinfo, [](const Site &) { return Launch{"", 3, {{"TASK", "5"}}}; }, node_is("5")},
        {"TASK over the configured node",
         [&](const Site &s) { dorinfo(s); s.config("Node 7\n"); },
         [](const Site &) { return Launch{"", 3, {{"TASK", "5"}}}; }, node_is("5")},
        {"the configured node over the operand",
         [&](const Site &s) { dorinfo(s); s.config("Node 7\n"); },
         [](const Site &) { return Launch{"", 3, {}}; }, node_is("7")},
        {"the operand alone", dorinfo, [](const Site &) { return Launch{"", 3, {}}; }, node_is("3")},
        {"nothing at all", dorinfo, nullptr, node_is("1")},
        {"TASK read like a number", dorinfo, [](const Site &) { return Launch{"", 3, {{"TASK", "  +12x"}}}; }, node_is("12")},
        {"TASK without digits", dorinfo, [](const Site &) { return Launch{"", 3, {{"TASK", "x"}}}; }, node_is("0")},
        {"an empty TASK is no TASK", dorinfo, [](const Site &) { return Launch{"", 3, {{"TASK", ""}}}; }, node_is("3")},
        {"TASK kept to 16 bits", dorinfo, [](const Site &) { return Launch{"", 3, {{"TASK", "65537"}}}; }, node_is("1")},
        {"DOOR.SYS replaces it", [](const Site &s) { s.drop("DOOR.SYS", with_line(fixture("DOOR.SYS"), 4, "9")); },
         [](const Site &) { return Launch{"", 3, {{"TASK", "5"}}}; }, node_is("9")},
    };
    check(cases);
}

TEST(Opening, ALocalSession) {
    // Type 100 marks a session opened by LocalMode, with a speed of 0 and no drop file path. A
    // caller can also be local through the drop file, and then the file's own type stays.
    std::vector<OpeningCase> cases = {
        {"LocalMode and SysopName Jane Doe, no drop file",
         [](const Site &s) { s.config("LocalMode\nSysopName Jane Doe\n"); }, nullptr,
         [](const Site &) {
             return std::map<std::string, std::string>{
                 {"user_name", "Jane Doe"}, {"user_location", "Unknown Location"}, {"timelimit", "60"},
                 {"ansi", "1"}, {"info_type", "100"}, {"baud", "0"}, {"sysop_name", "Jane Doe"}, {"ipath", ""}};
         }},
        {"LocalMode with SystemName: the caller is from the BBS, cut to 25",
         [](const Site &s) { s.config("LocalMode\nSystemName The Lastquip Demo BBS of Springfield\n"); }, nullptr,
         [](const Site &) {
             // The cut falls after 25 characters, behind the space that follows "of", while
             // system_name keeps the full text.
             return std::map<std::string, std::string>{{"user_location", "The Lastquip Demo BBS of "},
                                                       {"user_name", "Sysop"},
                                                       {"system_name", "The Lastquip Demo BBS of Springfield"}};
         }},
        {"LocalMode ignores a drop file that is there",
         [](const Site &s) {
             s.drop("DORINFO1.DEF", fixture("DORINFO1.DEF"));
             // The word after LocalMode is not looked at: "No" switches local mode on just the
             // same.
             s.config("LocalMode No\n");
         },
         nullptr,
         [](const Site &) {
             return std::map<std::string, std::string>{{"user_name", "Sysop"}, {"info_type", "100"}, {"ipath", ""}};
         }},
        {"a DORINFO COM0 caller is local too",
         [](const Site &s) { s.drop("DORINFO1.DEF", with_line(fixture("DORINFO1.DEF"), 4, "COM0")); }, nullptr,
         [](const Site &) {
             return std::map<std::string, std::string>{{"baud", "0"}, {"user_name", "Dora Info"}, {"info_type", "0"}};
         }},
    };
    check(cases);
}

TEST(Opening, SettingsThatMustWinOverTheOpening) {
    // Returns a setup that drops the usual caller with 45 minutes and writes the given settings.
    // The text is captured by value, since the setup runs after this call has ended.
    auto dorinfo = [](const std::string &cfg) {
        return [cfg](const Site &s) {
            s.drop("DORINFO1.DEF", fixture("DORINFO1.DEF"));
            s.config(cfg);
        };
    };
    using M = std::map<std::string, std::string>;
    // A limit of 20 over 45 minutes leaves 20 and records the other 25 as a deduction; 2000 is
    // treated as no limit. Bright yellow on blue is 14 + 1 * 16 = 30. Black would be 0, which
    // counts as not set, so chat1 keeps 12. In the same way 0 leaves the inactivity limit at 200
    // and the speed at 38400. LockedBPS changes baud, while file_bps keeps the drop file's speed.
    std::vector<OpeningCase> cases = {
        {"MaximumDoorTime 20 over 45 minutes", dorinfo("MaximumDoorTime 20\n"), nullptr,
         [](const Site &) { return M{{"timelimit", "20"}, {"deduction", "25"}, {"start_remaining", "45"}}; }},
        {"MaximumDoorTime 2000: no cap", dorinfo("MaximumDoorTime 2000\n"), nullptr,
         [](const Site &) { return M{{"timelimit", "45"}, {"deduction", "0"}}; }},
        {"MaximumDoorTime 60 over 45: nothing to cut", dorinfo("MaximumDoorTime 60\n"), nullptr,
         [](const Site &) { return M{{"timelimit", "45"}, {"deduction", "0"}}; }},
        {"MaximumDoorTime 20 over a caller whose time is used up",
         [](const Site &s) {
             // A time of -5 is already below the limit, so it stays negative and nothing is
             // deducted.
             s.drop("DORINFO1.DEF", with_line(fixture("DORINFO1.DEF"), 12, "-5"));
             s.config("MaximumDoorTime 20\n");
         },
         nullptr, [](const Site &) { return M{{"timelimit", "-5"}, {"deduction", "0"}}; }},
        {"InactivityTimeout 60", dorinfo("InactivityTimeout 60\n"), nullptr,
         [](const Site &) { return M{{"inactivity", "60"}}; }},
        {"InactivityTimeout 0", dorinfo("InactivityTimeout 0\n"), nullptr,
         [](const Site &) { return M{{"inactivity", "200"}}; }},
        {"chat colours", dorinfo("ChatUserColour Bright Yellow on Blue\nChatSysopColour Black\n"), nullptr,
         [](const Site &) { return M{{"chat2", "30"}, {"chat1", "12"}}; }},
        {"no chat colours", dorinfo(""), nullptr, [](const Site &) { return M{{"chat2", "15"}, {"chat1", "12"}}; }},
        {"SysopName and SystemName over the drop file's",
         dorinfo("SysopName Jane Doe ; the boss\nSystemName Quip Central\n"), nullptr,
         [](const Site &) { return M{{"sysop_name", "Jane Doe"}, {"system_name", "Quip Central"}}; }},
        {"the drop file's names without them", dorinfo(""), nullptr,
         [](const Site &) { return M{{"sysop_name", "Sam Sysop"}, {"system_name", "Opening Test BBS"}}; }},
        {"LockedBPS and SerialPort", dorinfo("LockedBPS 19200\nSerialPort 0\n"), nullptr,
         [](const Site &) { return M{{"baud", "19200"}, {"file_bps", "38400"}, {"port", "0"}}; }},
        {"a LockedBPS of 0 keeps a remote caller remote", dorinfo("LockedBPS 0\n"), nullptr,
         [](const Site &) { return M{{"baud", "38400"}, {"file_bps", "38400"}}; }},
        {"LockedBPS leaves a local caller local",
         [](const Site &s) {
             // A speed of 0 is what makes a caller local, so a locked speed must not replace it.
             s.drop("DORINFO1.DEF", with_line(fixture("DORINFO1.DEF"), 4, "COM0"));
             s.config("LockedBPS 19200\n");
         },
         nullptr, [](const Site &) { return M{{"baud", "0"}, {"file_bps", "0"}}; }},
        {"DoorDir", [](const Site &s) {
             s.drop("DORINFO1.DEF", fixture("DORINFO1.DEF"));
             s.root.write("door/.keep", "");
             // The trailing slash is accepted. The door then runs in this directory, and final_dir
             // keeps the one it was started in; without DoorDir the directory does not change and
             // final_dir stays empty.
             s.config("DoorDir " + s.root.path() + "/door/\n");
         },
         nullptr, [](const Site &s) { return M{{"cwd", s.root.path() + "/door"}, {"final_dir", s.cwd}}; }},
        {"no LQUIP.CFG at all", [](const Site &s) { s.drop("DORINFO1.DEF", fixture("DORINFO1.DEF")); }, nullptr,
         [](const Site &s) { return M{{"error", "4"}, {"cwd", s.cwd}, {"final_dir", ""}, {"inactivity", "200"}}; }},
    };
    check(cases);
}

TEST(Opening, ACustomDropFile) {
    using M = std::map<std::string, std::string>;
    // Each CustomFileLine describes the next line of the custom file, so their order here has to
    // match the order in ANNLEE.TXT.
    const std::string ann_lee = "CustomFileName ANNLEE.TXT\nCustomFileLine UserFirstName\nCustomFileLine UserLastName\n"
                                "CustomFileLine ComPort\nCustomFileLine MinutesLeft\n";
    std::vector<OpeningCase> cases = {
        {"UserFirstName, UserLastName, ComPort, MinutesLeft over ANN, LEE, 0, 1:30",
         [&](const Site &s) {
             s.drop("ANNLEE.TXT", fixture("ANNLEE.TXT"));
             // The standard drop file is ten seconds newer, yet it is not read: a custom file that
             // exists comes before the search, whatever the times.
             s.drop("DORINFO1.DEF", fixture("DORINFO1.DEF"), kToday + 10);
             s.config(ann_lee);
         },
         nullptr,
         [](const Site &) {
             // The time 1:30 is hours and minutes, 60 + 30 = 90. Port 0 gives a local caller with
             // speed 0. Type 9 marks a custom file, and ipath stays empty because no standard file
             // was found.
             return M{{"user_name", "Ann Lee"}, {"baud", "0"}, {"timelimit", "90"}, {"info_type", "9"},
                      {"ipath", ""}, {"ansi", "1"}, {"security", "1"}};
         }},
        {"no time given: 30 minutes",
         [](const Site &s) {
             // The setting spells the name in lower case and the file on disk is in capitals, so
             // the lookup has to ignore case. Two lines are described and neither gives a time,
             // hence the 30 minutes.
             s.drop("CUSTOM.TXT", "VAL\r\n38400\r\n");
             s.config("CustomFileName custom.txt\nCustomFileLine UserName\nCustomFileLine ModemBPS\n");
         },
         nullptr,
         [](const Site &) { return M{{"user_name", "Val"}, {"timelimit", "30"}, {"baud", "38400"}, {"port", "0"}}; }},
        {"LocalMode after CustomFileName: read, and local",
         [&](const Site &s) {
             s.drop("ANNLEE.TXT", fixture("ANNLEE.TXT"));
             s.config(ann_lee + "LocalMode\n");
         },
         nullptr,
         [](const Site &) {
             // The name still comes from the file, but local mode replaces the type with 100 and
             // the file's 90 minutes with 60.
             return M{{"user_name", "Ann Lee"}, {"info_type", "100"}, {"timelimit", "60"}, {"baud", "0"}};
         }},
        {"a custom file that is not there: the standard search",
         [](const Site &s) {
             s.drop("DORINFO1.DEF", fixture("DORINFO1.DEF"));
             // A missing custom file is no error; the caller comes from DORINFO1.DEF as if the
             // setting were absent.
             s.config("CustomFileName NOSUCH.TXT\nCustomFileLine UserName\n");
         },
         nullptr, [](const Site &) { return M{{"user_name", "Dora Info"}, {"info_type", "0"}}; }},
    };
    check(cases);
}

TEST(Opening, TheSessionRecordsDefaults) {
    using M = std::map<std::string, std::string>;
    std::vector<OpeningCase> cases = {
        {"after a DORINFO caller", [](const Site &s) { s.drop("DORINFO1.DEF", fixture("DORINFO1.DEF")); }, nullptr,
         [](const Site &) {
             // Values that neither this drop file nor a configuration supplies. 64 is the
             // character code of "@", and log11 still holds its %s, because the name is filled in
             // when the entry is written.
             return M{{"colour_char", "64"},        {"delimiter", "`"},
                      {"cur_attrib", "-1"},         {"inactive_warning", "10"},
                      {"clear_on_exit", "1"},       {"status_on", "1"},
                      {"logfile", "DOOR.LOG"},      {"hanging_up", "Terminating Call"},
                      {"day0", "Sun"},              {"month11", "Dec"},
                      {"log11", "%s entering door"}, {"no_time", "set"},
                      {"help_text", "set"},         {"storestr", "1"},
                      {"keyboard_on", "1"},         {"wantchat", "0"},
                      {"screen_length", "23"},      {"attribute", "6"},
                      {"inited", "1"},              {"callback", "0"},
                      {"window", "1-23"},
                      {"rip", "0"}};
         }},
    };
    check(cases);
}

TEST(Opening, ARipCallersScreenIsClearedOnce) {
    Site site;
    site.drop("DOOR.SYS", with_line(fixture("DOOR.SYS"), 20, "RIP"));
    Opened o = open_in_child(site, Launch{});
    ASSERT_TRUE(o.status.exited && o.status.code == 0) << o.f["stderr"];
    EXPECT_EQ(o.f["rip"], "1");
    EXPECT_NE(o.caller_saw.find("!|*"), std::string::npos) << o.caller_saw;
    // 0x0C is the form feed, which clears the caller's screen. It can be seen here because the
    // child flushes the line before it ends.
    EXPECT_NE(o.caller_saw.find('\x0c'), std::string::npos) << o.caller_saw;

    Site plain;
    plain.drop("DOOR.SYS", fixture("DOOR.SYS"));
    Opened p = open_in_child(plain, Launch{});
    EXPECT_EQ(p.caller_saw.find('\x0c'), std::string::npos) << p.caller_saw;
}

}  // namespace
