// The custom drop file, read as the configuration reader reads it: a file in
// a real directory, LQUIP.CFG lines applied one by one. What the opening
// makes of the result afterwards (a ComPort of 0 becoming a local session,
// 0 minutes becoming 30) is checked in opening_test.cpp.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <memory>

#include "bbs/config.h"
#include "bbs/dropfile_record.h"
#include "bbs/opening_state.h"
#include "bbsfiles/settings.h"
#include "session/control.h"
#include "support/pty_session.h"

namespace {

// Feeds configuration lines to a reader that keeps the custom file open between them.
// CustomFileName opens the file, each CustomFileLine then takes the next line of it as the named
// type, and dropping the reader closes it. The settings are applied to the record after every
// line, so the tests look at od_control.
class CustomFileTest : public ::testing::Test {
protected:
    // Table tests call this again for each row, so it starts by dropping the old reader, which
    // still refers to the settings replaced below. The node directory is stored after the reset
    // and before the reader is built, because the reader is given that path.
    void SetUp() override {
        reader.reset();
        reset_opening_state();
        copy_field(od_control.info_path, node.path().c_str());
        settings = ConfigSettings{};
        custom = DropFile{};
        dropfile_from_record(od_control, custom);
        reader = std::make_unique<SettingsReader>(settings, custom, od_control.info_path);
        // As while the reader runs: a colour setting must not open the session.
        session_state()._is_callback = true;
    }
    // The reader goes first so that its file is closed before the temporary directories are
    // destroyed with the fixture.
    void TearDown() override {
        reader.reset();
        reset_opening_state();
    }

    // A line read, and the settings so far applied to the record as the
    // opening applies them.
    void apply(const std::string &line) {
        reader->line(line.c_str());
        config_apply_settings(settings, custom);
    }
    // The null test is needed because closing the file drops the whole reader.
    bool custom_file_is_open() const { return reader != nullptr && reader->custom_open(); }
    // After this there is no reader, and apply would follow a null pointer; SetUp must run before
    // another line is read.
    void custom_file_close() { reader.reset(); }

    // Writes the custom file into the node directory and reads it with one
    // CustomFileLine per type, as LQUIP.CFG would.
    void read_custom(const std::vector<std::string> &lines, const std::vector<std::string> &types) {
        // Lines and types are paired by position, and either list may be the longer one. The
        // reader is gone at the end, so a second call needs a new SetUp.
        std::string text;
        for (const std::string &l : lines) text += l + "\r\n";
        node.write("CUSTOM.TXT", text);
        apply("CustomFileName CUSTOM.TXT");
        for (const std::string &t : types) apply("CustomFileLine " + t);
        custom_file_close();
    }

    // Order matters: the directories come before the object that enters one of them, so on
    // destruction the process leaves cwd before it is removed.
    TempDir node, cwd;
    InDirectory in{cwd.path()};
    // The search for the file consults these variables, so they are held without a value;
    // otherwise the settings of the machine running the tests could lead it to another file.
    EnvVar ra{"RA", nullptr}, quick{"QUICK", nullptr}, pcb{"PCB", nullptr}, bbs{"BBS", nullptr};
    ConfigSettings settings;
    DropFile custom;
    std::unique_ptr<SettingsReader> reader;
};

std::string num(long v) { return std::to_string(v); }

TEST_F(CustomFileTest, TheAnnLeeLayout) {
    // Copied into the node directory under its own name, so that it is found by the search like a
    // file the BBS had left there.
    node.write("ANNLEE.TXT", read_file(std::string(LQUIP_FIXTURES) + "/opening/ANNLEE.TXT"));
    apply("CustomFileName ANNLEE.TXT");
    for (const char *t : {"UserFirstName", "UserLastName", "ComPort", "MinutesLeft"})
        apply(std::string("CustomFileLine ") + t);
    custom_file_close();
    // 9 marks a session described by a custom file; the tests in which none was opened expect 0.
    EXPECT_EQ(od_control.od_info_type, 9);
    EXPECT_STREQ(od_control.user_name, "Ann Lee");
    EXPECT_EQ(od_control.port, -1);
    EXPECT_EQ(od_control.user_timelimit, 90);
    EXPECT_STREQ(od_control.user_location, "Unknown Location");
}

TEST_F(CustomFileTest, LocalModeBeforeCustomFileNameKeepsTheFileUnread) {
    node.write("CUSTOM.TXT", "ANN\r\n");
    // The mode is looked at when CustomFileName is read, so the order of the two lines decides.
    // Here the file is never opened, and the CustomFileLine after it has nothing to read.
    apply("LocalMode");
    apply("CustomFileName CUSTOM.TXT");
    EXPECT_FALSE(custom_file_is_open());
    apply("CustomFileLine UserName");
    EXPECT_EQ(od_control.od_info_type, 0);
    EXPECT_STREQ(od_control.user_name, "");
}

TEST_F(CustomFileTest, LocalModeAfterCustomFileNameStillReadsIt) {
    node.write("CUSTOM.TXT", "ANN\r\n");
    apply("CustomFileName CUSTOM.TXT");
    // Coming after the file was opened, this sets the flag but does not close it, so the next line
    // type still gets its value.
    apply("LocalMode");
    apply("CustomFileLine UserName");
    custom_file_close();
    EXPECT_EQ(od_control.od_info_type, 9);
    EXPECT_STREQ(od_control.user_name, "Ann");
    EXPECT_EQ(od_control.od_force_local, 1);
}

TEST_F(CustomFileTest, SystemNameKeepsItsCapitalsWhileNamesAreCapitalised) {
    read_custom({"THE BIG BBS", "SAM SYSOP", "ANN LEE"}, {"SystemName", "SysopName", "UserName"});
    EXPECT_STREQ(od_control.system_name, "THE BIG BBS");
    EXPECT_STREQ(od_control.sysop_name, "Sam Sysop");
    EXPECT_STREQ(od_control.user_name, "Ann Lee");
}

TEST_F(CustomFileTest, AShortFileLeavesThePresets) {
    // One line for four types: UserName takes it and the other three meet the end of the file.
    // What remains are the values set when the file was opened, such as security 1, which stays 0
    // when no file is found.
    read_custom({"ANN"}, {"UserName", "Security", "MinutesLeft", "City"});
    EXPECT_STREQ(od_control.user_name, "Ann");
    EXPECT_EQ(od_control.user_security, 1);
    EXPECT_EQ(od_control.user_timelimit, 0);
    EXPECT_STREQ(od_control.user_location, "Unknown Location");
    EXPECT_EQ(od_control.user_ansi, 1);
    EXPECT_EQ(od_control.user_attribute, 6);
    EXPECT_EQ(od_control.user_screen_length, 23);
}

TEST_F(CustomFileTest, EachLineTypeStoresItsValue) {
    struct Case {
        std::vector<std::string> lines, types;
        std::function<std::string()> got;
        std::string want;
    };
    OD_CONTROL &c = od_control;
    // ComPort counts from 1 and the record from 0, so 2 gives 1 and 0 gives -1, while FossilPort
    // is stored as it stands. The speed keeps 16 bits: 115200 - 65536 = 49664. HoursLeft and
    // MinutesLeft add up, 60 + 30 = 90, and 5459 seconds are 90 whole minutes with 59 dropped.
    // ScreenClearing switches the 2 in the attribute, 6 to 4 and back. An unknown type uses up a
    // line as Ignore does, and the tail of an overlong line is discarded, so the next type still
    // finds its own.
    std::vector<Case> cases = {
        {{"2"}, {"ComPort"}, [&] { return num(c.port); }, "1"},
        {{"0"}, {"ComPort"}, [&] { return num(c.port); }, "-1"},
        {{"0"}, {"FossilPort"}, [&] { return num(c.port); }, "0"},
        {{"38400"}, {"ModemBPS"}, [&] { return num(c.baud); }, "38400"},
        {{"115200"}, {"ModemBPS"}, [&] { return num(c.baud); }, "49664"},
        {{"38400", "Y"}, {"ModemBPS", "LocalMode"}, [&] { return num(c.baud); }, "0"},
        {{"38400", "N"}, {"ModemBPS", "LocalMode"}, [&] { return num(c.baud); }, "38400"},
        {{"jOHN  smith"}, {"UserName"}, [&] { return std::string(c.user_name); }, "John  Smith"},
        {{std::string(40, 'Q')}, {"UserName"}, [&] { return std::string(c.user_name); }, "Q" + std::string(33, 'q')},
        {{std::string(30, 'A'), "BBBBBBBBBB"}, {"UserFirstName", "UserLastName"},
         [&] { return std::string(c.user_name); }, "A" + std::string(29, 'a') + " Bbbb"},
        {{"the DUDE"}, {"Alias"}, [&] { return std::string(c.user_handle); }, "The Dude"},
        {{"2"}, {"HoursLeft"}, [&] { return num(c.user_timelimit); }, "120"},
        {{"45"}, {"MinutesLeft"}, [&] { return num(c.user_timelimit); }, "45"},
        {{"1:30"}, {"MinutesLeft"}, [&] { return num(c.user_timelimit); }, "90"},
        {{"1:30:15"}, {"MinutesLeft"}, [&] { return num(c.user_timelimit); }, "90"},
        {{"1", "30"}, {"HoursLeft", "MinutesLeft"}, [&] { return num(c.user_timelimit); }, "90"},
        {{"5459"}, {"SecondsLeft"}, [&] { return num(c.user_timelimit); }, "90"},
        {{"90:59"}, {"SecondsLeft"}, [&] { return num(c.user_timelimit); }, "90"},
        {{"1:30:59"}, {"SecondsLeft"}, [&] { return num(c.user_timelimit); }, "90"},
        {{"FALSE"}, {"ANSI"}, [&] { return num(c.user_ansi); }, "0"},
        {{"Y"}, {"AVATAR"}, [&] { return num(c.user_avatar); }, "1"},
        {{"1"}, {"RIP"}, [&] { return num(c.user_rip); }, "1"},
        {{"N", "ANN"}, {"PagePausing", "UserName"}, [&] { return std::string(c.user_name); }, "Ann"},
        {{"50"}, {"ScreenLength"}, [&] { return num(c.user_screen_length); }, "50"},
        {{"N"}, {"ScreenClearing"}, [&] { return num(c.user_attribute); }, "4"},
        {{"N", "Y"}, {"ScreenClearing", "ScreenClearing"}, [&] { return num(c.user_attribute); }, "6"},
        {{"255"}, {"Security"}, [&] { return num(c.user_security); }, "255"},
        {{"new YORK, ny"}, {"City"}, [&] { return std::string(c.user_location); }, "New York, Ny"},
        {{std::string(30, 'c')}, {"City"}, [&] { return std::string(c.user_location); }, "C" + std::string(24, 'c')},
        {{"7"}, {"Node"}, [] { return num(config_state()._node_number); }, "7"},
        {{"7"}, {"Node"}, [this] { return num(settings.node); }, "7"},
        {{"SAM", "SYSOP"}, {"SysopFirstName", "SysopLastName"}, [&] { return std::string(c.sysop_name); }, "Sam Sysop"},
        {{"  Spaced BBS  "}, {"SystemName"}, [&] { return std::string(c.system_name); }, "  Spaced BBS  "},
        {{"ANN", "LEE"}, {"Ignore", "UserName"}, [&] { return std::string(c.user_name); }, "Lee"},
        {{"ANN", "LEE"}, {"Bogus", "UserName"}, [&] { return std::string(c.user_name); }, "Lee"},
        {{"ANN"}, {"username"}, [&] { return std::string(c.user_name); }, "Ann"},
        {{std::string(300, 'x'), "ANN"}, {"UserName", "City"},
         [&] { return std::string(c.user_name) + "/" + c.user_location; }, "X" + std::string(33, 'x') + "/Ann"},
        {{std::string("AN\0N", 4), "LEE"}, {"UserFirstName", "UserLastName"},
         [&] { return std::string(c.user_name); }, "Ann Lee"},
    };
    for (const Case &k : cases) {
        // A fresh fixture for each row, since names are appended to and times are added up:
        // leftovers of one row would change the next result.
        SetUp();
        read_custom(k.lines, k.types);
        EXPECT_EQ(k.got(), k.want) << "first line " << k.lines[0].substr(0, 20) << " as " << k.types[0];
    }
}

TEST_F(CustomFileTest, TheFileIsFoundWhateverTheCaseOfItsName) {
    // Written in lower case and asked for in capitals, so on a case-sensitive file system an exact
    // open would miss it.
    node.write("annlee.txt", "ANN\n");
    apply("CustomFileName ANNLEE.TXT");
    apply("CustomFileLine UserName");
    custom_file_close();
    EXPECT_STREQ(od_control.user_name, "Ann");
}

TEST_F(CustomFileTest, TheSearchGoesOnToTheCurrentDirectoryAndTheBbsVariables) {
    struct Case {
        const char *var;  // null: the current directory
    } cases[] = {{nullptr}, {"RA"}, {"QUICK"}, {"PCB"}, {"BBS"}};
    for (const Case &k : cases) {
        // The node directory is new and holds no CUSTOM.TXT, so the search has to go on to the
        // place under test.
        SetUp();
        TempDir elsewhere;
        const std::string &dir = k.var ? elsewhere.path() : cwd.path();
        write_file(dir + "/CUSTOM.TXT", "VAL\n");
        // The row's variable is set for this pass alone and put back when var goes out of scope.
        // The current-directory row uses an unrelated name with no value, so the same code serves
        // both kinds.
        EnvVar var(k.var ? k.var : "LQUIP_UNUSED", k.var ? dir.c_str() : nullptr);
        apply("CustomFileName CUSTOM.TXT");
        apply("CustomFileLine UserName");
        custom_file_close();
        EXPECT_STREQ(od_control.user_name, "Val") << (k.var ? k.var : "current directory");
        // The copy in the current directory must go, or the rows for the variables could find that
        // one and pass without their variable being consulted.
        std::remove((dir + "/CUSTOM.TXT").c_str());
    }
}

TEST_F(CustomFileTest, APathNamesTheFileItself) {
    TempDir elsewhere;
    elsewhere.write("layout.txt", "PAT\n");
    // The file lies outside the node directory, the current one and the variables, so it is found
    // by its full path and nothing else.
    apply("CustomFileName " + elsewhere.file("layout.txt"));
    apply("CustomFileLine UserName");
    custom_file_close();
    EXPECT_STREQ(od_control.user_name, "Pat");
}

TEST_F(CustomFileTest, AFileThatIsNotThereHasNoEffect) {
    apply("CustomFileName MISSING.TXT");
    apply("CustomFileLine UserName");
    EXPECT_FALSE(custom_file_is_open());
    EXPECT_EQ(od_control.od_info_type, 0);
    EXPECT_STREQ(od_control.user_name, "");
    // No presets are stored without a file: an opened one would have made this 1.
    EXPECT_EQ(od_control.user_security, 0);
}

TEST_F(CustomFileTest, ASecondCustomFileNameIsIgnored) {
    node.write("ONE.TXT", "ANN\nLEE\n");
    node.write("TWO.TXT", "BOB\nROE\n");
    apply("CustomFileName ONE.TXT");
    apply("CustomFileLine UserFirstName");
    // Ignored because a file is already open, which also keeps the place in it: UserLastName takes
    // the second line of ONE.TXT, LEE. Had the reader switched files, the name would be "Ann Bob".
    apply("CustomFileName TWO.TXT");
    apply("CustomFileLine UserLastName");
    custom_file_close();
    EXPECT_STREQ(od_control.user_name, "Ann Lee");
}

TEST_F(CustomFileTest, BbsDirCountsOnlyWhenItComesFirst) {
    TempDir other;
    other.write("CUSTOM.TXT", "OTTO\n");
    // Cleared to begin without a BBS directory, so the first CustomFileName finds nothing. A
    // failed attempt does not block a later one: once BBSDir is known, the same line repeated
    // opens the file.
    od_control.info_path[0] = '\0';
    apply("CustomFileName CUSTOM.TXT");
    EXPECT_FALSE(custom_file_is_open());
    apply("BBSDir " + other.path());
    apply("CustomFileName CUSTOM.TXT");
    apply("CustomFileLine UserName");
    custom_file_close();
    EXPECT_STREQ(od_control.user_name, "Otto");
}

}  // namespace
