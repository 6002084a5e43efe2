// A board in a league: the files it keeps beside its wall (in the data
// directory, or where LQUIP.DAT's symbolic link points), and the
// operations that change them.
//
//   LQUIP.DAT      the wall, as every board has it: the newest seven, oldest first
//   LEAGUE.DAT     the entry store (store.h)
//   LEAGUE.KEY     the board's signing key (key.h), in the data directory itself
//   LEAGUE.LOG     one line per league event: merged, dropped, refused, left busy
//   spool/         league files written, not yet in a flow file
//   spool/out/     league files in a flow file, which the mailer deletes once sent
//
// Every change is one rewrite of the wall (wall/store.h's wall_rewrite), so
// it runs under the wall's lock and flock, as every writer of the wall does,
// and the wall reaches the disk through the storage's safe paths (symbolic
// links followed, in place for hard links) with the WallPage after it.
// Inside it the store is read, changed and rewritten by rename, the board's
// view is spooled for the links owed it and the store rewritten without
// them; then the wall is written as the store's seven. The store is the journal: a board killed anywhere
// leaves the wall whole, and the next transaction finishes what the store
// says is still to do. Queuing spooled files into flow files happens after
// the lock is released, under each link's busy flag.
//
// Records on the wall that the store does not know (a node still running
// without the league's settings, a comment the door stored while the
// league's files could not be used, another tool) are never overwritten:
// each transaction takes them in first as this board's own, posted when
// they were found. They are not signed and so never sent. A board that joins a league with
// comments on its wall takes them in the same way, as old as can be, so
// that the league's entries push them off in time.
//
// A board takes part only with a usable member list that names it with
// its own key: without one, what its callers post is still stored here,
// but nothing is sent and the toss merges nothing (the files wait in the
// inbound), each said in LEAGUE.LOG.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "wall/records.h"
#include "wall/store.h"
#include "league/config.h"
#include "league/key.h"
#include "league/members.h"
#include "league/store.h"

struct LeagueBoard {
    LeagueConfig cfg;
    std::string data_dir;  // absolute
    std::string wall_path, store_path, log_path, spool_dir, out_dir, bad_dir, key_path;
    LeagueMemberList members;
    bool has_key = false;
    LeagueSigningKey key;
    // Why the board takes part in nothing (no usable member list, no key,
    // the list without this board's key); empty when it takes part.
    std::string unusable;
    // Where league events go; LEAGUE.LOG unless replaced.
    std::function<void(std::string_view)> log;
    // The time (UTC milliseconds) records found on the wall are taken in
    // at and views are stamped with; the wall clock unless replaced.
    std::function<int64_t()> clock;
};

// Sets a board up from its settings, its key and its member list. False,
// with why, when the settings are incomplete or the data directory cannot
// be used; a board without a usable member list or key is set up, with
// unusable saying why.
bool league_board_init(LeagueBoard &board, const std::string &data_dir, const LeagueConfig &cfg, std::string &why);

// One transaction: change gets the store as it is and may change it; when
// it returns false nothing is written (the result is unchanged, with the
// reason "refused"). Busy or failed, with the reason, when the lock could
// not be had or a file could not be read or written; the files are then
// as they were, or as a completed earlier step left them.
using LeagueChange = std::function<bool(LeagueStore &)>;
StoreResult league_transact(LeagueBoard &board, const LeagueChange &change);

// Why this board's entry id goes into no view it sends (a byte the league
// takes in no field: a caller's name from the BBS may hold code page 437's
// 0x80, which a viewer's door takes as a colour escape), or empty when it
// goes out with the next view.
std::string league_kept_back(const LeagueStore &store, const LeagueId &id);

// Stores a comment made on this board: it is given an id and the time now
// (UTC milliseconds), signed, goes on the wall, and the board's view is
// spooled and queued for every link. after, when given, gets the store as
// the transaction left it.
StoreResult league_post(LeagueBoard &board, const LQUIPDATA &record, int64_t now_ms, LeagueId &id,
                        LeagueStore *after = nullptr);

// Inside a transaction: replaces this board's own entry at index by one
// with fields' name, location and text under a new id, posted when the old
// one was (so that it keeps its place on the wall), and
// removes the old one league-wide (a signed removal), both sent to every
// link. False, with why, for another board's entry: that one can be
// removed here, not edited.
bool league_replace_own(LeagueBoard &board, LeagueStore &store, size_t index, const LeagueEntry &fields,
                        int64_t now_ms, LeagueId &id, std::string &why);

// Signs an entry or a removal with the board's key; false without one.
bool league_sign_entry(const LeagueBoard &board, LeagueEntry &entry);
bool league_sign_removal(const LeagueBoard &board, LeagueRemoval &removal);

// What this board's view holds for its links: with LeagueForward every
// signed entry of its wall and every signed removal in force, without it
// only those it made itself.
void league_view(const LeagueBoard &board, const LeagueStore &store, std::vector<LeagueEntry> &entries,
                 std::vector<LeagueRemoval> &removals);

// Owes every link this board's view (sent by the transaction's end).
void league_owe_all(const LeagueBoard &board, LeagueStore &store);

// Gives the board's view a new stamp: the transaction does when the view
// changed, a resend does although it did not.
void league_new_view(const LeagueBoard &board, LeagueStore &store);

// Sending until the link has it. A link shows what it holds of this
// board's views by the Received of its files. Due again is every link whose
// latest file from here it has not shown it holds, unless a file for it
// still waits for the mailer; and every link that got nothing for
// LeagueResend hours, as a keep-alive.
std::vector<FtnAddress> league_resend_due(const LeagueBoard &board, const LeagueStore &store, int64_t now_ms);
// One transaction that owes those links the view under a new stamp; sent
// gets them. Unchanged, with why, on a board that takes part in nothing.
StoreResult league_resend(LeagueBoard &board, std::vector<FtnAddress> &sent);

// Who may remove an entry league-wide: its origin, or a moderator of the
// member list.
bool league_may_remove(const LeagueMemberList &members, const FtnAddress &by, const LeagueId &id);

// The store as it is, read under the lock (and brought up to date with the
// wall first, as every transaction does).
StoreResult league_read(LeagueBoard &board, LeagueStore &store);

// Puts spooled files into the links' flow files; files whose link is busy
// stay for the next try. Returns how many were left.
size_t league_send(LeagueBoard &board);

// A wall record and an entry's three fields, both ways, within the widths.
LQUIPDATA league_record(const LeagueEntry &entry);
void league_fields(const LQUIPDATA &record, LeagueEntry &entry);

// The log line writer used when board.log is not replaced: "date time  text" CR LF.
void league_log_append(const std::string &path, std::string_view text);
