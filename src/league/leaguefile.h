// The league file: one comment on its way from one board to another.
//
// Plain text, every line ending in CR LF, the lines in this order:
//
//   LQUIP-LEAGUE 1                          format and version
//   Id: 2:5020/1 1714566896000              origin address and serial
//   Posted: 2024-05-01T12:34:56Z            when it was posted, UTC
//   Origin: 2:5020/1 The Hub BBS            origin address and board name
//   Sender: 2:5020/1                        the board that sent this copy
//   Seen-By: 2:5020/1 2:5020/2 2:5020/3     the boards that have it
//   Name: Ann Lee                           the three fields as stored:
//   Location: Springfield                   CP437 bytes and colour codes as
//   Text: `2Hello `+!                       they are; control bytes and the
//                                           backslash as \HH (hex)
//   HMAC-SHA256: 64 hex digits              of every byte above, under the
//                                           secret of the sender's link
//
// A file is at most LEAGUE_FILE_MAX bytes, and every field fits the width it
// has on the wall (35, 25 and 80 bytes; 39 for the board name). The reader
// takes nothing else: any other line, order, version or byte is refused with
// the reason, and so is a sender that is not one of our links or an HMAC
// that its secret does not give. The mailer's protected inbound proves
// nothing by itself: the board's FTN uplinks deliver there too.
//
// Each copy has its own name, unique across the league: the id, the sender
// and the board it is addressed to (lq-ORIGIN-SERIAL-SENDER-DEST.lqf, the
// addresses written 2.5020.1.0). A mailer that renames a clashing arrival
// to NAME.lqf.1 still has a league file.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "league/address.h"

constexpr size_t LEAGUE_FILE_MAX = 8192;
constexpr size_t LEAGUE_NAME_MAX = 35, LEAGUE_LOCATION_MAX = 25, LEAGUE_TEXT_MAX = 80;
constexpr size_t LEAGUE_ORIGIN_NAME_MAX = 39;
constexpr size_t LEAGUE_SEEN_BY_MAX = 200;

struct LeagueEntry {
    LeagueId id;
    int64_t posted = 0;        // UTC seconds
    std::string origin_name;   // the origin board's name
    std::string name, location, text;
    LeagueKey key() const { return {posted, id}; }
    bool operator==(const LeagueEntry &) const = default;
};

struct LeagueFile {
    LeagueEntry entry;
    FtnAddress sender;
    std::vector<FtnAddress> seen_by;
};

enum class LeagueRefusal { None, NotLink, BadHmac, FieldWidth, SizeBound, Malformed };

// The link's secret for a sender, or null when the sender is not a link.
using LeagueSecretLookup = std::function<const std::string *(const FtnAddress &)>;

// The file's bytes, signed with secret. False, with why, when a field is
// past its width, there are too many seen-by addresses or the whole would
// pass the size bound: nothing is written then.
bool league_file_write(const LeagueFile &file, std::string_view secret, std::string &out, std::string &why);

// Reads and checks a file. On refusal, why names the reason as the log says it.
LeagueRefusal league_file_read(std::string_view bytes, const LeagueSecretLookup &secret_of, LeagueFile &out,
                               std::string &why);

// HMAC-SHA256 of bytes under secret, as 64 lower-case hex digits.
std::string league_hmac(std::string_view secret, std::string_view bytes);

std::string league_file_name(const LeagueId &id, const FtnAddress &sender, const FtnAddress &dest);
// Parses a name made by league_file_name (without a mailer's ".N").
bool league_file_name_parse(std::string_view name, LeagueId &id, FtnAddress &sender, FtnAddress &dest);
// A name the toss takes from the inbound: lq-*.lqf, any case, or that name
// with a mailer's ".N" after it.
bool league_file_name_is_league(std::string_view name);
