// The caller's bytes through the filter of telnet commands and key
// sequences, one at a time as the supervision pass takes them. Whatever came
// before, plain typing gets through again within a bound (no stray command
// or sequence mutes the caller for good); and a byte 255 reaches the door
// only as the second of a pair.
#include "session/callerfilter.h"
#include "support/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    CallerFilter filter;
    size_t iacs = 0, keyed_iacs = 0;
    for (size_t i = 0; i < size; ++i) {
        const bool key = caller_filter_byte(filter, data[i]) == CallerByte::key;
        if (data[i] == 255) {
            ++iacs;
            if (key) ++keyed_iacs;
        }
    }
    if (keyed_iacs * 2 > iacs) fuzz::finding("%zu bytes 255 reached the door out of %zu", keyed_iacs, iacs);

    // Far more than the longest subnegotiation the filter waits out.
    constexpr int BOUND = 1100;
    int typed = 0;
    while (caller_filter_byte(filter, 'a') != CallerByte::key)
        if (++typed > BOUND) fuzz::finding("the caller is still muted after %d plain bytes", BOUND);
    return 0;
}
