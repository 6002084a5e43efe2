// Start-up: the command line as a BBS passes it to the built program, and
// the units that turn the data directory and the door's own keywords into
// settings.
//
// A bad command line must end with the usage text or a message on standard
// error and exit code 1, before anything is opened: the data directory and
// the working directory stay empty.
#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "door/startup.h"
#include "session/control.h"
#include "support/pty_session.h"

namespace {

// Compared whole with the door's standard error, so a change to the wording or spacing of the
// usage text must be made here as well.
const char kUsage[] =
    "Syntax: LQUIP <dropfile path> <datafile path> <mode> <node number>\n"
    "        Mode can be either DISPLAY or INPUT\n"
    "        Node Number is optional - use if LQUIP can't determine\n"
    "        the node number from your drop file.\n";

// Counts every name except "." and "..", hidden files included. A directory that cannot be opened
// gives 0, the same as an empty one.
size_t entries(const std::string &dir) {
    size_t n = 0;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) ++n;
        closedir(d);
    }
    return n;
}

// A path inside base padded to exactly len characters (with a trailing
// slash when asked).
std::string path_of_length(const std::string &base, size_t len, bool slash) {
    // len counts the trailing slash and must leave room for base and the joining slash, since the
    // unsigned subtraction below would wrap. With a base of 20 characters, len 65 and a slash: 21
    // for the prefix, 43 of padding and 1 for the slash. The path is only spelled out, no
    // directory is made.
    std::string p = base + "/";
    size_t body = len - p.size() - (slash ? 1 : 0);
    return p + std::string(body, 'd') + (slash ? "/" : "");
}

struct DoorRun {
    ExitStatus status;
    std::string err;
    std::string out;
};

// Runs the door to its end without sending a key, so it suits only command lines that the door
// refuses by itself.
DoorRun run_door(const std::vector<std::string> &operands, const std::string &cwd) {
    std::vector<std::string> argv = {LQUIP_BINARY};
    argv.insert(argv.end(), operands.begin(), operands.end());
    auto door = PtySession::spawn(argv, {}, cwd);
    DoorRun r;
    // Waiting for the exit comes first, so that both texts read below are complete.
    r.status = door->wait_exit();
    r.out = door->output();
    r.err = door->stderr_text();
    return r;
}

// GoogleTest builds a fresh fixture for each test, so both directories start empty there. The
// cases looped over inside one test share them, and a file left by one case would fail the later
// ones too.
class CommandLine : public ::testing::Test {
protected:
    TempDir data;
    TempDir work;  // the working directory of the run
    void expect_nothing_touched() {
        EXPECT_EQ(entries(data.path()), 0u) << "a file appeared in the data directory";
        EXPECT_EQ(entries(work.path()), 0u) << "a file appeared in the working directory";
    }
};

TEST_F(CommandLine, BadCommandLinesGiveTheUsageText) {
    // Too few operands, then wrong modes with and without a node. "displays" and "inpu" show that
    // a mode must match as a whole word, neither longer nor cut short.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {data.path()},
        {data.path(), data.path()},
        {data.path(), data.path(), "show"},
        {data.path(), data.path(), "show", "2"},
        {data.path(), data.path(), "", "2"},
        {data.path(), data.path(), "displays"},
        {data.path(), data.path(), "inpu"},
    };
    for (const auto &operands : cases) {
        SCOPED_TRACE(std::to_string(operands.size()) + " operands" +
                     (operands.size() > 2 ? ", mode '" + operands[2] + "'" : ""));
        DoorRun r = run_door(operands, work.path());
        // Stops the test here if the door did not exit normally, since the code compared next
        // would then mean nothing.
        ASSERT_TRUE(r.status.exited);
        EXPECT_EQ(r.status.code, 1);
        EXPECT_EQ(r.err, kUsage);
        EXPECT_EQ(r.out, "") << "the caller's line must not see the usage";
        expect_nothing_touched();
    }
}

TEST_F(CommandLine, OverlongOperandsAreRefusedByName) {
    // The log name (at most 79 characters, up to five digits of node) limits
    // the data directory to 64 characters, or 65 with a trailing slash.
    struct Case {
        std::string drop, data;
        std::string error;  // empty: passes the check and reaches the mode
    };
    std::string base = data.path();
    std::string drop59 = path_of_length(base, 59, false), drop60 = path_of_length(base, 60, false);
    // The limit follows from the longest log name: 64 characters, a slash and the 14 of
    // LQUIP65535.LOG make 79. A directory that brings its own slash needs none added, so 65 + 14
    // is 79 as well.
    std::string data64 = path_of_length(base, 64, false), data65 = path_of_length(base, 65, false);
    std::string data65s = path_of_length(base, 65, true), data66s = path_of_length(base, 66, true);
    std::string data300 = path_of_length(base, 300, false);
    // Each limit is tried from both sides, the longest operand that passes and the shortest that
    // is refused. The 300-character row also shows that the message repeats the operand whole, and
    // the rows with a slash that it states the limit for that form.
    const Case cases[] = {
        {drop59, base, ""},
        {drop60, base,
         "Lastquip: the drop-file directory operand is too long (60 characters; at most 59 fit): " + drop60 + "\n"},
        {base, data64, ""},
        {base, data65,
         "Lastquip: the data directory operand is too long (65 characters; at most 64 fit): " + data65 + "\n"},
        {base, data65s, ""},
        {base, data66s,
         "Lastquip: the data directory operand is too long (66 characters; at most 65 fit): " + data66s + "\n"},
        {base, data300,
         "Lastquip: the data directory operand is too long (300 characters; at most 64 fit): " + data300 + "\n"},
        {base, "", "Lastquip: the data directory operand is empty\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("drop " + std::to_string(c.drop.size()) + ", data " + std::to_string(c.data.size()));
        // The mode is wrong on purpose: an operand that passes its check
        // reaches the mode check and gives the usage text.
        DoorRun r = run_door({c.drop, c.data, "show"}, work.path());
        ASSERT_TRUE(r.status.exited);
        EXPECT_EQ(r.status.code, 1);
        EXPECT_EQ(r.err, c.error.empty() ? std::string(kUsage) : c.error);
        expect_nothing_touched();
    }
}

// A local session (LocalMode) in the data directory's configuration, so
// the mode check can be passed without a BBS.
void write_local_config(const TempDir &dir) {
    // Has to be written before the door is spawned. From then on the data directory is not empty,
    // so tests that use it cannot call expect_nothing_touched().
    dir.write("LQUIP.CFG", "LocalMode\r\nSystemName Start-up Test BBS\r\nSysopName Tess Tester\r\n");
}

TEST_F(CommandLine, ModeIsReadWithoutRegardToCase) {
    write_local_config(data);
    for (std::string mode : {"display", "Display", "DISPLAY", "input", "Input", "INPUT"}) {
        SCOPED_TRACE(mode);
        auto door = PtySession::spawn({LQUIP_BINARY, data.path(), data.path(), mode}, {"TASK=", "TERM=xterm"},
                                      work.path());
        // The first letter is enough to tell the two modes in this list apart.
        bool display = mode[0] == 'd' || mode[0] == 'D';
        // Each mode is known by its own prompt, which proves that the mode was understood and not
        // merely accepted. Waiting for it also keeps the key from being sent before the door asks.
        EXPECT_TRUE(door->wait_for(display ? "<Press any key>" : "Care to try it?"));
        door->send(display ? " " : "A");
        ExitStatus st = door->wait_exit();
        EXPECT_TRUE(st.exited);
        EXPECT_EQ(st.code, 0);
        // Looks only for the usage text, so other messages on standard error do not fail this
        // test.
        EXPECT_EQ(door->stderr_text().find("Syntax:"), std::string::npos);
    }
}

TEST_F(CommandLine, NodeOperandNamesTheLog) {
    write_local_config(data);
    struct Case {
        std::vector<std::string> node;
        // Without a node operand the log is numbered 1. In " +12abc" the blank and the plus sign
        // are passed over and reading stops at the "a", which gives 12.
        const char *log;
    } cases[] = {{{}, "LQUIP1.LOG"}, {{"3"}, "LQUIP3.LOG"}, {{" +12abc"}, "LQUIP12.LOG"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.log);
        std::vector<std::string> argv = {LQUIP_BINARY, data.path(), data.path() + "/", "DISPLAY"};
        argv.insert(argv.end(), c.node.begin(), c.node.end());
        auto door = PtySession::spawn(argv, {"TASK=", "TERM=xterm"}, work.path());
        EXPECT_TRUE(door->wait_for("<Press any key>"));
        door->send("x");
        ExitStatus st = door->wait_exit();
        EXPECT_TRUE(st.exited && st.code == 0);
        EXPECT_NE(data.read(c.log).find("Display mode"), std::string::npos) << "no log at " << c.log;
        // Removes the log so that the next case starts from the configuration file alone.
        unlink(data.file(c.log).c_str());
    }
    EXPECT_EQ(entries(work.path()), 0u);
}

// --- units ----------------------------------------------------------------

TEST(DataPaths, BuiltFromTheDataDirectory) {
    struct Case {
        const char *dir;
        const char *dat, *ran, *cfg;
    } cases[] = {
        {"/doors/quip", "/doors/quip/LQUIP.DAT", "/doors/quip/RANDOM.DAT", "/doors/quip/LQUIP.CFG"},
        {"/doors/quip/", "/doors/quip/LQUIP.DAT", "/doors/quip/RANDOM.DAT", "/doors/quip/LQUIP.CFG"},
        {"quip", "quip/LQUIP.DAT", "quip/RANDOM.DAT", "quip/LQUIP.CFG"},
        {"/", "/LQUIP.DAT", "/RANDOM.DAT", "/LQUIP.CFG"},
    };
    for (const Case &c : cases) {
        // Cleared for each case, so that the pointer check at the end of the loop can only pass
        // through this call.
        od_control.od_config_filename = nullptr;
        ASSERT_TRUE(set_datafile_paths(c.dir)) << c.dir;
        EXPECT_STREQ(wall_paths().datafile, c.dat);
        EXPECT_STREQ(wall_paths().randfile, c.ran);
        EXPECT_STREQ(wall_paths().config, c.cfg);
        // Compares addresses, not text: the session must point at the stored path itself, so that
        // storage has to outlive the call.
        EXPECT_EQ(od_control.od_config_filename, wall_paths().config);
    }
}

TEST(DataPaths, TooLongLeavesNoCutPath) {
    // 127 less the leading slash and the 11 characters of "/RANDOM.DAT" leaves 115 of padding.
    // RANDOM.DAT is the longest of the three file names, so it is the first that stops fitting.
    std::string longest = "/" + std::string(127 - 1 - std::strlen("/RANDOM.DAT"), 'x');  // RANDOM.DAT just fits
    EXPECT_TRUE(set_datafile_paths(longest.c_str()));
    EXPECT_EQ(std::strlen(wall_paths().randfile), 127u);
    std::string too_long = longest + "x";
    // At 117 characters the LQUIP.DAT path would still fit with exactly 127, yet all three must
    // come back empty: the paths are set together or not at all. The successful call above left
    // them filled, so empty strings here prove that the failure cleared them.
    EXPECT_FALSE(set_datafile_paths(too_long.c_str()));
    EXPECT_STREQ(wall_paths().datafile, "");
    EXPECT_STREQ(wall_paths().randfile, "");
    EXPECT_STREQ(wall_paths().config, "");
}

TEST(LogPath, CarriesTheNodeNumber) {
    struct Case {
        const char *dir;
        uint16_t node;
        bool ok;
        std::string log;
    } cases[] = {
        {"/doors/quip", 3, true, "/doors/quip/LQUIP3.LOG"},
        {"/doors/quip/", 3, true, "/doors/quip/LQUIP3.LOG"},
        {"/doors/quip", 1, true, "/doors/quip/LQUIP1.LOG"},
        {"/doors/quip", 65535, true, "/doors/quip/LQUIP65535.LOG"},
        // Never from a command line (an empty data directory is refused):
        // joined as every path is, in the working directory.
        {"", 0, true, "LQUIP0.LOG"},
    };
    for (const Case &c : cases) {
        // The node reaches set_logfile_path() through the session record, not as an argument, so
        // it must be set before the call.
        od_control.od_node = c.node;
        EXPECT_EQ(set_logfile_path(c.dir), c.ok);
        EXPECT_EQ(std::string(od_control.od_logfile_name), c.log);
    }
    // Here the padding is 63: with the leading slash and the 15 characters of "/LQUIP65535.LOG"
    // the name is 79 long. One more character must fail and leave the name empty, not cut.
    std::string fits = "/" + std::string(79 - 1 - std::strlen("/LQUIP65535.LOG"), 'x');
    od_control.od_node = 65535;
    EXPECT_TRUE(set_logfile_path(fits.c_str()));
    EXPECT_EQ(std::strlen(od_control.od_logfile_name), 79u);
    EXPECT_FALSE(set_logfile_path((fits + "x").c_str()));
    EXPECT_STREQ(od_control.od_logfile_name, "");
    // The record is shared by the tests of this program, so the node is put back.
    od_control.od_node = 0;
}

TEST(Keywords, DoorsOwnSettings) {
    // Applied in order: each row sees the state the rows above left.
    struct Case {
        // Numbers keep only the bits their field holds: 257 leaves 1 in the 8-bit showname and 256
        // leaves 0, while 70000 - 65536 leaves 4464 in the 16-bit seclevel and -1 becomes 65535.
        // Keywords match whole in any case, so "MacroSecurityX" and "RealName" change nothing.
        // Options without a leading number read as 0.
        const char *keyword, *options;
        uint8_t showname;
        uint16_t seclevel;
    } cases[] = {
        {"RealNameDisplay", "1", 1, 0},
        {"REALNAMEDISPLAY", "0", 0, 0},
        {"realnamedisplay", "257", 1, 0},
        {"RealNameDisplay", "256", 0, 0},
        {"MacroSecurity", "70000", 0, 4464},
        {"MACROSECURITY", " 12 callers", 0, 12},
        {"MacroSecurity", "-1", 0, 65535},
        {"MacroSecurityX", "5", 0, 65535},
        {"RealName", "1", 0, 65535},
        {"MacroSecurity", "", 0, 0},
        {"RealNameDisplay", "yes", 0, 0},
    };
    door_state().lquipcfg = {};
    for (const Case &c : cases) {
        // The function takes writable text, so each row is copied out of its literals first.
        std::string keyword = c.keyword, options = c.options;
        custom_line_function(keyword.data(), options.data());
        // Both settings are checked after each row, so a keyword that also disturbed the other one
        // would fail.
        EXPECT_EQ(door_state().lquipcfg.showname, c.showname) << c.keyword << " " << c.options;
        EXPECT_EQ(door_state().lquipcfg.seclevel, c.seclevel) << c.keyword << " " << c.options;
    }
    // Null pointers must be survived; nothing is compared afterwards.
    custom_line_function(nullptr, nullptr);
    door_state().lquipcfg = {};
}

TEST(Keywords, CharsetAndItsWait) {
    // Applied in order, like the door's reader: a value the door does not
    // know leaves the one before.
    struct Case {
        // "UTF8" without the hyphen is unknown and leaves automatic in place. A wait above 60000
        // is held to 60000, and CharsetWait must not be taken for Charset although it begins with
        // it.
        const char *keyword, *options;
        DoorCharset charset;
        uint32_t wait_ms;
    } cases[] = {
        {"Charset", "UTF-8", DoorCharset::utf8, 500},
        {"CHARSET", "cp437", DoorCharset::cp437, 500},
        {"charset", "auto", DoorCharset::automatic, 500},
        {"Charset", "UTF8", DoorCharset::automatic, 500},
        {"Charset", "", DoorCharset::automatic, 500},
        {"CharsetWait", "250", DoorCharset::automatic, 250},
        {"CharsetWait", "0", DoorCharset::automatic, 0},
        {"CharsetWait", "999999", DoorCharset::automatic, 60000},
        {"CharsetWaitX", "7", DoorCharset::automatic, 60000},
    };
    door_state().lquipcfg = {};
    // Clearing the settings also zeroes the wait, so the default is put back by hand. The first
    // rows expect it as 500.
    door_state().lquipcfg.charset_wait_ms = CHARSET_WAIT_DEFAULT_MS;
    for (const Case &c : cases) {
        std::string keyword = c.keyword, options = c.options;
        custom_line_function(keyword.data(), options.data());
        EXPECT_EQ(door_state().lquipcfg.charset, c.charset) << c.keyword << " " << c.options;
        EXPECT_EQ(door_state().lquipcfg.charset_wait_ms, c.wait_ms) << c.keyword << " " << c.options;
    }
    door_state().lquipcfg = {};
}

TEST(Keywords, DecimalNumbersReadLikeTheCommandLine) {
    struct Case {
        const char *text;
        // The result is 32 bits wide and wraps: 4294967297 is 2^32 + 1 and gives 1, and -5 gives
        // 4294967291. Leading blanks and tabs are skipped, but a blank after the sign ends the
        // number, so "- 3" is 0.
        uint32_t value;
    } cases[] = {
        {"42", 42},   {"  7", 7},     {"+9", 9},      {"-5", 0u - 5u}, {"12x3", 12},
        {"x12", 0},   {"", 0},        {"- 3", 0},     {"4294967297", 1}, {"\t65536", 65536},
    };
    for (const Case &c : cases) EXPECT_EQ(read_decimal(c.text), c.value) << "'" << c.text << "'";
    // A null text reads as 0, like an empty one.
    EXPECT_EQ(read_decimal(nullptr), 0u);
}

}  // namespace
