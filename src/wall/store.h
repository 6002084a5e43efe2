// How the wall and the remarks reach the disk and come back, given their
// paths: every rewrite runs under the data file's lock and through the
// write path that keeps every name of the file whole; reads and picks take
// only the file's shared flock. Nothing here knows about sessions; the door
// and the sysop's tool both come here.
//
// Write paths, in the order they are chosen:
// - Replace by rename (the normal path): the new file is written beside the
//   wall, flushed, and renamed over it. A reader, a crash or a full disk
//   meets the old wall or the new one, never a torn one.
// - In place, when the wall has more than one hard link (every name must
//   keep seeing one wall) or when no new file can be made beside it (a
//   directory the program may not create files in): the whole new content
//   in one write, then a truncate and an fsync. A full disk is caught by
//   reserving the space first; a crash inside that one write can tear it.
// A symbolic link is followed: the wall is rewritten where the link points,
// and the lock files are the target's, so every directory that shares the
// wall shares its lock.
//
// Besides the lock file, a writer holds an exclusive flock on the wall file
// itself, and a reader holds a shared one and nothing else: a rename never
// tears what a reader has open, and an in-place writer's flock keeps it
// out. That is also the guard that works across hard-linked names (whose
// lock files differ), and where no lock file can be made at all. A writer
// that gets the flock of a file that a rename has just replaced finds it no
// longer at the path and starts again on the new one. Where the volume has
// no file locking, a reader takes the lock file as a writer does.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "wall/records.h"

enum class StoreStatus : uint8_t {
    done,       // written (or read) as asked
    unchanged,  // the transform declined: nothing was written
    busy,       // a live node kept the lock past the bound, or the wait was called off
    failed,     // the file could not be read or written; the old content stands
};

struct StoreResult {
    StoreStatus status = StoreStatus::done;
    std::string reason;  // when busy or failed: "wall busy", the system's error text, or what was refused
    bool ok() const { return status == StoreStatus::done; }
    explicit operator bool() const { return ok(); }
};

// Changes the current records (oldest first) as it likes; false leaves the
// file as it is.
using WallTransform = std::function<bool(std::vector<LQUIPDATA> &records)>;
using RemarksTransform = std::function<bool(std::vector<RANDATA> &records)>;

// Rewrites the whole wall at wall_path under its lock: the transform gets
// the wall's whole records and the newest WALL_RECORDS of what it leaves are
// written through the safe path above. A missing wall is an empty one. On
// any failure the wall stays byte for byte as it was.
StoreResult wall_rewrite(const char *wall_path, const WallTransform &transform);

// Every whole record of the wall, oldest first, read under the wall's
// shared flock; the flock is dropped before this returns so that nobody
// waits on our output.
// A missing wall is an empty one (done).
StoreResult wall_load(const char *wall_path, std::vector<LQUIPDATA> &records);

// The same for RANDOM.DAT, for tools that manage the remarks; no trim.
StoreResult remarks_rewrite(const char *remarks_path, const RemarksTransform &transform);
StoreResult remarks_load(const char *remarks_path, std::vector<RANDATA> &records);

enum class PickStatus : uint8_t {
    picked,   // out holds a remark with text
    nothing,  // no remark to pick: the file is missing, empty, unreadable, or the pick is blank
    busy,     // the lock could not be had
};

struct PickResult {
    PickStatus status = PickStatus::nothing;
    std::string reason;  // when not picked
};

// Picks one remark of the file at random, seeded by seed (the calendar
// time in seconds, of which the low 16 bits count).
PickResult remark_pick(const char *remarks_path, uint32_t seed, RANDATA &out);

// The pick's arithmetic on its own: the index that a seed gives in a file
// of count records.
uint32_t random_index(uint32_t seed, uint32_t count);

// Names this program's temporary files (the door passes its node number),
// so that one it left behind when it was killed can be known as its own.
// Letters and digits only, at most 15; anything else is dropped.
void store_set_owner(const char *tag);

// Called after every rewrite of a wall, with the lock still held and the
// wall as written: whoever keeps a copy of the wall elsewhere (its web
// page) brings it up to date in the order the changes were made, never an
// older one over a newer. Null: none.
using WallWritten = void (*)(const std::vector<LQUIPDATA> &wall);
void store_set_after_write(WallWritten hook);

// Replaces the file at path by a new one written beside it, flushed and
// renamed over it, as the wall's usual path does: for the files that go
// with the wall (a web page of it, a league's entry store) and are written
// under its lock. The new file takes the old one's mode and, as far as we
// may, its owner; a first one what creating a file gives. No link is
// followed and nothing is written in place. On failure path is as it was
// and the reason names the step and the file.
StoreResult store_replace_file(const char *path, std::string_view bytes);

// The file a data file's path names, its symbolic links followed, as the
// rewrites and their locks take it; it need not exist yet. False, with
// errno set, when a link cannot be read or they loop.
bool store_resolve(const char *path, std::string &target);

// Removes the temporary files that a killed writer of path left beside it.
// Only for one who holds the lock that every writer of path takes.
void store_remove_leftovers(const char *path);

// --- for tests ------------------------------------------------------------
// Called while the lock is held, right after a new wall has replaced the old
// one, with the wall as written. Null: none.
void store_set_commit_hook(void (*hook)(const std::vector<LQUIPDATA> &wall));
// Replaces rename() for the step that puts the new wall in place. Null:
// the real one.
void store_set_rename(int (*rename_fn)(const char *from, const char *to));
