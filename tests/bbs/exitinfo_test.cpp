// EXITINFO.BBS: records of every layout built from their offsets in a temp
// directory, the fields they give, and the write-back compared byte for
// byte with the record as read plus the session's values.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bbsfiles/dropfiles/dropfiles.h"
#include "bbs/dropfile_record.h"
#include "bbsfiles/exitinfo.h"
#include "dropfile_support.h"

using namespace dropfile_test;

namespace {

using Bytes = std::vector<uint8_t>;

// Offsets of the fields, per layout.
struct Layout {
    size_t baud, name, location, attribute, attrib2, security, time_used, timelimit, wantchat;
};
// The first two layouts differ only in wantchat. In the base layout it is at 0x1DB = 475, the last
// byte of a 476-byte record, so a shorter file does not contain it.
constexpr Layout base_layout{0x000, 0x0F1, 0x115, 0x168, 0x188, 0x175, 0x183, 0x1B3, 0x1DB};
constexpr Layout kind8_layout{0x000, 0x0F1, 0x115, 0x168, 0x188, 0x175, 0x183, 0x1B3, 0x1C5};
constexpr Layout ra2_layout{0x000, 0x0F1, 0x115, 0x2A3, 0x2A4, 0x2B3, 0x2D1, 0x50D, 0x525};
// Extension offsets count from the end of the 476-byte base: 476 + 0x1C5 = 929 = 0x3A1. The RA2
// offsets below count from the start of the file.
constexpr size_t EXT = 476;                  // the extension's place in a kind 2 file
constexpr size_t EXT_HANDLE = EXT + 0x1C5;   // 0x3A1
constexpr size_t EXT_SYSOP_NEXT = EXT + 0x2C3;  // 0x49F
constexpr size_t RA2_HANDLE = 0x1FB, RA2_SEX = 0x4B2, RA2_SYSOP_NEXT = 0x7B4, RA2_RIP = 0x8E4;

void put_word(Bytes &b, size_t at, uint16_t v) {
    // Words are stored low byte first: 38400 is 0x9600, so 0x00 is followed by 0x96. at() throws
    // if a record is too short for the field, rather than writing past its end.
    b.at(at) = static_cast<uint8_t>(v & 0xFF);
    b.at(at + 1) = static_cast<uint8_t>(v >> 8);
}
void put_text(Bytes &b, size_t at, const std::string &text) {
    // Texts have a length byte in front and no terminator. Bytes after the text keep what they
    // held before.
    b.at(at) = static_cast<uint8_t>(text.size());
    for (size_t i = 0; i < text.size(); ++i) b.at(at + 1 + i) = static_cast<uint8_t>(text[i]);
}
uint16_t word_at(const std::string &file, size_t at) {
    // char may be signed, so each byte goes through uint8_t first; otherwise a low byte of 0x80 or
    // more would be sign-extended and spoil the high half.
    return static_cast<uint16_t>(static_cast<uint8_t>(file.at(at)) |
                                 (static_cast<uint8_t>(file.at(at + 1)) << 8));
}

const Layout &layout_for(size_t size) {
    // Tested from the largest down, so each line needs only its lower bound. Sizes below 477 share
    // the base layout, including those too small to be accepted.
    if (size >= 2363) return ra2_layout;
    if (size >= 1493) return base_layout;
    if (size >= 477) return kind8_layout;
    return base_layout;
}

// A record of size bytes: a pattern in every byte the door does not use,
// so that a byte moved or lost shows, and the caller's fields at their
// offsets.
Bytes make_record(size_t size) {
    // The record must have at least 393 bytes, because attrib2 at 0x188 = 392 is set in the base
    // layout. The smallest size used here is 400.
    Bytes b(size);
    // The step of 7 is odd, so the pattern goes through all 256 byte values before it repeats, and
    // neighbouring bytes always differ.
    for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
    const Layout &l = layout_for(size);
    put_word(b, l.baud, 38400);
    put_text(b, l.name, "Jane Doe");
    put_text(b, l.location, "Springfield");
    b.at(l.attribute) = 0x0A;
    b.at(l.attrib2) = 0x02;
    put_word(b, l.security, 100);
    put_word(b, l.time_used, 12);
    // Only the largest layout gets a time limit here, as only there does the reader take it from
    // the record. In the others the pattern stays in those bytes, so a reader that used them would
    // miss the expected 45.
    if (size >= 2363) {
        put_word(b, l.timelimit, 50);
        put_text(b, RA2_HANDLE, "The Doctor");
        b.at(RA2_SEX) = 2;
        b.at(RA2_SYSOP_NEXT) = 0;
        b.at(RA2_RIP) = 1;
    } else if (size >= 1493) {
        put_text(b, EXT_HANDLE, "The Doctor");
        b.at(EXT_SYSOP_NEXT) = 0;
    }
    // Skipped for the 400, 451 and 452 byte records, which end before offset 475.
    if (l.wantchat < size) b[l.wantchat] = 1;
    return b;
}

std::string as_text(const Bytes &b) { return std::string(b.begin(), b.end()); }

class ExitinfoTest : public DropfileTest {
protected:
    TempDir dir;
    void TearDown() override {
        // Drops the record kept for writing back, so that it cannot reach the next test.
        exitinfo_free();
        DropfileTest::TearDown();
    }
    // Writing under the same name replaces the file, so a loop can place one size after another.
    void place(const Bytes &record, const char *name = "EXITINFO.BBS") {
        dir.write(name, as_text(record));
    }
    // The text drop file's values, which EXITINFO.BBS adds to or replaces.
    void preset_from_text_file() {
        // Type 6 is a value no record layout gives, so it shows whether the record replaced it.
        od_control.od_info_type = 6;
        copy_field(od_control.user_name, "Text File Name");
        copy_field(od_control.user_handle, "Text Handle");
        od_control.user_timelimit = 45;
        od_control.user_sex = 0;
    }
};

}  // namespace

TEST_F(ExitinfoTest, LayoutBySize) {
    struct Case {
        size_t size;
        int kind;       // 0: ignored
        int ra_info;
        const char *handle;
        const char *timelimit;
    };
    // The sizes sit on both sides of each boundary: 451 and 452, 476 and 477, 1492 and 1493, 2362
    // and 2363. The handle comes from the record from 1493 bytes on, and the time limit only from
    // 2363.
    const Case cases[] = {
        {400, 0, 0, "Text Handle", "45"},  {451, 0, 0, "Text Handle", "45"},
        {452, 1, 0, "Text Handle", "45"},  {476, 1, 0, "Text Handle", "45"},
        {477, 8, 0, "Text Handle", "45"},  {644, 8, 0, "Text Handle", "45"},
        {1000, 8, 0, "Text Handle", "45"}, {1492, 8, 0, "Text Handle", "45"},
        {1493, 2, 1, "The Doctor", "45"},  {2362, 2, 1, "The Doctor", "45"},
        {2363, 11, 1, "The Doctor", "50"}, {3000, 11, 1, "The Doctor", "50"},
    };
    for (const auto &c : cases) {
        reset();
        preset_from_text_file();
        place(make_record(c.size));
        read_exitinfo(dir.path().c_str());
        std::string context = std::to_string(c.size) + " bytes";
        if (c.kind == 0) {
            expect_fields({{"od_info_type", "6"}, {"od_extended_info", "0"}, {"od_ra_info", "0"},
                           {"user_name", "Text File Name"}}, context);
            // An ignored file leaves nothing kept, so there is nothing to free before the next
            // row.
            continue;
        }
        // user_ansi and user_avatar hold the masked bit and not a plain 1: 0x0A & 0x08 is 8, and
        // 0x02 & 0x02 is 2. At 452 bytes the chat flag lies beyond the file's end and reads as 0.
        expect_fields({{"od_info_type", std::to_string(c.kind)},
                       {"od_extended_info", "1"},
                       {"od_ra_info", std::to_string(c.ra_info)},
                       {"baud", "38400"},
                       {"user_name", "Jane Doe"},
                       {"user_location", "Springfield"},
                       {"user_handle", c.handle},
                       {"user_security", "100"},
                       {"user_time_used", "12"},
                       {"user_timelimit", c.timelimit},
                       {"user_attribute", "10"},
                       {"user_ansi", "8"},
                       {"user_avatar", "2"},
                       {"user_wantchat", c.size == 452 ? "0" : "1"}},
                      context);
        exitinfo_free();
    }
}

TEST_F(ExitinfoTest, Kind11Extras) {
    struct Case {
        uint8_t sex;
        const char *want;
    };
    // Both forms of the byte are covered: the numbers 1 and 2, and the letter itself. Zero leaves
    // the field unset.
    const Case cases[] = {{1, "M"}, {2, "F"}, {0, "(none)"}, {'M', "M"}};
    for (const auto &c : cases) {
        reset();
        Bytes b = make_record(2363);
        b[RA2_SEX] = c.sex;
        b[RA2_SYSOP_NEXT] = 1;
        place(b);
        read_exitinfo(dir.path().c_str());
        expect_fields({{"user_sex", c.want}, {"sysop_next", "1"}, {"user_rip", "1"}},
                      "sex byte " + std::to_string(c.sex));
        exitinfo_free();
    }
}

TEST_F(ExitinfoTest, TerminalFromTheAttributeBytes) {
    struct Case {
        uint8_t attribute, attrib2;
        bool ansi, avatar;
    };
    // ANSI is bit 0x08 of the first byte and Avatar bit 0x02 of the second. The last row sets
    // every bit but those two, so a test of any other bit would fail. The fourth has 0x02 in both
    // bytes and must give Avatar alone.
    const Case cases[] = {{0x0A, 0x00, true, false}, {0x00, 0x00, false, false},
                          {0x08, 0x02, true, true},  {0x02, 0x02, false, true},
                          {0xF7, 0xFD, false, false}};
    for (size_t size : {476u, 1493u, 2363u}) {
        for (const auto &c : cases) {
            reset();
            Bytes b = make_record(size);
            b[layout_for(size).attribute] = c.attribute;
            b[layout_for(size).attrib2] = c.attrib2;
            place(b);
            read_exitinfo(dir.path().c_str());
            EXPECT_EQ(od_control.user_attribute, c.attribute);
            EXPECT_EQ(od_control.user_ansi != 0, c.ansi) << size << " " << int(c.attribute);
            EXPECT_EQ(od_control.user_avatar != 0, c.avatar) << size << " " << int(c.attrib2);
            exitinfo_free();
        }
    }
}

TEST_F(ExitinfoTest, TextsWhoseLengthExceedsTheFieldReadEmpty) {
    struct Case {
        size_t size;
        size_t name_at, location_at, handle_at;
    };
    // A handle_at of 0 marks the layout that has no handle.
    const Case cases[] = {{476, 0x0F1, 0x115, 0}, {1493, 0x0F1, 0x115, EXT_HANDLE},
                          {2363, 0x0F1, 0x115, RA2_HANDLE}};
    for (const auto &c : cases) {
        // 35 and 25 characters fill the fields; one more is not a text.
        struct Lengths {
            uint8_t name, location, handle;
            size_t name_len, location_len, handle_len;
        };
        // The largest lengths that fit are followed by one too many, the byte's maximum and zero.
        // An overlong text reads as empty; it is not cut to the field's size.
        const Lengths lengths[] = {{35, 25, 35, 35, 25, 35}, {36, 26, 36, 0, 0, 0},
                                   {255, 255, 255, 0, 0, 0}, {0, 0, 0, 0, 0, 0}};
        for (const auto &l : lengths) {
            reset();
            Bytes b = make_record(c.size);
            // The field is filled completely and then only its length byte is changed, so the
            // result depends on the length alone.
            put_text(b, c.name_at, std::string(35, 'n'));
            put_text(b, c.location_at, std::string(25, 'l'));
            b[c.name_at] = l.name;
            b[c.location_at] = l.location;
            if (c.handle_at) {
                put_text(b, c.handle_at, std::string(35, 'h'));
                b[c.handle_at] = l.handle;
            }
            place(b);
            read_exitinfo(dir.path().c_str());
            // A bad length empties its own field but does not make the reader refuse the record.
            ASSERT_EQ(od_control.od_extended_info, 1);
            auto s = snapshot();
            EXPECT_EQ(s["user_name"], std::string(l.name_len, 'n')) << c.size << " " << int(l.name);
            EXPECT_EQ(s["user_location"], std::string(l.location_len, 'l')) << c.size;
            if (c.handle_at) {
                EXPECT_EQ(s["user_handle"], std::string(l.handle_len, 'h')) << c.size;
            }
            exitinfo_free();
        }
    }
}

TEST_F(ExitinfoTest, WrittenBackWithTheSessionsValues) {
    struct Case {
        size_t size;
        size_t record;   // bytes written back
    };
    // A file shorter than its kind's record grows to it, so 452 becomes 476 and 477 becomes 644. A
    // longer one keeps its tail: of 1000 bytes only the first 644 are written, and the size stays
    // 1000.
    const Case cases[] = {{452, 476}, {476, 476}, {477, 644}, {644, 644}, {1000, 644},
                          {1493, 1493}, {2000, 1493}, {2363, 2363}, {3000, 2363}};
    for (const auto &c : cases) {
        reset();
        preset_from_text_file();
        Bytes original = make_record(c.size);
        place(original);
        read_exitinfo(dir.path().c_str());
        ASSERT_EQ(od_control.od_extended_info, 1) << c.size;
        // A session: time given back and charged, chat answered, the
        // sysop wants the line next, then locks the caller out.
        od_control.user_timelimit = 33;
        od_control.user_time_used = 20;
        od_control.user_wantchat = 0;
        od_control.sysop_next = 1;
        od_control.user_security = 0;
        ASSERT_TRUE(write_exitinfo()) << c.size;

        Bytes want = original;
        // The bytes a short file gains are expected to be zero, apart from the fields set below.
        // At 452 bytes this also makes room for the chat flag at 475.
        if (want.size() < c.record) want.resize(c.record, 0);
        const Layout &l = layout_for(c.size);
        // The time limit is written in every layout, although only the largest one supplies it
        // when read.
        put_word(want, l.timelimit, 33);
        put_word(want, l.time_used, 20);
        put_word(want, l.security, 0);
        want[l.wantchat] = 0;
        // The two smaller layouts get no sysop_next, so their bytes must stay as they were read.
        if (c.size >= 2363) want[RA2_SYSOP_NEXT] = 1;
        else if (c.size >= 1493) want[EXT_SYSOP_NEXT] = 1;
        std::string got = dir.read("EXITINFO.BBS");
        ASSERT_EQ(got.size(), want.size()) << c.size;
        // Compared inside EXPECT_TRUE so that a failure prints the message and not two binary
        // records.
        EXPECT_TRUE(got == as_text(want)) << c.size << " bytes: the record differs";
        // Writing back also gives up the kept record, so the same session cannot write it twice.
        EXPECT_TRUE(opened_files().exitinfo.base.empty());
        EXPECT_TRUE(opened_files().exitinfo.ra2.empty());
    }
}

TEST_F(ExitinfoTest, DorinfoAndA476ByteRecord) {
    std::string dorinfo = fixture("DORINFO1.DEF");
    ASSERT_TRUE(read_text(read_dorinfo, dorinfo));
    Bytes b = make_record(476);
    put_text(b, 0x0F1, "Record Name");
    put_text(b, 0x115, "Record Town");
    put_word(b, 0x175, 250);
    place(b);
    read_exitinfo(dir.path().c_str());
    // The two files are merged: name, town and security come from the record, while the time limit
    // and the system name stay as DORINFO1.DEF gave them.
    expect_fields({{"od_info_type", "1"}, {"user_name", "Record Name"},
                   {"user_location", "Record Town"}, {"user_security", "250"},
                   {"user_timelimit", "45"}, {"system_name", "Lastquip Test BBS"}},
                  "DORINFO1.DEF then EXITINFO.BBS");
    od_control.user_timelimit -= 7;
    ASSERT_TRUE(write_exitinfo());
    // 45 minutes less 7 gives 38, stored in the record although it had supplied no time limit.
    EXPECT_EQ(word_at(dir.read("EXITINFO.BBS"), 0x1B3), 38);
    // A record read means the text drop file is not written back.
    TempDir other;
    other.write("DORINFO1.DEF", dorinfo);
    // The call reports success while leaving the file alone, so its result does not mean that
    // something was written.
    EXPECT_TRUE(write_dropfile_back(other.file("DORINFO1.DEF").c_str()));
    EXPECT_EQ(other.read("DORINFO1.DEF"), dorinfo);
}

TEST_F(ExitinfoTest, SmallRecordLeavesTheTextFileInCharge) {
    std::string door = fixture("DOOR.SYS");
    ASSERT_TRUE(read_text(read_doorsys, door));
    // 400 bytes is under the 452 needed, so the type stays at the 10 that DOOR.SYS set.
    place(make_record(400));
    read_exitinfo(dir.path().c_str());
    EXPECT_EQ(od_control.od_info_type, 10);
    EXPECT_EQ(od_control.od_extended_info, 0);
    // With no record kept there is nothing to write, and the refused file must keep its bytes.
    EXPECT_FALSE(write_exitinfo());
    EXPECT_EQ(dir.read("EXITINFO.BBS"), as_text(make_record(400)));
    TempDir out;
    ASSERT_TRUE(write_dropfile_back(out.file("DOOR.SYS").c_str()));
    // With the values unchanged, the text file must come out identical to the one read.
    EXPECT_EQ(out.read("DOOR.SYS"), door);
}

TEST_F(ExitinfoTest, FoundByItsNameInAnyCase) {
    struct Case {
        const char *file;
        bool found;
    };
    const Case cases[] = {{"EXITINFO.BBS", true}, {"exitinfo.bbs", true}, {"ExitInfo.bbs", true},
                          {"exitinfo.BBS", true}, {"EXITINFO.BB", false}, {"EXITINFO.BBS.OLD", false}};
    for (const auto &c : cases) {
        reset();
        // A new directory for each row, so a spelling from an earlier row cannot be found instead.
        TempDir d;
        d.write(c.file, as_text(make_record(476)));
        read_exitinfo(d.path().c_str());
        EXPECT_EQ(od_control.od_extended_info != 0, c.found) << c.file;
        if (c.found) {
            ASSERT_TRUE(write_exitinfo());
            // Read back under the spelling it was created with, which must still hold the full
            // record.
            EXPECT_EQ(d.read(c.file).size(), 476u) << c.file;
        }
        exitinfo_free();
    }
    // Both there: the upper-case name, as the BBS writes it, wins.
    reset();
    place(make_record(476), "EXITINFO.BBS");
    Bytes lower = make_record(476);
    put_text(lower, 0x0F1, "Lower");
    // The two names need a file system that tells case apart; otherwise this would overwrite the
    // first file and the name read would be "Lower".
    place(lower, "exitinfo.bbs");
    read_exitinfo(dir.path().c_str());
    EXPECT_STREQ(od_control.user_name, "Jane Doe");
}

TEST_F(ExitinfoTest, TheCurrentDirectoryWhenNoneIsGiven) {
    place(make_record(476));
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    read_exitinfo("");
    // The results are stored and checked only after the directory is restored. Reading and writing
    // both happen while the process is in the temporary directory.
    bool found = od_control.od_extended_info != 0;
    bool written = found && write_exitinfo();
    ASSERT_EQ(chdir(old), 0);
    EXPECT_TRUE(found);
    EXPECT_TRUE(written);
}

TEST_F(ExitinfoTest, NothingThereOrNothingUsable) {
    // No file, a directory of that name, a directory whose path does not fit.
    read_exitinfo(dir.path().c_str());
    EXPECT_EQ(od_control.od_extended_info, 0);
    ::mkdir(dir.file("EXITINFO.BBS").c_str(), 0755);
    read_exitinfo(dir.path().c_str());
    EXPECT_EQ(od_control.od_extended_info, 0);
    std::string deep = "/" + std::string(100, 'd');
    read_exitinfo(deep.c_str());
    EXPECT_EQ(od_control.od_extended_info, 0);
    read_exitinfo(nullptr);
    EXPECT_EQ(od_control.od_extended_info, 0);
    // None of the failed lookups above may leave a record behind for writing.
    EXPECT_FALSE(write_exitinfo());
}

TEST_F(ExitinfoTest, FlagsClearedBeforeLooking) {
    // Flags left over from an earlier read must not survive a search that finds nothing, or later
    // code would believe in a record that is not there.
    od_control.od_extended_info = 1;
    od_control.od_ra_info = 1;
    read_exitinfo(dir.path().c_str());
    EXPECT_EQ(od_control.od_extended_info, 0);
    EXPECT_EQ(od_control.od_ra_info, 0);
}

TEST_F(ExitinfoTest, FileGoneAtTheEndStaysGone) {
    place(make_record(1493));
    read_exitinfo(dir.path().c_str());
    ASSERT_EQ(od_control.od_extended_info, 1);
    ASSERT_EQ(std::remove(dir.file("EXITINFO.BBS").c_str()), 0);
    // The write-back updates an existing file and does not create one. Even on failure it gives up
    // both the base and the extension, as the checks below show.
    EXPECT_FALSE(write_exitinfo());
    EXPECT_FALSE(dir.exists("EXITINFO.BBS"));
    EXPECT_TRUE(opened_files().exitinfo.base.empty());
    EXPECT_TRUE(opened_files().exitinfo.ext.empty());
}

// The primitives on plain fields and a record of their own, as the
// sysop's tool would use them: no session record involved.
TEST_F(ExitinfoTest, Primitives) {
    DropFile d;
    ExitinfoRecord rec;
    Bytes b = make_record(476);
    dir.write("rec", as_text(b));
    FILE *f = std::fopen(dir.file("rec").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(read_exitinfo_primitive(f, 476, d, rec), 1);
    std::fclose(f);
    EXPECT_STREQ(d.user_name, "Jane Doe");
    EXPECT_STREQ(od_control.user_name, "") << "the record is not the plain fields";
    ASSERT_FALSE(rec.base.empty());

    // Falls short: nothing kept.
    dir.write("short", as_text(Bytes(b.begin(), b.begin() + 300)));
    f = std::fopen(dir.file("short").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // rec still holds the first record here, so the empty base shows that a failed read also drops
    // what was kept before.
    EXPECT_EQ(read_exitinfo_primitive(f, 476, d, rec), 0);
    std::fclose(f);
    EXPECT_TRUE(rec.base.empty());

    // More than the buffer holds is read as the buffer's 644 bytes.
    dir.write("big", as_text(make_record(1000)));
    f = std::fopen(dir.file("big").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // The stated size exceeds both the buffer and the file. The read is limited to 644 bytes and
    // succeeds, as the file position shows.
    EXPECT_EQ(read_exitinfo_primitive(f, 5000, d, rec), 1);
    EXPECT_EQ(std::ftell(f), 644);
    std::fclose(f);

    d.user_security = 7;
    // Mode r+b updates in place without truncating, so the 356 bytes after the 644 written survive
    // and the file stays at 1000.
    f = std::fopen(dir.file("big").c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(write_exitinfo_primitive(f, 644, d, rec), 1);
    std::fclose(f);
    EXPECT_TRUE(rec.base.empty());
    EXPECT_EQ(word_at(dir.read("big"), 0x175), 7);
    EXPECT_EQ(dir.read("big").size(), 1000u);
    // The write before gave up the record, so this call returns 0 even though it is handed a null
    // file.
    EXPECT_EQ(write_exitinfo_primitive(nullptr, 644, d, rec), 0);   // nothing kept any more
}
