// The league file, format 2: one board's view, sent to one of its links.
// man/lquip-league.5 is its description for sysops and other programs;
// this is the same, shorter.
//
// Plain text, every line ending in CR LF, at most LEAGUE_FILE_MAX bytes:
//
//   LQUIP-LEAGUE 2                          format and version
//   Sender: 2:5020/1                        the board that sent this copy
//   To: 2:5020/2                            the link it is addressed to
//   View: 1714566896123                     the sender's stamp of this view, rising
//   Received: 1714566801000                 the View of the latest file the sender took
//                                           from this link; 0 when none yet
//   Entry: 2:5020/3 1714566896000           an entry's id: origin address and serial
//   Posted: 2024-05-01T12:34:56.000Z        its posting time, UTC, in milliseconds
//   Origin: 2:5020/3 Third Board            the origin again, and its board name if given
//   Name: Ann Lee                           the three fields as stored: CP437 bytes and
//   Location: Springfield                   colour codes as they are; control bytes and
//   Text: `2Hello `+!                       the backslash as \HH (hex)
//   Signature: 88 characters of base64      the origin's Ed25519 signature of the entry
//   Removal: 2:5020/3 1714566000000         a removal: the id of the entry removed,
//   Posted: 2024-05-01T12:20:00.000Z        that entry's posting time,
//   By: 2:5020/3                            the board that removes it,
//   Signature: 88 characters of base64      and its signature of the removal
//   HMAC-SHA256: 64 hex digits              of every byte above, under the link's secret
//
// Up to seven entries and LEAGUE_REMOVALS_MAX removals, in any order. What
// an entry's signature covers is league_entry_signed(): the line
// "LQUIP-LEAGUE-ENTRY 2" and the entry's six lines before its signature,
// each with its CR LF, exactly as the file carries them; a removal's,
// league_removal_signed(): "LQUIP-LEAGUE-REMOVAL 2" and its three lines.
// Since every value has one writing only, those bytes follow from the
// fields alone, and a hub forwards the origin's signature untouched.
//
// The reader takes nothing else: any other line, order, version or byte,
// a sender that is not a link, or an HMAC its secret does not give, and
// the whole file is refused. What is wrong with one entry or removal
// alone (a field past its width, a byte a terminal would act on, a
// signature the member list does not bear out) refuses that one, and the
// rest of the file still counts.
//
// Each copy has its own name, unique across the league: the sender, its
// view's stamp and the link (lq-SENDER-VIEW-DEST.lqf, the addresses written
// 2.5020.1.0). A mailer that renames a clashing arrival to NAME.lqf.1
// still has a league file.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "league/address.h"
#include "league/members.h"

constexpr size_t LEAGUE_FILE_MAX = 64u << 10;
constexpr size_t LEAGUE_NAME_MAX = 35, LEAGUE_LOCATION_MAX = 25, LEAGUE_TEXT_MAX = 80;
constexpr size_t LEAGUE_ORIGIN_NAME_MAX = 39;
constexpr size_t LEAGUE_ENTRIES_MAX = 7;     // a view carries at most a wall
constexpr size_t LEAGUE_REMOVALS_MAX = 256;  // and the removals a board keeps in force
constexpr unsigned LEAGUE_FORMAT = 2;

struct LeagueEntry {
    LeagueId id;
    int64_t posted = 0;        // UTC milliseconds
    std::string origin_name;   // the origin board's name
    std::string name, location, text;
    std::string signature;     // the origin's, LEAGUE_SIGNATURE_BYTES; empty for one never sent
    LeagueKey key() const { return {posted, id}; }
    bool operator==(const LeagueEntry &) const = default;
};

struct LeagueRemoval {
    LeagueId id;               // the entry removed
    int64_t posted = 0;        // its posting time, UTC milliseconds
    FtnAddress by;             // the board that removes it
    std::string signature;     // by's; empty for a removal that stays on this board
    LeagueKey key() const { return {posted, id}; }
    bool operator==(const LeagueRemoval &) const = default;
};

struct LeagueFile {
    FtnAddress sender, dest;
    uint64_t view = 0;       // the sender's stamp, 1 and up
    uint64_t received = 0;   // the View of the latest file the sender took from dest; 0: none
    std::vector<LeagueEntry> entries;
    std::vector<LeagueRemoval> removals;
};

// An entry or removal of a file that was refused, and why.
struct LeagueItemRefusal {
    std::string what;  // "entry 2:5020/3 1714566896000", "removal of 2:5020/3 1714566896000"
    std::string why;
};

enum class LeagueRefusal { None, NotLink, BadHmac, SizeBound, Version, Malformed };

// The link's secret for a sender, or null when the sender is not a link.
using LeagueSecretLookup = std::function<const std::string *(const FtnAddress &)>;

// The bytes an entry's and a removal's signatures cover.
std::string league_entry_signed(const LeagueEntry &entry);
std::string league_removal_signed(const LeagueRemoval &removal);

// What is wrong with an entry's fields on their own (a width, a byte a
// viewer's terminal would act on), or empty.
std::string league_entry_fault(const LeagueEntry &entry);

// The file's bytes, with the HMAC under secret. False, with why, when an
// item is unsigned or past its bounds, or the whole would pass the size
// bound: nothing is written then.
bool league_file_write(const LeagueFile &file, std::string_view secret, std::string &out, std::string &why);

// Reads and checks a file: its lines, its version, its sender's HMAC.
// Each entry and removal is then checked on its own: fields and bytes,
// the signer a member, the signature its key gives; one that fails is in
// refused, not in out. On refusal of the whole file, why names the reason
// as the log says it.
LeagueRefusal league_file_read(std::string_view bytes, const LeagueSecretLookup &secret_of,
                               const LeagueMemberList &members, LeagueFile &out,
                               std::vector<LeagueItemRefusal> &refused, std::string &why);

// HMAC-SHA256 of bytes under secret, as 64 lower-case hex digits; empty
// when the library cannot be used.
std::string league_hmac(std::string_view secret, std::string_view bytes);

std::string league_file_name(const FtnAddress &sender, uint64_t view, const FtnAddress &dest);
// Parses a name made by league_file_name (without a mailer's ".N").
bool league_file_name_parse(std::string_view name, FtnAddress &sender, uint64_t &view, FtnAddress &dest);
// A name the toss takes from the inbound: lq-*.lqf, any case, or that name
// with a mailer's ".N" after it.
bool league_file_name_is_league(std::string_view name);
