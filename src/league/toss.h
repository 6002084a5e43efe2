// The toss: league files from the mailer's protected inbound onto the wall.
//
// Every lq-*.lqf in the inbound is read and checked (league file reader):
// the file as a whole (its lines, version, link and HMAC, addressed to this
// board), then each entry and removal on its own against the member list.
// A file refused whole goes to bad/ in the inbound, with one log line
// naming the reason; so does one whose every entry and removal was
// refused. Each refused entry or removal gets a line naming the file, the
// item with its origin, and the reason; the rest of its file still counts.
//
// The good ones are merged a batch at a time in one transaction, and only
// once the store holding them is on the disk are their files removed: a
// toss killed at any point has either merged a file or left it where it
// was, and the next toss finds it a duplicate or merges it. A board with
// LeagueForward owes its view to every link that a change did not come
// from. A file that is merged but cannot be removed is a failure of the
// toss, said as such at every toss, and its entries are not counted again
// as duplicates.
//
// A board without a usable member list merges nothing: the files wait in
// the inbound, and the log says why.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "league/board.h"

struct LeagueTossStats {
    size_t merged = 0, duplicates = 0, too_old = 0, bad = 0;
    size_t removed = 0;    // removals applied or kept in force
    size_t refused = 0;    // entries and removals refused within files that counted
    size_t left_busy = 0;  // spooled files whose link was busy
    // Files merged (now or by an earlier toss) that could not be removed
    // from the inbound, each as its log line says it.
    std::vector<std::string> unremoved;
};

// False, with why, when the board takes part in nothing, the inbound
// cannot be read or a transaction failed; the files not yet merged are
// then still in the inbound.
bool league_toss(LeagueBoard &board, LeagueTossStats &stats, std::string &why);
