// Changes to the wall and the remarks as whole rewrites: every change reads
// the file's whole records under its lock, lets the caller transform them,
// and puts the result in place by rename, so that a reader, a crash or a
// full disk meets the old file or the new one, never a torn one. The door
// adds a comment through here and the sysop's tool makes every change it
// makes through here, so the two can never disagree about the format or
// step on each other.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "wall/wall.h"

enum class StoreStatus : uint8_t {
    done,       // written (or read) as asked
    unchanged,  // the transform declined: nothing was written
    busy,       // a live node kept the lock past the bound
    failed,     // the file could not be read or written; the old content stands
};

struct StoreResult {
    StoreStatus status = StoreStatus::done;
    std::string reason;  // when busy or failed: what went wrong
    bool ok() const { return status == StoreStatus::done; }
    explicit operator bool() const { return ok(); }
};

// Changes the current records (oldest first) as it likes; false leaves the
// file as it is.
using WallTransform = std::function<bool(std::vector<LQUIPDATA> &records)>;
using RemarksTransform = std::function<bool(std::vector<RANDATA> &records)>;

// Rewrites the whole wall at wall_path under its lock: the transform gets
// the wall's whole records and the newest WALL_RECORDS of what it leaves are
// written. A missing wall is an empty one. On any failure the wall stays
// byte for byte as it was.
StoreResult wall_rewrite(const char *wall_path, const WallTransform &transform);

// Every whole record of the wall, oldest first, read under the lock. A
// missing wall is an empty one (done).
StoreResult wall_load(const char *wall_path, std::vector<LQUIPDATA> &records);

// The same for RANDOM.DAT; no trim.
StoreResult remarks_rewrite(const char *remarks_path, const RemarksTransform &transform);
StoreResult remarks_load(const char *remarks_path, std::vector<RANDATA> &records);

// Called after every rewrite of a wall, with the lock still held and the
// wall as written: whoever keeps a copy of the wall elsewhere (the web page)
// brings it up to date in the order the changes were made, never one older
// over one newer. Null: none.
using WallWritten = void (*)(const char *wall_path, const std::vector<LQUIPDATA> &wall);
void store_set_after_write(WallWritten hook);

// Writes data to path by rename: a fresh file beside it, flushed, then put
// in its place, taking the old file's mode. False, with reason filled and
// path untouched, when any step fails.
bool file_replace(const char *path, const void *data, size_t size, std::string &reason);

// --- for tests ------------------------------------------------------------
// Replaces rename() for the step that puts a new file in place. Null: the
// real one.
void store_set_rename(int (*rename_fn)(const char *from, const char *to));
