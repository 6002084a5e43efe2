// The BBS reads its drop file back the moment the door ends, and a door can
// be killed at any moment (a hung-up caller's BBS kills it, the machine
// shuts down). Emptying the file and writing it anew leaves a window in
// which the BBS finds a truncated file, so the new content goes to a file
// of its own beside the old one and is renamed over it: rename is atomic,
// so the path always names one whole file, the old or the new.
//
// The new file must be the old one to the BBS in all but its content: the
// same mode, the same owner and group (a BBS running as another user must
// still be able to read it), the same place when the path is a symbolic
// link (the link stays, its target is replaced). Where one of these cannot
// be had (a directory we may not write, a sticky directory, a file with a
// second hard link that must see the change too, an owner we may not give a
// file to), the file is rewritten in place with a single write and cut to
// its new length: not atomic, but as short a window as the system allows,
// and no worse than before.
//
// A file that already holds exactly the new bytes is left alone.
//
// The new file is flushed to the disk before the rename, so that a crash of
// the machine right after it does not leave an empty file under the old
// name. A kill between the creation of the new file and the rename leaves
// that file behind (".<name>.lquip-<pid>"); the BBS's file is untouched.
#include "bbsfiles/replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/regular.h"

namespace {

void set_why(ReplaceResult &r, const char *what, int error) {
    std::snprintf(r.why, sizeof r.why, "%s: %s", what, std::strerror(error));
}

// Errors that say the directory (or the old file's place in it) does not
// allow a new file, as opposed to a disk that is full or failing.
bool directory_forbids(int error) {
    return error == EACCES || error == EPERM || error == EROFS || error == ENAMETOOLONG;
}

ReplaceResult rewrite_in_place(const std::string &path, const char *data, size_t size) {
    ReplaceResult r;
    r.in_place = true;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd < 0) {
        set_why(r, "cannot open it for writing", errno);
        return r;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        std::snprintf(r.why, sizeof r.why, "it is not a regular file");
        return r;
    }
    r.untouched = false;
    if (!write_whole(fd, data, size)) {
        set_why(r, "writing it in place failed", errno);
        close(fd);
        return r;
    }
    if (static_cast<size_t>(st.st_size) > size && ftruncate(fd, static_cast<off_t>(size)) != 0) {
        set_why(r, "cutting it to its new length failed", errno);
        close(fd);
        return r;
    }
    if (close(fd) != 0) {
        set_why(r, "writing it in place failed", errno);
        return r;
    }
    r.ok = true;
    return r;
}

// The path whose file is to be replaced: the target of a symbolic link, so
// that the link itself stays.
// Whether the regular file at path holds these very bytes.
bool holds_exactly(const std::string &path, const char *data, size_t size) {
    int fd = regular_open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    struct stat st {};
    bool same = fstat(fd, &st) == 0 && static_cast<size_t>(st.st_size) == size;
    char buf[4096];
    size_t at = 0;
    while (same && at < size) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0 || at + static_cast<size_t>(n) > size || std::memcmp(buf, data + at, static_cast<size_t>(n)) != 0) {
            same = false;
            break;
        }
        at += static_cast<size_t>(n);
    }
    if (same) {
        // Nothing may follow what fstat saw.
        same = read(fd, buf, 1) == 0;
    }
    close(fd);
    return same;
}

std::string final_target(const char *path) {
    struct stat st {};
    if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        if (realpath(path, resolved) != nullptr) return resolved;
    }
    return path;
}

}  // namespace

ReplaceResult replace_file(const char *path, const void *data_in, size_t size) {
    ReplaceResult r;
    if (path == nullptr || path[0] == '\0') {
        std::snprintf(r.why, sizeof r.why, "no path to write to");
        return r;
    }
    const char *data = static_cast<const char *>(data_in);
    std::string target = final_target(path);

    struct stat old {};
    bool existed = stat(target.c_str(), &old) == 0;
    if (existed && !S_ISREG(old.st_mode)) {
        std::snprintf(r.why, sizeof r.why, "it is not a regular file");
        return r;
    }
    // A session that ends within the minute it began (a DISPLAY, most often)
    // gives the BBS back exactly what it wrote: nothing to replace, and no
    // flush to the disk for the caller to wait on.
    if (existed && static_cast<size_t>(old.st_size) == size && holds_exactly(target, data, size)) {
        r.ok = true;
        return r;
    }
    if (existed && old.st_nlink > 1) return rewrite_in_place(target, data, size);

    size_t slash = target.rfind('/');
    std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string temp = dir + "." + base + ".lquip-" + std::to_string(static_cast<long>(getpid()));

    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0 && errno == EEXIST) {
        // Left by an earlier process of the same number that was killed
        // before its rename: it is nobody's now.
        unlink(temp.c_str());
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
    }
    if (fd < 0) {
        int error = errno;
        if (directory_forbids(error)) return rewrite_in_place(target, data, size);
        set_why(r, "cannot create the new file beside it", error);
        return r;
    }
    auto give_up = [&](const char *what, int error) {
        close(fd);
        unlink(temp.c_str());
        set_why(r, what, error);
        return r;
    };

    mode_t mode;
    if (existed) {
        mode = old.st_mode & 07777;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    if (existed && (old.st_uid != geteuid() || old.st_gid != getegid()) &&
        fchown(fd, old.st_uid, old.st_gid) != 0) {
        // Not ours to give to its owner: the old file keeps its owner only
        // if it is written where it is.
        close(fd);
        unlink(temp.c_str());
        return rewrite_in_place(target, data, size);
    }
    if (fchmod(fd, mode) != 0) return give_up("cannot give the new file the old one's mode", errno);
    if (!write_whole(fd, data, size)) return give_up("writing the new file failed", errno);
    if (fsync(fd) != 0) return give_up("writing the new file to the disk failed", errno);
    if (close(fd) != 0) {
        int error = errno;
        unlink(temp.c_str());
        set_why(r, "writing the new file failed", error);
        return r;
    }
    if (rename(temp.c_str(), target.c_str()) != 0) {
        int error = errno;
        unlink(temp.c_str());
        if (directory_forbids(error)) return rewrite_in_place(target, data, size);
        set_why(r, "cannot put the new file in its place", error);
        return r;
    }
    r.ok = true;
    return r;
}
