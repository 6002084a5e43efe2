// FTN addresses (zone:net/node.point) as the league names its boards, and the
// ids of league entries: the origin board's address and a serial.
//
// Parsing is strict: four decimal parts of at most five digits, each within
// what every FTN mailer can store (zone 1-32767, the others 0-32767), no
// signs, no blanks, no domain. Whatever a sysop or a file writes, the address
// either is one of those or is refused; a text that merely starts with an
// address is not an address.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct FtnAddress {
    uint16_t zone = 0, net = 0, node = 0, point = 0;
    auto operator<=>(const FtnAddress &) const = default;
};

// "2:5020/1" or "2:5020/1.3"; ".0" is accepted and means no point.
bool ftn_parse(std::string_view text, FtnAddress &out);
// The canonical text: no ".0" for a node.
std::string ftn_format(const FtnAddress &a);
// "2.5020.1.0": the address inside file names, where ':' and '/' cannot go.
std::string ftn_file_key(const FtnAddress &a);
bool ftn_parse_file_key(std::string_view text, FtnAddress &out);

// Addresses separated by single blanks, each written canonically and
// listed once; at most max of them. An empty text is an empty list.
std::string ftn_format_list(const std::vector<FtnAddress> &list);
bool ftn_parse_list(std::string_view text, size_t max, std::vector<FtnAddress> &out);

// An entry's id. Serials are 1 to 2^63-1, so that they stay printable as
// signed numbers everywhere.
struct LeagueId {
    FtnAddress origin;
    uint64_t serial = 0;
    auto operator<=>(const LeagueId &) const = default;
};

// "2:5020/1 1714566896000": the id as the league file, the store and the
// log write it.
std::string league_id_format(const LeagueId &id);

// A number mixed from every bit of an id, the same on every board.
uint64_t league_tie_rank(const LeagueId &id);

// What orders the league's wall: the posting time (UTC milliseconds), then,
// for entries of the same millisecond, the tie rank of their ids and last
// the ids, so that every board sorts the same entries the same way and no
// board's address wins or loses every tie (the id's own order starts with
// the origin's address).
struct LeagueKey {
    int64_t posted = 0;
    LeagueId id;
    bool operator==(const LeagueKey &) const = default;
    std::strong_ordering operator<=>(const LeagueKey &other) const {
        if (auto c = posted <=> other.posted; c != 0) return c;
        if (auto c = league_tie_rank(id) <=> league_tie_rank(other.id); c != 0) return c;
        return id <=> other.id;
    }
};

constexpr uint64_t LEAGUE_SERIAL_MAX = 0x7FFFFFFFFFFFFFFFull;

// A decimal number of 1 to 19 digits, nothing else, at most max.
bool league_parse_u64(std::string_view text, uint64_t max, uint64_t &out);
