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

// Seconds since local midnight, as localtime_r gives the time.
int64_t seconds_of_day(const struct tm &local) { return local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec; }

bool same_date(const struct tm &a, const struct tm &b) {
    return a.tm_year == b.tm_year && a.tm_yday == b.tm_yday;
}

// localtime_r alone: mktime would look at the zone's file again (a stat of
// /etc/localtime at every call when TZ is unset), while localtime_r reads it
// once a run. A day without a change of offset ends 86400 seconds after its
// midnight. On a day with one, the end is the first second whose local date
// is another, found by halving: the change may put midnight an hour earlier
// or later, or skip it (summer time starting at 00:00, where the new day
// begins at the change itself). now: secs as localtime_r gave it.
time_t next_local_midnight(time_t secs, const struct tm &now) {
    const time_t plain = secs + (86400 - seconds_of_day(now));
    struct tm at {};
    if (!localtime_r(&plain, &at)) return plain;
    if (at.tm_gmtoff == now.tm_gmtoff) return plain;
    const time_t shifted = plain - (at.tm_gmtoff - now.tm_gmtoff);
    time_t before = secs;                            // still today
    time_t after = shifted > plain ? shifted : plain;  // tomorrow by then
    while (after - before > 1) {
        const time_t mid = before + (after - before) / 2;
        if (localtime_r(&mid, &at) && same_date(at, now))
            before = mid;
        else
            after = mid;
    }
    return after;
}

void anchor() {
    timespec mono{}, real{};
    clock_gettime(CLOCK_MONOTONIC, &mono);
    clock_gettime(CLOCK_REALTIME, &real);
    struct tm local {};
    time_t secs = real.tv_sec;
    localtime_r(&secs, &local);
    anchor_day_ns = seconds_of_day(local) * NS_PER_SECOND + real.tv_nsec;
    anchor_mono_ns = to_ns(mono);
    next_midnight = next_local_midnight(secs, local);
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

time_t clock_next_local_midnight(time_t secs) {
    struct tm now {};
    if (!localtime_r(&secs, &now)) return secs + 86400;
    return next_local_midnight(secs, now);
}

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
