// The wall clock and the monotonic clock. The wall clock goes through a
// replaceable source so that tests can move time without waiting for it.
#include "platform/clock.h"

#include <ctime>

namespace {

uint32_t (*now_source)() = nullptr;

}  // namespace

uint32_t clock_now() {
    if (now_source) return now_source();
    return static_cast<uint32_t>(time(nullptr));
}

void clock_set_source(uint32_t (*now)()) { now_source = now; }

uint64_t clock_monotonic_ms() {
    timespec mono{};
    clock_gettime(CLOCK_MONOTONIC, &mono);
    return static_cast<uint64_t>(mono.tv_sec) * 1000 + static_cast<uint64_t>(mono.tv_nsec) / 1000000;
}
