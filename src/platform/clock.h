// The wall clock, through a replaceable source so that tests can move time
// without waiting for it, and the monotonic clock for what arrives together.
#pragma once
#include <cstdint>

uint32_t clock_now();  // wall clock, whole seconds (time())
// Milliseconds of the monotonic clock, for telling what arrives together;
// never replaced, since what it measures is real arrival.
uint64_t clock_monotonic_ms();

// Tests replace the wall clock; null puts the real one back.
void clock_set_source(uint32_t (*now)());
