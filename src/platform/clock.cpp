// Wall clock and the PC's tick count.
//
// The tick count is what the BIOS timer gave: 18.2 ticks a second since
// local midnight. It is anchored once to the wall clock's time of day and
// then advanced by the monotonic clock, so that a clock step by NTP or the
// sysop never makes it run backwards within a day. When the wall clock
// passes the local midnight computed at the anchor, it is anchored afresh
// and starts again from about 0, which is the one drop its users expect.
//
// Both clocks go through replaceable sources so that tests can move time
// without waiting for it.
#include "platform/clock.h"

#include <ctime>

namespace {

uint32_t (*now_source)() = nullptr;
uint32_t (*ticks_source)() = nullptr;

constexpr int64_t NS_PER_SECOND = 1000000000;
constexpr int64_t NS_PER_DAY = 86400 * NS_PER_SECOND;

bool anchored = false;
int64_t anchor_mono_ns = 0;      // monotonic clock at the anchor
int64_t anchor_day_ns = 0;       // nanoseconds since local midnight at the anchor
time_t next_midnight = 0;        // wall-clock second at which the day changes

int64_t to_ns(const timespec &ts) { return static_cast<int64_t>(ts.tv_sec) * NS_PER_SECOND + ts.tv_nsec; }

void anchor() {
    timespec mono{}, real{};
    clock_gettime(CLOCK_MONOTONIC, &mono);
    clock_gettime(CLOCK_REALTIME, &real);
    struct tm local {};
    time_t secs = real.tv_sec;
    localtime_r(&secs, &local);
    int64_t since_midnight = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    anchor_day_ns = since_midnight * NS_PER_SECOND + real.tv_nsec;
    anchor_mono_ns = to_ns(mono);

    struct tm midnight = local;
    midnight.tm_hour = 0;
    midnight.tm_min = 0;
    midnight.tm_sec = 0;
    midnight.tm_mday += 1;
    midnight.tm_isdst = -1;
    next_midnight = mktime(&midnight);
    if (next_midnight == static_cast<time_t>(-1)) next_midnight = secs + (86400 - since_midnight);
    anchored = true;
}

uint32_t real_ticks() {
    if (!anchored || time(nullptr) >= next_midnight) anchor();
    timespec mono{};
    clock_gettime(CLOCK_MONOTONIC, &mono);
    int64_t day_ns = anchor_day_ns + (to_ns(mono) - anchor_mono_ns);
    // A day of 25 hours (the end of summer time) runs past 86400 seconds of
    // the monotonic clock before the wall clock reaches midnight: hold the
    // count at the day's last tick rather than let it pass the BIOS range.
    if (day_ns >= NS_PER_DAY) day_ns = NS_PER_DAY - 1;
    if (day_ns < 0) day_ns = 0;
    // 18.2 = 182 / 10, kept in integers so the count is exact.
    return static_cast<uint32_t>(day_ns / 1000 * 182 / (10 * 1000000));
}

}  // namespace

uint32_t clock_now() {
    if (now_source) return now_source();
    return static_cast<uint32_t>(time(nullptr));
}

uint32_t clock_ticks() {
    if (ticks_source) return ticks_source();
    return real_ticks();
}

void clock_set_sources(uint32_t (*now)(), uint32_t (*ticks)()) {
    now_source = now;
    ticks_source = ticks;
}

uint64_t clock_monotonic_ms() {
    timespec mono{};
    clock_gettime(CLOCK_MONOTONIC, &mono);
    return static_cast<uint64_t>(to_ns(mono) / 1000000);
}
