// Lock files that keep the nodes of a BBS apart on the same data files.
//
// While a node works on LQUIP.DAT, the file LQUIP.DAX exists (the data
// file's name with its last character replaced by 'X'); RANDOM.DAT has
// RANDOM.DAX. The file alone cannot make the test-and-create atomic, so a
// holder also keeps an flock() on the lock file, and the file appears
// already locked: it is created under a unique name, locked, then linked to
// the lock name. A lock file that nobody holds an flock on is a leftover of
// a node that died (or of an older door that only creates the file); it is
// taken over after about three seconds, as it always was. A live holder is
// never overridden: after thirty seconds the waiter gives up and the caller
// skips its work, which loses nothing.
//
// Nodes that wait line up first come, first served: each keeps a small
// entry (LQUIP.DAX.q<time>.<pid>) beside the lock file while it waits, and
// the lock goes to the oldest live one. A sysop may see these for a moment;
// one left by a killed node is removed by the next node that waits.
#pragma once

// Takes the lock of file_name. True: the caller may go on, holding the lock
// or, when no lock file can be made there at all (a directory it may not
// write), unguarded. False: a live node held it for too long, or the name
// is empty; the caller skips its work.
bool get_access_hard(const char *file_name);

// Releases the lock of file_name if this process holds it: the lock file is
// removed first, then the flock dropped, so a waiter that wakes always finds
// the name free or already taken by someone new.
void unlock_file(const char *file_name);

// The lock file's name for file_name into out; false when it does not fit.
bool lock_file_name(const char *file_name, char *out, unsigned long out_size);

// Runs once in a get_access_hard() that has to wait, before the wait
// starts (null: nothing). The door hands the caller what was gathered, so
// that no output sits behind another node's lock.
void lock_set_wait_hook(void (*hook)());

// --- for tests and benchmarks --------------------------------------------
// How long a leftover lock file must stay unheld before it is taken over,
// and how long to wait for a live holder before giving up (milliseconds).
// Zero or negative puts back the default (3000 and 30000).
void lock_set_timeouts(int stale_ms, int give_up_ms);
// How long the last get_access_hard() of this process waited, in
// microseconds.
long lock_last_wait_us();
