// A board's league settings, from eight LQUIP.CFG keywords, which the
// door's configuration reader hands here as it reads the file:
//
//   LeagueAddress  zone:net/node[.point]   this board's FTN address
//   LeagueOutbound DIR                     the mailer's outbound for that zone
//   LeagueInbound  DIR                     the mailer's protected inbound
//   LeagueLink     ADDRESS SECRET          a linked board and the secret both keep
//   LeagueForward  Yes|No                  pass what arrives on to the other links
//   LeagueMembers  FILE                    the league's member list (members.h)
//   LeagueResend   HOURS                   a view to every link at least this often (24)
//   LeagueClockSkew MINUTES                how far ahead of this board's clock an entry
//                                          may be posted and still enter (10)
//
// Without LeagueAddress the board is in no league and none of the league's
// code touches its files. A value that cannot be used is refused with a
// reason and leaves the setting as it was, so that one bad line never
// half-configures a link.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "league/address.h"

constexpr size_t LEAGUE_DIR_MAX = 200;      // bytes of an outbound or inbound path
constexpr size_t LEAGUE_SECRET_MAX = 128;   // bytes of a link's secret
constexpr size_t LEAGUE_LINKS_MAX = 256;
constexpr size_t LEAGUE_SYSTEM_NAME_MAX = 39;  // as the door keeps SystemName
constexpr unsigned LEAGUE_RESEND_DEFAULT = 24, LEAGUE_RESEND_MAX = 24 * 365;      // hours
constexpr unsigned LEAGUE_SKEW_DEFAULT = 10, LEAGUE_SKEW_MAX = 7 * 24 * 60;       // minutes

struct LeagueLink {
    FtnAddress address;
    std::string secret;
};

struct LeagueConfig {
    bool enabled = false;  // LeagueAddress was given
    FtnAddress address;
    std::string outbound, inbound;
    std::vector<LeagueLink> links;
    bool forward = false;
    std::string members;      // the member list's path
    unsigned resend_hours = LEAGUE_RESEND_DEFAULT;
    unsigned clock_skew_minutes = LEAGUE_SKEW_DEFAULT;
    std::string system_name;  // the origin's board name

    const LeagueLink *link(const FtnAddress &a) const;
};

enum class LeagueKeyword { NotLeague, Taken, Refused };

// One keyword (any case) and its value, blanks around it already trimmed.
LeagueKeyword league_config_keyword(LeagueConfig &cfg, std::string_view keyword, std::string_view value,
                                    std::string &why);

// The keyword as the sysop's documentation writes it ("LeagueLink"), when
// keyword (any case) is one of the eight; null otherwise.
const char *league_config_name(std::string_view keyword);

// True when a league board can work: an address, both folders, one link.
bool league_config_complete(const LeagueConfig &cfg, std::string &why);
