// A line for the sysop on standard error; see notice.h.
#include "platform/notice.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/line.h"
#include "platform/regular.h"

namespace {

bool same_file(const struct stat &a, int fd) {
    struct stat b;
    return fd >= 0 && fstat(fd, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

bool stderr_apart_from_caller() {
    struct stat err;
    if (fstat(2, &err) != 0) return false;
    // Before the line is open the caller is on standard input and output
    // (or a descriptor the BBS names); once open, on the line's descriptor.
    return !same_file(err, 0) && !same_file(err, 1) && !same_file(err, line_input_fd());
}

bool sysop_notice(const char *format, ...) {
    if (!stderr_apart_from_caller()) return false;
    char text[1024];
    std::memcpy(text, "Lastquip: ", 10);
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text + 10, sizeof text - 11, format, args);
    va_end(args);
    if (n < 0) return false;
    size_t len = 10 + (static_cast<size_t>(n) < sizeof text - 11 ? static_cast<size_t>(n) : sizeof text - 12);
    // One line: a reason that holds a line end must not start another.
    for (size_t i = 10; i < len; ++i)
        if (text[i] == '\n' || text[i] == '\r') text[i] = ' ';
    text[len++] = '\n';
    std::fflush(stderr);
    return write_whole(2, text, len);
}
