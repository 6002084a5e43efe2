// See regular.h.
#include "platform/regular.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

void tell(RegularOpen *why, RegularOpen what) {
    if (why != nullptr) *why = what;
}

}  // namespace

int regular_open(const char *path, int flags, mode_t mode, RegularOpen *why) {
    tell(why, RegularOpen::failed);
    if (path == nullptr || path[0] == '\0') {
        tell(why, RegularOpen::missing);
        errno = ENOENT;
        return -1;
    }
    int fd = open(path, flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode);
    if (fd < 0) {
        // A FIFO opened for writing with no reader, or a device with no
        // driver behind it: neither is a file.
        if (errno == ENOENT) tell(why, RegularOpen::missing);
        if (errno == ENXIO || errno == ENODEV) tell(why, RegularOpen::not_regular);
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        tell(why, RegularOpen::not_regular);
        errno = EINVAL;
        return -1;
    }
    // F_SETFL changes only the status flags (the access mode and the
    // creation flags are kept), so the flags we opened with say what to set.
    if ((flags & O_NONBLOCK) == 0) fcntl(fd, F_SETFL, flags);
    tell(why, RegularOpen::opened);
    return fd;
}

FILE *regular_fopen_read(const char *path, RegularOpen *why) {
    int fd = regular_open(path, O_RDONLY, 0, why);
    if (fd < 0) return nullptr;
    FILE *file = fdopen(fd, "r");
    if (file == nullptr) {
        int err = errno;
        close(fd);
        errno = err;
        // regular_open has already reported opened, which no longer holds once the descriptor is
        // closed.
        tell(why, RegularOpen::failed);
    }
    return file;
}

// A short write carries on where it stopped: 4 of 10 bytes taken leaves 6 to send. On false, part
// of the data may already be written.
bool write_whole(int fd, const void *data, size_t size) {
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}
