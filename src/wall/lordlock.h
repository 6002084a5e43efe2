// Lock files that keep the nodes of a BBS apart on the same data files.
//
// While a node works on LQUIP.DAT, the file LQUIP.DAX exists (the data
// file's name with its last character replaced by 'X'); RANDOM.DAT has
// RANDOM.DAX. The file alone cannot make the test-and-create atomic, so a
// holder also keeps an flock() on the lock file, and the file appears
// already locked: it is created under a unique name, locked, then linked to
// the lock name. A lock file that nobody holds an flock on is a leftover of
// a node that died (or of an older door that only creates the file); it is
// taken over about three seconds after it was last seen held, by the node
// at the head of the queue of waiters. A live holder is never overridden:
// after thirty seconds the waiter gives up and the caller is told.
//
// Nodes that wait line up first come, first served: each keeps a small
// entry (LQUIP.DAX.q<time>.<pid>) beside the lock file while it waits, and
// the lock goes to the oldest live one, which links its entry (locked
// since it joined) as the lock file and keeps it as the holder's
// (LQUIP.DAX.h<time>.<pid>) until it lets go. A sysop may see these
// for a moment; one left by a killed node is removed by the next node that
// waits.
//
// On a volume without file locking (flock fails with ENOLCK and the like)
// the lock file's existence is the only guard: it is created atomically,
// and one older than the stale delay is taken over by its age.
//
// Nothing here knows about sessions. The program installs two hooks: one
// that runs while a node waits (the door runs a supervision pass there, so
// that a hang-up, a signal or the time limit still ends the session), and
// one that notes a refusal in the program's log.
#pragma once

#include <cstdint>

enum class LockHold : uint8_t {
    held,          // the lock file is ours, and its flock tells others we live
    by_existence,  // the lock file is ours; no file locking here, so only its existence guards
    none,          // no lock file can be had here (a directory we may not write, a name
                   // taken by something that is not a file); the caller guards otherwise
    busy,          // a live node held it for too long, or the wait hook called the wait off
};

// Takes the lock of file_name, waiting as needed. A name that cannot even
// be formed is busy.
LockHold lock_take(const char *file_name);

// Takes the lock of file_name. True: the caller may go on (held, by
// existence, or with no lock file to be had). False: busy.
bool get_access_hard(const char *file_name);

// Releases the lock of file_name if this process holds it: the lock file is
// removed first, then the flock dropped, so a waiter that wakes always finds
// the name free or already taken by someone new.
void unlock_file(const char *file_name);

// True when the lock this process holds on file_name came to it from a
// live holder's release while it waited: nobody died holding the lock since
// that holder's turn, so nothing a killed node leaves half-done can have
// been left since then. False for a lock taken free, or taken over.
bool lock_handed_over(const char *file_name);

// Gives up every lock this process holds and its place in any queue: the
// lock files it made go, their flocks are dropped.
void lock_release_all();
// The locks' owner for a run of the program: however the run is left (an
// ending seen in the middle of a lock wait unwinds through it), nothing this
// node took stays behind.
struct LocksHold {
    LocksHold() = default;
    LocksHold(const LocksHold &) = delete;
    LocksHold &operator=(const LocksHold &) = delete;
    ~LocksHold() { lock_release_all(); }
};

// The lock file's name for file_name into out: its last character made an X,
// or ".X" appended when it is an X already. False when it does not fit.
bool lock_file_name(const char *file_name, char *out, unsigned long out_size);

// wait: called before each sleep while a lock (or a data file's flock) is
// waited for, the first sleep included; returning false calls the wait off. log: one line for the sysop's
// log. Either may be null.
void lock_set_hooks(bool (*wait)(), void (*log)(const char *text));
// Sends text to the log hook, if there is one.
void lock_log(const char *text);

// How lock_flock_file() ended.
enum class FileLock : uint8_t {
    locked,       // the flock is held
    unsupported,  // the volume has no file locking: nothing is held
    busy,         // held by another for longer than the lock wait's bound, or called off
    failed,       // some other error; errno tells
};
// Takes an flock on an open data file, waiting (and running the wait hook)
// while another holds it, up to the lock wait's bound.
FileLock lock_flock_file(int fd, bool exclusive);

// flock() as the lock code sees it; the failure switch below applies.
int lock_flock(int fd, int operation);

// --- for tests and benchmarks --------------------------------------------
// How long a leftover lock file must stay unheld before it is taken over,
// and how long to wait for a live holder before giving up (milliseconds).
// Zero or negative puts back the default (3000 and 30000).
void lock_set_timeouts(int stale_ms, int give_up_ms);
// How long a waiter sleeps without news before it looks at the lock again
// (milliseconds); zero or negative puts back the default (500). Put off,
// a waiter gets in only when the one ahead of it wakes it (or by a rule
// with a time of its own: the stale delay, the give-up bound).
void lock_set_look_again(int ms);
// Makes every flock() of the lock code fail with error (ENOLCK: a volume
// without file locking); 0 puts the real one back.
void lock_set_flock_failure(int error);
// How long the last lock_take() of this process waited, in microseconds.
long lock_last_wait_us();
// How the last lock_take() of this process waited: its time, how its
// sleeps ended (news of the file it followed, or the time running out: a
// look found what no event told), and when the lock was taken and given
// back (the monotonic clock, in microseconds; 0 while it has not been).
struct LockWaitRecord {
    long wait_us = 0;
    int woken = 0;      // by the file it followed
    int timed_out = 0;  // by the time running out, or a signal
    bool found_by_look = false;  // the lock taken after a sleep that ran out: no event told
    long long taken_at_us = 0, released_at_us = 0;
};
LockWaitRecord lock_last_wait();
// How many waiters' entries stand in the queue of file_name's lock, live
// or left by a waiter that died.
int lock_queue_entries(const char *file_name);

// What a lock file's presence means, for a sysop looking at a data
// directory. The look never takes the lock, not even for a moment, so it
// cannot make a waiting node think the lock is held.
enum class LockState {
    none,         // no lock file
    held,         // a live process holds it
    left_behind,  // it exists and nobody holds it
    unknown,      // it exists; who holds it cannot be told
};
// The state of file_name's lock file; holder_pid (if not null) gets the
// holder's process id when it is known, else 0.
LockState lock_file_state(const char *file_name, long *holder_pid);
// The same for a file named directly (a lock file, a waiter's entry).
LockState lock_file_state_of_path(const char *path, long *holder_pid);
