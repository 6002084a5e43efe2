// The caller's bytes through the filter of key sequences and Enter, one at
// a time as the supervision pass takes them, each arriving a moment after
// the one before (the input decides how long). Whatever came before, plain
// typing gets through again within a bound; an Enter is one CR, never an
// LF, and the byte completing a CR LF or CR NUL is no key; what arrives
// together is told as the clock says. Half the inputs come from a UTF-8
// caller: a key of 128 or more then ends a sequence of such bytes, and an
// ASCII key is the byte itself.
#include "session/callerfilter.h"
#include "support/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    CallerFilter filter;
    uint64_t now = 1000;
    uint32_t gaps = fuzz::input_hash(data, size);
    filter.utf8 = (gaps >> 16) & 1;
    bool after_cr = false;
    for (size_t i = 0; i < size; ++i) {
        const uint64_t gap = gaps % 3 == 0 ? 2 * CALLER_TOGETHER_MS : gaps % 7;
        gaps = gaps * 1103515245u + 12345u;
        now += gap;
        const CallerJudged judged = caller_filter_byte(filter, data[i], now);
        // A UTF-8 letter is together as its first byte was.
        const bool utf8_letter = filter.utf8 && judged.kind == CallerByte::key && judged.key >= 0x80;
        if (i > 0 && !utf8_letter && judged.together != (gap <= CALLER_TOGETHER_MS))
            fuzz::finding("byte %zu, %llu ms after the one before, taken as %s", i,
                          static_cast<unsigned long long>(gap), judged.together ? "together" : "apart");
        if (judged.kind == CallerByte::key) {
            if (judged.key == '\n') fuzz::finding("an LF reached the door as a key");
            if (after_cr && (data[i] == '\n' || data[i] == 0))
                fuzz::finding("the end of a CR %s was a key", data[i] ? "LF" : "NUL");
            const bool letter = utf8_letter && data[i] >= 0x80;
            if (!letter && judged.key != data[i] && !(data[i] == '\n' && judged.key == '\r'))
                fuzz::finding("byte %u became key %u", data[i], judged.key);
            after_cr = data[i] == '\r';
        } else {
            after_cr = false;
        }
    }

    // Far more than the longest sequence the filter waits out.
    constexpr int BOUND = 40;
    int typed = 0;
    while (caller_filter_byte(filter, 'a', ++now).kind != CallerByte::key)
        if (++typed > BOUND) fuzz::finding("the caller is still muted after %d plain bytes", BOUND);
    return 0;
}
