// Preloaded into lqwall by a test: a volume that cannot make unnamed files
// (O_TMPFILE), as NFS, CIFS and older file systems cannot. Every such open
// fails with EOPNOTSUPP, as theirs does, and leaves a mark in the file that
// LQUIP_NO_UNNAMED_MARK names, so the test knows the refusal was met.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>

namespace {

using OpenFn = int (*)(const char *, int, ...);

void mark() {
    const char *path = std::getenv("LQUIP_NO_UNNAMED_MARK");
    if (path == nullptr) return;
    static OpenFn real = reinterpret_cast<OpenFn>(dlsym(RTLD_NEXT, "open"));
    int fd = real(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
        [[maybe_unused]] ssize_t n = write(fd, "x", 1);
        close(fd);
    }
}

int refused_or(OpenFn real, const char *path, int flags, mode_t mode) {
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        mark();
        errno = EOPNOTSUPP;
        return -1;
    }
    return real(path, flags, mode);
}

mode_t mode_of(int flags, va_list ap) {
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(ap, int)) : 0;
}

}  // namespace

extern "C" int open(const char *path, int flags, ...) {
    static OpenFn real = reinterpret_cast<OpenFn>(dlsym(RTLD_NEXT, "open"));
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_of(flags, ap);
    va_end(ap);
    return refused_or(real, path, flags, mode);
}

extern "C" int open64(const char *path, int flags, ...) {
    static OpenFn real = reinterpret_cast<OpenFn>(dlsym(RTLD_NEXT, "open64"));
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_of(flags, ap);
    va_end(ap);
    return refused_or(real, path, flags, mode);
}
