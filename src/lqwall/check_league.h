// lqwall check's findings on a board in a league: its League lines, its
// folders, its member list and key, its store and spool.
#pragma once

#include <string>
#include <vector>

#include "lqwall/site.h"

namespace lqwall {

struct CheckFinding {
    enum Kind { Ok, Note, Fault } kind;
    std::string text;
};

// Nothing on a board in no league.
std::vector<CheckFinding> check_league(const Settings &settings, const std::string &dir);

// What the user the door runs as must be able to do beyond the folders:
// read the league's member list and the board's key. Made in that user's
// identity; members_path empty when check_league has read the list as
// that user already.
std::vector<CheckFinding> check_league_as_door(const std::string &members_path, const std::string &key_path);

}  // namespace lqwall
