// The mailer's Binkley-style outbound, as far as the league writes to it.
//
// A board's outbound root is the folder of its own zone; another zone's
// folder is the root's name with ".zzz" (three hex digits) added. A node's
// flow file is NNNNnnnn.flo there (net and node in hex); a point's is
// 0000pppp.flo in the node's NNNNnnnn.pnt folder. A line "^path" asks the
// mailer to send the file and delete it once it is sent.
//
// Whoever changes a node's flow file first takes its busy flag: it creates
// NNNNnnnn.bsy beside the flow file exclusively, appends, and removes the
// flag. A flag that someone else holds (the mailer in a session with that
// node, another tosser) is waited out by not waiting at all: the file stays
// in the spool and goes out on the next try. A flag left by a program that
// died is the mailer's to clear (binkd's kill-old-bsy); the league never
// removes a flag it did not make.
#pragma once

#include <string>

#include "league/config.h"

// The folder holding dest's flow file, and the flow file's name without
// its extension (NNNNnnnn, or 0000pppp for a point).
std::string league_flow_dir(const LeagueConfig &cfg, const FtnAddress &dest);
std::string league_flow_base(const FtnAddress &dest);

enum class LeagueQueue { Queued, Busy, Failed };

// Under dest's busy flag: adds "^out_path" to its flow file (unless the very
// line is there already), then moves spool_path to out_path. Both paths are
// absolute and on one file system. A crash at any point leaves the file
// either still in the spool or queued.
LeagueQueue league_queue(const LeagueConfig &cfg, const FtnAddress &dest, const std::string &spool_path,
                         const std::string &out_path, std::string &why);
