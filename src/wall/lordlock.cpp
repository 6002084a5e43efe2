// Lock files: LQUIP.DAX guards LQUIP.DAT, RANDOM.DAX guards RANDOM.DAT.
//
// A node holds the lock when it holds an exclusive flock() on the very file
// that is linked under the lock name. The file is made under a unique name,
// locked, and only then linked to the lock name, so it never exists
// unlocked; link() fails with EEXIST when another node got there first,
// which makes taking the lock one atomic step. A waiter in the queue links
// its own entry, a file it made and locked when it joined, so that the
// handoff makes no file (on ext4 the first file made after the last
// holder's fsync costs about as much as that whole write). The release
// unlinks before it closes, so a waiter that gets the flock of a released
// file finds it gone from the path and starts over.
//
// Looking is never taking. A waiter asks whether anyone holds a lock file
// (or a queue entry) with a shared, non-blocking flock: shared locks do not
// conflict with one another, so a probe can never make another prober see a
// live holder, and it fails only against the exclusive flock of a holder
// that lives. An earlier version probed with an exclusive flock; with many
// waiters each probe looked like a holder to the others, their stale clocks
// kept starting over, and a dead holder's lock stood for up to the give-up
// delay.
//
// A lock file that exists but is held by nobody was left by a node that
// died, or belongs to an older door that only creates the file. It is taken
// over (the file left in place, its flock now ours) once it has stayed
// unheld for the stale delay, by the waiter at the head of the queue only.
// A head that is itself stuck (a stopped process) does not keep the others
// out: the waiter k places behind the head may take over after k + 1 stale
// delays. A live holder is waited for, up to the give-up delay.
//
// Without file locking (flock fails with ENOLCK on some network volumes)
// nobody can tell a live holder from a dead one. Then the lock file's
// existence is the only guard: it is still created atomically (link, or
// O_EXCL), and one older than the stale delay is taken over by its age. The
// take-over renames the old file to a name of our own first, so that of
// several nodes that judge it stale at once only one removes it, and a lock
// file made meanwhile by someone else is put back. Such a volume relies on
// every holder finishing far sooner than the stale delay. The queue needs
// flock to tell live entries from dead ones, so there is none there.
//
// Waiters line up in a queue of small files beside the lock file (see
// WaitQueue) so that under contention the lock goes to them in the order
// they came, and each waits for the one ahead of it alone: it follows that
// one's entry with inotify (the head of the queue follows the holder's
// entry, or the lock file where the holder has none), and the owner's
// close of it (on leaving, and on dying alike) wakes it. One release wakes
// one waiter; nobody lists the directory or probes the others at every
// change. A waiter that takes the lock keeps its entry, renamed as the
// holder's, until its release. The rename wakes the one behind, which
// counts its place again while the holder works and then follows the
// holder; the release wakes it as the head, with its count done, and it
// takes the lock at once. Rules that no event announces (a
// stopped head, a free lock left untaken) are seen by a look at the lock
// at least every half second, which covers file systems without inotify
// too. Before each sleep the program's wait hook runs, at one call site:
// the door runs its supervision pass there, and a session that ends during
// the wait unwinds out of it to the program's main. The wait's own queue
// entry goes with the unwinding, and the locks' owner there (LocksHold)
// removes any lock file this node holds and its holder's entry, so nothing
// of it is left for the others to wait on. The new holder closes its
// inotify instance only after its release: the close waits for the kernel
// to reap recent watches, everyone's, which on a busy machine takes
// milliseconds.
#include "wall/lordlock.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int DEFAULT_STALE_MS = 3000;
constexpr int DEFAULT_GIVE_UP_MS = 30000;
// The longest a waiter sleeps without news: the wait hook's pass comes at
// least this often, and so does a look at the lock for the rules that no
// event announces (a stopped head, a holder that died holding the lock
// file open read-only).
constexpr int DEFAULT_LOOK_AGAIN_MS = 500;
// Without inotify every wake-up is a look.
constexpr int NO_INOTIFY_MS = 5;
// After a take-over that met another waiter's probe: the probe is over in
// microseconds, so the next try comes almost at once.
constexpr int RETRY_MS = 2;
// Between tries for a data file's flock held by another node.
constexpr int FLOCK_RETRY_MS = 5;
// How long a free lock may stay untaken by each waiter ahead of us before we
// stop deferring to them.
constexpr int QUEUE_PATIENCE_MS = 1000;
// Room for any path the system itself accepts.
constexpr size_t PATH_CAP = 4096;

int stale_ms = DEFAULT_STALE_MS;
int look_again_ms = DEFAULT_LOOK_AGAIN_MS;
int give_up_ms = DEFAULT_GIVE_UP_MS;
int flock_failure = 0;
LockWaitRecord last_wait;
bool (*wait_hook)() = nullptr;
void (*log_hook)(const char *) = nullptr;

// A node's entry in a lock's queue: while it waits, and once it holds the
// lock it came in by, as the holder's entry (see WaitQueue).
struct QueueEntry {
    char path[PATH_CAP]{};
    int fd = -1;
};

struct HeldLock {
    char path[PATH_CAP]{};
    int fd = -1;
    dev_t dev = 0;
    ino_t ino = 0;
    int depth = 0;
    LockHold mode = LockHold::held;
    QueueEntry entry;  // the holder's entry, when the lock came through the queue
    int watch_fd = -1;  // the wait's inotify instance, closed only once the lock is given back
    bool handed_over = false;  // freed for us by a live holder's release (see lock_handed_over)
};

// A node takes one lock at a time; a few slots leave room for nesting two.
constinit HeldLock held[4];

// This node's entry in a queue of waiters; one at a time, as a node waits
// for one lock at a time. Global so that lock_release_all can remove it.
constinit QueueEntry my_entry;

int64_t now_us() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

bool same_file(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool no_locking_here(int err) {
    return err == ENOLCK || err == EOPNOTSUPP || err == ENOSYS || err == EINVAL;
}

void drop_entry(QueueEntry &e) {
    if (e.fd < 0) return;
    unlink(e.path);
    close(e.fd);
    e.fd = -1;
    e.path[0] = '\0';
}

void leave_queue() { drop_entry(my_entry); }

// Closing an inotify instance waits until the kernel has reaped the watches
// that went lately, its own and any other process's: on a busy machine that
// is many milliseconds. So a holder closes the one it waited with after it
// has let go, never while the others wait on it.
void close_watch(HeldLock &h) {
    if (h.watch_fd >= 0) close(h.watch_fd);
    h.watch_fd = -1;
}

// Removes a lock file only while it is still the one we made or took.
void remove_if_ours(const HeldLock &h) {
    struct stat at_path;
    if (stat(h.path, &at_path) == 0 && at_path.st_dev == h.dev && at_path.st_ino == h.ino) unlink(h.path);
}

}  // namespace

// The run ends (a session that ended during a wait, or any ending while a
// lock is held): what this node left beside the data files goes with it.
void lock_release_all() {
    leave_queue();
    for (HeldLock &h : held) {
        if (h.fd < 0) continue;
        remove_if_ours(h);
        drop_entry(h.entry);
        close(h.fd);
        h.fd = -1;
        h.path[0] = '\0';
        h.depth = 0;
        close_watch(h);
    }
}

namespace {

// A forked child (the sysop's shell, a test's second node) does not hold its
// parent's locks; it only shares the descriptors, whose closing there leaves
// the parent's flock in place.
void forget_locks_in_child() {
    for (HeldLock &h : held) {
        if (h.fd >= 0) close(h.fd);
        if (h.entry.fd >= 0) close(h.entry.fd);
        if (h.watch_fd >= 0) close(h.watch_fd);
        h.fd = h.entry.fd = h.watch_fd = -1;
        h.path[0] = h.entry.path[0] = '\0';
        h.depth = 0;
    }
    if (my_entry.fd >= 0) close(my_entry.fd);
    my_entry.fd = -1;
    my_entry.path[0] = '\0';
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

// The program's part in every wait: false when its hook calls the wait off.
bool supervise() { return !wait_hook || wait_hook(); }

// Runs the wait hook, then sleeps ms milliseconds or until a signal
// arrives. The hook comes first so that the program has done its part (the
// door hands the caller what it gathered) before the first sleep. False
// when the hook calls the wait off.
bool pause_and_supervise(int ms) {
    if (!supervise()) return false;
    if (ms > 0) {
        struct timespec ts = {ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
        nanosleep(&ts, nullptr);
    }
    return true;
}

// Creates the lock file already locked. Returns its descriptor, or -1 with
// errno set (EEXIST: somebody else's lock file is there). mode tells
// whether the flock guards it, or only its existence does.
int create_locked(const char *lock_path, LockHold &mode) {
    char temp[PATH_CAP + 8];
    int n = std::snprintf(temp, sizeof temp, "%s.XXXXXX", lock_path);
    if (n < 0 || static_cast<size_t>(n) >= sizeof temp) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int fd = mkostemp(temp, O_CLOEXEC);
    if (fd < 0) return -1;
    // Nodes may run under different users of one group; all must open it.
    fchmod(fd, 0644);
    mode = LockHold::held;
    if (lock_flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        if (!no_locking_here(err)) {
            unlink(temp);
            close(fd);
            errno = err;
            return -1;
        }
        mode = LockHold::by_existence;
    }
    int rc = link(temp, lock_path);
    int err = errno;
    unlink(temp);
    if (rc == 0) return fd;
    close(fd);
    // Our unfinished file was taken for a dead node's (we were stopped
    // longer than the stale delay before linking it): try again.
    if (err == ENOENT) {
        errno = EAGAIN;
        return -1;
    }
    if (err == EPERM || err == EOPNOTSUPP || err == ENOSYS) {
        // No hard links here (a FAT volume, some network shares): create the
        // name itself. It is unheld for a moment, which costs nothing: a
        // node that looks in that moment only starts its stale clock.
        fd = open(lock_path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) return -1;
        if (mode == LockHold::held && lock_flock(fd, LOCK_EX) != 0) {
            err = errno;
            if (!no_locking_here(err)) {
                unlink(lock_path);
                close(fd);
                errno = err;
                return -1;
            }
            mode = LockHold::by_existence;
        }
        return fd;
    }
    errno = err;
    return -1;
}

// What a look at an existing lock file found.
struct Look {
    enum Kind { gone, unheld, live, no_locking, not_a_file, unopenable } kind;
    struct stat st;
};

Look look_at(const char *lock_path) {
    Look l{Look::gone, {}};
    // Non-blocking: a FIFO under the lock's name must not hang the node.
    int fd = open(lock_path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        l.kind = errno == ENOENT ? Look::gone : Look::unopenable;
        return l;
    }
    if (fstat(fd, &l.st) != 0 || !S_ISREG(l.st.st_mode)) {
        close(fd);
        l.kind = Look::not_a_file;
        return l;
    }
    if (lock_flock(fd, LOCK_SH | LOCK_NB) == 0) {
        close(fd);
        // Released and unlinked just now, or a leftover.
        struct stat at_path;
        l.kind = stat(lock_path, &at_path) == 0 && same_file(at_path, l.st) ? Look::unheld : Look::gone;
        return l;
    }
    int err = errno;
    close(fd);
    l.kind = err == EWOULDBLOCK ? Look::live : Look::no_locking;
    return l;
}

// Takes a leftover over in place: its exclusive flock becomes ours. Fails
// (-1) when a probe of another waiter holds its shared flock this very
// moment, or the file left the name meanwhile.
int take_over_leftover(const char *lock_path, const struct stat &leftover) {
    // Open for writing where we may: the close at our end, a death
    // included, is then what wakes the next head (see LockWatch).
    int fd = open(lock_path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && (errno == EACCES || errno == EROFS)) fd = open(lock_path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat mine, at_path;
    if (fstat(fd, &mine) != 0 || !same_file(mine, leftover) || lock_flock(fd, LOCK_EX | LOCK_NB) != 0 ||
        stat(lock_path, &at_path) != 0 || !same_file(at_path, mine)) {
        close(fd);
        return -1;
    }
    return fd;
}

// Without file locking: removes a lock file that has grown older than the
// stale delay, leaving the name free for an atomic creation. Of several
// nodes doing this at once, one renames the old file away; another that
// finds it gone, or finds it has renamed a fresh lock file of someone else,
// puts that one back.
void take_over_by_age(const char *lock_path, const struct stat &old) {
    char mine[PATH_CAP + 32];
    int n = std::snprintf(mine, sizeof mine, "%s.s%ld", lock_path, static_cast<long>(getpid()));
    if (n < 0 || static_cast<size_t>(n) >= sizeof mine) return;
    if (rename(lock_path, mine) != 0) return;
    struct stat moved;
    bool the_old_one = lstat(mine, &moved) == 0 && same_file(moved, old) &&
                       moved.st_mtim.tv_sec == old.st_mtim.tv_sec && moved.st_mtim.tv_nsec == old.st_mtim.tv_nsec;
    if (!the_old_one) [[maybe_unused]] int put_back = link(mine, lock_path);
    unlink(mine);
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

// Sleeps until the one file this waiter waits on changes hands, a signal
// arrives, or the time runs out. That file is the queue entry of the waiter
// just ahead, or for the head of the queue the holder's entry or the lock
// file itself. Each is open for writing by its owner alone, who removes it
// and then closes it when it is done, and whose death closes it too: the
// close wakes the one waiter that follows that file and nobody else.
// Probes open files read-only, which wakes nobody. An entry renamed as the
// holder's wakes the one that follows it, to count again while the holder
// works. (A lock file taken over by a node that may only read it is
// followed by the periodic look alone.)
class LockWatch {
public:
    ~LockWatch() {
        if (fd_ >= 0) close(fd_);
    }
    void start() {
        if (fd_ < 0) fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    }
    // The instance, for the new holder to close after its release; this
    // watch is done.
    int hand_over() {
        int fd = fd_;
        fd_ = wd_ = -1;
        return fd;
    }

    // From now on wakes on path's file, in place of the one followed so
    // far; nothing when it is gone already. Follow first, then look: a
    // change after the look is not missed. False when no file was there to
    // follow (and inotify is at work): a file that a look then finds there
    // came in between, and is not followed.
    bool follow(const std::string &path) {
        if (fd_ < 0) return true;
        int wd = inotify_add_watch(fd_, path.c_str(), IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF);
        const bool absent = wd < 0 && errno == ENOENT;
        if (wd_ >= 0 && wd != wd_) inotify_rm_watch(fd_, wd_);
        wd_ = wd;
        return !absent;
    }

    // How a sleep ended.
    enum class Woke {
        no,       // the time ran out, or a signal came (the caller's wait hook acts on it)
        changed,  // the followed file was closed or went (without inotify: always, every wake-up a look)
        moved,    // the followed file was renamed, and nothing else: the waiter ahead took the lock
    };
    Woke wait(int timeout_ms) {
        if (timeout_ms < 1) timeout_ms = 1;
        if (fd_ < 0) {
            int ms = timeout_ms < NO_INOTIFY_MS ? timeout_ms : NO_INOTIFY_MS;
            struct timespec ts = {0, static_cast<long>(ms) * 1000000L};
            nanosleep(&ts, nullptr);
            return Woke::changed;
        }
        struct pollfd p = {fd_, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0) return Woke::no;
        // A few events at a time come, far fewer than fill the buffer: one
        // read that does not fill it has taken them all.
        alignas(struct inotify_event) char buf[4096];
        ssize_t n;
        bool only_moved = true;
        do {
            n = read(fd_, buf, sizeof buf);
            for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(struct inotify_event)) <= n;) {
                auto *ev = reinterpret_cast<struct inotify_event *>(buf + at);
                if ((ev->mask & IN_IGNORED) && ev->wd == wd_) wd_ = -1;  // the file is gone, and its watch
                if (ev->mask != IN_MOVE_SELF || ev->wd != wd_) only_moved = false;
                at += static_cast<ssize_t>(sizeof(struct inotify_event) + ev->len);
            }
        } while (n == static_cast<ssize_t>(sizeof buf));
        return only_moved && n > 0 ? Woke::moved : Woke::changed;
    }

private:
    int fd_ = -1;
    int wd_ = -1;
};

// The order in which waiting nodes get the lock. Without it, every release
// wakes all waiters and a random one wins, so one node can lose again and
// again. Each waiter puts an entry <lock>.q<time>.<pid> beside the lock
// file and holds an exclusive flock on it; only a waiter with no live entry
// older than its own may take the lock. The one that takes it links its
// entry as the lock file and renames it <lock>.h<time>.<pid>, the
// holder's; the release removes both names.
// An entry whose flock nobody holds belongs to a node that died and is
// removed by the one that follows it, or whoever finds it first.
class WaitQueue {
public:
    explicit WaitQueue(const LockPlace &place) : place_(place) {}
    ~WaitQueue() { leave(); }

    void join() {
        if (joined_ || join_failed_ || my_entry.fd >= 0) return;
        // Made and locked under a name the queue ignores, then renamed into
        // it, so no entry is ever seen unlocked.
        std::string temp = place_.dir + "/" + place_.base + ".jXXXXXX";
        if (temp.size() >= PATH_CAP) {
            join_failed_ = true;
            return;
        }
        int fd = mkostemp(temp.data(), O_CLOEXEC);
        if (fd < 0 || lock_flock(fd, LOCK_EX | LOCK_NB) != 0) {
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
        std::string path = place_.dir + "/" + place_.base + name;
        if (path.size() >= PATH_CAP || rename(temp.c_str(), path.c_str()) != 0) {
            unlink(temp.c_str());
            close(fd);
            join_failed_ = true;
            return;
        }
        std::memcpy(my_entry.path, path.c_str(), path.size() + 1);
        my_entry.fd = fd;
        joined_ = true;
    }

    void leave() {
        if (!joined_) return;
        leave_queue();
        joined_ = false;
    }

    // We have the lock: our entry becomes the holder's (.h for .q), which
    // stays until the release. Renaming wakes nobody; the one behind us
    // wakes when the release removes it, with the lock free by then. Where
    // the rename fails the entry just goes.
    void become_holder(QueueEntry &holder) {
        if (!joined_) return;
        std::string from = my_entry.path;
        std::string to = from;
        size_t q = to.rfind(".q");
        if (q != std::string::npos && to.size() < PATH_CAP) to[q + 1] = 'h';
        if (q == std::string::npos || rename(from.c_str(), to.c_str()) != 0) {
            leave();
            return;
        }
        std::memcpy(holder.path, to.c_str(), to.size() + 1);
        holder.fd = my_entry.fd;
        my_entry.fd = -1;
        my_entry.path[0] = '\0';
        joined_ = false;
    }

    // Puts our entry under the lock's name as well: it is a file we made
    // and hold the exclusive flock of from the start, so the lock file
    // appears already held, as one made anew would, and the handoff makes
    // no file (a file made right after the last holder's fsync costs on
    // ext4 about as much as that holder's whole write). The descriptor
    // returned shares our entry's flock. -1 with errno set when it cannot
    // be done: EEXIST when somebody's lock file is there; otherwise (no hard
    // links here) the caller makes a lock file of its own.
    int link_as_lock(const char *lock_path) {
        if (!joined_) {
            errno = ENOENT;
            return -1;
        }
        if (link(my_entry.path, lock_path) != 0) return -1;
        int fd = fcntl(my_entry.fd, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) {
            int err = errno;
            unlink(lock_path);
            errno = err;
        }
        return fd;
    }

    bool joined() const { return joined_; }
    bool join_failed() const { return join_failed_; }

    // How many waiters stand ahead of us (all waiters, when we are not in
    // the queue): the entries older than ours, less the dead ones found on
    // the way, which are removed. Only the nearest are probed, from the
    // nearest back, until a live one answers; when follow is set the watch
    // follows it, so its leaving or its death wakes us, and nothing else
    // does. An entry further ahead that dies is found by the one behind it.
    // The unfinished files of nodes killed while making a lock file or an
    // entry are cleared on the way.
    int line(LockWatch &watch, bool follow) {
        DIR *d = opendir(place_.dir.c_str());
        if (!d) return 0;
        const std::string prefix = place_.base + ".q";
        const std::string holder_prefix = place_.base + ".h";
        struct Entry {
            uint64_t when, pid;
            std::string name;
            bool regular;
        };
        std::vector<Entry> entries, holders;
        std::vector<std::string> unfinished;
        while (struct dirent *e = readdir(d)) {
            uint64_t when = 0, pid = 0;
            if (e->d_type != DT_REG && e->d_type != DT_UNKNOWN) continue;
            const bool regular = e->d_type == DT_REG;
            if (is_unfinished(e->d_name)) {
                unfinished.emplace_back(e->d_name);
                continue;
            }
            if (parse_entry(e->d_name, holder_prefix, when, pid)) {
                holders.push_back({when, pid, e->d_name, regular});
                continue;
            }
            if (!parse_entry(e->d_name, prefix, when, pid)) continue;
            if (joined_ && !(when < when_ || (when == when_ && pid < pid_))) continue;
            entries.push_back({when, pid, e->d_name, regular});
        }
        std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
            return a.when != b.when ? a.when > b.when : a.pid > b.pid;
        });
        int ahead = static_cast<int>(entries.size());
        for (const Entry &e : entries) {
            if (follow) watch.follow(place_.dir + "/" + e.name);
            if (probe(dirfd(d), e.name.c_str(), e.regular)) break;
            --ahead;
        }
        // The head follows the holder's entry, which the holder removes
        // only once the lock is free; a holder that came by without the
        // queue (or an older door's) has none, and the lock file itself is
        // followed then.
        follows_holder_ = false;
        for (const Entry &e : holders) {
            if (ahead > 0 || !follow || follows_holder_) break;
            watch.follow(place_.dir + "/" + e.name);
            follows_holder_ = probe(dirfd(d), e.name.c_str(), e.regular);
        }
        // Leftovers of killed makers are cleared by the node next to take
        // the lock, once a wait: not by everyone in a crowd, which would
        // look at every file a crowd is making.
        if (ahead == 0 && !cleared_) {
            cleared_ = true;
            for (const std::string &name : unfinished) remove_if_left(dirfd(d), name.c_str());
        }
        closedir(d);
        return ahead;
    }

    // The last line() found us at the head and follows the holder's entry.
    bool follows_holder() const { return follows_holder_; }

private:
    // <lock>.XXXXXX (a lock file being made) or <lock>.jXXXXXX (a queue
    // entry being made), as mkostemp fills them in.
    bool is_unfinished(const char *name) const {
        const std::string &base = place_.base;
        if (std::strncmp(name, base.c_str(), base.size()) != 0 || name[base.size()] != '.') return false;
        const char *tail = name + base.size() + 1;
        size_t len = std::strlen(tail);
        if (len == 7 && tail[0] == 'j') ++tail, --len;
        if (len != 6) return false;
        for (size_t i = 0; i < len; ++i)
            if (!std::isalnum(static_cast<unsigned char>(tail[i]))) return false;
        return true;
    }

    // Its maker holds its flock from the moment it exists but a moment
    // after, and is done with it at once: one that nobody holds and that is
    // older than the stale delay was left by a node that was killed. Without
    // file locking nothing tells, and it stays.
    // A young one (the usual: a node making its file this moment) costs
    // one look at its times and is not opened.
    static void remove_if_left(int dir_fd, const char *name) {
        struct stat seen;
        if (fstatat(dir_fd, name, &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(seen.st_mode)) return;
        timespec real;
        clock_gettime(CLOCK_REALTIME, &real);
        const int64_t age_us = (static_cast<int64_t>(real.tv_sec) - seen.st_mtim.tv_sec) * 1000000 +
                               (real.tv_nsec - seen.st_mtim.tv_nsec) / 1000;
        if (age_us < int64_t{stale_ms} * 1000) return;
        int fd = openat(dir_fd, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) return;
        struct stat st, at_name;
        if (fstat(fd, &st) == 0 && same_file(st, seen) && lock_flock(fd, LOCK_SH | LOCK_NB) == 0 &&
            fstatat(dir_fd, name, &at_name, AT_SYMLINK_NOFOLLOW) == 0 && same_file(at_name, st))
            unlinkat(dir_fd, name, 0);
        close(fd);
    }

    // True when a live waiter holds the entry. One whose flock nobody holds
    // belongs to a waiter that died, and is removed; one that cannot be
    // told (no file locking) counts as none.
    // The listing said it is a regular file (or could not say: then it is
    // looked at).
    static bool probe(int dir_fd, const char *name, bool known_regular) {
        int fd = openat(dir_fd, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) return false;
        bool live = false;
        struct stat st;
        if (known_regular || (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))) {
            if (lock_flock(fd, LOCK_SH | LOCK_NB) == 0)
                unlinkat(dir_fd, name, 0);  // its waiter is gone
            else
                live = errno == EWOULDBLOCK;
        }
        close(fd);
        return live;
    }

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
    bool joined_ = false;
    bool join_failed_ = false;
    bool follows_holder_ = false;
    bool cleared_ = false;
    uint64_t when_ = 0, pid_ = 0;
};

}  // namespace

// The last character becomes an X. A file whose name already ends in X (a
// shared wall linked as ../shared/WALLX, say) would get its own name as its
// lock's, so every writer would wait on its own flock of the wall and give
// up as "wall busy": such a name gets ".X" appended instead. A lower-case x
// counts too, since on a volume that ignores case (FAT, many shares) WALLx
// and WALLX are one file.
bool lock_file_name(const char *file_name, char *out, unsigned long out_size) {
    if (!file_name || !out || out_size == 0) return false;
    size_t len = std::strlen(file_name);
    const bool ends_in_x = len > 0 && (file_name[len - 1] == 'X' || file_name[len - 1] == 'x');
    const size_t lock_len = ends_in_x ? len + 2 : len;
    if (len == 0 || lock_len >= out_size) {
        out[0] = '\0';
        return false;
    }
    std::memcpy(out, file_name, len + 1);
    if (ends_in_x)
        std::memcpy(out + len, ".X", 3);
    else
        out[len - 1] = 'X';
    return true;
}

void lock_set_timeouts(int stale, int give_up) {
    stale_ms = stale > 0 ? stale : DEFAULT_STALE_MS;
    give_up_ms = give_up > 0 ? give_up : DEFAULT_GIVE_UP_MS;
}

void lock_set_look_again(int ms) { look_again_ms = ms > 0 ? ms : DEFAULT_LOOK_AGAIN_MS; }

void lock_set_flock_failure(int error) { flock_failure = error; }

void lock_set_hooks(bool (*wait)(), void (*log)(const char *)) {
    wait_hook = wait;
    log_hook = log;
}

void lock_log(const char *text) {
    if (log_hook && text) log_hook(text);
}

int lock_flock(int fd, int operation) {
    if (flock_failure != 0 && (operation & LOCK_UN) == 0) {
        errno = flock_failure;
        return -1;
    }
    return flock(fd, operation);
}

FileLock lock_flock_file(int fd, bool exclusive) {
    const int64_t give_up_at = now_us() + int64_t{give_up_ms} * 1000;
    for (;;) {
        if (lock_flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) return FileLock::locked;
        int err = errno;
        if (err == EINTR) continue;
        if (no_locking_here(err)) return FileLock::unsupported;
        if (err != EWOULDBLOCK) return FileLock::failed;
        if (now_us() >= give_up_at || !pause_and_supervise(FLOCK_RETRY_MS)) return FileLock::busy;
    }
}

LockHold lock_take(const char *file_name) {
    char lock_path[PATH_CAP];
    if (!lock_file_name(file_name, lock_path, sizeof lock_path)) return LockHold::busy;
    if (HeldLock *h = find_held(lock_path)) {
        ++h->depth;
        return h->mode;
    }
    HeldLock *slot = free_slot();
    if (!slot) return LockHold::busy;

    // All times in microseconds: a bound must never end early.
    struct WaitClock {
        int64_t since = now_us();
        ~WaitClock() { last_wait.wait_us = static_cast<long>(now_us() - since); }
    } wait_clock;
    last_wait = {};
    const int64_t give_up_at = wait_clock.since + int64_t{give_up_ms} * 1000;
    const int64_t stale_us = int64_t{stale_ms} * 1000;
    const int64_t patience_us = int64_t{QUEUE_PATIENCE_MS} * 1000;
    const LockPlace place(lock_path);
    LockWatch watch;
    WaitQueue queue(place);
    bool live_seen = false;      // a live holder, seen by a look in line
    bool leftover_seen = false;  // an unheld lock file, and since when
    struct stat leftover = {};
    int64_t leftover_since = 0;
    int64_t free_since = -1;        // the lock found free while others queue
    int64_t unopenable_since = -1;  // a lock file we may not open, and since when
    int ahead = 0;                  // waiters ahead of us, as last counted
    bool recount = true;            // something changed ahead of us: count again
    bool woken_at_head = false;     // the holder we follow as the head let go: look before counting

    auto take = [&](int fd, LockHold mode, bool handed_over) {
        queue.become_holder(slot->entry);
        slot->handed_over = handed_over;
        struct stat st = {};
        fstat(fd, &st);
        std::memcpy(slot->path, lock_path, sizeof lock_path);
        slot->fd = fd;
        slot->dev = st.st_dev;
        slot->ino = st.st_ino;
        slot->depth = 1;
        slot->mode = mode;
        slot->watch_fd = watch.hand_over();
        last_wait.taken_at_us = now_us();
        return mode;
    };
    // Joins the queue, or does without it where none can be kept (no file
    // locking, a directory we may not write).
    auto join = [&] {
        watch.start();
        queue.join();
        recount = true;
    };

    for (;;) {
        const int64_t now = now_us();
        const bool in_line = queue.joined() || queue.join_failed();
        // The counts that the rules below go by are fresh in this round.
        bool fresh = false;
        if (in_line && recount) {
            ahead = queue.line(watch, true);
            recount = false;
            fresh = true;
        }
        // The head waits for the holder alone: for its entry, or for
        // whichever lock file is at the name now, before it is looked at.
        bool lock_unfollowed = false;
        if (in_line && ahead == 0 && !queue.follows_holder()) lock_unfollowed = !watch.follow(lock_path);
        int64_t wake_at = now + int64_t{look_again_ms} * 1000;

        // A waiter that no rule below could let in before it gives up need
        // not look at the lock: the one ahead of it wakes it when it goes.
        const bool no_rule_can_apply = in_line && ahead > 0 && !fresh &&
                                       now + std::min(stale_us * (1 + ahead), patience_us * ahead) > give_up_at;
        if (!no_rule_can_apply) {
            // Out of line a glance will do: a lock file there means waiting.
            Look look{Look::gone, {}};
            if (in_line) {
                look = look_at(lock_path);
                // The name was free when the head began to follow it, and
                // someone has made a lock file since (a newcomer, or a
                // waiter that counted itself the head as well): follow that
                // one before sleeping, or its release would wake nobody and
                // only the periodic look would let us in.
                if (lock_unfollowed && look.kind != Look::gone) continue;
                // The head that the holder's going woke finds the lock free,
                // as a rule, and takes it without counting again: nobody can
                // have come in ahead of it. Anything else there, and it counts.
                if (woken_at_head) {
                    woken_at_head = false;
                    if (look.kind != Look::gone) {
                        recount = true;
                        continue;
                    }
                }
            } else if (struct stat at_path; stat(lock_path, &at_path) == 0) {
                look.kind = Look::live;
            } else if (errno != ENOENT) {
                return LockHold::none;
            }
            if (look.kind == Look::gone) {
                leftover_seen = false;
                unopenable_since = -1;
                if (!in_line) {
                    // A free lock that nobody waits for is taken at once.
                    if (queue.line(watch, false) > 0) {
                        join();
                        continue;
                    }
                    ahead = 0;
                } else if (ahead > 0 && !fresh) {
                    recount = true;  // the ones ahead may have gone meanwhile
                    continue;
                }
                if (free_since < 0) free_since = now;
                // Waiters ahead that leave a free lock untaken this long are
                // stuck (stopped processes): they do not keep everyone else out.
                const int64_t ours_at = free_since + int64_t{ahead} * patience_us;
                if (now >= ours_at) {
                    LockHold mode = LockHold::held;
                    int fd = queue.link_as_lock(lock_path);
                    if (fd < 0 && errno != EEXIST) fd = create_locked(lock_path, mode);
                    // A lock file that a look saw held and that is gone now
                    // was let go by a live holder: nobody died holding it
                    // since (a dead holder's stays, to be taken over).
                    if (fd >= 0) return take(fd, mode, live_seen);
                    if (errno == EEXIST) {
                        recount = true;  // someone was quicker: follow them
                        continue;
                    }
                    // EAGAIN: a probe of our unfinished file met our flock, or
                    // took it for a leftover; neither is a reason to do without.
                    if (errno != EAGAIN) return LockHold::none;  // no lock file can be made here
                    wake_at = now + int64_t{RETRY_MS} * 1000;
                } else {
                    wake_at = std::min(wake_at, ours_at);
                }
            } else {
                free_since = -1;
                if (!in_line) {
                    join();
                    continue;
                }
                switch (look.kind) {
                case Look::gone:
                    break;
                case Look::not_a_file: {
                    std::string text = std::string("Not a regular file, not used as a lock: ") + lock_path;
                    lock_log(text.c_str());
                    return LockHold::none;
                }
                case Look::unopenable: {
                    // A lock file we may not even open is nobody's we can see:
                    // give it the leftover's delay, then do without it.
                    if (unopenable_since < 0) unopenable_since = now;
                    const int64_t stale_at = unopenable_since + stale_us;
                    if (now >= stale_at) return LockHold::none;
                    wake_at = std::min(wake_at, stale_at);
                    break;
                }
                case Look::unheld: {
                    if (ahead > 0 && !fresh) {
                        recount = true;  // the rule goes by our place in the line as it is now
                        continue;
                    }
                    if (!leftover_seen || !same_file(leftover, look.st)) {
                        leftover_seen = true;
                        leftover = look.st;
                        leftover_since = now;
                    }
                    // The head takes a leftover over after the stale delay; a
                    // waiter k places behind it after k + 1 (the head is stuck).
                    const int64_t ours_at = leftover_since + stale_us * (1 + ahead);
                    if (now >= ours_at) {
                        int fd = take_over_leftover(lock_path, leftover);
                        if (fd >= 0) return take(fd, LockHold::held, false);
                        wake_at = now + int64_t{RETRY_MS} * 1000;
                    } else {
                        wake_at = std::min(wake_at, ours_at);
                    }
                    break;
                }
                case Look::no_locking: {
                    timespec real;
                    clock_gettime(CLOCK_REALTIME, &real);
                    int64_t age_us = (static_cast<int64_t>(real.tv_sec) - look.st.st_mtim.tv_sec) * 1000000 +
                                     (real.tv_nsec - look.st.st_mtim.tv_nsec) / 1000;
                    if (age_us >= stale_us) {
                        take_over_by_age(lock_path, look.st);
                        continue;
                    }
                    wake_at = std::min(wake_at, now + (stale_us - age_us));
                    break;
                }
                case Look::live:
                    leftover_seen = false;  // a live holder: any leftover clock starts over
                    live_seen = true;
                    break;
                }
            }
        }

        if (now >= give_up_at) return LockHold::busy;
        wake_at = std::min(wake_at, give_up_at);
        // The one place the wait hands over to the program: the door runs
        // its supervision pass here, and a session that ends in it ends the
        // wait (false, or the program's own way out).
        if (!supervise()) return LockHold::busy;
        const LockWatch::Woke woke = watch.wait(static_cast<int>((wake_at - now_us() + 999) / 1000));
        if (woke == LockWatch::Woke::no) {
            ++last_wait.timed_out;
        } else {
            ++last_wait.woken;
            // The holder we follow as the head let go (or died): we look
            // first, and count only if the lock is not free for us. Any
            // other news means counting again: the rename of the entry we
            // follow means the one ahead took the lock, and we count while
            // it works, not at its release, when counting would hold up the
            // handoff. (Were stopped waiters still ahead of it, we follow the
            // nearest of them then, and see the holder's release at the next
            // look: the time we defer to them starts no sooner than the rule.)
            if (woke == LockWatch::Woke::changed && in_line && ahead == 0 && queue.follows_holder())
                woken_at_head = true;
            else
                recount = true;
        }
        last_wait.found_by_look = woke == LockWatch::Woke::no;
    }
}

bool get_access_hard(const char *file_name) { return lock_take(file_name) != LockHold::busy; }

bool lock_handed_over(const char *file_name) {
    char lock_path[PATH_CAP];
    if (!lock_file_name(file_name, lock_path, sizeof lock_path)) return false;
    const HeldLock *h = find_held(lock_path);
    return h && h->handed_over;
}

long lock_last_wait_us() { return last_wait.wait_us; }

LockWaitRecord lock_last_wait() { return last_wait; }

int lock_queue_entries(const char *file_name) {
    char lock_path[PATH_CAP];
    if (!lock_file_name(file_name, lock_path, sizeof lock_path)) return 0;
    const LockPlace place(lock_path);
    const std::string prefix = place.base + ".q";
    int n = 0;
    if (DIR *d = opendir(place.dir.c_str())) {
        while (struct dirent *e = readdir(d))
            if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) ++n;
        closedir(d);
    }
    return n;
}

void unlock_file(const char *file_name) {
    char lock_path[PATH_CAP];
    if (!lock_file_name(file_name, lock_path, sizeof lock_path)) return;
    HeldLock *h = find_held(lock_path);
    if (!h) return;
    if (--h->depth > 0) return;
    remove_if_ours(*h);
    drop_entry(h->entry);  // wakes the head of the queue, the lock free by now
    close(h->fd);
    h->fd = -1;
    h->path[0] = '\0';
    last_wait.released_at_us = now_us();
    close_watch(*h);
}

LockState lock_file_state(const char *file_name, long *holder_pid) {
    char lock_path[128];
    if (holder_pid != nullptr) *holder_pid = 0;
    if (!lock_file_name(file_name, lock_path, sizeof lock_path)) return LockState::unknown;
    return lock_file_state_of_path(lock_path, holder_pid);
}

LockState lock_file_state_of_path(const char *path, long *holder_pid) {
    if (holder_pid != nullptr) *holder_pid = 0;
    struct stat st;
    if (stat(path, &st) != 0) return errno == ENOENT ? LockState::none : LockState::unknown;
    // The kernel's table of file locks names each holder by device and
    // inode, as "FLOCK ADVISORY WRITE <pid> <major>:<minor>:<inode> ...".
    FILE *locks = std::fopen("/proc/locks", "r");
    if (locks == nullptr) return LockState::unknown;
    char line[256];
    char wanted[64];
    std::snprintf(wanted, sizeof wanted, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    LockState state = LockState::left_behind;
    while (std::fgets(line, sizeof line, locks) != nullptr) {
        if (std::strstr(line, "->") != nullptr) continue;  // a waiter, not a holder
        char kind[16], mode[16], access[16], dev_ino[64];
        long pid = 0;
        if (std::sscanf(line, "%*s %15s %15s %15s %ld %63s", kind, mode, access, &pid, dev_ino) != 5) continue;
        if (std::strcmp(kind, "FLOCK") != 0 || std::strcmp(dev_ino, wanted) != 0) continue;
        state = LockState::held;
        if (holder_pid != nullptr) *holder_pid = pid;
        break;
    }
    std::fclose(locks);
    return state;
}
