// Bounded reads, whole writes and folders; see files.h.
#include "league/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

bool league_read_file(const std::string &path, size_t max, std::string &out, bool follow) {
    out.clear();
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; fstat then checks the
    // opened descriptor itself, so the file judged is the file read.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (follow ? 0 : O_NOFOLLOW));
    if (fd < 0) return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    char buf[8192];
    while (ok) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        // Checked before the append, so out stays within max; a file of exactly max bytes passes.
        if (out.size() + static_cast<size_t>(n) > max) {
            ok = false;
            errno = EFBIG;
            break;
        }
        out.append(buf, static_cast<size_t>(n));
    }
    // close may change errno, which league_key_read turns into its reason.
    int saved = errno;
    close(fd);
    errno = saved;
    return ok;
}

bool league_make_dirs(const std::string &dir) {
    if (dir.empty()) return false;
    struct stat st;
    if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    size_t slash = dir.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !league_make_dirs(dir.substr(0, slash))) return false;
    // EEXIST counts as made: another process may create dir after the stat above.
    return mkdir(dir.c_str(), 0777) == 0 || errno == EEXIST;
}
