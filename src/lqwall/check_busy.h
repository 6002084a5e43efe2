// lqwall check's look at the mailer's busy flags of the league's links.
//
// A mailer (or a toss) takes NNNNnnnn.bsy, or .csy while it calls, before
// it touches a link's flow file, and writes its process id into it. One
// that died holding the flag leaves it behind, and then nothing goes to
// that link: the mailer neither calls nor answers it, and the league leaves
// every file for it in the spool. Resending cannot help there; only
// clearing the flag does.
#pragma once

#include <string>
#include <vector>

#include "league/config.h"
#include "lqwall/check_league.h"

namespace lqwall {

struct StaleFlag {
    FtnAddress link;
    std::string path;
    long pid = 0;
};

// The flags of cfg's links whose process is gone. A flag without a process
// id, or whose process runs (as any user), is someone's and is left out.
std::vector<StaleFlag> stale_busy_flags(const LeagueConfig &cfg);

// What check says about each: which link it stops and how to clear it.
std::vector<CheckFinding> check_busy_flags(const LeagueConfig &cfg);

}  // namespace lqwall
