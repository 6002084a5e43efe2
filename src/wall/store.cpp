// LQUIP.DAT and RANDOM.DAT on the disk.
//
// A rewrite reads the file's whole records under the lock, lets the caller
// change them, and writes the result by rename or in place (see store.h).
// Whatever fails on the way (no room, an I/O error, a rename refused)
// leaves the old file as it was and the fresh file removed; a node killed
// half-way leaves at worst a stray temporary file, never a torn wall. Only
// whole records count, so a tail cut short by some other tool is ignored
// and dropped by the next write.
//
// Every data file is opened without blocking and must be a regular file (or
// a symbolic link to one): a FIFO or a device under the name would hang the
// open for good, so it is refused with a log line and treated as unusable.
//
// Temporary walls are named <wall>.new-<owner>-XXXXXX. One that a killed
// node left is removed by the next writer when it is sure nobody uses it:
// while the wall's flock is held, no other writer can be half-way, so any
// temporary is a leftover. Without file locking nothing is sure, and a
// writer removes only its own program's leftovers, which it can never be
// using while it runs.
#include "wall/store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include "wall/lordlock.h"
#include "platform/regular.h"

namespace {

constexpr char TEMP_INFIX[] = ".new-";
constexpr size_t TEMP_RANDOM = 6;  // mkstemp's characters
constexpr int SYMLINK_HOPS = 40;
// A rewrite works on at most this many of the newest records; a file that
// some other tool grew past it loses the older ones at the next write.
constexpr size_t MAX_RECORDS_READ = 4096;
// A writer that keeps finding its flocked file replaced gives up after this
// many tries.
constexpr int REOPEN_TRIES = 16;

char owner_tag[16] = "0";
void (*commit_hook)(const std::vector<LQUIPDATA> &) = nullptr;
WallWritten after_write = nullptr;

void after_wall_write(const std::vector<LQUIPDATA> &wall) {
    if (commit_hook) commit_hook(wall);
    if (after_write) after_write(wall);
}
int (*rename_step)(const char *, const char *) = ::rename;

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) close(fd_);
        fd_ = fd;
    }
    // Gives the descriptor up to the caller.
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes now and reports the result, which for a written file matters.
    bool close_checked() {
        int fd = fd_;
        fd_ = -1;
        return fd < 0 || close(fd) == 0;
    }

private:
    int fd_;
};

StoreResult result(StoreStatus status, std::string reason = {}) {
    StoreResult r;
    r.status = status;
    r.reason = std::move(reason);
    return r;
}

StoreResult failed_errno(int err) { return result(StoreStatus::failed, std::strerror(err)); }

StoreResult busy() { return result(StoreStatus::busy, "wall busy"); }

std::string directory_of(const std::string &path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Follows symbolic links to the file they name, which need not exist yet
// (the first comment on a shared wall creates it where the link points).
bool resolve_links(const char *path, std::string &target, int &err) {
    target = path;
    for (int hop = 0; hop < SYMLINK_HOPS; ++hop) {
        struct stat st;
        if (lstat(target.c_str(), &st) != 0) {
            if (errno == ENOENT) return true;
            err = errno;
            return false;
        }
        if (!S_ISLNK(st.st_mode)) return true;
        char link[PATH_MAX];
        ssize_t n = readlink(target.c_str(), link, sizeof link - 1);
        if (n < 0) {
            err = errno;
            return false;
        }
        link[n] = '\0';
        target = link[0] == '/' ? std::string(link) : directory_of(target) + "/" + link;
        if (target.size() >= PATH_MAX) {
            err = ENAMETOOLONG;
            return false;
        }
    }
    err = ELOOP;
    return false;
}

// The file that a data file's path names, symbolic links followed, and its
// lock, held for as long as this lives.
class Guarded {
public:
    // before_lock, if given, runs once the file is known and before the
    // lock is waited for.
    explicit Guarded(const char *path, const std::function<void(const std::string &target)> &before_lock = nullptr) {
        if (!path || !*path) {
            err_ = ENOENT;
            return;
        }
        if (!resolve_links(path, target_, err_)) return;
        if (before_lock) before_lock(target_);
        hold_ = lock_take(target_.c_str());
        resolved_ = true;
    }
    ~Guarded() {
        if (resolved_ && hold_ != LockHold::busy) unlock_file(target_.c_str());
    }
    Guarded(const Guarded &) = delete;
    Guarded &operator=(const Guarded &) = delete;

    bool resolved() const { return resolved_; }
    int error() const { return err_; }
    bool busy() const { return resolved_ && hold_ == LockHold::busy; }
    const std::string &target() const { return target_; }

private:
    std::string target_;
    int err_ = 0;
    bool resolved_ = false;
    LockHold hold_ = LockHold::busy;
};

void refuse_not_a_file(const std::string &path) {
    std::string text = "Not a regular file, not used: " + path;
    lock_log(text.c_str());
}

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

// Opens a data file for reading without blocking; fails with EISDIR-like
// refusal (logged) when it is not a regular file.
int open_regular(const std::string &path, int flags, struct stat &st, int &err) {
    int fd = open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        err = errno;
        if (err == ENXIO || err == ENODEV || err == ELOOP) refuse_not_a_file(path);
        return -1;
    }
    if (fstat(fd, &st) != 0) {
        err = errno;
        close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        refuse_not_a_file(path);
        close(fd);
        err = EINVAL;
        return -1;
    }
    return fd;
}

const char *not_a_file_text = "not a regular file";

StoreResult open_failure(int err) {
    if (err == EINVAL || err == ENXIO || err == ENODEV) return result(StoreStatus::failed, not_a_file_text);
    return failed_errno(err);
}

// Whole records of a file: the newest max_records of them, and the bytes
// they came from.
template <class Record>
bool read_records(int fd, const struct stat &st, size_t max_records, std::vector<Record> &records) {
    size_t count = static_cast<size_t>(st.st_size / static_cast<off_t>(sizeof(Record)));
    size_t first = count > max_records ? count - max_records : 0;
    records.resize(count - first);
    ssize_t got = read_at(fd, records.data(), records.size() * sizeof(Record),
                          static_cast<off_t>(first * sizeof(Record)));
    if (got < 0) return false;
    records.resize(static_cast<size_t>(got) / sizeof(Record));
    return true;
}

bool is_random_tail(std::string_view tail) {
    if (tail.size() != TEMP_RANDOM) return false;
    for (char c : tail)
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    return true;
}

// Removes temporary walls that a killed writer left beside the file:
// every one when anyone's may go, else only this program's own.
void remove_stray_temps(const std::string &target, bool anyones) {
    const std::string prefix = base_of(target) + TEMP_INFIX;
    DIR *d = opendir(directory_of(target).c_str());
    if (!d) return;
    while (struct dirent *e = readdir(d)) {
        std::string_view name(e->d_name);
        if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) continue;
        std::string_view rest = name.substr(prefix.size());
        bool ours = false, temp = false;
        if (is_random_tail(rest)) {
            temp = true;  // an older door's, which named no owner
        } else if (size_t dash = rest.rfind('-'); dash != std::string_view::npos && dash > 0 &&
                                                 is_random_tail(rest.substr(dash + 1))) {
            temp = true;
            ours = rest.substr(0, dash) == owner_tag;
        }
        if (!temp || !(anyones || ours)) continue;
        struct stat st;
        if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            unlinkat(dirfd(d), e->d_name, 0);
    }
    closedir(d);
}

bool permission_problem(int err) { return err == EACCES || err == EPERM || err == EROFS; }

// Where a replacement by rename stopped, and why.
struct Replacement {
    enum Step { done, create, write, rename } step = done;
    int err = 0;
    std::string temp;  // the new file's name
};

// A new file with no name yet in target's directory, for a replacement of
// target made before its lock is taken: on ext4 the first file made after
// an fsync (the last holder's) can cost as much as that holder's whole
// write, and it would be made with the lock held. Named only once it is
// written and flushed, it leaves nothing behind if the writer is killed.
// -1 where the volume cannot make one; the replacement then makes a named
// file under the lock, as it always could.
int make_unnamed(const std::string &target) {
    return open(directory_of(target).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
}

// Gives an unnamed file the name temp, whose last six characters (X's) are
// filled in at random; false when it cannot be named (no /proc to name it
// by, a volume that refuses).
bool name_unnamed(int fd, std::string &temp) {
    char proc[40];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t x = (static_cast<uint64_t>(ts.tv_nsec) << 20) ^ static_cast<uint64_t>(ts.tv_sec) ^
                 (static_cast<uint64_t>(getpid()) << 40);
    for (int attempt = 0; attempt < 8; ++attempt) {
        // splitmix64: any fair spread of the clock and the pid will do.
        x += 0x9E3779B97F4A7C15ull;
        uint64_t z = x;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        for (size_t i = temp.size() - TEMP_RANDOM; i < temp.size(); ++i, z /= sizeof letters - 1)
            temp[i] = letters[z % (sizeof letters - 1)];
        if (linkat(AT_FDCWD, proc, AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
        if (errno != EEXIST) return false;
    }
    return false;
}

// The new file beside target (with the owner tag, so a leftover can be
// known), given mode and, where we may, owner and group, flushed and
// renamed over target. made, when not -1, is an unnamed file made for it
// beforehand (make_unnamed), which this takes. On failure the new file is
// gone again.
Replacement write_beside(const std::string &target, mode_t mode, uid_t uid, gid_t gid, std::string_view bytes,
                         int made = -1) {
    Replacement r;
    Fd out(made);
    const std::string pattern = target + TEMP_INFIX + owner_tag + "-XXXXXX";
    if (pattern.size() >= PATH_MAX) {
        r.step = Replacement::create;
        r.err = ENAMETOOLONG;
        return r;
    }
    auto fill = [&](int fd) {
        fchmod(fd, mode & 07777);
        if (fchown(fd, uid, gid) != 0) {
            [[maybe_unused]] int ignored = fchown(fd, static_cast<uid_t>(-1), gid);
        }
        bool filled = write_whole(fd, bytes.data(), bytes.size()) && fsync(fd) == 0;
        if (!filled) r.err = errno;
        return filled;
    };
    bool ok = false, named = false;
    if (out.get() >= 0) {
        ok = fill(out.get());
        if (!ok) {
            r.step = Replacement::write;
            if (r.err == 0) r.err = EIO;
            return r;  // it never had a name: nothing to remove
        }
        r.temp = pattern;
        named = name_unnamed(out.get(), r.temp);
        if (!named) out.reset();
    }
    if (!named) {
        r.temp = pattern;
        out.reset(mkostemp(r.temp.data(), O_CLOEXEC));
        if (out.get() < 0) {
            r.step = Replacement::create;
            r.err = errno;
            return r;
        }
        ok = fill(out.get());
    }
    if (!out.close_checked() && ok) {
        ok = false;
        r.err = errno;
    }
    if (!ok) {
        r.step = Replacement::write;
    } else if (rename_step(r.temp.c_str(), target.c_str()) != 0) {
        r.step = Replacement::rename;
        r.err = errno;
    }
    if (r.step != Replacement::done) {
        unlink(r.temp.c_str());
        if (r.err == 0) r.err = EIO;
    }
    return r;
}

// The new wall beside the old one, renamed over it: it takes the old one's
// place, so it takes its mode and, as far as we may, its owner.
// temp_refused is set when no file may be made in that directory, so the
// caller can go in place.
StoreResult replace_by_rename(const std::string &target, const struct stat &old_st, const std::string &bytes,
                              int made, bool &temp_refused) {
    Replacement r = write_beside(target, old_st.st_mode, old_st.st_uid, old_st.st_gid, bytes, made);
    temp_refused = r.step == Replacement::create && permission_problem(r.err);
    return r.step == Replacement::done ? result(StoreStatus::done) : failed_errno(r.err);
}

// The whole new content in one write over the old, then the truncate and
// the flush. Space is reserved first, so a full disk fails before a byte of
// the wall changes; should the write still come up short, the old bytes
// are put back as far as they go.
StoreResult rewrite_in_place(int fd, const struct stat &old_st, const std::string &old_bytes,
                             const std::string &bytes) {
    if (static_cast<off_t>(bytes.size()) > old_st.st_size &&
        fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes.size())) != 0) {
        int err = errno;
        if (err == ENOSPC || err == EDQUOT || err == EFBIG) return failed_errno(err);
    }
    ssize_t n;
    do {
        n = pwrite(fd, bytes.data(), bytes.size(), 0);
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(bytes.size())) {
        int err = n < 0 ? errno : ENOSPC;
        if (n > 0) {
            [[maybe_unused]] ssize_t undo = pwrite(fd, old_bytes.data(), old_bytes.size(), 0);
            fsync(fd);
        }
        return failed_errno(err);
    }
    if (ftruncate(fd, static_cast<off_t>(bytes.size())) != 0 || fsync(fd) != 0) return failed_errno(errno);
    return result(StoreStatus::done);
}

template <class Record>
StoreResult rewrite_records(const char *path, size_t keep, const std::function<bool(std::vector<Record> &)> &transform,
                            void (*after)(const std::vector<Record> &)) {
    // Made before the lock and closed after it, so that neither the making
    // of the new file nor the freeing of the old one runs while others wait:
    // the new wall, without a name until it is written (make_unnamed), and
    // the old one once it has been replaced, whose last close frees it.
    Fd made, replaced;
    Guarded guard(path, [&made](const std::string &target) { made.reset(make_unnamed(target)); });
    if (!guard.resolved()) return failed_errno(guard.error());
    if (guard.busy()) return busy();
    const std::string &target = guard.target();
    int err = 0;

    // Open (or create: a first write makes the file, empty, so that it can
    // be locked like any other) and flock the file that is at the path.
    Fd fd;
    struct stat st = {};
    bool created = false, writable = true, flocked = false;
    for (int attempt = 0;; ++attempt) {
        if (attempt == REOPEN_TRIES) return busy();
        created = false;
        writable = true;
        int raw = open_regular(target, O_RDWR, st, err);
        if (raw < 0 && err == ENOENT) {
            raw = open_regular(target, O_RDWR | O_CREAT | O_EXCL, st, err);
            if (raw < 0 && err == EEXIST) continue;
            created = raw >= 0;
        } else if (raw < 0 && permission_problem(err)) {
            // A wall we may not write may still be replaced by rename.
            writable = false;
            raw = open_regular(target, O_RDONLY, st, err);
        }
        if (raw < 0) return open_failure(err);
        fd.reset(raw);
        FileLock fl = lock_flock_file(fd.get(), true);
        if (fl == FileLock::busy) return busy();
        if (fl == FileLock::failed) return failed_errno(errno);
        flocked = fl == FileLock::locked;
        // Looked at again now that it is ours: a writer before us may have
        // rewritten it in place (its size changed) or replaced it (it is no
        // longer the file at the path).
        if (fstat(fd.get(), &st) != 0) return failed_errno(errno);
        struct stat at_path;
        if (stat(target.c_str(), &at_path) == 0 && at_path.st_dev == st.st_dev && at_path.st_ino == st.st_ino) break;
    }
    auto undo_creation = [&] {
        if (created) unlink(target.c_str());
    };

    std::vector<Record> records;
    if (!read_records(fd.get(), st, MAX_RECORDS_READ, records)) {
        err = errno;
        undo_creation();
        return failed_errno(err);
    }
    std::string old_bytes(reinterpret_cast<const char *>(records.data()), records.size() * sizeof(Record));
    if (static_cast<off_t>(old_bytes.size()) != st.st_size) {
        // A torn tail or more than we read: restoring in place needs the
        // file as it is.
        old_bytes.resize(static_cast<size_t>(st.st_size < (1 << 20) ? st.st_size : 0));
        if (!old_bytes.empty() && read_at(fd.get(), old_bytes.data(), old_bytes.size(), 0) !=
                                      static_cast<ssize_t>(old_bytes.size()))
            old_bytes.clear();
    }

    if (!transform(records)) {
        undo_creation();
        return result(StoreStatus::unchanged);
    }
    if (keep > 0 && records.size() > keep) records.erase(records.begin(), records.end() - static_cast<ptrdiff_t>(keep));
    const std::string bytes(reinterpret_cast<const char *>(records.data()), records.size() * sizeof(Record));

    // What a killed writer left half-done is cleared by the next writer that
    // takes the lock free or takes it over. One that had the lock handed to
    // it by a live holder's release skips the look: that holder, or the
    // first of the holders before it, looked already, and nobody died since
    // (a writer killed at work leaves its lock file to be taken over). The
    // look lists the directory, which with a crowd in line is long.
    if (!flocked || !lock_handed_over(target.c_str())) remove_stray_temps(target, flocked);

    StoreResult r;
    bool in_place = st.st_nlink > 1;
    if (!in_place) {
        bool temp_refused = false;
        r = replace_by_rename(target, st, bytes, made.release(), temp_refused);
        in_place = temp_refused && writable;
        if (r.ok()) replaced.reset(fd.release());
    }
    if (in_place) {
        if (!writable) {
            r = failed_errno(EACCES);
        } else {
            r = rewrite_in_place(fd.get(), st, old_bytes, bytes);
        }
    }
    if (!r.ok()) {
        undo_creation();
        return r;
    }
    if (after) after(records);
    return r;
}

// A reader takes no lock file. A rename gives it the old wall or the new
// one, whole; an in-place writer holds the file's exclusive flock for as
// long as it writes, which the reader's shared one waits for. So a DISPLAY
// creates, links and lists nothing, and no leftover lock file keeps it
// waiting. What it reads is the wall as it was when it opened it: a writer
// that replaces the file meanwhile leaves the reader the old one, whole.
// Only where the volume has no file locking is the lock file taken as well,
// the one guard there against an in-place writer (held by guard until the
// reading is done). A missing file leaves fd closed and missing_err set.
StoreResult open_for_reading(const char *path, std::optional<Guarded> &guard, Fd &fd, struct stat &st,
                             int &missing_err) {
    // The common case in three calls: the path opened as given (open follows
    // its links as resolving them would), the shared flock, one look at
    // what it is under the flock. Anything else (no such file, not a
    // regular file, a volume without flock, an error) is left to the way
    // below, which words each case as it always has.
    {
        Fd direct(open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        if (direct.get() >= 0) {
            FileLock fl = lock_flock_file(direct.get(), false);
            if (fl == FileLock::busy) return busy();
            if (fl == FileLock::locked && fstat(direct.get(), &st) == 0 && S_ISREG(st.st_mode)) {
                fd.reset(direct.release());
                return result(StoreStatus::done);
            }
        }
    }
    std::string target;
    int err = 0;
    if (!resolve_links(path, target, err)) return failed_errno(err);
    fd.reset(open_regular(target, O_RDONLY, st, err));
    if (fd.get() < 0) {
        if (err != ENOENT) return open_failure(err);
        missing_err = err;
        return result(StoreStatus::done);
    }
    FileLock fl = lock_flock_file(fd.get(), false);
    if (fl == FileLock::busy) return busy();
    if (fl == FileLock::failed) return failed_errno(errno);
    if (fl == FileLock::unsupported) {
        fd.reset();
        guard.emplace(path);
        if (!guard->resolved()) return failed_errno(guard->error());
        if (guard->busy()) return busy();
        fd.reset(open_regular(guard->target(), O_RDONLY, st, err));
        if (fd.get() < 0) {
            if (err != ENOENT) return open_failure(err);
            missing_err = err;
            return result(StoreStatus::done);
        }
    }
    // Looked at again under the flock: an in-place writer may have changed it.
    if (fstat(fd.get(), &st) != 0) return failed_errno(errno);
    return result(StoreStatus::done);
}

template <class Record>
StoreResult load_records(const char *path, std::vector<Record> &records) {
    records.clear();
    if (!path || !*path) return result(StoreStatus::done);
    std::optional<Guarded> guard;
    Fd fd;
    struct stat st;
    int missing = 0;
    StoreResult opened = open_for_reading(path, guard, fd, st, missing);
    if (!opened.ok() || fd.get() < 0) return opened;
    if (!read_records(fd.get(), st, SIZE_MAX / sizeof(Record), records)) {
        int err = errno;
        records.clear();
        return failed_errno(err);
    }
    return result(StoreStatus::done);
}

PickResult pick(PickStatus status, std::string reason) {
    PickResult r;
    r.status = status;
    r.reason = std::move(reason);
    return r;
}

}  // namespace

uint32_t random_index(uint32_t seed, uint32_t count) {
    uint32_t state = seed & 0xFFFFu;
    state = state * 22695477u + 1u;
    uint32_t r = (state >> 16) & 0x7FFFu;
    return (r * count) / 32768u;
}

StoreResult wall_rewrite(const char *wall_path, const WallTransform &transform) {
    return rewrite_records<LQUIPDATA>(wall_path, WALL_RECORDS, transform, after_wall_write);
}

StoreResult wall_load(const char *wall_path, std::vector<LQUIPDATA> &records) {
    return load_records(wall_path, records);
}

StoreResult remarks_rewrite(const char *remarks_path, const RemarksTransform &transform) {
    return rewrite_records<RANDATA>(remarks_path, 0, transform, nullptr);
}

StoreResult remarks_load(const char *remarks_path, std::vector<RANDATA> &records) {
    return load_records(remarks_path, records);
}

PickResult remark_pick(const char *remarks_path, uint32_t seed, RANDATA &out) {
    std::memset(&out, 0, sizeof out);
    if (!remarks_path || !*remarks_path) return pick(PickStatus::nothing, std::strerror(ENOENT));
    std::optional<Guarded> guard;
    Fd fd;
    struct stat st;
    int missing = 0;
    StoreResult opened = open_for_reading(remarks_path, guard, fd, st, missing);
    if (opened.status == StoreStatus::busy) return pick(PickStatus::busy, "remarks busy");
    if (!opened.ok()) return pick(PickStatus::nothing, opened.reason);
    if (fd.get() < 0) return pick(PickStatus::nothing, std::strerror(missing));
    int err = 0;
    uint32_t count = static_cast<uint32_t>(st.st_size / static_cast<off_t>(sizeof(RANDATA)));
    if (count == 0) return pick(PickStatus::nothing, "no whole remark in the file");
    uint32_t index = random_index(seed, count);
    if (read_at(fd.get(), &out, sizeof out, static_cast<off_t>(index) * static_cast<off_t>(sizeof(RANDATA))) !=
        static_cast<ssize_t>(sizeof out)) {
        err = errno;
        std::memset(&out, 0, sizeof out);
        return pick(PickStatus::nothing, std::strerror(err ? err : EIO));
    }
    if (field_text(out.buffer).empty()) return pick(PickStatus::nothing, "the remark picked is blank");
    return pick(PickStatus::picked, {});
}

StoreResult store_replace_file(const char *path, std::string_view bytes) {
    const std::string target = path ? path : "";
    struct stat old_st;
    mode_t mode;
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);
    if (stat(target.c_str(), &old_st) == 0) {
        mode = old_st.st_mode;
        uid = old_st.st_uid;
        gid = old_st.st_gid;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    Replacement r = write_beside(target, mode, uid, gid, bytes);
    const std::string err = std::strerror(r.err);
    switch (r.step) {
    case Replacement::done: return result(StoreStatus::done);
    case Replacement::create: return result(StoreStatus::failed, "cannot create a file beside " + target + ": " + err);
    case Replacement::write: return result(StoreStatus::failed, "cannot write " + r.temp + ": " + err);
    case Replacement::rename: return result(StoreStatus::failed, "cannot replace " + target + ": " + err);
    }
    return result(StoreStatus::failed, err);
}

bool store_resolve(const char *path, std::string &target) {
    int err = 0;
    if (resolve_links(path ? path : "", target, err)) return true;
    errno = err;
    return false;
}

void store_remove_leftovers(const char *path) {
    if (path && *path) remove_stray_temps(path, true);
}

void store_set_owner(const char *tag) {
    size_t n = 0;
    for (const char *p = tag ? tag : ""; *p && n + 1 < sizeof owner_tag; ++p)
        if (std::isalnum(static_cast<unsigned char>(*p))) owner_tag[n++] = *p;
    owner_tag[n] = '\0';
    if (n == 0) std::strcpy(owner_tag, "0");
}

void store_set_commit_hook(void (*hook)(const std::vector<LQUIPDATA> &)) { commit_hook = hook; }

void store_set_after_write(WallWritten hook) { after_write = hook; }

void store_set_rename(int (*rename_fn)(const char *, const char *)) { rename_step = rename_fn ? rename_fn : ::rename; }
