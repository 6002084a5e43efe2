// The league's member list: its own nodelist, which the league's
// coordinator keeps and every sysop installs as it is (LeagueMembers FILE
// in LQUIP.CFG). One member a line:
//
//   ADDRESS PUBLICKEY ROLE NAME...
//   2:5020/1 mA3Q...44 base64 characters...= moderator The Hub BBS
//
// ADDRESS the board's FTN address, PUBLICKEY its Ed25519 public key in
// base64 (as `lqwall league key` prints it), ROLE board or moderator, and
// the board's name, the rest of the line. A line whose first character
// past any blanks is ';' or '#' is a comment, and so is the rest of a line
// from a ';' or '#' that follows a blank. Blank lines are skipped.
//
// A line that cannot be read is named and left out; an address listed on
// two lines is no member at all, since nobody can tell which key is its:
// entries from it are refused until the coordinator mends the list.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "league/address.h"
#include "league/crypto.h"

constexpr size_t LEAGUE_MEMBERS_FILE_MAX = 256u << 10;  // bytes of the list
constexpr size_t LEAGUE_MEMBERS_MAX = 2048;
constexpr size_t LEAGUE_MEMBER_NAME_MAX = 39;          // as SystemName

enum class LeagueRole { Board, Moderator };

struct LeagueMember {
    FtnAddress address;
    std::array<unsigned char, LEAGUE_PUBLIC_BYTES> key{};
    LeagueRole role = LeagueRole::Board;
    std::string name;
};

struct LeagueMemberList {
    std::vector<LeagueMember> members;    // in the list's order, duplicates left out
    struct Problem {
        size_t line;
        std::string why;
    };
    std::vector<Problem> problems;        // lines that could not be read, addresses listed twice
    std::vector<FtnAddress> duplicates;   // addresses listed on more than one line

    // The member at address, or null when it is none (or listed twice).
    const LeagueMember *find(const FtnAddress &address) const;
};

// Reads the list's text; every line it cannot take is a problem, and the
// rest still counts.
LeagueMemberList league_members_parse(std::string_view text);
// Reads the file at path. False, with why, when it cannot be read or is
// past the size bound.
bool league_members_read(const std::string &path, LeagueMemberList &list, std::string &why);

// "2:5020/1 KEY board The Hub BBS": the line a board gives the coordinator.
std::string league_member_line(const FtnAddress &address, const unsigned char pub[LEAGUE_PUBLIC_BYTES],
                               LeagueRole role, std::string_view name);
