// The wall clock and its test hook.
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

// Checks each clock by bracketing its reading between two direct readings of the same system
// clock, and swaps in this fixed source to test the hook.
uint32_t fixed_now() { return 1000000; }

TEST(Clock, NowIsTheWallClock) {
    uint32_t before = static_cast<uint32_t>(time(nullptr));
    uint32_t now = clock_now();
    uint32_t after = static_cast<uint32_t>(time(nullptr));
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
}

TEST(Clock, TheSourceCanBeReplacedAndPutBack) {
    clock_set_source(fixed_now);
    EXPECT_EQ(clock_now(), 1000000u);
    // A null source brings the system clock back; otherwise later tests in this process would
    // still read 1000000.
    clock_set_source(nullptr);
    EXPECT_NE(clock_now(), 1000000u);
}

uint64_t monotonic_ms_now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

TEST(Clock, MonotonicMillisecondsAreTheMonotonicClocks) {
    uint64_t before = monotonic_ms_now();
    uint64_t ms = clock_monotonic_ms();
    uint64_t after = monotonic_ms_now();
    EXPECT_GE(ms, before);
    EXPECT_LE(ms, after);
}

}  // namespace
