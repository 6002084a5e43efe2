// Lock files: LQUIP.DAX guards LQUIP.DAT, RANDOM.DAX guards RANDOM.DAT.
//
// A node holds the lock when it holds an flock() on the very file that is
// linked under the lock name. The file is made under a unique name, locked,
// and only then linked to the lock name, so it never exists unlocked; link()
// fails with EEXIST when another node got there first, which makes taking
// the lock one atomic step. The release unlinks before it closes, so a
// waiter that gets the flock of a released file finds it gone from the path
// and starts over.
//
// A lock file that exists but is locked by nobody was left by a node that
// died, or belongs to an older door that only creates the file. It is taken
// over (its flock kept, the file left in place) once it has stayed unheld
// for the stale delay. A live holder is waited for, up to the give-up delay.
//
// A lock that cannot be made at all (a data directory this node may read but
// not write, no file locking on the volume) does not stop the work: the
// operation goes on unguarded, as it always did. Reading the wall must not
// turn into an empty wall because the directory is read-only, and a write
// that really cannot happen fails on its own.
//
// Waiters line up in a queue of small files beside the lock file (see
// WaitQueue) so that under contention the lock goes to them in the order
// they came, and sleep on inotify events for the lock's names, so that a
// release is seen at once; a short periodic look also notices a holder that
// died without any change to the directory, and covers file systems without
// inotify.
#include "wall/lordlock.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int DEFAULT_STALE_MS = 3000;
constexpr int DEFAULT_GIVE_UP_MS = 30000;
constexpr int LOOK_AGAIN_MS = 20;  // between looks when no event comes
// How long a free lock may stay untaken by the waiter ahead of us before we
// stop deferring to it.
constexpr int QUEUE_PATIENCE_MS = 1000;

int stale_ms = DEFAULT_STALE_MS;
int give_up_ms = DEFAULT_GIVE_UP_MS;
int64_t last_wait_us = 0;
void (*wait_hook)() = nullptr;

struct HeldLock {
    char path[128];
    int fd = -1;
    dev_t dev = 0;
    ino_t ino = 0;
    int depth = 0;
};

// A node takes one lock at a time; a few slots leave room for nesting two.
HeldLock held[4];

int64_t now_us() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

int64_t now_ms() { return now_us() / 1000; }

// A forked child (the sysop's shell, a test's second node) does not hold its
// parent's locks; it only shares the descriptors, whose closing there leaves
// the parent's flock in place.
void forget_locks_in_child() {
    for (HeldLock &h : held) {
        if (h.fd >= 0) close(h.fd);
        h.fd = -1;
        h.path[0] = '\0';
        h.depth = 0;
    }
}

[[maybe_unused]] const int registered_atfork = pthread_atfork(nullptr, nullptr, forget_locks_in_child);

HeldLock *find_held(const char *lock_path) {
    for (HeldLock &h : held)
        if (h.fd >= 0 && std::strcmp(h.path, lock_path) == 0) return &h;
    return nullptr;
}

HeldLock *free_slot() {
    for (HeldLock &h : held)
        if (h.fd < 0) return &h;
    return nullptr;
}

bool same_file(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Creates the lock file already locked. Returns its descriptor, or -1 with
// errno set (EEXIST: somebody else's lock file is there).
int create_locked(const char *lock_path) {
    char temp[192];
    int n = std::snprintf(temp, sizeof temp, "%s.XXXXXX", lock_path);
    if (n < 0 || static_cast<size_t>(n) >= sizeof temp) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int fd = mkostemp(temp, O_CLOEXEC);
    if (fd < 0) return -1;
    // Nodes may run under different users of one group; all must open it.
    fchmod(fd, 0644);
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        unlink(temp);
        close(fd);
        errno = err;
        return -1;
    }
    int rc = link(temp, lock_path);
    int err = errno;
    unlink(temp);
    if (rc == 0) return fd;
    close(fd);
    if (err == EPERM || err == EOPNOTSUPP || err == ENOSYS) {
        // No hard links here (a FAT volume, some network shares): create the
        // name itself. It is unlocked for a moment, which costs nothing: a
        // node that looks in that moment only starts its stale clock.
        fd = open(lock_path, O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) return -1;
        if (flock(fd, LOCK_EX) != 0) {
            err = errno;
            unlink(lock_path);
            close(fd);
            errno = err;
            return -1;
        }
        return fd;
    }
    errno = err;
    return -1;
}

// Where a lock file lives: its directory and its own name.
struct LockPlace {
    std::string dir;
    std::string base;
    explicit LockPlace(const char *lock_path) {
        std::string path(lock_path);
        size_t slash = path.rfind('/');
        dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
        base = slash == std::string::npos ? path : path.substr(slash + 1);
    }
};

// Sleeps until something happens to a name of this lock (the lock file,
// the queue's entries) or the time runs out.
class LockWatch {
public:
    ~LockWatch() {
        if (fd_ >= 0) close(fd_);
    }
    bool started() const { return started_; }

    void start(const LockPlace &place) {
        started_ = true;
        prefix_ = place.base;
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ < 0) return;
        if (inotify_add_watch(fd_, place.dir.c_str(), IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO) < 0) {
            close(fd_);
            fd_ = -1;
        }
    }

    void wait(int timeout_ms) {
        if (timeout_ms < 1) timeout_ms = 1;
        if (fd_ < 0) {
            // No inotify: look again every millisecond.
            struct timespec ts = {0, 1000000};
            nanosleep(&ts, nullptr);
            return;
        }
        int64_t until = now_ms() + timeout_ms;
        for (;;) {
            int left = static_cast<int>(until - now_ms());
            if (left <= 0) return;
            struct pollfd p = {fd_, POLLIN, 0};
            int rc = poll(&p, 1, left);
            if (rc < 0 && errno == EINTR) continue;
            if (rc <= 0) return;
            if (drain_mentions_lock()) return;
        }
    }

private:
    // Reads every pending event; true when one is about this lock.
    bool drain_mentions_lock() {
        alignas(struct inotify_event) char buf[4096];
        bool mentioned = false;
        for (;;) {
            ssize_t n = read(fd_, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            // A read error other than "nothing left" counts as news: look again.
            if (n < 0) return mentioned || errno != EAGAIN;
            if (n == 0) return mentioned;
            for (char *p = buf; p < buf + n;) {
                auto *ev = reinterpret_cast<struct inotify_event *>(p);
                if ((ev->mask & IN_Q_OVERFLOW) ||
                    (ev->len > 0 && std::strncmp(ev->name, prefix_.c_str(), prefix_.size()) == 0))
                    mentioned = true;
                p += sizeof(struct inotify_event) + ev->len;
            }
        }
    }

    int fd_ = -1;
    bool started_ = false;
    std::string prefix_;
};

// The order in which waiting nodes get the lock. Without it, every release
// wakes all waiters and a random one wins, so one node can lose again and
// again. Each waiter puts an entry <lock>.q<time>.<pid> beside the lock
// file and holds an flock on it; only a waiter with no live entry older
// than its own may take the lock. An entry whose flock nobody holds belongs
// to a waiter that died and is removed by whoever finds it.
class WaitQueue {
public:
    explicit WaitQueue(const LockPlace &place) : place_(place) {}
    ~WaitQueue() { leave(); }

    void join() {
        if (fd_ >= 0 || join_failed_) return;
        // Made and locked under a name the queue ignores, then renamed into
        // it, so no entry is ever seen unlocked.
        std::string temp = place_.dir + "/" + place_.base + ".jXXXXXX";
        int fd = mkostemp(temp.data(), O_CLOEXEC);
        if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (fd >= 0) {
                unlink(temp.c_str());
                close(fd);
            }
            join_failed_ = true;
            return;
        }
        fchmod(fd, 0644);
        timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        when_ = static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
        pid_ = static_cast<uint64_t>(getpid());
        char name[64];
        std::snprintf(name, sizeof name, ".q%020llu.%llu", static_cast<unsigned long long>(when_),
                      static_cast<unsigned long long>(pid_));
        path_ = place_.dir + "/" + place_.base + name;
        if (rename(temp.c_str(), path_.c_str()) != 0) {
            unlink(temp.c_str());
            close(fd);
            join_failed_ = true;
            return;
        }
        fd_ = fd;
    }

    void leave() {
        if (fd_ < 0) return;
        unlink(path_.c_str());
        close(fd_);
        fd_ = -1;
    }

    // True when a live waiter came before us (before anyone, when we are
    // not in the queue). Entries of dead waiters are removed on the way.
    bool someone_ahead() {
        DIR *d = opendir(place_.dir.c_str());
        if (!d) return false;
        const std::string prefix = place_.base + ".q";
        bool ahead = false;
        while (!ahead) {
            struct dirent *e = readdir(d);
            if (!e) break;
            uint64_t when = 0, pid = 0;
            if (!parse_entry(e->d_name, prefix, when, pid)) continue;
            if (fd_ >= 0 && !(when < when_ || (when == when_ && pid < pid_))) continue;
            int fd = openat(dirfd(d), e->d_name, O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;
            if (flock(fd, LOCK_EX | LOCK_NB) == 0)
                unlinkat(dirfd(d), e->d_name, 0);  // its waiter is gone
            else
                ahead = true;
            close(fd);
        }
        closedir(d);
        return ahead;
    }

private:
    static bool parse_entry(const char *name, const std::string &prefix, uint64_t &when, uint64_t &pid) {
        if (std::strncmp(name, prefix.c_str(), prefix.size()) != 0) return false;
        const char *p = name + prefix.size();
        int digits = 0;
        when = 0;
        for (; *p >= '0' && *p <= '9'; ++p, ++digits) when = when * 10 + static_cast<uint64_t>(*p - '0');
        if (digits != 20 || *p++ != '.') return false;
        pid = 0;
        digits = 0;
        for (; *p >= '0' && *p <= '9'; ++p, ++digits) pid = pid * 10 + static_cast<uint64_t>(*p - '0');
        return digits > 0 && *p == '\0';
    }

    const LockPlace &place_;
    int fd_ = -1;
    bool join_failed_ = false;
    uint64_t when_ = 0, pid_ = 0;
    std::string path_;
};

}  // namespace

bool lock_file_name(const char *file_name, char *out, unsigned long out_size) {
    if (!file_name || !out || out_size == 0) return false;
    size_t len = std::strlen(file_name);
    if (len == 0 || len >= out_size) {
        out[0] = '\0';
        return false;
    }
    std::memcpy(out, file_name, len + 1);
    out[len - 1] = 'X';
    return true;
}

void lock_set_timeouts(int stale, int give_up) {
    stale_ms = stale > 0 ? stale : DEFAULT_STALE_MS;
    give_up_ms = give_up > 0 ? give_up : DEFAULT_GIVE_UP_MS;
}

bool get_access_hard(const char *file_name) {
    char lock_path[128];
    if (!lock_file_name(file_name, lock_path, sizeof lock_path)) return false;
    if (HeldLock *h = find_held(lock_path)) {
        ++h->depth;
        return true;
    }
    HeldLock *slot = free_slot();
    if (!slot) return false;

    // All times in microseconds: a bound must never end early.
    struct WaitClock {
        int64_t since = now_us();
        ~WaitClock() { last_wait_us = now_us() - since; }
    } wait_clock;
    const int64_t give_up_at = wait_clock.since + int64_t{give_up_ms} * 1000;
    const LockPlace place(lock_path);
    LockWatch watch;
    WaitQueue queue(place);
    bool leftover_seen = false;  // an unheld lock file, and since when
    struct stat leftover = {};
    int64_t leftover_since = 0;
    int64_t free_since = -1;  // the lock found free while others queue
    int64_t unopenable_since = -1;  // a lock file we may not open, and since when

    auto take = [&](int fd, const struct stat &st) {
        queue.leave();
        std::memcpy(slot->path, lock_path, sizeof lock_path);
        slot->fd = fd;
        slot->dev = st.st_dev;
        slot->ino = st.st_ino;
        slot->depth = 1;
        return true;
    };
    auto nap = [&](int64_t deadline) {
        int64_t left_ms = (deadline - now_us() + 999) / 1000;
        watch.wait(left_ms < LOOK_AGAIN_MS ? static_cast<int>(left_ms) : LOOK_AGAIN_MS);
    };
    auto my_turn = [&](int64_t now) {
        if (!queue.someone_ahead()) return true;
        // A waiter ahead that leaves a free lock untaken this long is stuck
        // (a stopped process): it does not keep everyone else out.
        if (free_since < 0) free_since = now;
        return now - free_since >= int64_t{QUEUE_PATIENCE_MS} * 1000;
    };

    for (;;) {
        struct stat at_path;
        if (stat(lock_path, &at_path) != 0) {
            if (errno != ENOENT) return true;  // cannot be made: go on unguarded
            int64_t now = now_us();
            if (my_turn(now)) {
                int fd = create_locked(lock_path);
                if (fd >= 0) {
                    struct stat mine;
                    fstat(fd, &mine);
                    return take(fd, mine);
                }
                if (errno != EEXIST) return true;  // cannot be made: go on unguarded
            } else if (watch.started()) {
                if (now >= give_up_at) return false;
                nap(give_up_at);
                continue;
            }
        }
        if (!watch.started()) {
            // Watch and queue first, then look again: a release in between
            // is not missed.
            if (wait_hook) wait_hook();
            watch.start(place);
            queue.join();
            continue;
        }

        int other = open(lock_path, O_RDONLY | O_CLOEXEC);
        if (other < 0) {
            if (errno == ENOENT) continue;
            // A lock file we may not even open is nobody's we can see: give
            // it the leftover's delay, then go on unguarded.
            int64_t now = now_us();
            if (unopenable_since < 0) unopenable_since = now;
            const int64_t stale_at = unopenable_since + int64_t{stale_ms} * 1000;
            if (now >= stale_at) return true;
            nap(stale_at);
            continue;
        }
        struct stat theirs;
        if (fstat(other, &theirs) != 0) {
            close(other);
            return true;  // cannot be looked at: go on unguarded
        }
        if (flock(other, LOCK_EX | LOCK_NB) == 0) {
            // Nobody holds it. Either it was released and unlinked just now,
            // or it is a leftover.
            if (stat(lock_path, &at_path) != 0 || !same_file(at_path, theirs)) {
                close(other);
                continue;
            }
            int64_t now = now_us();
            if (!leftover_seen || !same_file(leftover, theirs)) {
                leftover_seen = true;
                leftover = theirs;
                leftover_since = now;
            }
            const int64_t stale_at = leftover_since + int64_t{stale_ms} * 1000;
            if (now >= stale_at && my_turn(now)) return take(other, theirs);
            close(other);
            nap(stale_at);
            continue;
        }
        int err = errno;
        close(other);
        if (err != EWOULDBLOCK) return true;  // no file locking here: go on unguarded
        leftover_seen = false;  // a live holder: any leftover clock starts over
        free_since = -1;
        if (now_us() >= give_up_at) return false;
        nap(give_up_at);
    }
}

long lock_last_wait_us() { return static_cast<long>(last_wait_us); }

void lock_set_wait_hook(void (*hook)()) { wait_hook = hook; }

void unlock_file(const char *file_name) {
    char lock_path[128];
    if (!lock_file_name(file_name, lock_path, sizeof lock_path)) return;
    HeldLock *h = find_held(lock_path);
    if (!h) return;
    if (--h->depth > 0) return;
    struct stat at_path;
    if (stat(lock_path, &at_path) == 0 && at_path.st_dev == h->dev && at_path.st_ino == h->ino)
        unlink(lock_path);
    close(h->fd);
    h->fd = -1;
    h->path[0] = '\0';
}
