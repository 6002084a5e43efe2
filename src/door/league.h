// The door's part in a league: the League keywords of LQUIP.CFG, as its
// configuration reader hands them over, and the way a caller's comment is
// stored on a board in a league.
//
// Without LeagueAddress none of this does anything: the comment goes on the
// wall as on any board. With it, the comment goes through the league's
// store (league/board.h), which gives it an id and its posting time, keeps
// the wall the league's newest seven and sends it to the links. When the
// league's files cannot be used (settings that cannot work, a store that
// cannot be read) the caller's comment is not lost for it: it goes on this
// board's wall as on any board, the log says why, and the next league
// operation takes it in as this board's own.
#pragma once

#include "wall/store.h"

// Takes one keyword and its value if it is a League keyword; false when it
// is none of them.
bool door_league_keyword(const char *keyword, const char *value);

// The data directory whose board the League keywords describe.
void door_league_set_dir(const char *data_dir);

// Stores current (wall/wall.h), the caller's comment; as writeit() does on
// a board in no league. off_wall, when given, is set when seven newer
// entries of the league keep the comment off the wall (a clock behind the
// league's): it is stored, but on no wall and in no view; the log says so,
// and the caller must not be told it is on the wall.
StoreResult door_store_comment(bool *off_wall = nullptr);
