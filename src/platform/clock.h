// Wall clock and PC-style tick count. Both go through replaceable sources so
// that tests can move time without waiting for it.
#pragma once
#include <cstdint>
#include <ctime>

constexpr double CLOCK_TICKS_PER_SECOND = 18.2;

uint32_t clock_now();    // wall clock, whole seconds (time())
uint32_t clock_ticks();  // 18.2 a second from the monotonic clock, 0 again at local midnight
// Milliseconds of the monotonic clock, for telling what arrives together;
// never replaced, since what it measures is real arrival.
uint64_t clock_monotonic_ms();

// The wall-clock second at which the local date next changes after secs,
// through changes of the zone's offset; the tick count starts again there.
time_t clock_next_local_midnight(time_t secs);

// Tests replace either source; null puts the real one back.
void clock_set_sources(uint32_t (*now)(), uint32_t (*ticks)());
