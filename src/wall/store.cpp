// Whole rewrites of the wall and the remarks, under their locks.
//
// A write never touches a data file in place. Under the lock it reads every
// whole record of the old file, lets the transform change them, writes what
// remains to a fresh file beside the old one, flushes it to the disk and
// renames it over the old one. Whatever fails on the way (no room, an I/O
// error, a rename refused) leaves the old file as it was and the fresh file
// removed; a process killed half-way leaves at worst a stray temporary file,
// which the next holder of the lock removes, never a torn file. Only whole
// records count, so a tail cut short by some other tool is ignored and
// dropped by the next write.
#include "wall/store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "wall/lordlock.h"

namespace {

// A new file is written as <name>.new-XXXXXX. The infix keeps the clean-up
// below off names a sysop might give a copy (LQUIP.DAT.backup).
constexpr char TEMP_INFIX[] = ".new-";
constexpr size_t TEMP_RANDOM = 6;  // mkstemp's characters

int (*rename_step)(const char *, const char *) = ::rename;
WallWritten after_write = nullptr;

ssize_t read_at(int fd, void *buf, size_t size, off_t offset) {
    size_t got = 0;
    while (got < size) {
        ssize_t n = pread(fd, static_cast<char *>(buf) + got, size - got, offset + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

bool write_all(int fd, const void *buf, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, static_cast<const char *>(buf) + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string system_error(const char *what, const char *path) {
    return std::string(what) + " " + path + ": " + std::strerror(errno);
}

// Every whole record of the file at path. A missing file has none. False,
// with reason, when it exists but cannot be read: then it must not be
// replaced.
template <typename Record>
bool read_records(const char *path, std::vector<Record> &records, std::string &reason) {
    records.clear();
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return true;
        reason = system_error("cannot read", path);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (errno == 0) errno = EINVAL;
        reason = std::string(path) + " is not a regular file";
        close(fd);
        return false;
    }
    records.resize(static_cast<size_t>(st.st_size) / sizeof(Record));
    ssize_t got = read_at(fd, records.data(), records.size() * sizeof(Record), 0);
    close(fd);
    if (got < 0) {
        reason = system_error("cannot read", path);
        return false;
    }
    records.resize(static_cast<size_t>(got) / sizeof(Record));
    return true;
}

// Removes new files that a process killed half-way left behind. Only a
// holder of the lock makes them, and we hold it, so none of them is in use.
void remove_stray_temps(const char *path_text) {
    std::string path(path_text);
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + TEMP_INFIX;
    const size_t temp_len = prefix.size() + TEMP_RANDOM;
    DIR *d = opendir(dir.c_str());
    if (!d) return;
    while (struct dirent *e = readdir(d)) {
        std::string_view name(e->d_name);
        if (name.size() != temp_len || name.substr(0, prefix.size()) != prefix) continue;
        bool random_tail = true;
        for (char c : name.substr(prefix.size()))
            if (!std::isalnum(static_cast<unsigned char>(c))) random_tail = false;
        struct stat st;
        if (random_tail && fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            unlinkat(dirfd(d), e->d_name, 0);
    }
    closedir(d);
}

// Takes the lock of path for the life of the object.
class Locked {
public:
    explicit Locked(const char *path) : path_(path), held_(get_access_hard(path)) {}
    ~Locked() {
        if (held_) unlock_file(path_);
    }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;
    bool held() const { return held_; }

private:
    const char *path_;
    bool held_;
};

StoreResult busy(const char *path) {
    return {StoreStatus::busy, std::string(path) + " is busy: another node kept its lock too long"};
}

template <typename Record, typename Transform>
StoreResult rewrite(const char *path, const Transform &transform, size_t keep_newest) {
    if (path == nullptr || path[0] == '\0') return {StoreStatus::failed, "no file named"};
    Locked lock(path);
    if (!lock.held()) return busy(path);
    std::vector<Record> records;
    std::string reason;
    if (!read_records(path, records, reason)) return {StoreStatus::failed, reason};
    if (!transform(records)) return {StoreStatus::unchanged, {}};
    if (keep_newest > 0 && records.size() > keep_newest)
        records.erase(records.begin(), records.end() - static_cast<std::ptrdiff_t>(keep_newest));
    remove_stray_temps(path);
    if (!file_replace(path, records.data(), records.size() * sizeof(Record), reason))
        return {StoreStatus::failed, reason};
    // Still inside the lock, so copies of the wall kept elsewhere follow
    // the changes in the order they were made.
    if constexpr (std::is_same_v<Record, LQUIPDATA>)
        if (after_write != nullptr) after_write(path, records);
    return {};
}

template <typename Record>
StoreResult load(const char *path, std::vector<Record> &records) {
    records.clear();
    if (path == nullptr || path[0] == '\0') return {StoreStatus::failed, "no file named"};
    Locked lock(path);
    if (!lock.held()) return busy(path);
    std::string reason;
    if (!read_records(path, records, reason)) return {StoreStatus::failed, reason};
    return {};
}

}  // namespace

bool file_replace(const char *path, const void *data, size_t size, std::string &reason) {
    std::string temp = std::string(path) + TEMP_INFIX + "XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        reason = system_error("cannot create a file beside", path);
        return false;
    }
    // The new file takes the old one's place, so it takes its mode and, as
    // far as we may, its owner; a first file gets what fopen() would give.
    struct stat old_st;
    if (stat(path, &old_st) == 0 && S_ISREG(old_st.st_mode)) {
        fchmod(fd, old_st.st_mode & 07777);
        if (fchown(fd, old_st.st_uid, old_st.st_gid) != 0) {
            [[maybe_unused]] int ignored = fchown(fd, static_cast<uid_t>(-1), old_st.st_gid);
        }
    } else {
        mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
    }
    bool ok = write_all(fd, data, size) && fsync(fd) == 0;
    if (!ok) reason = system_error("cannot write", temp.c_str());
    if (close(fd) != 0 && ok) {
        ok = false;
        reason = system_error("cannot write", temp.c_str());
    }
    if (ok && rename_step(temp.c_str(), path) != 0) {
        ok = false;
        reason = system_error("cannot replace", path);
    }
    if (!ok) unlink(temp.c_str());
    return ok;
}

StoreResult wall_rewrite(const char *wall_path, const WallTransform &transform) {
    return rewrite<LQUIPDATA>(wall_path, transform, WALL_RECORDS);
}

StoreResult wall_load(const char *wall_path, std::vector<LQUIPDATA> &records) {
    return load(wall_path, records);
}

StoreResult remarks_rewrite(const char *remarks_path, const RemarksTransform &transform) {
    return rewrite<RANDATA>(remarks_path, transform, 0);
}

StoreResult remarks_load(const char *remarks_path, std::vector<RANDATA> &records) {
    return load(remarks_path, records);
}

void store_set_after_write(WallWritten hook) { after_write = hook; }

void store_set_rename(int (*rename_fn)(const char *, const char *)) {
    rename_step = rename_fn ? rename_fn : ::rename;
}
