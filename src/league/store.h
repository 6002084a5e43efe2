// What a league board keeps beside its wall (LEAGUE.DAT): the entries behind
// the records of LQUIP.DAT with their ids and times, and what it needs to
// decide about a copy that arrives late.
//
// The wall is the newest seven entries by posting time, ties broken by id.
// An entry that drops off raises the floor to its key; nothing at or below
// the floor can enter again, since seven newer ones are known. So the board
// need not remember every id it ever saw: an arriving id is new exactly when
// it is above the floor and neither on the wall nor among the ids removed
// here. Whatever order the copies come in, the wall ends as the newest seven
// of all of them, which is what makes every board of a league converge.
//
// Moderation stays local: an entry removed here keeps its id in the removed
// list until the floor passes it, and an edited one keeps its id on the
// wall, so a late copy of either is a duplicate. The outbox holds entries
// accepted but not yet spooled for the links, so that a board killed between
// the two steps still sends them.
//
// The file is text like the league file, CR LF lines, rewritten whole by
// rename under the wall's lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "league/leaguefile.h"

constexpr size_t LEAGUE_WALL_MAX = 7;
constexpr size_t LEAGUE_REMOVED_MAX = 1024;
constexpr size_t LEAGUE_OUTBOX_MAX = 1024;
constexpr size_t LEAGUE_STORE_MAX = 8u << 20;  // bytes of LEAGUE.DAT

struct LeagueOutboxItem {
    LeagueEntry entry;
    std::vector<FtnAddress> seen_by;  // before this board adds itself and the targets
    std::vector<FtnAddress> targets;  // the links it goes to
    bool operator==(const LeagueOutboxItem &) const = default;
};

struct LeagueStore {
    uint64_t last_serial = 0;           // of this board's own entries
    std::optional<LeagueKey> floor;
    std::vector<LeagueEntry> wall;      // oldest first, at most seven
    std::vector<LeagueKey> removed;     // removed here, above the floor
    std::vector<LeagueOutboxItem> outbox;
    bool operator==(const LeagueStore &) const = default;
};

// The newest seven by posting time, ties broken by id, oldest first.
std::vector<LeagueEntry> league_newest_seven(std::vector<LeagueEntry> entries);

enum class LeagueMerge { Added, Duplicate, TooOld };
// Takes an entry into the store: the wall stays the newest seven, the floor
// rises past whatever drops off, and removed ids below it are forgotten.
LeagueMerge league_merge(LeagueStore &store, const LeagueEntry &entry);

// Removes the entry at index (0 is the oldest) and remembers its id.
bool league_remove(LeagueStore &store, size_t index);
// Replaces the three fields of the entry at index, keeping its id and time.
bool league_edit(LeagueStore &store, size_t index, const LeagueEntry &fields);
// Removes every entry.
void league_clear(LeagueStore &store);

// The next serial for an entry of this board posted at now: past every one
// made before, and past now in thousandths, so that a store made anew never
// gives an id that the league has seen.
uint64_t league_next_serial(LeagueStore &store, int64_t now);

std::string league_store_format(const LeagueStore &store);
bool league_store_parse(std::string_view text, LeagueStore &store, std::string &why);
