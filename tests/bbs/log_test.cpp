// The session log, in-process: exact header and entry formats at injected
// times, the closing entries, the standard-entry indexes, appending runs,
// disabled logging and a log that cannot be opened. Times are UTC so that
// the expected text does not depend on the machine's zone.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "bbs/log.h"
#include "platform/clock.h"
#include "session/control.h"
#include "support/pty_session.h"

namespace {

// The second that fake_clock reports. It does not move by itself, so entries written between two
// assignments carry the same stamp, and a test must set it before the call whose stamp it checks.
uint32_t fake_now;
uint32_t fake_clock() { return fake_now; }

// timegm reads the fields as UTC whatever TZ says, so the result does not depend on the zone a
// test has set. tm_year counts from 1900 and tm_mon from 0: March 1995 goes in as 95 and 2.
uint32_t at(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return static_cast<uint32_t>(timegm(&tm));
}

const char *const days[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char *const months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char *tz = std::getenv("TZ");
        had_tz_ = tz != nullptr;
        if (had_tz_) old_tz_ = tz;
        // The POSIX form spells the offset out, so no zone database is needed. tzset makes the C
        // library take up the new value.
        setenv("TZ", "UTC0", 1);
        tzset();

        // No opening runs in these tests, so what it would fill in is set by hand after the reset.
        // The header and the standard entries are built from these names and texts, which
        // therefore have to be in place before a log is opened.
        od_control = OD_CONTROL{};
        session_state().inited = true;
        session_state()._exitreason = 0;
        session_state()._preorexit = false;
        copy_field(od_control.od_logfile_name, log_path().c_str());
        copy_field(od_control.od_prog_name, "Lastquip version 1.02");
        copy_field(od_control.user_name, "Jane Doe");
        for (int i = 0; i < 7; ++i) od_control.od_day[i] = days[i];
        for (int i = 0; i < 12; ++i) od_control.od_month[i] = months[i];
        // The table has 14 texts, but indexes 12 and 13 are refused as standard entries; see
        // StandardEntriesByIndex.
        for (int i = 0; i < 14; ++i) od_control.od_logfile_messages[i] = log_messages[i];
        fake_now = at(1995, 3, 5, 9, 5, 3);
        clock_set_source(fake_clock);
    }

    void TearDown() override {
        // A test that stopped at an ASSERT may have left the log open. It is closed first, while
        // the record is still filled and the temporary directory still exists. After a normal
        // close the pointer is null and this does nothing.
        if (log_state()._log_close) log_state()._log_close(0);
        clock_set_source(nullptr);
        session_state().inited = false;
        session_state()._exitreason = 0;
        session_state()._preorexit = false;
        od_control = OD_CONTROL{};
        // An unset TZ and an empty one are different settings, so had_tz_, not the saved text,
        // decides which of the two is put back.
        if (had_tz_)
            setenv("TZ", old_tz_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

    std::string log_path() const { return dir_.file("LQUIP1.LOG"); }
    std::string log_text() const { return read_file(log_path()); }

    // Runs a whole block: open, the given entries, the closing entry.
    void run_block(std::initializer_list<const char *> entries, int exit_code) {
        // A failing ASSERT returns from this helper but not from the test that called it, which
        // goes on to its own comparison.
        ASSERT_TRUE(od_log_open());
        for (const char *e : entries) ASSERT_TRUE(od_log_write(e));
        ASSERT_NE(log_state()._log_close, nullptr);
        log_state()._log_close(exit_code);
    }

    TempDir dir_;
    bool had_tz_ = false;
    std::string old_tz_;
};

// The leading CR LF leaves an empty line between the blocks of two runs.
const std::string kHeader1995 = "\r\n----------  Sun 05 Mar 95, Lastquip version 1.02\r\n";

TEST_F(LogTest, OpeningWritesTheHeaderAndTheEnteringEntry) {
    ASSERT_TRUE(od_log_open());
    EXPECT_EQ(log_state()._log_wrt, &log_write_entry);
    EXPECT_EQ(log_state()._log_close, &log_close_file);
    // With this flag set the closing entry is the plain text, and the exit code 6 does not appear
    // in it.
    session_state()._preorexit = true;
    log_state()._log_close(6);
    EXPECT_EQ(log_text(), kHeader1995 +
                              ">  9:05:03  Jane Doe entering door\r\n"
                              ">  9:05:03  Exiting door\r\n");
    // Null hooks are how a closed log is recognised; the next write then opens it again.
    EXPECT_EQ(log_state()._log_wrt, nullptr);
    EXPECT_EQ(log_state()._log_close, nullptr);
}

TEST_F(LogTest, HeaderDates) {
    struct Case {
        uint32_t when;
        const char *header;
    };
    // The day and the year keep two digits: 2000 ends in 00 and 2009 in 09.
    const Case cases[] = {
        {at(1995, 3, 5, 9, 5, 3), "----------  Sun 05 Mar 95, Lastquip version 1.02"},
        {at(2025, 12, 31, 23, 0, 0), "----------  Wed 31 Dec 25, Lastquip version 1.02"},
        {at(2000, 1, 1, 0, 0, 0), "----------  Sat 01 Jan 00, Lastquip version 1.02"},
        {at(2009, 7, 14, 12, 0, 0), "----------  Tue 14 Jul 09, Lastquip version 1.02"},
    };
    for (const Case &c : cases) {
        // Opening appends, so without the removal the text would begin with the previous case's
        // header.
        std::remove(log_path().c_str());
        fake_now = c.when;
        ASSERT_TRUE(od_log_open());
        log_state()._log_close(0);
        std::string text = log_text();
        // The header ends at the first CR LF followed by ">", the mark that starts an entry. The
        // CR LF at the very start is followed by a dash and does not match.
        EXPECT_EQ(text.substr(0, text.find("\r\n>")), std::string("\r\n") + c.header) << c.header;
    }
}

// Names of days and months are the door's to replace: a header that
// outgrows its 160 bytes is cut where it always was, before the program's
// name.
TEST_F(LogTest, AnOverlongHeaderIsCutAtItsBound) {
    const std::string day(200, 'D');
    od_control.od_day[0] = day.c_str();  // 5 March 1995 is a Sunday
    ASSERT_TRUE(od_log_open());
    log_state()._log_close(0);
    // The header as it would be without a bound. Of its first 158 bytes, 12 are the dashes and
    // spaces and 146 are D's, so the date is lost altogether. With the CR LF in front that makes
    // 160 bytes, and the program's name follows uncut.
    const std::string whole = "----------  " + day + " 05 Mar 95, ";
    EXPECT_EQ(log_text().substr(0, log_text().find("\r\n>")),
              "\r\n" + whole.substr(0, 158) + "Lastquip version 1.02");
}

TEST_F(LogTest, EntryTimesKeepTheTextInOneColumn) {
    struct Case {
        int hour, minute, second;
        const char *line;
    };
    // The hour is padded with a space, not a zero, so each text starts after 12 characters.
    // Midnight is hour 0 of a 24-hour clock.
    const Case cases[] = {
        {9, 5, 3, ">  9:05:03  Display mode\r\n"},
        {14, 5, 3, "> 14:05:03  Display mode\r\n"},
        {0, 0, 5, ">  0:00:05  Display mode\r\n"},
        {23, 59, 59, "> 23:59:59  Display mode\r\n"},
        {10, 0, 0, "> 10:00:00  Display mode\r\n"},
    };
    ASSERT_TRUE(od_log_open());
    for (const Case &c : cases) {
        fake_now = at(1995, 3, 5, c.hour, c.minute, c.second);
        ASSERT_TRUE(od_log_write("Display mode"));
    }
    session_state()._preorexit = true;
    log_state()._log_close(6);
    std::string expected = kHeader1995 + ">  9:05:03  Jane Doe entering door\r\n";
    for (const Case &c : cases) expected += c.line;
    // The clock still stands at the last case's time when the log is closed.
    expected += "> 10:00:00  Exiting door\r\n";
    EXPECT_EQ(log_text(), expected);
}

// The header's date and the entries' times are the machine's local time,
// offsets of quarter hours and summer time included.
TEST_F(LogTest, TimesAreTheLocalZones) {
    struct Case {
        const char *tz;
        uint32_t when;
        const char *header, *entry;
    };
    // In a POSIX zone string a minus sign means east of Greenwich. NPT-5:45 turns 20:00 UTC into
    // 1:45 on the next day. Central Europe adds two hours in July and one in January, so 23:30:09
    // becomes 0:30:09 on the 15th. New York takes off five, because 5 March 1995 lies before the
    // second Sunday, and the date falls back to the 4th.
    const Case cases[] = {
        {"NPT-5:45", at(1995, 3, 5, 20, 0, 0), "----------  Mon 06 Mar 95, Lastquip version 1.02",
         ">  1:45:00  Jane Doe entering door"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", at(1995, 7, 14, 12, 0, 0), "----------  Fri 14 Jul 95, Lastquip version 1.02",
         "> 14:00:00  Jane Doe entering door"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", at(1995, 1, 14, 23, 30, 9), "----------  Sun 15 Jan 95, Lastquip version 1.02",
         ">  0:30:09  Jane Doe entering door"},
        {"EST5EDT,M3.2.0,M11.1.0", at(1995, 3, 5, 3, 5, 3), "----------  Sat 04 Mar 95, Lastquip version 1.02",
         "> 22:05:03  Jane Doe entering door"},
    };
    for (const Case &c : cases) {
        setenv("TZ", c.tz, 1);
        tzset();
        std::remove(log_path().c_str());
        fake_now = c.when;
        ASSERT_TRUE(od_log_open());
        log_state()._log_close(0);
        // The mark, the padded time and the two spaces take 12 characters. The closing entry is
        // written in the same second and repeats them.
        const std::string stamp(c.entry, 12);
        EXPECT_EQ(log_text(), std::string("\r\n") + c.header + "\r\n" + c.entry + "\r\n" + stamp +
                                  "Exiting door with errorlevel 0\r\n")
            << c.tz;
    }
}

TEST_F(LogTest, EntryTextsAreNeverFormats) {
    // Conversions without arguments would read or write stray memory if a text were used as a
    // format, and "50%% off" would lose a percent sign. The empty text still gives a line with its
    // stamp.
    const char *texts[] = {
        "I scored 100%d on the test",
        "%s%s%s%n%n",
        "50%% off",
        "",
    };
    ASSERT_TRUE(od_log_open());
    for (const char *t : texts) ASSERT_TRUE(od_log_write(t));
    log_state()._log_close(0);
    std::string text = log_text();
    for (const char *t : texts)
        EXPECT_NE(text.find(std::string(">  9:05:03  ") + t + "\r\n"), std::string::npos) << t;
}

TEST_F(LogTest, CallerNameIsNotAFormatEither) {
    // The name is put in where the entering text has %s; percent signs that come with it must stay
    // as they are.
    copy_field(od_control.user_name, "100%s %d Sure");
    ASSERT_TRUE(od_log_open());
    log_state()._log_close(0);
    EXPECT_NE(log_text().find(">  9:05:03  100%s %d Sure entering door\r\n"), std::string::npos);
}

TEST_F(LogTest, LineFeedsInsideAnEntryBecomeCrLf) {
    ASSERT_TRUE(od_log_open());
    ASSERT_TRUE(od_log_write("one\ntwo"));
    log_state()._log_close(0);
    // The entry gets one stamp, at its start; the second line has none.
    EXPECT_NE(log_text().find(">  9:05:03  one\r\ntwo\r\n"), std::string::npos);
    EXPECT_EQ(log_text().find("\n\n"), std::string::npos);
}

TEST_F(LogTest, LongEntriesAreWrittenWhole) {
    std::string text(3000, 'x');
    // The marker at the far end shows that nothing was cut off.
    text += "END";
    ASSERT_TRUE(od_log_open());
    ASSERT_TRUE(od_log_write(text.c_str()));
    log_state()._log_close(0);
    EXPECT_NE(log_text().find(">  9:05:03  " + text + "\r\n"), std::string::npos);
}

TEST_F(LogTest, ClosingEntryFollowsTheWayTheSessionEnded) {
    struct Case {
        uint8_t reason;
        bool preorexit;
        int code;
        const char *line;
    };
    // Reasons 1 to 5 have a text of their own. Reasons 0 and 6 give the exit code instead, sign
    // included. The preorexit flag comes before both: even reason 1 then gives the plain text.
    const Case cases[] = {
        {1, false, 1, "Carrier lost, exiting door"},
        {2, false, 2, "System operator terminating call, exiting door"},
        {3, false, 3, "User's time limit expired, exiting door"},
        {4, false, 4, "User keyboard inactivity time limit exceeded, exiting door"},
        {5, false, 5, "System operator returning user to BBS, exiting door"},
        {0, false, 0, "Exiting door with errorlevel 0"},
        {0, false, 7, "Exiting door with errorlevel 7"},
        {0, false, -1, "Exiting door with errorlevel -1"},
        {6, false, 6, "Exiting door with errorlevel 6"},
        {0, true, 6, "Exiting door"},
        {1, true, 6, "Exiting door"},
    };
    for (const Case &c : cases) {
        std::remove(log_path().c_str());
        session_state()._exitreason = c.reason;
        session_state()._preorexit = c.preorexit;
        ASSERT_TRUE(od_log_open());
        log_state()._log_close(c.code);
        std::string text = log_text();
        // The entering and closing entries have the same stamp here, so the search runs from the
        // end to find the closing one.
        EXPECT_EQ(text.substr(text.rfind(">  9:05:03  ")), std::string(">  9:05:03  ") + c.line + "\r\n")
            << c.line;
        EXPECT_EQ(log_state()._log_close, nullptr);
    }
}

TEST_F(LogTest, StandardEntriesByIndex) {
    ASSERT_TRUE(od_log_open());
    // A refused index must also write nothing, which the comparison of the whole text below shows.
    for (int index : {-1, 12, 13, 14, 1000}) EXPECT_FALSE(log_write_entry(index)) << index;
    for (int index = 0; index <= 11; ++index) EXPECT_TRUE(log_state()._log_wrt(index)) << index;
    log_state()._log_close(0);
    std::string text = log_text();
    std::string expected = kHeader1995 + ">  9:05:03  Jane Doe entering door\r\n";
    // Index 11 is the entering text. Written by index it gets no name: its %s goes to the file as
    // it stands.
    for (int index = 0; index <= 11; ++index)
        expected += std::string(">  9:05:03  ") + log_messages[index] + "\r\n";
    expected += ">  9:05:03  Exiting door with errorlevel 0\r\n";
    EXPECT_EQ(text, expected);
}

TEST_F(LogTest, ReplacedStandardTextIsUsed) {
    od_control.od_logfile_messages[0] = "Caller dropped";
    // In the entering text %s becomes the caller's name and %% a single percent sign, while %d is
    // left alone, so the entry reads "In: Jane Doe (%d%)".
    od_control.od_logfile_messages[11] = "In: %s (%d%%)";
    session_state()._exitreason = 1;
    ASSERT_TRUE(od_log_open());
    log_state()._log_close(1);
    EXPECT_EQ(log_text(), kHeader1995 +
                              ">  9:05:03  In: Jane Doe (%d%)\r\n"
                              ">  9:05:03  Caller dropped\r\n");
}

TEST_F(LogTest, TwoRunsAppendTwoBlocks) {
    run_block({"Display mode"}, 0);
    session_state()._preorexit = true;
    // The second block has a later date and hour, which shows that its header and stamps are made
    // afresh.
    fake_now = at(1995, 3, 6, 14, 5, 3);
    run_block({"Display mode"}, 6);
    EXPECT_EQ(log_text(), kHeader1995 +
                              ">  9:05:03  Jane Doe entering door\r\n"
                              ">  9:05:03  Display mode\r\n"
                              ">  9:05:03  Exiting door with errorlevel 0\r\n"
                              "\r\n----------  Mon 06 Mar 95, Lastquip version 1.02\r\n"
                              "> 14:05:03  Jane Doe entering door\r\n"
                              "> 14:05:03  Display mode\r\n"
                              "> 14:05:03  Exiting door\r\n");
}

TEST_F(LogTest, AWriteWhileClosedOpensTheLogFirst) {
    // The header and the entering entry come before the text that caused the opening.
    ASSERT_TRUE(od_log_write("Display mode"));
    EXPECT_EQ(log_state()._log_wrt, &log_write_entry);
    log_state()._log_close(0);
    EXPECT_EQ(log_text(), kHeader1995 +
                              ">  9:05:03  Jane Doe entering door\r\n"
                              ">  9:05:03  Display mode\r\n"
                              ">  9:05:03  Exiting door with errorlevel 0\r\n");
}

TEST_F(LogTest, DisabledLoggingTouchesNothing) {
    od_control.od_logfile_disable = 1;
    // Disabled logging counts as success, so a caller does not take it for a failure. The hooks
    // stay null and no file is created.
    EXPECT_TRUE(od_log_open());
    EXPECT_TRUE(od_log_write("Display mode"));
    EXPECT_EQ(log_state()._log_wrt, nullptr);
    EXPECT_EQ(log_state()._log_close, nullptr);
    log_close_file(0);
    struct stat st;
    EXPECT_NE(stat(log_path().c_str(), &st), 0);
}

TEST_F(LogTest, ALogThatCannotBeOpenedIsTriedAgainLater) {
    std::string sub = dir_.file("logs");
    copy_field(od_control.od_logfile_name, (sub + "/LQUIP1.LOG").c_str());
    EXPECT_FALSE(od_log_open());
    EXPECT_EQ(log_state()._log_wrt, nullptr);
    EXPECT_EQ(log_state()._log_close, nullptr);
    // The directory is still missing, so the write tries to open the log and fails as well. Null
    // hooks after a failure are what make the later write try again.
    EXPECT_FALSE(od_log_write("Display mode"));
    log_close_file(0);  // closed: nothing happens

    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    EXPECT_TRUE(od_log_write("Display mode"));
    log_state()._log_close(0);
    EXPECT_EQ(read_file(sub + "/LQUIP1.LOG"), kHeader1995 +
                                                  ">  9:05:03  Jane Doe entering door\r\n"
                                                  ">  9:05:03  Display mode\r\n"
                                                  ">  9:05:03  Exiting door with errorlevel 0\r\n");
}

TEST_F(LogTest, ALogNameThatIsADirectoryLogsNothing) {
    // The name exists but cannot be opened as a file, so both calls report failure.
    ASSERT_EQ(mkdir(log_path().c_str(), 0755), 0);
    EXPECT_FALSE(od_log_open());
    EXPECT_FALSE(od_log_write("Display mode"));
    EXPECT_EQ(log_state()._log_wrt, nullptr);
}

}  // namespace
