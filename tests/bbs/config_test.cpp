// The configuration reader, line by line and file by file, and the value
// readers it shares with the custom drop file. The effects that only show
// once the whole opening has run (a setting that must beat the opening's
// default) are checked in opening_test.cpp, through a real opening.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bbs/config.h"
#include "bbs/opening_state.h"
#include "session/control.h"
#include "session/output.h"
#include "support/pty_session.h"

namespace {

std::vector<std::pair<std::string, std::string>> hook_calls;

void record_hook(char *keyword, char *options) { hook_calls.emplace_back(keyword, options); }

class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        reset_opening_state();
        hook_calls.clear();
        od_control.od_config_function = record_hook;
        output_fill_colour_names();
        config_fill_tables();
        config_begin(deferred);
        // As while the reader runs: a colour setting must not open the session.
        session_state()._is_callback = true;
    }
    void TearDown() override { reset_opening_state(); }

    void apply(const std::string &line) { config_apply_line(deferred, line.c_str()); }

    ConfigDeferred deferred;
};

std::string num(long v) { return std::to_string(v); }

// --- value readers --------------------------------------------------------

TEST(ConfigValues, UnsignedSkipsToTheFirstDigitsAndWrapsAt16Bits) {
    struct Case { const char *text; uint16_t want; } cases[] = {
        {"3", 3}, {"-5", 5}, {"abc", 0}, {"", 0}, {"x12y3", 12}, {"70000", 4464},
        {"  007", 7}, {"65535", 65535}, {"65536", 0},
    };
    for (const Case &c : cases) EXPECT_EQ(get_config_unsigned(c.text), c.want) << '"' << c.text << '"';
}

TEST(ConfigValues, UlongIs32Bits) {
    struct Case { const char *text; uint32_t want; } cases[] = {
        {"115200", 115200}, {"4294967295", 4294967295u}, {"4294967296", 0}, {"-1", 1}, {"bps", 0},
    };
    for (const Case &c : cases) EXPECT_EQ(get_config_ulong(c.text), c.want) << '"' << c.text << '"';
}

TEST(ConfigValues, HexMustBeginWithADecimalDigit) {
    struct Case { const char *text; uint16_t want; } cases[] = {
        {"2F8", 0x2F8}, {"F8", 8}, {"3f8", 0x3F8}, {"0x3F8", 0}, {"zz10", 0x10}, {"12345", 0x2345}, {"", 0},
    };
    for (const Case &c : cases) EXPECT_EQ(get_config_hex(c.text), c.want) << '"' << c.text << '"';
}

TEST(ConfigValues, NextTimeReadsUpToThreeNumbersAndStopsAtTheFirstOtherCharacter) {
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
        NextTime t = get_next_time(c.text);
        EXPECT_EQ(t._gt_num_vals, c.count) << c.text;
        EXPECT_EQ(t._gt_val[0], c.v0) << c.text;
        EXPECT_EQ(t._gt_val[1], c.v1) << c.text;
        EXPECT_EQ(t._gt_val[2], c.v2) << c.text;
        EXPECT_STREQ(t.rest, c.rest) << c.text;
    }
    NextTime second = get_next_time(get_next_time("9:00 17:00").rest);
    EXPECT_EQ(second._gt_num_vals, 2);
    EXPECT_EQ(second._gt_val[0], 17);
    EXPECT_STREQ(second.rest, "");
}

TEST(ConfigValues, IsTrueLooksAtTheFirstCharacterOnly) {
    struct Case { const char *text; bool want; } cases[] = {
        {"1", true}, {"Y", true}, {"y", true}, {"T", true}, {"t", true}, {"G", true}, {"g", true},
        {"  yes", true}, {"\tgo", true}, {"No", false}, {"", false}, {"0", false}, {"false", false},
        {"on", false},
    };
    for (const Case &c : cases) EXPECT_EQ(is_true(c.text), c.want) << '"' << c.text << '"';
}

// --- one line at a time ------------------------------------------------

TEST_F(ConfigTest, KeywordLinesSetTheirFields) {
    struct Case {
        std::string line;
        std::function<std::string()> got;
        std::string want;
    };
    OD_CONTROL &c = od_control;
    const std::string long_device = "/dev/" + std::string(100, 'x');
    const std::string long_dir = "/bbs/" + std::string(70, 'n');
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
        {"PortAddress 2F8", [&] { return num(c.od_com_address); }, num(0x2F8)},
        {"PortAddress F8", [&] { return num(c.od_com_address); }, "8"},
        {"ChatUserColour Bright Yellow on Blue", [&] { return num(c.od_chat_colour2); }, num(0x1E)},
        {"ChatSysopColour bright white", [&] { return num(c.od_chat_colour1); }, num(0x0F)},
        {"ChatSysopColour Black", [&] { return num(c.od_chat_colour1); }, "0"},
        {"LockedBPS 115200", [] { return num(config_state()._forced_bps); }, "115200"},
        {"SerialPort 2", [] { return num(config_state()._forced_port); }, "2"},
        {"SerialPort 258", [] { return num(config_state()._forced_port); }, "2"},
        {"FIFOTriggerSize 8", [&] { return num(c.od_com_fifo_trigger); }, "8"},
        {"FIFOTriggerSize 5", [&] { return num(c.od_com_fifo_trigger); }, "4"},
        {"PortIRQ 5", [&] { return num(c.od_com_irq); }, "5"},
        {"ReceiveBuffer 4096", [&] { return num(c.od_com_rx_buf); }, "4096"},
        {"TransmitBuffer 2048", [&] { return num(c.od_com_tx_buf); }, "2048"},
        {"NoFossil", [&] { return num(c.od_no_fossil); }, "1"},
        {"NoFIFO", [&] { return num(c.od_com_no_fifo); }, "1"},
        {"SwappingDisable", [&] { return num(c.od_swapping_disable); }, "1"},
        {"SwappingNoEMS", [&] { return num(c.od_swapping_noems); }, "1"},
        {"SwappingDir /var/tmp", [&] { return std::string(c.od_swapping_path); }, "/var/tmp"},
        {"Personality PCBoard", [] { return std::string(config_state()._desired_personality); }, "PCBoard"},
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
        {"InactivityTimeout 60", [&] { return num(deferred.inactivity_set) + num(deferred.inactivity); }, "160"},
        {"InactivityTimeout 0", [&] { return num(deferred.inactivity_set); }, "0"},
        {"InactivityTimeout 40000", [&] { return num(deferred.inactivity_set); }, "0"},
        {"PageDuration 20", [&] { return num(deferred.page_len_set) + num(deferred.page_len); }, "120"},
        {"DoorDir /doors/quip/", [&] { return std::string(deferred.door_dir); }, "/doors/quip"},
        {"DoorDir /", [&] { return std::string(deferred.door_dir); }, "/"},
        {"DoorDir /" + std::string(90, 'd'), [&] { return num(deferred.door_dir_set); }, "0"},
        {"FileListTitleColour red", [&] { return num(hook_calls.size()); }, "0"},
    };
    for (const Case &k : cases) {
        SetUp();
        apply(k.line);
        EXPECT_EQ(k.got(), k.want) << "line: " << k.line;
    }
}

TEST_F(ConfigTest, DoorDirRemembersWhereTheDoorStarted) {
    TempDir dir;
    InDirectory in(dir.path());
    ASSERT_TRUE(in.ok());
    apply("DoorDir /tmp/");
    ASSERT_NE(config_state()._final_dir, nullptr);
    char *cwd = getcwd(nullptr, 0);
    EXPECT_STREQ(config_state()._final_dir, cwd);
    std::free(cwd);
}

TEST_F(ConfigTest, UnknownKeywordsReachTheHookUpperCasedWithTheirValue) {
    struct Case {
        std::string line;
        std::vector<std::pair<std::string, std::string>> calls;
    };
    std::vector<Case> cases = {
        {"Node=3", {{"NODE=3", ""}}},
        {"Node3", {{"NODE3", ""}}},
        {"RealNameDisplay 1", {{"REALNAMEDISPLAY", "1"}}},
        {"MacroSecurity   20 ; comment", {{"MACROSECURITY", "20"}}},
        {"Frobnicate a b  c \t", {{"FROBNICATE", "a b  c"}}},
        {std::string(40, 'k') + " v", {{std::string(32, 'K'), "v"}}},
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
    od_control.od_config_function = nullptr;
    apply("RealNameDisplay 1");
    apply("Node 4");
    EXPECT_EQ(config_state()._node_number, 4);
}

TEST_F(ConfigTest, APositionNotItsTextDecidesWhatAKeywordDoes) {
    reset_opening_state();
    od_control.od_config_function = record_hook;
    copy_field(od_control.od_cfg_text[CFG_NODE], "Knoten");
    config_fill_tables();
    EXPECT_STREQ(od_control.od_cfg_text[CFG_BBSDIR], "BBSDir");
    config_begin(deferred);
    EXPECT_STREQ(od_control.od_cfg_text[CFG_NODE], "KNOTEN");
    EXPECT_STREQ(od_control.od_cfg_lines[1], "COMPORT");

    apply("knoten 4");
    EXPECT_EQ(config_state()._node_number, 4);
    apply("Node 5");
    EXPECT_EQ(config_state()._node_number, 4);
    ASSERT_EQ(hook_calls.size(), 1u);
    EXPECT_EQ(hook_calls[0].first, "NODE");
}

// --- paging hours and the weekday -----------------------------------------

uint32_t fake_now;
uint32_t fake_clock() { return fake_now; }

// Noon of a given day of March 2024 in local time (the 8th is a Friday).
uint32_t march_2024_noon(int day) {
    struct tm t = {};
    t.tm_year = 124;
    t.tm_mon = 2;
    t.tm_mday = day;
    t.tm_hour = 12;
    t.tm_isdst = -1;
    return static_cast<uint32_t>(mktime(&t));
}

TEST_F(ConfigTest, OnlyTodaysPagingHoursCount) {
    struct Case {
        int day;
        const char *line;
        bool counted;
        uint16_t start, end;
    } cases[] = {
        {8, "FridayPagingHours 9:00 17:30", true, 540, 1050},
        {7, "FridayPagingHours 9:00 17:30", false, 0, 0},
        {9, "FridayPagingHours 9:00 17:30", false, 0, 0},
        {10, "SundayPagingHours 8 22", true, 480, 1320},
        {9, "saturdaypaginghours 10.15.59 11:45", true, 615, 705},
    };
    for (const Case &k : cases) {
        SetUp();
        fake_now = march_2024_noon(k.day);
        clock_set_sources(fake_clock, nullptr);
        config_begin(deferred);
        apply(k.line);
        config_apply_deferred(deferred);
        EXPECT_EQ(deferred.paging_set, k.counted) << k.line << " on March " << k.day;
        EXPECT_EQ(od_control.od_pagestartmin, k.start) << k.line << " on March " << k.day;
        EXPECT_EQ(od_control.od_pageendmin, k.end) << k.line << " on March " << k.day;
    }
}

// --- the deferred settings ---------------------------------------------

TEST_F(ConfigTest, DeferredSettingsOverrideWhatTheOpeningSet) {
    TempDir dir;
    dir.write("doors/quip/.keep", "");
    char *start = getcwd(nullptr, 0);
    apply("SysopName Jane Doe");
    apply("SystemName The Quip Board");
    apply("InactivityTimeout 60");
    apply("PageDuration 9");
    apply(("DoorDir " + dir.path() + "/doors/quip/").c_str());

    copy_field(od_control.sysop_name, "Drop File Sysop");
    copy_field(od_control.system_name, "Drop File BBS");
    od_control.od_inactivity = 200;
    od_control.od_page_len = 15;
    config_apply_deferred(deferred);

    char *now = getcwd(nullptr, 0);
    EXPECT_EQ(std::string(now), dir.path() + "/doors/quip");
    EXPECT_STREQ(config_state()._final_dir, start);
    ASSERT_EQ(chdir(start), 0);
    std::free(now);
    std::free(start);
    EXPECT_STREQ(od_control.sysop_name, "Jane Doe");
    EXPECT_STREQ(od_control.system_name, "The Quip Board");
    EXPECT_EQ(od_control.od_inactivity, 60);
    EXPECT_EQ(od_control.od_page_len, 9);
}

TEST_F(ConfigTest, ADoorDirThatCannotBeEnteredLeavesTheDoorWhereItIs) {
    TempDir dir;
    InDirectory in(dir.path());
    apply(("DoorDir " + dir.path() + "/missing").c_str());
    config_apply_deferred(deferred);
    char *now = getcwd(nullptr, 0);
    EXPECT_EQ(std::string(now), dir.path());
    std::free(now);
}

// --- whole files -----------------------------------------------------------

TEST_F(ConfigTest, AFileOfCommentsAndBlankLinesChangesNothing) {
    TempDir dir;
    dir.write("LQUIP.CFG", "; Lastquip settings\r\n\r\n   \r\n\t; Node 3\r\n;SysopName X\n\n");
    std::string path = dir.file("LQUIP.CFG");
    od_control.od_config_filename = path.c_str();
    OD_CONTROL before;
    std::memcpy(&before, &od_control, sizeof before);
    EXPECT_TRUE(config_read_file(deferred));
    EXPECT_TRUE(hook_calls.empty());
    EXPECT_EQ(std::memcmp(&before, &od_control, sizeof before), 0);
    EXPECT_EQ(config_state()._node_number, 65535);
    EXPECT_FALSE(config_state().sysop_name_set);
}

TEST_F(ConfigTest, ALineLongerThan256CharactersIsReadAsTwo) {
    TempDir dir;
    std::string first = "RealNameDisplay " + std::string(240, 'a');  // 256 characters
    std::string rest = "MacroSecurity 12" + std::string(28, ' ');     // 44 more: 300 in all
    ASSERT_EQ((first + rest).size(), 300u);
    dir.write("LQUIP.CFG", first + rest + "\r\nNode 9\r\n");
    std::string path = dir.file("LQUIP.CFG");
    od_control.od_config_filename = path.c_str();
    ASSERT_TRUE(config_read_file(deferred));
    std::vector<std::pair<std::string, std::string>> want = {
        {"REALNAMEDISPLAY", std::string(240, 'a')}, {"MACROSECURITY", "12"}};
    EXPECT_EQ(hook_calls, want);
    EXPECT_EQ(config_state()._node_number, 9);
}

TEST_F(ConfigTest, TheBareNameIsTriedInTheCurrentDirectory) {
    TempDir dir;
    dir.write("LQUIP.CFG", "Node 6\n");
    InDirectory in(dir.path());
    od_control.od_config_filename = "/nonexistent/data/LQUIP.CFG";
    EXPECT_TRUE(config_read_file(deferred));
    EXPECT_EQ(config_state()._node_number, 6);
    EXPECT_EQ(od_control.od_error, 0);
}

TEST_F(ConfigTest, AMissingFileSetsError4AndChangesNothing) {
    TempDir dir;
    InDirectory in(dir.path());
    std::string path = dir.file("LQUIP.CFG");
    od_control.od_config_filename = path.c_str();
    EXPECT_FALSE(config_read_file(deferred));
    EXPECT_EQ(od_control.od_error, 4);
    EXPECT_EQ(config_state()._node_number, 65535);
}

TEST_F(ConfigTest, WithoutANameTheFileIsDoorCfg) {
    TempDir dir;
    dir.write("door.cfg", "Node 8\n");
    InDirectory in(dir.path());
    EXPECT_TRUE(config_read_file(deferred));
    EXPECT_STREQ(od_control.od_config_filename, "door.cfg");
    EXPECT_EQ(config_state()._node_number, 8);
}

}  // namespace
