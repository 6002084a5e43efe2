// Garbled drop files by the thousand, from fixed seeds so that a failure
// repeats: mangled fixtures and plain noise through every reader, and what
// the writers make of them read back again. Under the sanitizer build this
// is where an overrun would show; in any build a field without its
// terminator, a rewrite that is no longer a readable file, or an EXITINFO.BBS
// write-back that touches a byte it should not, fails the test.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <set>
#include <string>

#include "bbsfiles/dropfiles/dropfiles.h"
#include "bbsfiles/exitinfo.h"
#include "dropfile_support.h"

using namespace dropfile_test;

namespace {

struct Format {
    const char *fixture;
    Reader read;
};

const Format formats[] = {
    {"DORINFO1.DEF", read_dorinfo}, {"CHAIN.TXT", read_chain},   {"SFDOORS.DAT", read_sfdoors},
    {"sfdoors33.dat", read_sfdoors}, {"CALLINFO.BBS", read_callinfo}, {"DOOR.SYS", read_doorsys},
    {"door31.sys", read_doorsys},   {"door5.sys", read_doorsys},
};

// Characters that mean something to a line reader, and some that do not.
char interesting(std::mt19937 &rng) {
    static const char pool[] = {'\r', '\n', ',', '\0', 0x1A, ' ', ':', '-', '.', '0', '9',
                                'N', 'Y', 'G', 'T', 'C', 'O', 'M', '\xFF', '\x80'};
    return pool[rng() % sizeof pool];
}

std::string mangle(std::string text, std::mt19937 &rng) {
    int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits; ++e) {
        size_t at = text.empty() ? 0 : rng() % (text.size() + 1);
        switch (rng() % 7) {
        case 0:   // overwrite a byte
            if (at < text.size()) text[at] = static_cast<char>(rng() % 256);
            break;
        case 1:   // insert a meaningful character
            text.insert(at, 1, interesting(rng));
            break;
        case 2:   // cut a piece out
            if (at < text.size()) text.erase(at, rng() % 40);
            break;
        case 3:   // an overlong run
            text.insert(at, std::string(50 + rng() % 400, static_cast<char>('A' + rng() % 26)));
            break;
        case 4:   // the file ends here
            text.resize(at);
            break;
        case 5:   // CR LF to LF, or the other way
            for (size_t i = 0; i + 1 < text.size(); ++i) {
                if (text[i] == '\r' && text[i + 1] == '\n' && rng() % 2) text.erase(i, 1);
            }
            break;
        case 6:   // a run of line ends
            text.insert(at, std::string(rng() % 5, rng() % 2 ? '\n' : '\r'));
            break;
        }
    }
    return text;
}

std::string noise(std::mt19937 &rng) {
    std::string text(rng() % 3000, '\0');
    for (char &c : text) c = rng() % 4 == 0 ? interesting(rng) : static_cast<char>(rng() % 256);
    return text;
}

// Read as the opening reads, into the fields and the record.
bool read_memory(Reader reader, std::string &content) {
    FILE *f = content.empty() ? std::fopen("/dev/null", "rb")
                              : fmemopen(content.data(), content.size(), "rb");
    if (f == nullptr) return false;
    const DropFileKind *kind = kind_reading_with(reader);
    bool ok = kind != nullptr && dropfile_read_record(*kind, f);
    std::fclose(f);
    return ok;
}

class DropfileFuzz : public DropfileTest {};

}  // namespace

TEST_F(DropfileFuzz, GarbledTextFilesThroughEveryReader) {
    TempDir dir;
    std::string out = dir.file("rewritten");
    int read_ok = 0;
    int rewritten = 0;
    for (uint32_t seed = 1; seed <= 2400; ++seed) {
        std::mt19937 rng(seed);
        const Format &format = formats[rng() % (sizeof formats / sizeof formats[0])];
        std::string content =
            rng() % 5 == 0 ? noise(rng) : mangle(read_file(fixture_path(format.fixture)), rng);
        reset();
        bool ok = read_memory(format.read, content);
        snapshot();   // every text field still terminated inside itself
        if (HasFailure()) {
            ADD_FAILURE() << "seed " << seed << " (" << format.fixture << ")";
            return;
        }
        if (!ok) continue;
        ++read_ok;
        std::remove(out.c_str());
        ASSERT_TRUE(write_dropfile_back(out.c_str())) << "seed " << seed;
        std::string text = read_file(out);
        if (text.empty()) continue;   // a kind that is not written back
        ++rewritten;
        const bool lf = opened_dropfile().lf_ends;
        // What we hand back to the BBS is a file we can read ourselves.
        reset();
        EXPECT_TRUE(read_memory(format.read, text)) << "seed " << seed << " (" << format.fixture << ")";
        // Its lines end as the BBS's did (in an LF file a CR of the BBS's
        // own may stand before a line end: there the reading back judges).
        if (!lf) expect_dos_text(text, "seed " + std::to_string(seed), true);
        if (HasFailure()) return;
    }
    // The loop must have exercised both the readers and the writers.
    EXPECT_GT(read_ok, 500);
    EXPECT_GT(rewritten, 300);
}

TEST_F(DropfileFuzz, GarbledExitinfoRecords) {
    // Every offset a write-back may change, over all layouts.
    const std::set<size_t> base_changes = {0x175, 0x176, 0x183, 0x184, 0x1B3, 0x1B4, 0x1C5, 0x1DB};
    const std::set<size_t> ext_changes = {476 + 0x2C3};
    const std::set<size_t> ra2_changes = {0x2B3, 0x2B4, 0x2D1, 0x2D2, 0x50D, 0x50E, 0x525, 0x7B4};
    const size_t sizes_near_edges[] = {0, 1, 451, 452, 475, 476, 477, 643, 644, 645,
                                       1492, 1493, 1494, 2362, 2363, 2364};
    TempDir dir;
    for (uint32_t seed = 1; seed <= 600; ++seed) {
        std::mt19937 rng(seed);
        size_t size = seed % 3 ? sizes_near_edges[rng() % std::size(sizes_near_edges)]
                               : rng() % 3200;
        std::string record(size, '\0');
        for (char &c : record) c = static_cast<char>(rng() % 256);
        dir.write("EXITINFO.BBS", record);
        reset();
        read_exitinfo(dir.path().c_str());
        snapshot();
        if (HasFailure()) {
            ADD_FAILURE() << "seed " << seed << ", " << size << " bytes";
            return;
        }
        bool kept = od_control.od_extended_info != 0;
        EXPECT_EQ(kept, size >= 452) << size;
        if (!kept) continue;
        od_control.user_timelimit = static_cast<int16_t>(rng());
        od_control.user_time_used = static_cast<uint16_t>(rng());
        od_control.user_security = static_cast<uint16_t>(rng());
        od_control.user_wantchat = static_cast<uint8_t>(rng());
        od_control.sysop_next = static_cast<uint8_t>(rng());
        ASSERT_TRUE(write_exitinfo()) << "seed " << seed;
        std::string after = dir.read("EXITINFO.BBS");

        size_t record_size = size >= 2363 ? 2363 : size >= 1493 ? 1493 : size >= 477 ? 644 : 476;
        ASSERT_EQ(after.size(), std::max(size, record_size)) << size;
        const std::set<size_t> &changes = size >= 2363 ? ra2_changes : base_changes;
        for (size_t i = 0; i < after.size(); ++i) {
            bool may_change = changes.count(i) || (size >= 1493 && size < 2363 && ext_changes.count(i));
            char before = i < size ? record[i] : '\0';
            if (!may_change && after[i] != before) {
                ADD_FAILURE() << "seed " << seed << ", " << size << " bytes: byte " << i << " changed";
                return;
            }
        }
    }
}
