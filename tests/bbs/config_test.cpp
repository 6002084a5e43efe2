// The configuration reader, line by line and file by file, into its plain
// settings and through the opening's applying of them to the session
// record, and the value readers it shares with the custom drop file. The
// effects that only show once the whole opening has run (a setting that
// must beat the opening's default) are checked in opening_test.cpp, through
// a real opening.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <memory>

#include "bbs/config.h"
#include "bbs/dropfile_record.h"
#include "bbs/opening_state.h"
#include "bbsfiles/settings.h"
#include "session/control.h"
#include "support/pty_session.h"

namespace {

// Log of the program's hook, one pair per call in call order. It is shared by the whole file, so
// the fixture empties it before each set-up and again before each applying; the tests compare the
// complete vector, which makes an extra call fail as surely as a missing one.
std::vector<std::pair<std::string, std::string>> hook_calls;

// Plain function because the record holds a function pointer, which leaves the log at namespace
// scope as the place to write. Building std::string copies here keeps the text after the caller's
// buffers have changed.
void record_hook(char *keyword, char *options) { hook_calls.emplace_back(keyword, options); }

// Lines read one by one into the settings, each time applied to the
// session record as the opening applies them (the program's keywords reach
// its hook once for every line so far).
class ConfigTest : public ::testing::Test {
protected:
    // Also called by hand between the rows of the table tests, so it must work on a used fixture:
    // the old reader goes before the settings and drop file it was built over are replaced. The
    // hook is installed after the reset, and the drop file is loaded from the reset record, so
    // that applying settings starts from the record's own values.
    void SetUp() override {
        reader.reset();
        reset_opening_state();
        hook_calls.clear();
        od_control.od_config_function = record_hook;
        settings = ConfigSettings{};
        custom = DropFile{};
        dropfile_from_record(od_control, custom);
        reader = std::make_unique<SettingsReader>(settings, custom, od_control.info_path);
        // Stands for the state while the reader runs, in which a colour setting must not open the
        // session. read_file_named puts it back to false because it goes through option_config
        // itself.
        session_state()._is_callback = true;
    }
    // The record and the opening's state are global to the process, so they are reset here too, or
    // the next test would inherit this one's settings.
    void TearDown() override {
        reader.reset();
        reset_opening_state();
    }

    // The opening's reading of the file od_config_filename names: true
    // when one was read.
    bool read_file_named() {
        // The fixture's own reader is dropped first, since option_config does its own reading and
        // applying. Success is judged by the error number alone: 4 is what a file found in neither
        // place leaves behind. The hook log is not cleared here, so it holds the calls of the
        // whole file.
        reader.reset();
        session_state()._is_callback = false;
        option_config();
        return od_control.od_error != 4;
    }

    // The settings pile up from call to call and the applying replays the unknown lines kept so
    // far. Clearing the log between reading and applying therefore leaves one call per unknown
    // line, however many lines came before.
    void apply(const std::string &line) {
        reader->line(line.c_str());
        hook_calls.clear();
        config_apply_settings(settings, custom);
    }

    // The settings and the drop file are declared ahead of the reader built over them, so they are
    // destroyed after it. Keep that order when adding members.
    ConfigSettings settings;
    DropFile custom;
    std::unique_ptr<SettingsReader> reader;
};

// Turns numbers into text so that one table can hold numeric and string fields in the same column.
// Joining two results puts the digits side by side: a flag of 1 and a value of 60 give "160".
std::string num(long v) { return std::to_string(v); }

// --- value readers --------------------------------------------------------

TEST(ConfigValues, UnsignedSkipsToTheFirstDigitsAndWrapsAt16Bits) {
    // The sign is skipped like any other non-digit, so "-5" gives 5, and reading stops at the
    // first character after the digits, so "x12y3" gives 12. Larger numbers keep their low 16
    // bits: 70000 - 65536 = 4464, and 65536 itself becomes 0.
    struct Case { const char *text; uint16_t want; } cases[] = {
        {"3", 3}, {"-5", 5}, {"abc", 0}, {"", 0}, {"x12y3", 12}, {"70000", 4464},
        {"  007", 7}, {"65535", 65535}, {"65536", 0},
    };
    for (const Case &c : cases) EXPECT_EQ(get_config_unsigned(c.text), c.want) << '"' << c.text << '"';
}

TEST(ConfigValues, UlongIs32Bits) {
    // Same rules at twice the width: 4294967295 is the largest value that survives, one more wraps
    // to 0, and "-1" loses its sign and gives 1.
    struct Case { const char *text; uint32_t want; } cases[] = {
        {"115200", 115200}, {"4294967295", 4294967295u}, {"4294967296", 0}, {"-1", 1}, {"bps", 0},
    };
    for (const Case &c : cases) EXPECT_EQ(get_config_ulong(c.text), c.want) << '"' << c.text << '"';
}

TEST(ConfigValues, NextTimeReadsUpToThreeNumbersAndStopsAtTheFirstOtherCharacter) {
    // The rest column shows where the next call would begin. A separator after a number is
    // consumed, even after the third, so "1:2:3:4" leaves "4" and not ":4". A blank or a dash is
    // no separator: "9:00 17:00" stops before the blank, and "9-30" yields one number.
    struct Case {
        const char *text;
        int count;
        uint16_t v0, v1, v2;
        const char *rest;
    } cases[] = {
        {"9:30", 2, 9, 30, 0, ""},
        {"17.45.10", 3, 17, 45, 10, ""},
        {"9:00 17:00", 2, 9, 0, 0, " 17:00"},
        {" \t8", 1, 8, 0, 0, ""},
        {"", 0, 0, 0, 0, ""},
        {"1:2:3:4", 3, 1, 2, 3, "4"},
        {"12,30;", 2, 12, 30, 0, ""},
        {"x9", 0, 0, 0, 0, "x9"},
        {"9-30", 1, 9, 0, 0, "-30"},
    };
    for (const Case &c : cases) {
        TimeValues t;
        // Filled with 99 beforehand so that the expected zeros prove the reader writes all three
        // slots, including when it finds no number and the count is 0.
        t.value[0] = t.value[1] = t.value[2] = 99;
        const char *rest = get_next_time(c.text, t);
        EXPECT_EQ(t.count, c.count) << c.text;
        EXPECT_EQ(t.value[0], c.v0) << c.text;
        EXPECT_EQ(t.value[1], c.v1) << c.text;
        EXPECT_EQ(t.value[2], c.v2) << c.text;
        EXPECT_STREQ(rest, c.rest) << c.text;
    }
    TimeValues t;
    // Two times in one value are read by chaining: the inner call stops at " 17:00", and the outer
    // one skips the blank and overwrites the same t. After it t holds the second time only, so a
    // caller needing both must save the first in between.
    const char *second = get_next_time(get_next_time("9:00 17:00", t), t);
    EXPECT_EQ(t.count, 2);
    EXPECT_EQ(t.value[0], 17);
    EXPECT_STREQ(second, "");
}

TEST(ConfigValues, IsTrueLooksAtTheFirstCharacterOnly) {
    // Leading blanks and tabs are passed over, then 1, Y, T or G in either case means true. "on"
    // is false here, although the Telnet keyword accepts On, so that keyword cannot be reduced to
    // this function.
    struct Case { const char *text; bool want; } cases[] = {
        {"1", true}, {"Y", true}, {"y", true}, {"T", true}, {"t", true}, {"G", true}, {"g", true},
        {"  yes", true}, {"\tgo", true}, {"No", false}, {"", false}, {"0", false}, {"false", false},
        {"on", false},
    };
    for (const Case &c : cases) EXPECT_EQ(is_true(c.text), c.want) << '"' << c.text << '"';
}

// --- one line at a time ------------------------------------------------

TEST_F(ConfigTest, KeywordLinesSetTheirFields) {
    // The getter is a function and not a value because it must run after the row's line has been
    // applied.
    struct Case {
        std::string line;
        std::function<std::string()> got;
        std::string want;
    };
    OD_CONTROL &c = od_control;
    // These two are too long for their fields. A path or device that does not fit is refused whole
    // and leaves the field empty, since a shortened one would name something else; a name is cut
    // instead, as the fifty q's of SysopName coming back as 39 show.
    const std::string long_device = "/dev/" + std::string(100, 'x');
    const std::string long_dir = "/bbs/" + std::string(70, 'n');
    // Some expected values are derived. Bright yellow is 14 and blue 1, so the attribute is 1 * 16
    // + 14 = 0x1E. SerialPort 258 keeps its low byte, 258 - 256 = 2. "160" is the flag 1 followed
    // by 60. LocalMode and DisableLogging count by being present, so "LocalMode No" still gives 1,
    // and an InactivityTimeout of 0 or 40000 is not taken at all.
    std::vector<Case> cases = {
        {"node 3", [] { return num(config_state()._node_number); }, "3"},
        {"NODE 3", [] { return num(config_state()._node_number); }, "3"},
        {"Node 3", [] { return num(config_state()._node_number); }, "3"},
        {" \tNode\t  3  ", [] { return num(config_state()._node_number); }, "3"},
        {"Node 70000", [] { return num(config_state()._node_number); }, "4464"},
        {"SysopName Bob ; the boss", [] { return std::string(config_state().forced_sysop_name); }, "Bob"},
        {"SysopName Bob ; the boss", [] { return num(config_state().sysop_name_set); }, "1"},
        {"SysopName " + std::string(50, 'q'), [] { return std::string(config_state().forced_sysop_name); }, std::string(39, 'q')},
        {"SystemName  The  Big BBS  ", [] { return std::string(config_state().forced_system_name); }, "The  Big BBS"},
        {"LocalMode No", [&] { return num(c.od_force_local); }, "1"},
        {"DisableLogging please", [&] { return num(c.od_logfile_disable); }, "1"},
        {"MaximumDoorTime 2000", [&] { return num(c.od_maxtime); }, "2000"},
        {"MaximumDoorTime 20", [&] { return num(c.od_maxtime); }, "20"},
        {"ChatUserColour Bright Yellow on Blue", [&] { return num(c.od_chat_colour2); }, num(0x1E)},
        {"ChatSysopColour bright white", [&] { return num(c.od_chat_colour1); }, num(0x0F)},
        {"ChatSysopColour Black", [&] { return num(c.od_chat_colour1); }, "0"},
        {"LockedBPS 115200", [] { return num(config_state()._forced_bps); }, "115200"},
        {"SerialPort 2", [] { return num(config_state()._forced_port); }, "2"},
        {"SerialPort 258", [] { return num(config_state()._forced_port); }, "2"},
        {"SerialDevice /dev/ttyS%d", [&] { return std::string(c.od_serial_device); }, "/dev/ttyS%d"},
        {"ConsoleDevice /dev/tty8", [&] { return std::string(c.od_console_device); }, "/dev/tty8"},
        {"ConsoleDevice " + long_device, [&] { return std::string(c.od_console_device); }, ""},
        {"SerialDevice " + long_device, [&] { return std::string(c.od_serial_device); }, ""},
        {"Telnet Auto", [&] { return num(c.od_telnet); }, "0"},
        {"Telnet Yes", [&] { return num(c.od_telnet); }, "1"},
        {"TELNET no", [&] { return num(c.od_telnet); }, "2"},
        {"Telnet On", [&] { return num(c.od_telnet); }, "1"},
        {"Telnet off", [&] { return num(c.od_telnet); }, "2"},
        {"Telnet 0", [&] { return num(c.od_telnet); }, "2"},
        {"Telnet maybe", [&] { return num(c.od_telnet); }, "0"},
        {"Telnet", [&] { return num(c.od_telnet); }, "0"},
        {"BBSDir /bbs/node2", [&] { return std::string(c.info_path); }, "/bbs/node2"},
        {"BBSDir " + long_dir, [&] { return std::string(c.info_path); }, ""},
        {"LogFileName /var/log/lq.log", [&] { return std::string(c.od_logfile_name); }, "/var/log/lq.log"},
        {"LogFileName /" + std::string(90, 'l'), [&] { return std::string(c.od_logfile_name); }, ""},
        {"InactivityTimeout 60", [&] { return num(settings.inactivity_set) + num(settings.inactivity); }, "160"},
        {"InactivityTimeout 0", [&] { return num(settings.inactivity_set); }, "0"},
        {"InactivityTimeout 40000", [&] { return num(settings.inactivity_set); }, "0"},
        {"DoorDir /doors/quip/", [&] { return std::string(settings.door_dir); }, "/doors/quip"},
        {"DoorDir /", [&] { return std::string(settings.door_dir); }, "/"},
        {"DoorDir /" + std::string(90, 'd'), [&] { return num(settings.door_dir_set); }, "0"},
    };
    for (const Case &k : cases) {
        // The framework calls SetUp once per test, so each row asks for its own. Without it the
        // row "InactivityTimeout 0" would find the flag still set by the row before it.
        SetUp();
        apply(k.line);
        EXPECT_EQ(k.got(), k.want) << "line: " << k.line;
    }
}

// The same lines read into the plain settings, as the sysop's tool reads
// them: what each keeps, before anything reaches a session.
TEST_F(ConfigTest, KeywordLinesFillThePlainSettings) {
    // The getter receives the settings as a parameter, which keeps these rows away from the
    // session record. The row for an unknown keyword uses at(0), which throws and so fails the
    // test if nothing was kept.
    struct Case {
        std::string line;
        std::function<std::string(const ConfigSettings &)> got;
        std::string want;
    };
    const std::string long_dir = "/bbs/" + std::string(70, 'n');
    // Flag and value are joined in several rows: "120" is the flag 1 and 20 minutes, "12" is the
    // flag 1 and the Telnet value 2 for off. The overlong BBSDir gives "0", a clear flag followed
    // by an empty directory.
    std::vector<Case> cases = {
        {"node 3", [](const ConfigSettings &s) { return num(s.node); }, "3"},
        {"Node 70000", [](const ConfigSettings &s) { return num(s.node); }, "4464"},
        {"SysopName Bob ; the boss", [](const ConfigSettings &s) { return num(s.sysop_name_set) + s.sysop_name; }, "1Bob"},
        {"SystemName  The  Big BBS  ", [](const ConfigSettings &s) { return std::string(s.system_name); }, "The  Big BBS"},
        {"LocalMode No", [](const ConfigSettings &s) { return num(s.local_mode); }, "1"},
        {"MaximumDoorTime 20", [](const ConfigSettings &s) { return num(s.max_time_set) + num(s.max_time); }, "120"},
        {"ChatUserColour Bright Yellow on Blue", [](const ConfigSettings &s) { return num(s.chat_user_colour); }, num(0x1E)},
        {"LockedBPS 115200", [](const ConfigSettings &s) { return num(s.locked_bps); }, "115200"},
        {"SerialPort 258", [](const ConfigSettings &s) { return num(s.serial_port); }, "2"},
        {"Telnet off", [](const ConfigSettings &s) { return num(s.telnet_set) + num(s.telnet); }, "12"},
        {"BBSDir /bbs/node2", [](const ConfigSettings &s) { return num(s.bbs_dir_set) + s.bbs_dir; }, "1/bbs/node2"},
        {"BBSDir " + long_dir, [](const ConfigSettings &s) { return num(s.bbs_dir_set) + s.bbs_dir; }, "0"},
        {"ConsoleDevice /dev/tty8", [](const ConfigSettings &s) { return std::string(s.console_device); }, "/dev/tty8"},
        {"DisableLogging", [](const ConfigSettings &s) { return num(s.logging_disabled); }, "1"},
        {"MacroSecurity 20", [](const ConfigSettings &s) { return s.others.at(0).keyword + "=" + s.others.at(0).value; },
         "MacroSecurity=20"},
    };
    for (const Case &k : cases) {
        // Fresh objects for each row, with no applying step, show that a reader needs nothing but
        // the settings and the drop file it is given.
        ConfigSettings plain;
        DropFile none;
        SettingsReader read(plain, none, "");
        read.line(k.line.c_str());
        EXPECT_EQ(k.got(plain), k.want) << "line: " << k.line;
    }
}

// The words of old DOS configuration files are read and change nothing:
// neither the settings, nor the record, nor what the program's hook sees.
TEST_F(ConfigTest, WordsOfOldDosFilesChangeNothing) {
    // The mixed spellings matter: these words must be recognised whatever their case, because an
    // unrecognised one would be kept as an unknown line and reach the hook.
    const char *const lines[] = {
        "PortAddress 2F8",          "FIFOTriggerSize 8",      "PortIRQ 5",
        "ReceiveBuffer 4096",       "TransmitBuffer 2048",    "NoFossil",
        "NoFIFO",                   "SwappingDisable",        "SwappingNoEMS",
        "SwappingDir /var/tmp",     "Personality PCBoard",    "PageDuration 20",
        "FridayPagingHours 9:00 17:30", "saturdaypaginghours 10.15.59 11:45",
        "FileListTitleColour red",  "PopupMenuBorderColour blue", "PagePromptColour green",
    };
    for (const char *line : lines) {
        SetUp();
        // Copied byte for byte, because memcmp below also compares padding, which a plain
        // assignment need not copy. The snapshot is taken after SetUp, so it includes the hook
        // pointer set there.
        OD_CONTROL before;
        std::memcpy(&before, &od_control, sizeof before);
        apply(line);
        EXPECT_TRUE(hook_calls.empty()) << line;
        EXPECT_TRUE(settings.others.empty()) << line;
        EXPECT_EQ(std::memcmp(&before, &od_control, sizeof before), 0) << line << " changed the record";
        // The second stage is checked against the same snapshot, since a setting could pass the
        // first comparison and still change the record here.
        config_apply_deferred(settings);
        EXPECT_EQ(std::memcmp(&before, &od_control, sizeof before), 0) << line << " changed the record at the end";
    }
    // None of them is a keyword that does something.
    for (int i = 0; i < settings_ignored_count(); ++i)
        EXPECT_EQ(settings_keyword_index(settings_ignored_names()[i]), -1) << settings_ignored_names()[i];
}

TEST_F(ConfigTest, DoorDirRemembersWhereTheDoorStarted) {
    TempDir dir;
    // Starting in a directory of its own lets the test tell the door's starting place from the
    // /tmp/ that the line names.
    InDirectory in(dir.path());
    ASSERT_TRUE(in.ok());
    apply("DoorDir /tmp/");
    ASSERT_NE(config_state()._final_dir, nullptr);
    // Read after the line was applied, so the comparison proves two things: the starting directory
    // was remembered, and applying alone did not move the process. Given a null buffer, getcwd
    // allocates the text, and the caller frees it.
    char *cwd = getcwd(nullptr, 0);
    EXPECT_STREQ(config_state()._final_dir, cwd);
    std::free(cwd);
}

TEST_F(ConfigTest, UnknownKeywordsReachTheHookAsTypedWithTheirValue) {
    struct Case {
        std::string line;
        std::vector<std::pair<std::string, std::string>> calls;
    };
    // A keyword ends at a blank, so "Node=3" is one unknown word with an empty value and not a
    // node setting. A keyword of 40 characters is cut to 32 and its tail dropped, so the value is
    // still "v". Blanks inside a value stay, those at its end go, and empty or comment lines cause
    // no call.
    std::vector<Case> cases = {
        {"Node=3", {{"Node=3", ""}}},
        {"Node3", {{"Node3", ""}}},
        {"RealNameDisplay 1", {{"RealNameDisplay", "1"}}},
        {"MacroSecurity   20 ; comment", {{"MacroSecurity", "20"}}},
        {"Frobnicate a b  c \t", {{"Frobnicate", "a b  c"}}},
        {std::string(40, 'k') + " v", {{std::string(32, 'k'), "v"}}},
        {"", {}},
        {"   \t ", {}},
        {"; only a comment", {}},
        {"\t; indented comment", {}},
        {"\r\n", {}},
        {";Node=3", {}},
    };
    for (const Case &k : cases) {
        SetUp();
        apply(k.line);
        EXPECT_EQ(hook_calls, k.calls) << "line: " << k.line;
    }
}

TEST_F(ConfigTest, WithoutAHookUnknownKeywordsAreIgnored) {
    // Removed after SetUp has installed it. The Node line that follows shows that reading goes on,
    // and its applying passes over the earlier unknown line a second time without a hook to call.
    od_control.od_config_function = nullptr;
    apply("RealNameDisplay 1");
    apply("Node 4");
    EXPECT_EQ(config_state()._node_number, 4);
}

// The lines a program's hook sees keep their order and their line numbers
// in the settings.
TEST_F(ConfigTest, UnknownLinesKeepTheirOrderAndLineNumbers) {
    TempDir dir;
    dir.write("LQUIP.CFG", "; settings\nWallPage /var/www/wall.html\nNode 2\nwalpage /x\n\nMacroSecurity 5\n");
    ConfigSettings plain;
    DropFile none;
    ASSERT_TRUE(settings_read(dir.file("LQUIP.CFG").c_str(), "", plain, none));
    // An assertion that stops the test, because the lines below index the vector.
    ASSERT_EQ(plain.others.size(), 3u);
    EXPECT_EQ(plain.others[0].line, 2);
    EXPECT_EQ(plain.others[0].keyword, "WallPage");
    EXPECT_EQ(plain.others[1].line, 4);
    EXPECT_EQ(plain.others[1].keyword, "walpage");
    EXPECT_EQ(plain.others[2].line, 6);
    EXPECT_EQ(plain.node, 2);
}

// A file is read whole up to a bound and line by line beyond it: either
// way the same lines, the same pieces of an overlong line, the same line
// numbers, a NUL ending a line's text where it stands, and a last line
// without its newline.
TEST_F(ConfigTest, AFileReadsTheSameWholeOrLineByLine) {
    for (size_t filler_lines : {0u, 250u, 256u, 600u}) {  // 250 lines: just under the bound; 256: just over
        std::string text;
        // A filler line is 256 bytes with its newline, so 250 of them make 64000 bytes and 256
        // make 65536. It has 255 characters before the newline, so it is not split and adds
        // exactly one to the line count.
        for (size_t i = 0; i < filler_lines; ++i) text += ";" + std::string(254, 'f') + "\n";
        const int first = static_cast<int>(filler_lines) + 1;
        text += "WallPage " + std::string(300, 'w') + "\n";  // two pieces, one line
        text += "Node 7\r\nMacroSecurity 5\n";
        // The length is passed because the text contains a NUL; built from the literal alone, the
        // string would end after "Walpage a" and the test would no longer cover the case.
        text += std::string("Walpage a\0b", 11);
        TempDir dir;
        dir.write("LQUIP.CFG", text);
        ConfigSettings plain;
        DropFile none;
        ASSERT_TRUE(settings_read(dir.file("LQUIP.CFG").c_str(), "", plain, none)) << filler_lines;
        ASSERT_EQ(plain.others.size(), 4u) << filler_lines;
        EXPECT_EQ(plain.others[0].line, first);
        // The first piece is 256 characters: "WallPage " takes 9 of them, leaving 247 for the
        // value. The other 53 of the 300 form a piece of their own, read as one long keyword and
        // cut to the keyword width.
        EXPECT_EQ(plain.others[0].value, std::string(247, 'w'));
        EXPECT_EQ(plain.others[1].line, first);  // the rest of the long line
        EXPECT_EQ(plain.others[1].keyword, std::string(CONFIG_KEYWORD_CHARS, 'w'));
        // The two pieces advance the count once, so Node is on first + 1 and this line on first +
        // 2.
        EXPECT_EQ(plain.others[2].line, first + 2);
        EXPECT_EQ(plain.others[2].value, "5");
        EXPECT_EQ(plain.others[3].line, first + 3);
        EXPECT_EQ(plain.others[3].value, "a");
        EXPECT_EQ(plain.node, 7) << filler_lines;
    }
}

// --- the deferred settings ---------------------------------------------

TEST_F(ConfigTest, DeferredSettingsOverrideWhatTheOpeningSet) {
    TempDir dir;
    // The file itself is unused; writing it brings the directory into being for DoorDir to enter.
    dir.write("doors/quip/.keep", "");
    // Kept for two purposes: to compare with the remembered directory, and to go back before the
    // temporary directory is removed.
    char *start = getcwd(nullptr, 0);
    apply("SysopName Jane Doe");
    apply("SystemName The Quip Board");
    apply("InactivityTimeout 60");
    apply(("DoorDir " + dir.path() + "/doors/quip/").c_str());

    // Plays the part of a drop file read after the configuration lines. These values must lose to
    // the configured ones, which is why the second stage runs after them.
    copy_field(od_control.sysop_name, "Drop File Sysop");
    copy_field(od_control.system_name, "Drop File BBS");
    od_control.od_inactivity = 200;
    config_apply_deferred(settings);

    char *now = getcwd(nullptr, 0);
    EXPECT_EQ(std::string(now), dir.path() + "/doors/quip");
    EXPECT_STREQ(config_state()._final_dir, start);
    // The working directory belongs to the whole process, so it is restored here for the tests
    // that follow.
    ASSERT_EQ(chdir(start), 0);
    std::free(now);
    std::free(start);
    EXPECT_STREQ(od_control.sysop_name, "Jane Doe");
    EXPECT_STREQ(od_control.system_name, "The Quip Board");
    EXPECT_EQ(od_control.od_inactivity, 60);
}

TEST_F(ConfigTest, ADoorDirThatCannotBeEnteredLeavesTheDoorWhereItIs) {
    TempDir dir;
    InDirectory in(dir.path());
    // The line itself is accepted, as only its length is judged when it is read; whether the
    // directory exists comes out when the second stage tries to enter it, and a failure there
    // leaves the process in place.
    apply(("DoorDir " + dir.path() + "/missing").c_str());
    config_apply_deferred(settings);
    char *now = getcwd(nullptr, 0);
    EXPECT_EQ(std::string(now), dir.path());
    std::free(now);
}

// --- whole files -----------------------------------------------------------

TEST_F(ConfigTest, AFileOfCommentsAndBlankLinesChangesNothing) {
    TempDir dir;
    dir.write("LQUIP.CFG", "; Lastquip settings\r\n\r\n   \r\n\t; Node 3\r\n;SysopName X\n\n");
    std::string path = dir.file("LQUIP.CFG");
    // The record holds a pointer into this string, so path must stay alive and unchanged while the
    // file is read.
    od_control.od_config_filename = path.c_str();
    OD_CONTROL before;
    // Taken after the file name is stored, since that pointer is part of the record and would
    // otherwise count as a difference.
    std::memcpy(&before, &od_control, sizeof before);
    EXPECT_TRUE(read_file_named());
    EXPECT_TRUE(hook_calls.empty());
    EXPECT_EQ(std::memcmp(&before, &od_control, sizeof before), 0);
    // 65535 is the node number as long as no line has set one.
    EXPECT_EQ(config_state()._node_number, 65535);
    EXPECT_FALSE(config_state().sysop_name_set);
}

TEST_F(ConfigTest, ALineLongerThan256CharactersIsReadAsTwo) {
    TempDir dir;
    // The keyword and its blank are 16 characters, so with 240 a's the split falls exactly before
    // "MacroSecurity" and the second piece is a valid line by itself. Its 28 trailing blanks are
    // trimmed from the value. Node 9 then shows that the next real line starts afresh.
    std::string first = "RealNameDisplay " + std::string(240, 'a');  // 256 characters
    std::string rest = "MacroSecurity 12" + std::string(28, ' ');     // 44 more: 300 in all
    ASSERT_EQ((first + rest).size(), 300u);
    dir.write("LQUIP.CFG", first + rest + "\r\nNode 9\r\n");
    std::string path = dir.file("LQUIP.CFG");
    od_control.od_config_filename = path.c_str();
    ASSERT_TRUE(read_file_named());
    std::vector<std::pair<std::string, std::string>> want = {
        {"RealNameDisplay", std::string(240, 'a')}, {"MacroSecurity", "12"}};
    EXPECT_EQ(hook_calls, want);
    EXPECT_EQ(config_state()._node_number, 9);
}

TEST_F(ConfigTest, TheBareNameIsTriedInTheCurrentDirectory) {
    TempDir dir;
    dir.write("LQUIP.CFG", "Node 6\n");
    InDirectory in(dir.path());
    // The directory does not exist, so the file can be found by the last part of the name alone.
    // Finding it there counts as success and leaves the error at 0.
    od_control.od_config_filename = "/nonexistent/data/LQUIP.CFG";
    EXPECT_TRUE(read_file_named());
    EXPECT_EQ(config_state()._node_number, 6);
    EXPECT_EQ(od_control.od_error, 0);
}

TEST_F(ConfigTest, AMissingFileSetsError4AndChangesNothing) {
    TempDir dir;
    // The empty directory is also the current one, so the second try under the bare name fails too
    // and a stray LQUIP.CFG elsewhere cannot interfere.
    InDirectory in(dir.path());
    std::string path = dir.file("LQUIP.CFG");
    od_control.od_config_filename = path.c_str();
    EXPECT_FALSE(read_file_named());
    EXPECT_EQ(od_control.od_error, 4);
    EXPECT_EQ(config_state()._node_number, 65535);
}

TEST_F(ConfigTest, WithoutANameTheFileIsDoorCfg) {
    TempDir dir;
    dir.write("door.cfg", "Node 8\n");
    InDirectory in(dir.path());
    EXPECT_TRUE(read_file_named());
    // The default name is also written back to the record, so later code sees which file was
    // meant.
    EXPECT_STREQ(od_control.od_config_filename, "door.cfg");
    EXPECT_EQ(config_state()._node_number, 8);
}

}  // namespace
