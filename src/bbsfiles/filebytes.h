// A small file the door reads whole (a drop file): opened without blocking,
// so a FIFO or a device under its name cannot hang the opening, kept only
// when it is a regular file, and read into memory with plain reads, up to
// a bound, so a path that names something endless is not read forever.
#pragma once

#include <cstddef>
#include <string>

#include "platform/regular.h"

struct FileBytes {
    std::string bytes;   // at most the bound
    bool cut = false;    // the file goes on past the bound
};

// The bytes of the regular file fd, read from where it stands, at most
// bound of them; size: what fstat said of it (the first read asks for one
// byte more, so a file that has not grown is read in one call). fd stays
// open. A read that fails ends what is read, as the end of the file does.
void file_bytes_read(int fd, size_t size, size_t bound, FileBytes &out);

// Opens path as the drop-file readers do, fstats it once, reads it into
// out and closes it. RegularOpen::opened when it was read; otherwise why
// not, with errno from the failing call (EINVAL when the file is not
// regular), as regular_open says.
RegularOpen file_bytes_of(const char *path, size_t bound, FileBytes &out);
