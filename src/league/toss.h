// The toss: league files from the mailer's protected inbound onto the wall.
//
// Every lq-*.lqf in the inbound is read and checked (league file reader).
// One that fails goes to bad/ in the inbound, with one log line naming the
// reason, and the wall is not touched. The good ones are merged a batch at a
// time in one transaction, and only once the store holding them is on the
// disk are their files removed: a toss killed at any point has either merged
// a file's entry or left the file where it was, and the next toss finds it a
// duplicate or merges it. A duplicate, or an entry older than the seven the
// wall keeps, is dropped. A board with LeagueForward sends what it merged to
// every link that has not seen it. A file whose entry is merged but that
// cannot be removed is a failure of the toss, said as such every time, and
// never counted as a duplicate.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "league/board.h"

struct LeagueTossStats {
    size_t merged = 0, duplicates = 0, too_old = 0, bad = 0;
    size_t left_busy = 0;  // spooled files whose link was busy
    // Files merged (now or by an earlier toss) that could not be removed
    // from the inbound, each as its log line says it.
    std::vector<std::string> unremoved;
};

// False, with why, when the inbound cannot be read or a transaction failed;
// the files not yet merged are then still in the inbound.
bool league_toss(LeagueBoard &board, LeagueTossStats &stats, std::string &why);
