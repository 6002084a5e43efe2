// The door's own use of its two data files: LQUIP.DAT and RANDOM.DAT of the
// data directory that paths.h names, and the working records that the two
// sessions fill. The records themselves are in records.h; how they reach the
// disk (rename or in place, locks, links) is in store.h.
#pragma once

#include <vector>

#include "wall/records.h"
#include "wall/store.h"

// The door's working records, owned by the wall's use of them.
struct WallState {
    LQUIPDATA current;   // the comment being written, or the one just read
    RANDATA cur_rand;    // the remark picked last
};
inline WallState &wall_state() {
    static WallState state{};
    return state;
}

// The door's own use of the storage (store.h), on the data directory's
// LQUIP.DAT and RANDOM.DAT as wall_set_paths() named them.

// Adds current to the wall and keeps the newest seven. Anything but done
// leaves the wall as it was and says why.
StoreResult writeit();

// Picks a remark from RANDOM.DAT and copies its text into current.buffer,
// which is left empty when there is nothing to pick (a missing, empty or
// unreadable file, a blank remark) or the lock could not be had.
PickResult get_random();

// Every whole record of the wall, oldest first (see wall_load()); empty
// when there is no wall or it could not be read, and then why into *why.
std::vector<LQUIPDATA> wall_read(StoreResult *why = nullptr);
