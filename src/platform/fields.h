// Bounded copies into fixed-size text fields: the one way texts enter the
// records whose layout is fixed (the session record, the drop files' and the
// wall's records).
#pragma once

#include <cstddef>
#include <cstring>

// Bounded copy into a fixed field: at most size-1 bytes and always a
// terminator. Never reads past src's terminator.
inline void copy_field(char *dst, size_t size, const char *src) {
    if (size == 0) return;
    size_t n = 0;
    if (src) {
        while (n + 1 < size && src[n] != '\0') ++n;
        std::memcpy(dst, src, n);
    }
    dst[n] = '\0';
}

template <size_t N>
inline void copy_field(char (&dst)[N], const char *src) {
    copy_field(dst, N, src);
}

// Appends src to dst within the field's size.
template <size_t N>
inline void append_field(char (&dst)[N], const char *src) {
    size_t len = strnlen(dst, N - 1);
    copy_field(dst + len, N - len, src);
}
