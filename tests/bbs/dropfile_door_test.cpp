// The drop files through the built door, as a BBS runs it: the file in a
// node directory, the door over a pseudo-terminal showing its wall, and the
// file the BBS gets back compared byte for byte once the door has ended.
// The caller spends less than a minute, so the time comes back unchanged;
// what changes is only what the rewrite itself does to the lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dropfile_support.h"

using namespace dropfile_test;

namespace {

std::string with_lines(const std::string &text, const std::vector<std::pair<int, std::string>> &edits) {
    auto lines = split_lines(text);
    for (const auto &[n, value] : edits) lines.at(static_cast<size_t>(n - 1)) = value;
    return join_crlf(lines);
}

// One DISPLAY run in site/node with its data in site/data.
void run_door(const TempDir &site) {
    site.write("data/.keep", "");
    auto door = PtySession::spawn({LQUIP_BINARY, site.file("node"), site.file("data"), "DISPLAY"},
                                  {"TASK=", "RA=", "QUICK=", "PCB=", "BBS="}, site.path());
    ASSERT_TRUE(door->wait_for("<Press any key>")) << door->output() << door->stderr_text();
    door->send(" ");
    ExitStatus st = door->wait_exit(15000);
    ASSERT_TRUE(st.exited) << "signal " << st.signal << (st.timed_out ? " (hung)" : "");
    EXPECT_EQ(st.code, 0) << door->stderr_text();
}

void put_word(std::string &b, size_t at, uint16_t v) {
    b.at(at) = static_cast<char>(v & 0xFF);
    b.at(at + 1) = static_cast<char>(v >> 8);
}

void put_text(std::string &b, size_t at, const std::string &text) {
    b.at(at) = static_cast<char>(text.size());
    b.replace(at + 1, text.size(), text);
}

}  // namespace

TEST(DropfileDoor, TextFilesComeBackToTheBbs) {
    const std::string chain = fixture("CHAIN.TXT");
    const std::string sfdoors = fixture("SFDOORS.DAT");
    const std::string sfdoors33 = fixture("sfdoors33.dat");
    const std::string door52 = fixture("DOOR.SYS");
    const std::string door31 = fixture("door31.sys");
    struct Case {
        const char *name;
        const char *file;
        std::string content;
        std::string back;
    };
    const std::vector<Case> cases = {
        {"CHAIN.TXT", "CHAIN.TXT", chain,
         with_lines(chain, {{2, "The Doctor"}, {3, "Jane Doe"}, {4, "Kb1abc"}, {23, "Secret"}})},
        {"CHAIN.TXT with LF only", "CHAIN.TXT", join(split_lines(chain), LineEnds::Lf),
         as_lf(with_lines(chain, {{2, "The Doctor"}, {3, "Jane Doe"}, {4, "Kb1abc"}, {23, "Secret"}}))},
        {"SFDOORS.DAT with LF only", "SFDOORS.DAT", join(split_lines(sfdoors), LineEnds::Lf),
         as_lf(with_lines(sfdoors, {{2, "Jane Doe"}, {3, "Secret"}, {32, "Springfield, Usa"}}))},
        {"SFDOORS.DAT, 32 lines", "SFDOORS.DAT", sfdoors,
         with_lines(sfdoors, {{2, "Jane Doe"}, {3, "Secret"}, {32, "Springfield, Usa"}})},
        {"SFDOORS.DAT, 33 lines", "SFDOORS.DAT", sfdoors33,
         with_lines(sfdoors33, {{2, "Jane Doe"}, {3, "Secret"}, {32, "Springfield, Usa"}})},
        {"DOOR.SYS, 52 lines", "DOOR.SYS", door52, door52},
        {"DOOR.SYS, 52 lines with LF only", "DOOR.SYS", join(split_lines(door52), LineEnds::Lf), as_lf(door52)},
        {"DOOR.SYS, 31 lines", "DOOR.SYS", door31, door31},
        {"DOOR.SYS, 40 lines", "DOOR.SYS", join_crlf([&] {
             auto l = split_lines(door52);
             l.resize(40);
             return l;
         }()),
         door31},
        {"DOOR.SYS, 5 lines", "DOOR.SYS", fixture("door5.sys"),
         join_crlf({"Jane Doe", "-1", "0", "45", "G"})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir site;
        site.write(std::string("node/") + c.file, c.content);
        run_door(site);
        EXPECT_EQ(site.read(std::string("node/") + c.file), c.back);
    }
}

TEST(DropfileDoor, ExitinfoBesideDorinfoIsWrittenBack) {
    // The base record's time-limit word is not read, so the write-back shows
    // in it: the 45 minutes of DORINFO1.DEF. A 452-byte file grows to the
    // record's 476.
    for (size_t size : {452u, 476u}) {
        SCOPED_TRACE(size);
        std::string record(size, '\0');
        for (size_t i = 0; i < size; ++i) record[i] = static_cast<char>(i * 13 + 5);
        put_text(record, 0x0F1, "Rec Caller");
        put_text(record, 0x115, "Rec Town");
        put_word(record, 0x175, 60);    // security
        put_word(record, 0x183, 0);     // time used
        record[0x168] = 0x0A;           // ANSI, screen clearing
        if (size > 0x1DB) record[0x1DB] = 0;   // no chat wanted
        TempDir site;
        const std::string dorinfo = fixture("DORINFO1.DEF");
        site.write("node/DORINFO1.DEF", dorinfo);
        site.write("node/EXITINFO.BBS", record);
        run_door(site);
        std::string want = record;
        want.resize(476, '\0');
        put_word(want, 0x1B3, 45);
        EXPECT_TRUE(site.read("node/EXITINFO.BBS") == want) << "the record differs";
        EXPECT_EQ(site.read("node/DORINFO1.DEF"), dorinfo);
        EXPECT_NE(site.read("data/LQUIP1.LOG").find("Rec Caller"), std::string::npos);
    }
}
