// What a league board keeps beside its wall (LEAGUE.DAT): the entries behind
// the records of LQUIP.DAT with their ids, times and origins' signatures,
// the removals in force, and what it knows of each link.
//
// The wall is the newest seven entries by posting time, ties broken by id.
// An entry that drops off raises the floor to its key; nothing at or below
// the floor can enter again, since seven newer ones are known. So the board
// need not remember every id it ever saw: an arriving id is new exactly when
// it is above the floor and neither on the wall nor removed. Whatever order
// the copies come in, the wall ends as the newest seven of all of them,
// which is what makes every board of a league converge.
//
// A removal is kept while its entry could still enter the wall (its key
// above the floor and, on a full wall, above the oldest entry), so that a late copy never brings the entry back: signed, as
// the league sends it, or unsigned, as this board's own moderation that
// goes nowhere. That and the wall are all a board holds, and all a view it
// sends can carry (leaguefile.h's bounds).
//
// Per link the store keeps the stamps of views: the latest this board sent
// it, the latest it took from it, and what that link's latest file said it
// had received from this board. The links still owed this board's view are
// the journal of sending: a board killed between storing and spooling sends
// on the next transaction.
//
// The store is written before the wall, so it is the journal: a board
// killed between the two finds LQUIP.DAT behind the store and rewrites it.
// It also keeps the wall as that transaction read it, so that the next one
// can tell such a wall that is merely behind from records that something
// outside the league (a door not yet in it, another tool) put on the wall:
// those are taken in as this board's own rather than overwritten.
//
// The file is text like the league file, CR LF lines, rewritten whole by
// rename under the wall's lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "league/leaguefile.h"

constexpr size_t LEAGUE_WALL_MAX = LEAGUE_ENTRIES_MAX;
constexpr size_t LEAGUE_REMOVED_MAX = LEAGUE_REMOVALS_MAX;
constexpr size_t LEAGUE_STORE_MAX = 1u << 20;  // bytes of LEAGUE.DAT
constexpr size_t LEAGUE_HELD_MAX = 64;         // entries held back for a clock ahead, remembered

// A wall record's three fields as stored.
struct LeagueRecord {
    std::string name, location, text;
    bool operator==(const LeagueRecord &) const = default;
};

struct LeagueLinkState {
    FtnAddress address;
    uint64_t sent = 0;      // the View of the latest file made for it
    uint64_t received = 0;  // the View of the latest file taken from it
    uint64_t acked = 0;     // that file's Received: the latest of this board's views it holds
    bool operator==(const LeagueLinkState &) const = default;
};

struct LeagueStore {
    uint64_t last_serial = 0;           // of this board's own entries
    uint64_t last_view = 0;             // of this board's views
    // The stamp drawn when this board's view last changed (or a keep-alive
    // was due): a link holds the view once it took a view of this board
    // stamped later, for every such file carries the whole view.
    uint64_t changed = 0;
    std::optional<LeagueKey> floor;
    std::vector<LeagueEntry> wall;      // oldest first, at most seven
    std::vector<LeagueRemoval> removed; // in force: above the floor
    std::vector<LeagueLinkState> links;
    std::vector<FtnAddress> send;       // links still owed this board's view
    // Entries held back for being posted too far ahead of this board's
    // clock, so that the log says so once; each goes once it enters or
    // falls below the floor.
    std::vector<LeagueKey> held;
    std::vector<LeagueRecord> last_read;  // LQUIP.DAT as the transaction that wrote this found it
    bool operator==(const LeagueStore &) const = default;

    LeagueLinkState &link(const FtnAddress &address);
    const LeagueRemoval *removal(const LeagueId &id) const;
};

inline LeagueRecord league_record_of(const LeagueEntry &e) { return {e.name, e.location, e.text}; }

// The newest seven by posting time, ties broken by id, oldest first.
std::vector<LeagueEntry> league_newest_seven(std::vector<LeagueEntry> entries);

enum class LeagueMerge { Added, Duplicate, Removed, TooOld };
// Takes an entry into the store: the wall stays the newest seven, the floor
// rises past whatever drops off, and removals below it are forgotten.
LeagueMerge league_merge(LeagueStore &store, const LeagueEntry &entry);

enum class LeagueApplied { Removed, Kept, Duplicate, TooOld };
// Takes a removal: its entry leaves the wall (Removed) or is kept off it
// when it comes (Kept). A signed removal takes the place of an unsigned one
// for the same entry, so that it is sent on.
LeagueApplied league_apply_removal(LeagueStore &store, const LeagueRemoval &removal);

// Removes the entry at index (0 is the oldest), by the board by; signature
// empty for a removal that stays on this board.
bool league_remove(LeagueStore &store, size_t index, const FtnAddress &by, const std::string &signature = "");
// Removes every entry, on this board alone.
void league_clear(LeagueStore &store, const FtnAddress &by);

// The records of wall (oldest first) that the store does not account for:
// neither entries of its wall nor records of the wall its last transaction
// read (a wall not yet rewritten after it). Counted as a multiset, so a
// second copy of a remark that is already there is news. In wall order.
std::vector<LeagueRecord> league_unknown_records(const LeagueStore &store, const std::vector<LeagueRecord> &wall);

// The next serial for an entry of this board posted at now_ms: past every
// one made before, and past now, so that a store made anew never gives an
// id that the league has seen.
uint64_t league_next_serial(LeagueStore &store, int64_t now_ms);
// The same for the stamp of this board's next view.
uint64_t league_next_view(LeagueStore &store, int64_t now_ms);

std::string league_store_format(const LeagueStore &store);
bool league_store_parse(std::string_view text, LeagueStore &store, std::string &why);
