// Opening a file the door expects to be a plain file: a drop file, LQUIP.CFG,
// the custom drop file, EXITINFO.BBS, the log.
//
// open() of a FIFO waits for a writer, and open() of some devices waits for
// a carrier, for good: neither the caller's hang-up nor SIGTERM ends a door
// stuck there, since nothing of the session runs yet. So every such file is
// opened without blocking and kept only when it is a regular file (or a
// symbolic link to one); checking first with stat() would leave a moment in
// which the name could change.
#pragma once

#include <sys/types.h>

#include <cstdio>

// What an opening of a regular file found when it failed.
enum class RegularOpen { opened, missing, not_regular, failed };

// A descriptor open with flags (O_NONBLOCK and O_CLOEXEC are added while
// opening; O_NONBLOCK is cleared again once the file is known to be
// regular), or -1. why, when given, says which failure it was; errno is kept
// from the failing call (EINVAL when the file is not regular).
int regular_open(const char *path, int flags, mode_t mode = 0666, RegularOpen *why = nullptr);

// The same as a stdio stream for reading ("r" or "rb"), or null.
FILE *regular_fopen_read(const char *path, RegularOpen *why = nullptr);

// Writes all size bytes to fd, going on after short writes and signals.
// False with errno set on failure (ENOSPC for a write that took nothing).
bool write_whole(int fd, const void *data, size_t size);
