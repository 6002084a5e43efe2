// LQUIP.DAT and RANDOM.DAT as some other tool may have left them: random
// bytes of random sizes (around the record widths most of all), from fixed
// seeds so that a failure repeats. Under the sanitizer build an overrun shows
// here; in any build a record that differs from the bytes on disk, a torn
// tail taken for a record, a pick that is not a record of the file, or a
// remark handed on without its terminator fails the test.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "support/pty_session.h"
#include "wall/lordlock.h"
#include "wall/paths.h"
#include "wall/wall.h"

namespace {

constexpr size_t kRecord = 143, kRandom = 81;

uint32_t fake_now_value;
uint32_t fake_now() { return fake_now_value; }

std::string random_bytes(std::mt19937 &rng, size_t record) {
    size_t size;
    switch (rng() % 3) {
    case 0: size = (rng() % 12) * record + (rng() % 3 == 0 ? 0 : rng() % 3) - (rng() % 2); break;
    case 1: size = rng() % (20 * record); break;
    default: size = (rng() % 10) * record; break;
    }
    if (size > 20 * record) size = 0;   // the wrap of 0 - 1
    std::string bytes(size, '\0');
    // Mostly text, zero bytes now and then, full-width fields sometimes.
    int zeros = static_cast<int>(rng() % 4);
    for (char &c : bytes) {
        unsigned r = rng() % 16;
        c = r < static_cast<unsigned>(zeros) ? '\0' : r < 12 ? static_cast<char>(' ' + rng() % 95)
                                                            : static_cast<char>(rng() % 256);
    }
    return bytes;
}

class WallFuzz : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(wall_set_paths(dir.path().c_str()));
        lock_set_timeouts(0, 0);
        clock_set_source(fake_now);
    }
    void TearDown() override {
        lock_set_timeouts(0, 0);
        clock_set_source(nullptr);
    }
    TempDir dir;
};

}  // namespace

TEST_F(WallFuzz, RandomWallsReadAsTheirWholeRecords) {
    for (uint32_t seed = 1; seed <= 1500; ++seed) {
        std::mt19937 rng(seed);
        std::string bytes = random_bytes(rng, kRecord);
        dir.write("LQUIP.DAT", bytes);
        std::vector<LQUIPDATA> wall = wall_read();
        ASSERT_EQ(wall.size(), bytes.size() / kRecord) << "seed " << seed << ", " << bytes.size() << " bytes";
        for (size_t i = 0; i < wall.size(); ++i) {
            const LQUIPDATA &r = wall[i];
            ASSERT_EQ(std::string(reinterpret_cast<const char *>(&r), kRecord), bytes.substr(i * kRecord, kRecord))
                << "seed " << seed << ", record " << i;
            // What the door shows of a record stays inside its field and is
            // terminated when handed on.
            auto name = field_cstr(r.name);
            auto location = field_cstr(r.location);
            auto text = field_cstr(r.buffer);
            EXPECT_LT(std::strlen(name.data()), name.size());
            EXPECT_LT(std::strlen(location.data()), location.size());
            EXPECT_LT(std::strlen(text.data()), text.size());
            EXPECT_EQ(field_text(r.buffer), std::string_view(text.data()));
        }
        if (HasFailure()) return;
    }
}

TEST_F(WallFuzz, RandomRemarkFilesGiveARecordOrNothing) {
    for (uint32_t seed = 1; seed <= 1500; ++seed) {
        std::mt19937 rng(seed);
        std::string bytes = random_bytes(rng, kRandom);
        dir.write("RANDOM.DAT", bytes);
        fake_now_value = static_cast<uint32_t>(rng());
        std::memset(wall_state().current.buffer, 'x', sizeof wall_state().current.buffer);   // no terminator left over
        ASSERT_NE(get_random().status, PickStatus::busy) << "seed " << seed;
        ASSERT_NE(std::memchr(wall_state().current.buffer, '\0', sizeof wall_state().current.buffer), nullptr) << "seed " << seed;
        std::string got(wall_state().current.buffer);
        size_t count = bytes.size() / kRandom;
        if (count == 0) {
            EXPECT_EQ(got, "") << "seed " << seed << ", " << bytes.size() << " bytes";
        } else {
            // The picked record's text, up to its first zero or 80 characters.
            size_t index = random_index(fake_now_value, static_cast<uint32_t>(count));
            ASSERT_LT(index, count) << "seed " << seed;
            std::string record = bytes.substr(index * kRandom, kRandom);
            EXPECT_EQ(got, record.substr(0, std::min(record.find('\0'), kRandom - 1))) << "seed " << seed;
            EXPECT_EQ(std::string(wall_state().cur_rand.buffer, kRandom), record) << "seed " << seed;
        }
        if (HasFailure()) return;
    }
}
