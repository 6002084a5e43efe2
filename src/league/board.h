// A board in a league: the files it keeps in its data directory, and the
// operations that change them.
//
//   LQUIP.DAT      the wall, as every board has it: the newest seven, oldest first
//   LEAGUE.DAT     the entry store (store.h)
//   LEAGUE.LOG     one line per league event: merged, dropped, refused, left busy
//   spool/         league files written, not yet in a flow file
//   spool/out/     league files in a flow file, which the mailer deletes once sent
//
// Every change is one transaction under the wall's lock (LQUIP.DAX), the one
// every writer of the wall takes: the store is read, changed and rewritten
// by rename, then the wall is rewritten from it when it differs, then the
// outbox is spooled and the store rewritten without it. The store is the
// journal: a board killed anywhere leaves the wall whole, and the next
// transaction finishes what the store says is still to do. Queuing spooled
// files into flow files happens after the lock is released, under each
// link's busy flag.
//
// A board that joins a league with comments on its wall keeps them: the
// first transaction takes them into the store as this board's own, as old
// as can be, so that the league's entries push them off in time. They are
// not sent.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "wall/wall.h"
#include "league/config.h"
#include "league/store.h"

struct LeagueBoard {
    LeagueConfig cfg;
    std::string data_dir;  // absolute
    std::string wall_path, store_path, log_path, spool_dir, out_dir, bad_dir;
    // Where league events go; LEAGUE.LOG unless replaced.
    std::function<void(std::string_view)> log;
};

// Sets a board up from its settings. False, with why, when the settings
// are incomplete or the data directory cannot be used.
bool league_board_init(LeagueBoard &board, const std::string &data_dir, const LeagueConfig &cfg, std::string &why);
// The same from the data directory's LQUIP.CFG; refused lines are logged.
bool league_board_open(LeagueBoard &board, const std::string &data_dir, std::string &why);

// One transaction: change gets the store as it is and may change it; when
// it returns false nothing is written. False, with why, when the change
// refused or the lock could not be had or a file could not be read or
// written; the files are then as they were, or as a completed earlier step
// left them.
using LeagueChange = std::function<bool(LeagueStore &)>;
bool league_transact(LeagueBoard &board, const LeagueChange &change, std::string &why);

// Stores a comment made on this board: it is given an id and the time now,
// goes on the wall, and is spooled for every link.
bool league_post(LeagueBoard &board, const LQUIPDATA &record, int64_t now, LeagueId &id, std::string &why);

// The store as it is, read under the lock.
bool league_read(LeagueBoard &board, LeagueStore &store, std::string &why);

// Puts spooled files into the links' flow files; files whose link is busy
// stay for the next try. Returns how many were left.
size_t league_send(LeagueBoard &board);

// A wall record and an entry's three fields, both ways, within the widths.
LQUIPDATA league_record(const LeagueEntry &entry);
void league_fields(const LQUIPDATA &record, LeagueEntry &entry);

// The log line writer used when board.log is not replaced: "date time  text" CR LF.
void league_log_append(const std::string &path, std::string_view text);
