// The clock: ticks at 18.2 a second from local midnight, and the test hooks.
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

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

bool same_local_date(time_t a, time_t b) {
    struct tm x {}, y {};
    localtime_r(&a, &x);
    localtime_r(&b, &y);
    return x.tm_year == y.tm_year && x.tm_yday == y.tm_yday;
}

// The first second after t whose local date is another, counted out: the
// zones below change their offset on whole minutes.
time_t counted_midnight(time_t t) {
    time_t m = t + 1;
    while (same_local_date(m, t)) m += 60;
    while (m - 1 > t && !same_local_date(m - 1, t)) --m;
    return m;
}

// The day's end through every kind of change of offset: none, at 02:00 and
// 03:00, at midnight itself both ways (the day that starts at 01:00 and
// the one whose 23:00 comes twice), just before midnight (the day that
// ends at 23:00, the one that ends an hour late), and a quarter-hour zone.
TEST(Clock, NextLocalMidnightFollowsTheZonesChanges) {
    const char *const zones[] = {
        "UTC0",
        "NPT-5:45",
        "CET-1CEST,M3.5.0,M10.5.0/3",
        "BRT3BRST,M10.3.0/0,M2.3.0/0",
        "XST5XDT,M3.2.0/23,M11.1.0/23:30",
    };
    const char *tz = std::getenv("TZ");
    const std::string old_tz = tz ? tz : "";
    // Every five hours and a minute through the months of 2026 with changes.
    const time_t jan31 = 1769817600;  // 2026-01-31 00:00 UTC
    const int spans[][2] = {{0, 32}, {27, 62}, {242, 305}};  // days after jan31
    for (const char *zone : zones) {
        setenv("TZ", zone, 1);
        tzset();
        int checked = 0;
        for (const auto &span : spans)
            for (time_t t = jan31 + span[0] * 86400; t < jan31 + span[1] * 86400; t += 5 * 3600 + 60) {
                ASSERT_EQ(clock_next_local_midnight(t), counted_midnight(t)) << zone << " at " << t;
                ++checked;
            }
        EXPECT_GT(checked, 500) << zone;
    }
    if (tz)
        setenv("TZ", old_tz.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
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
