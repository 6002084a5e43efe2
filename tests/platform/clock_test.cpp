// The clock: ticks at 18.2 a second from local midnight, and the test hooks.
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

uint32_t fixed_now() { return 1000000; }
uint32_t fixed_ticks() { return 42; }

double seconds_since_midnight() {
    time_t t = time(nullptr);
    struct tm local {};
    localtime_r(&t, &local);
    return local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
}

// The tick count agrees with the wall clock's time of day to two seconds,
// except right around midnight, when it has just started again.
void expect_ticks_follow_the_time_of_day() {
    double since_midnight = seconds_since_midnight();
    uint32_t ticks = clock_ticks();
    EXPECT_LT(ticks, static_cast<uint32_t>(CLOCK_TICKS_PER_SECOND * 86400));
    if (since_midnight > 5 && since_midnight < 86395) {
        EXPECT_NEAR(ticks / CLOCK_TICKS_PER_SECOND, since_midnight, 2.0);
    }
}

TEST(Clock, TicksCountFromLocalMidnight) { expect_ticks_follow_the_time_of_day(); }

TEST(Clock, TicksAdvanceAboutEighteenASecond) {
    uint32_t t0 = clock_ticks();
    timespec pause{1, 100000000};
    while (nanosleep(&pause, &pause) != 0) {
    }
    uint32_t t1 = clock_ticks();
    if (t1 < t0) GTEST_SKIP() << "midnight passed during the test";
    EXPECT_GE(t1 - t0, 18u);
}

TEST(Clock, NowIsTheWallClock) {
    uint32_t before = static_cast<uint32_t>(time(nullptr));
    uint32_t now = clock_now();
    uint32_t after = static_cast<uint32_t>(time(nullptr));
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
}

TEST(Clock, SourcesCanBeReplacedAndPutBack) {
    clock_set_sources(fixed_now, fixed_ticks);
    EXPECT_EQ(clock_now(), 1000000u);
    EXPECT_EQ(clock_ticks(), 42u);
    clock_set_sources(nullptr, fixed_ticks);
    EXPECT_NE(clock_now(), 1000000u);
    EXPECT_EQ(clock_ticks(), 42u);
    clock_set_sources(nullptr, nullptr);
    expect_ticks_follow_the_time_of_day();
}

}  // namespace
