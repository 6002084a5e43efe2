// See filebytes.h.
//
// No stdio: a stream would ask the descriptor's flags and its size again
// before its first read, and copy every byte through its own buffer.
#include "bbsfiles/filebytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

void file_bytes_read(int fd, size_t size, size_t bound, FileBytes &out) {
    out.bytes.clear();
    out.cut = false;
    // One byte past the bound tells a file that goes on from one that ends there.
    const size_t limit = bound + 1;
    size_t room = size < bound ? size + 1 : limit;
    out.bytes.resize(room);
    size_t got = 0;
    while (got < limit) {
        if (got == room) {
            room = room > limit / 2 ? limit : room * 2;
            out.bytes.resize(room);
        }
        size_t want = room - got;
        ssize_t n = read(fd, out.bytes.data() + got, want);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
        // A regular file gives less than asked only at its end.
        if (static_cast<size_t>(n) < want) break;
    }
    if (got > bound) {
        got = bound;
        out.cut = true;
    }
    out.bytes.resize(got);
}

RegularOpen file_bytes_of(const char *path, size_t bound, FileBytes &out) {
    out = FileBytes{};
    if (path == nullptr || path[0] == '\0') {
        errno = ENOENT;
        return RegularOpen::missing;
    }
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // A device with no driver behind it is no file either.
        if (errno == ENOENT) return RegularOpen::missing;
        if (errno == ENXIO || errno == ENODEV) return RegularOpen::not_regular;
        return RegularOpen::failed;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int err = errno;
        close(fd);
        errno = err;
        return RegularOpen::failed;
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return RegularOpen::not_regular;
    }
    file_bytes_read(fd, static_cast<size_t>(st.st_size), bound, out);
    close(fd);
    return RegularOpen::opened;
}
