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
// Waiters sleep on inotify events for the lock name, so a release is seen
// at once; a short periodic look also notices a holder that died without
// any change to the directory, and covers file systems without inotify.
#include "door/lordlock.h"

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

int stale_ms = DEFAULT_STALE_MS;
int give_up_ms = DEFAULT_GIVE_UP_MS;
int64_t last_wait_us = 0;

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

// Sleeps until something happens to the lock name or the time runs out.
class LockWatch {
public:
    ~LockWatch() {
        if (fd_ >= 0) close(fd_);
    }
    bool started() const { return started_; }

    void start(const char *lock_path) {
        started_ = true;
        std::string path(lock_path);
        size_t slash = path.rfind('/');
        std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
        name_ = slash == std::string::npos ? path : path.substr(slash + 1);
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ < 0) return;
        if (inotify_add_watch(fd_, dir.c_str(), IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO) < 0) {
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
    // Reads every pending event; true when one names the lock file.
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
                if ((ev->mask & IN_Q_OVERFLOW) || (ev->len > 0 && name_ == ev->name)) mentioned = true;
                p += sizeof(struct inotify_event) + ev->len;
            }
        }
    }

    int fd_ = -1;
    bool started_ = false;
    std::string name_;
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

    const int64_t start = now_ms();
    struct WaitClock {
        int64_t since = now_us();
        ~WaitClock() { last_wait_us = now_us() - since; }
    } wait_clock;
    bool leftover_seen = false;  // an unheld lock file, and since when
    struct stat leftover = {};
    int64_t leftover_since = 0;
    LockWatch watch;

    auto take = [&](int fd, const struct stat &st) {
        std::memcpy(slot->path, lock_path, sizeof lock_path);
        slot->fd = fd;
        slot->dev = st.st_dev;
        slot->ino = st.st_ino;
        slot->depth = 1;
        return true;
    };

    for (;;) {
        struct stat at_path;
        if (stat(lock_path, &at_path) != 0) {
            if (errno != ENOENT) return false;
            int fd = create_locked(lock_path);
            if (fd >= 0) {
                struct stat mine;
                fstat(fd, &mine);
                return take(fd, mine);
            }
            if (errno != EEXIST) return false;
        }
        if (!watch.started()) {
            // Watch first, then look: a release between the two is not missed.
            watch.start(lock_path);
            continue;
        }

        int other = open(lock_path, O_RDONLY | O_CLOEXEC);
        if (other < 0) {
            if (errno == ENOENT) continue;
            return false;
        }
        struct stat theirs;
        if (fstat(other, &theirs) != 0) {
            close(other);
            return false;
        }
        if (flock(other, LOCK_EX | LOCK_NB) == 0) {
            // Nobody holds it. Either it was released and unlinked just now,
            // or it is a leftover.
            if (stat(lock_path, &at_path) != 0 || !same_file(at_path, theirs)) {
                close(other);
                continue;
            }
            int64_t now = now_ms();
            if (!leftover_seen || !same_file(leftover, theirs)) {
                leftover_seen = true;
                leftover = theirs;
                leftover_since = now;
            }
            if (now - leftover_since >= stale_ms) return take(other, theirs);
            close(other);
            int until_stale = static_cast<int>(leftover_since + stale_ms - now);
            watch.wait(until_stale < LOOK_AGAIN_MS ? until_stale : LOOK_AGAIN_MS);
            continue;
        }
        int err = errno;
        close(other);
        if (err != EWOULDBLOCK) return false;
        leftover_seen = false;  // a live holder: any leftover clock starts over
        int64_t now = now_ms();
        if (now - start >= give_up_ms) return false;
        int until_give_up = static_cast<int>(start + give_up_ms - now);
        watch.wait(until_give_up < LOOK_AGAIN_MS ? until_give_up : LOOK_AGAIN_MS);
    }
}

long lock_last_wait_us() { return static_cast<long>(last_wait_us); }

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
