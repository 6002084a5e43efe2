// Writing, reading and checking league files; see leaguefile.h.
#include "league/leaguefile.h"

#include <algorithm>
#include <cctype>

#include "league/crypto.h"
#include "league/text.h"

namespace {

constexpr std::string_view MAGIC = "LQUIP-LEAGUE 2";
// The first line without its version number, so that the reader can tell another version of the
// format (Version) from a file that is no league file at all (Malformed).
constexpr std::string_view MAGIC_NAME = "LQUIP-LEAGUE ";
// Entries and removals are signed under different first lines, so a signature made for one kind
// cannot pass for the other.
constexpr std::string_view ENTRY_SIGNED = "LQUIP-LEAGUE-ENTRY 2";
constexpr std::string_view REMOVAL_SIGNED = "LQUIP-LEAGUE-REMOVAL 2";
constexpr std::string_view HMAC_KEY = "HMAC-SHA256";
constexpr size_t HMAC_HEX = 64;
// Base64 writes each started group of 3 bytes as 4 characters: (64 + 2) / 3 = 22 groups, 88
// characters.
constexpr size_t SIGNATURE_BASE64 = (LEAGUE_SIGNATURE_BYTES + 2) / 3 * 4;

// Ties a field's key in the file to its name in refusal reasons, its width in bytes and its
// member, so that writing, reading and checking walk the same table.
struct FieldLine {
    const char *key;
    const char *label;
    size_t max;
    std::string LeagueEntry::*member;
};

// The order is part of the signed bytes and must match places 3 to 5 of ENTRY_KEYS, where
// read_entry looks for these values.
const FieldLine FIELDS[] = {
    {"Name", "name", LEAGUE_NAME_MAX, &LeagueEntry::name},
    {"Location", "location", LEAGUE_LOCATION_MAX, &LeagueEntry::location},
    {"Text", "text", LEAGUE_TEXT_MAX, &LeagueEntry::text},
};

// The lines of one entry and one removal, in their order.
const char *const ENTRY_KEYS[] = {"Entry", "Posted", "Origin", "Name", "Location", "Text", "Signature"};
// Shorter than ENTRY_KEYS, so a Block sized for an entry holds a removal too.
const char *const REMOVAL_KEYS[] = {"Removal", "Posted", "By", "Signature"};
constexpr size_t ENTRY_LINES = sizeof ENTRY_KEYS / sizeof ENTRY_KEYS[0];
constexpr size_t REMOVAL_LINES = sizeof REMOVAL_KEYS / sizeof REMOVAL_KEYS[0];

// Addresses in a file are written one way only, so that what the reader
// takes is exactly what the writer gives.
bool parse_address(std::string_view text, FtnAddress &a) { return ftn_parse(text, a) && ftn_format(a) == text; }

// Values too: an escape only where one is needed, in upper-case hex.
bool unescape_canonical(std::string_view text, std::string &out) {
    // Decodes, encodes again and compares. A backslash written \5c is refused even if it decodes,
    // because escaping gives \5C. Without this, two different texts could stand for the same
    // fields, and the signed bytes rebuilt from them would not be the file's.
    if (!league_unescape(text, out)) return false;
    std::string again;
    league_escape(out, again);
    return again == text;
}

std::string escaped(std::string_view bytes) {
    std::string out;
    league_escape(bytes, out);
    return out;
}

// Printing the number again refuses other writings of it, such as 007 for 7. Zero passes here:
// parse_id and the view stamp refuse it themselves, while Received uses it for none.
bool parse_number(std::string_view text, uint64_t &n) {
    return league_parse_u64(text, LEAGUE_SERIAL_MAX, n) && std::to_string(n) == text;
}

bool parse_id(std::string_view value, LeagueId &id) {
    // Splits at the first blank: 2:5020/3 1714566896000 gives the address and the serial. A second
    // blank would fall into the serial and fail parse_number.
    size_t blank = value.find(' ');
    if (blank == std::string_view::npos) return false;
    return parse_address(value.substr(0, blank), id.origin) && parse_number(value.substr(blank + 1), id.serial) &&
           id.serial != 0;
}

std::string byte_name(unsigned char c) {
    static const char hex[] = "0123456789ABCDEF";
    return std::string("byte 0x") + hex[c >> 4] + hex[c & 15];
}

// Expects the unescaped bytes, and gives the first fault found or an empty string. A value of
// exactly max bytes passes.
std::string field_fault(std::string_view label, std::string_view value, size_t max) {
    if (value.size() > max) return std::string(label) + " past " + std::to_string(max) + " bytes";
    unsigned char c = 0;
    if (league_has_terminal_byte(value, c)) return byte_name(c) + " in the " + std::string(label);
    return "";
}

// Writes the six lines an entry's signature covers. league_file_write and league_entry_signed both
// call it, so the signed bytes and the file's cannot drift apart; the signature line is left to
// the file writer.
void put_entry(std::string &out, const LeagueEntry &e) {
    league_put_line(out, "Entry", league_id_format(e.id));
    league_put_line(out, "Posted", league_time_format(e.posted));
    std::string origin = ftn_format(e.id.origin);
    // Without a board name no blank follows the address. read_entry refuses a blank with nothing
    // after it, so this case too has one writing only.
    if (!e.origin_name.empty()) origin += " " + escaped(e.origin_name);
    league_put_line(out, "Origin", origin);
    for (const FieldLine &f : FIELDS) league_put_line(out, f.key, escaped(e.*f.member));
}

void put_removal(std::string &out, const LeagueRemoval &r) {
    league_put_line(out, "Removal", league_id_format(r.id));
    league_put_line(out, "Posted", league_time_format(r.posted));
    league_put_line(out, "By", ftn_format(r.by));
}

std::string signature_text(const std::string &signature) {
    return league_base64(reinterpret_cast<const unsigned char *>(signature.data()), signature.size());
}

bool parse_signature(std::string_view text, std::string &out) {
    unsigned char sig[LEAGUE_SIGNATURE_BYTES];
    // Once this passes, the signature is exactly LEAGUE_SIGNATURE_BYTES long, which signer_fault
    // relies on.
    if (text.size() != SIGNATURE_BASE64 || !league_base64_parse(text, sig, sizeof sig)) return false;
    out.assign(reinterpret_cast<const char *>(sig), sizeof sig);
    return true;
}

// Whether signer's key in the list gives signature over message; why not.
std::string signer_fault(const LeagueMemberList &members, const FtnAddress &signer, std::string_view message,
                         const std::string &signature) {
    // The duplicates are searched only when find gives nothing, to tell a board listed twice from
    // one not listed.
    const LeagueMember *m = members.find(signer);
    if (!m) {
        const bool twice = std::find(members.duplicates.begin(), members.duplicates.end(), signer) !=
                           members.duplicates.end();
        return ftn_format(signer) + (twice ? " is listed more than once in the member list"
                                           : " is not in the member list");
    }
    // league_verify takes a bare pointer and reads LEAGUE_SIGNATURE_BYTES from it, so signature
    // must have that length; both callers pass what parse_signature gave.
    if (!league_verify(m->key.data(), message, reinterpret_cast<const unsigned char *>(signature.data())))
        return "the signature is not " + ftn_format(signer) + "'s by the member list's key";
    return "";
}

// One entry's values, checked; a refusal's reason, or empty.
std::string read_entry(const std::string_view (&v)[ENTRY_LINES], const LeagueMemberList &members, LeagueEntry &e) {
    // The values stand in the order of ENTRY_KEYS: v[0] is the id, v[6] the signature. The
    // signature is checked last because league_entry_signed rebuilds its message from the fields
    // filled in before it.
    if (!parse_id(v[0], e.id)) return "bad id";
    if (!league_time_parse(v[1], e.posted)) return "bad posting time";
    std::string_view origin = v[2];
    // Only the first blank separates, so a board name may hold blanks itself: 2:5020/3 Third Board
    // gives the name Third Board. With no blank, substr up to npos is the whole value, the address
    // alone.
    const size_t blank = origin.find(' ');
    FtnAddress a;
    if (!parse_address(origin.substr(0, blank), a)) return "bad origin address";
    // The member list's key is looked up by the id's origin, so the Origin line may not name
    // another board.
    if (a != e.id.origin) return "the origin is not the id's board";
    if (blank != std::string_view::npos &&
        (!unescape_canonical(origin.substr(blank + 1), e.origin_name) || e.origin_name.empty()))
        return "bad board name";
    for (size_t i = 0; i < 3; ++i)
        if (!unescape_canonical(v[3 + i], e.*FIELDS[i].member))
            return std::string("bad escape in the ") + FIELDS[i].label;
    // Widths count the stored bytes, not the escaped text: a byte written as \HH takes three
    // characters in the file but counts as one.
    if (std::string fault = league_entry_fault(e); !fault.empty()) return fault;
    if (!parse_signature(v[6], e.signature)) return "bad signature";
    return signer_fault(members, e.id.origin, league_entry_signed(e), e.signature);
}

std::string read_removal(const std::string_view (&v)[REMOVAL_LINES], const LeagueMemberList &members,
                         LeagueRemoval &r) {
    if (!parse_id(v[0], r.id)) return "bad id";
    if (!league_time_parse(v[1], r.posted)) return "bad posting time";
    if (!parse_address(v[2], r.by)) return "bad remover address";
    if (!parse_signature(v[3], r.signature)) return "bad signature";
    // The signature comes before the right to remove, and an empty fault also means that the
    // member list has r.by. That is why by, looked up again below, can be used without a null
    // check.
    if (std::string fault = signer_fault(members, r.by, league_removal_signed(r), r.signature); !fault.empty())
        return fault;
    const LeagueMember *by = members.find(r.by);
    // A board may remove its own entries whatever its role. For an entry of 2:5020/3, a removal
    // signed by 2:5020/1 counts only if the list makes 2:5020/1 a moderator.
    if (r.by != r.id.origin && by->role != LeagueRole::Moderator)
        return ftn_format(r.by) + " may not remove it: only its origin or a moderator may";
    return "";
}

LeagueRefusal malformed(std::string &why, size_t line, const std::string &what) {
    why = "malformed line " + std::to_string(line) + ": " + what;
    return LeagueRefusal::Malformed;
}

// Only name is folded to lower case, so suffix must be given in lower case.
bool iequal_suffix(std::string_view name, std::string_view suffix) {
    if (name.size() < suffix.size()) return false;
    name = name.substr(name.size() - suffix.size());
    for (size_t i = 0; i < suffix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(name[i])) != suffix[i]) return false;
    return true;
}

}  // namespace

std::string league_hmac(std::string_view secret, std::string_view bytes) {
    unsigned char mac[LEAGUE_MAC_BYTES];
    // Callers take the empty string as failure by checking the length against HMAC_HEX before they
    // use it.
    if (!league_hmac_sha256(secret, bytes, mac)) return "";
    return league_hex(mac, sizeof mac);
}

std::string league_entry_signed(const LeagueEntry &e) {
    std::string out(ENTRY_SIGNED);
    out += "\r\n";
    put_entry(out, e);
    return out;
}

std::string league_removal_signed(const LeagueRemoval &r) {
    std::string out(REMOVAL_SIGNED);
    out += "\r\n";
    put_removal(out, r);
    return out;
}

std::string league_entry_fault(const LeagueEntry &e) {
    // Called by the writer and the reader alike, so an entry this refuses is not sent either. The
    // board name is checked apart because it shares the Origin line and is not in FIELDS.
    if (std::string f = field_fault("board name", e.origin_name, LEAGUE_ORIGIN_NAME_MAX); !f.empty()) return f;
    for (const FieldLine &f : FIELDS)
        if (std::string fault = field_fault(f.label, e.*f.member, f.max); !fault.empty()) return fault;
    return "";
}

bool league_file_write(const LeagueFile &file, std::string_view secret, std::string &out, std::string &why) {
    out.clear();
    if (file.entries.size() > LEAGUE_ENTRIES_MAX || file.removals.size() > LEAGUE_REMOVALS_MAX) {
        why = "more than " + std::to_string(LEAGUE_ENTRIES_MAX) + " entries or " +
              std::to_string(LEAGUE_REMOVALS_MAX) + " removals";
        return false;
    }
    // A view stamp starts at 1, while received may be 0, when nothing has been taken from that
    // link yet.
    if (file.view == 0 || file.view > LEAGUE_SERIAL_MAX || file.received > LEAGUE_SERIAL_MAX) {
        why = "view stamp out of range";
        return false;
    }
    for (const LeagueEntry &e : file.entries) {
        std::string fault = league_entry_fault(e);
        // Each further check runs only while fault is empty, so the first reason found is the one
        // reported.
        if (fault.empty() && (e.id.serial == 0 || e.id.serial > LEAGUE_SERIAL_MAX)) fault = "serial out of range";
        if (fault.empty() && e.signature.size() != LEAGUE_SIGNATURE_BYTES) fault = "not signed";
        if (!fault.empty()) {
            why = "entry " + league_id_format(e.id) + ": " + fault;
            return false;
        }
    }
    for (const LeagueRemoval &r : file.removals)
        if (r.signature.size() != LEAGUE_SIGNATURE_BYTES || r.id.serial == 0 || r.id.serial > LEAGUE_SERIAL_MAX) {
            why = "removal of " + league_id_format(r.id) + ": not signed";
            return false;
        }
    out += MAGIC;
    out += "\r\n";
    league_put_line(out, "Sender", ftn_format(file.sender));
    league_put_line(out, "To", ftn_format(file.dest));
    league_put_line(out, "View", std::to_string(file.view));
    league_put_line(out, "Received", std::to_string(file.received));
    for (const LeagueEntry &e : file.entries) {
        put_entry(out, e);
        league_put_line(out, "Signature", signature_text(e.signature));
    }
    for (const LeagueRemoval &r : file.removals) {
        put_removal(out, r);
        league_put_line(out, "Signature", signature_text(r.signature));
    }
    // Must be taken before the HMAC line is added, since it covers the bytes written so far, up to
    // and including the CR LF of the line before it.
    std::string mac = league_hmac(secret, out);
    league_put_line(out, HMAC_KEY, mac);
    // Measured with the HMAC line in place, so the bound holds for the file as sent. A failed HMAC
    // has already put a line with an empty value into out, which is why out is cleared here.
    if (mac.size() != HMAC_HEX || out.size() > LEAGUE_FILE_MAX) {
        why = mac.empty() ? "no HMAC could be made" : "past the size bound";
        out.clear();
        return false;
    }
    return true;
}

LeagueRefusal league_file_read(std::string_view bytes, const LeagueSecretLookup &secret_of,
                               const LeagueMemberList &members, LeagueFile &out,
                               std::vector<LeagueItemRefusal> &refused, std::string &why) {
    // From here the checks run from the whole to the parts: size, lines, header and blocks, then
    // the link's secret and the HMAC, and only then each item. out is assigned only when the whole
    // file is accepted; refused starts empty on every call.
    refused.clear();
    if (bytes.size() > LEAGUE_FILE_MAX) {
        why = "past the size bound of " + std::to_string(LEAGUE_FILE_MAX) + " bytes";
        return LeagueRefusal::SizeBound;
    }
    // The lines are views into bytes, not copies, and so are the values taken from them; the size
    // the HMAC covers is worked out from their position below.
    std::vector<std::string_view> lines;
    size_t bad = 0;
    if (!league_split_lines(bytes, lines, bad)) return malformed(why, bad, "not ended by CR LF");
    if (lines.empty()) return malformed(why, 1, "empty file");
    if (lines[0] != MAGIC) {
        // substr cuts at the line's end, so a first line shorter than MAGIC_NAME compares unequal
        // and falls through to Malformed.
        if (lines[0].substr(0, MAGIC_NAME.size()) == MAGIC_NAME) {
            const std::string version(lines[0].substr(MAGIC_NAME.size()));
            why = version == "1" ? "format version 1, which this board no longer takes: the sender must update "
                                   "Lastquip to format 2"
                                 : "unknown format version " + version;
            return LeagueRefusal::Version;
        }
        return malformed(why, 1, "not a league file");
    }
    // The index of the next line to take. take moves it on only when the key matches, so after a
    // failure at + 1 is the number, counted from 1, of the line that did not fit.
    size_t at = 1;
    auto take = [&](const char *key, std::string_view &value) {
        return at < lines.size() && league_take_value(lines[at], key, value) && (++at, true);
    };
    std::string_view head[4];
    const char *const HEAD_KEYS[] = {"Sender", "To", "View", "Received"};
    for (size_t i = 0; i < 4; ++i)
        if (!take(HEAD_KEYS[i], head[i])) return malformed(why, at + 1, std::string("expected ") + HEAD_KEYS[i]);
    LeagueFile f;
    // The four header lines have fixed places after the first line, hence the fixed numbers 2 to 5
    // in these reasons.
    if (!parse_address(head[0], f.sender)) return malformed(why, 2, "bad sender address");
    if (!parse_address(head[1], f.dest)) return malformed(why, 3, "bad address after To");
    if (!parse_number(head[2], f.view) || f.view == 0) return malformed(why, 4, "bad view stamp");
    if (!parse_number(head[3], f.received)) return malformed(why, 5, "bad received stamp");

    // The blocks, kept as their values until the HMAC has said the file is
    // the sender's.
    struct Block {
        bool removal;
        std::string_view values[ENTRY_LINES];
    };
    std::vector<Block> blocks;
    size_t entries = 0, removals = 0;
    std::string_view mac;
    for (;;) {
        std::string_view v;
        // HMAC_KEY is made from a string literal, so its data() ends in a null byte and can serve
        // as a plain key string.
        if (take(HMAC_KEY.data(), mac)) break;
        Block b{};
        // These two look at the line without moving at on; the loop below takes it again as
        // keys[0], so all the lines of a block are read in one way.
        const bool is_entry = at < lines.size() && league_take_value(lines[at], "Entry", v);
        b.removal = !is_entry && at < lines.size() && league_take_value(lines[at], "Removal", v);
        if (!is_entry && !b.removal)
            return malformed(why, at + 1, at < lines.size() ? "expected Entry, Removal or HMAC-SHA256" : "missing HMAC-SHA256");
        const char *const *keys = is_entry ? ENTRY_KEYS : REMOVAL_KEYS;
        const size_t count = is_entry ? ENTRY_LINES : REMOVAL_LINES;
        for (size_t i = 0; i < count; ++i)
            if (!take(keys[i], b.values[i])) return malformed(why, at + 1, std::string("expected ") + keys[i]);
        // Counted before the block is kept, so blocks holds at most 7 entries and 256 removals,
        // whatever the file carries. An eighth entry refuses the whole file.
        if (++(is_entry ? entries : removals) > (is_entry ? LEAGUE_ENTRIES_MAX : LEAGUE_REMOVALS_MAX)) {
            why = "more than " + std::to_string(is_entry ? LEAGUE_ENTRIES_MAX : LEAGUE_REMOVALS_MAX) +
                  (is_entry ? " entries" : " removals");
            return LeagueRefusal::SizeBound;
        }
        blocks.push_back(b);
    }
    // The HMAC line must be the last one. The signed size below depends on it, as it takes
    // lines.back() for that line.
    if (at != lines.size()) return malformed(why, at + 1, "after the HMAC");
    // take has already stepped past the HMAC line, so at itself is now its number counted from 1.
    // Upper-case digits are refused: league_hmac's lower case is the only writing taken.
    if (mac.size() != HMAC_HEX || mac.find_first_not_of("0123456789abcdef") != std::string_view::npos)
        return malformed(why, at, "bad HMAC");

    // The sender's address is only a claim until the HMAC agrees; it serves here to choose the
    // secret. An empty secret_of is tested first, since calling an empty std::function throws, and
    // then no sender counts as a link.
    const std::string *secret = secret_of ? secret_of(f.sender) : nullptr;
    if (!secret) {
        why = "not from a link: " + ftn_format(f.sender);
        return LeagueRefusal::NotLink;
    }
    // The distance from the file's start to the HMAC line's start. That line has 13 + 64 + 2 = 79
    // bytes with its key, digits and CR LF, so of a 500-byte file the first 421 are covered.
    size_t signed_size = static_cast<size_t>(lines.back().data() - bytes.data());
    std::string expect = league_hmac(*secret, bytes.substr(0, signed_size));
    // The length is tested first: when no HMAC could be made expect is empty, and comparing 64
    // bytes would read past its end.
    if (expect.size() != HMAC_HEX || !league_equal_secret(expect.data(), mac.data(), HMAC_HEX)) {
        why = "wrong HMAC for link " + ftn_format(f.sender);
        return LeagueRefusal::BadHmac;
    }

    // The HMAC has vouched for the link that sent the copy, not for the boards that wrote the
    // items, so each is checked against its own signer's key. A faulty one goes to refused and the
    // loop carries on.
    for (const Block &b : blocks) {
        if (b.removal) {
            LeagueRemoval r;
            std::string_view v[REMOVAL_LINES];
            // read_removal takes an array of exactly REMOVAL_LINES values, so the four in use are
            // copied out of the larger block.
            std::copy(b.values, b.values + REMOVAL_LINES, v);
            std::string fault = read_removal(v, members, r);
            if (fault.empty())
                f.removals.push_back(std::move(r));
            else
                refused.push_back({"removal of " + std::string(b.values[0]), fault});
            continue;
        }
        LeagueEntry e;
        // On a fault the refusal quotes the Entry line as the file gave it, since the id may be
        // the very thing that did not parse.
        std::string fault = read_entry(b.values, members, e);
        if (fault.empty())
            f.entries.push_back(std::move(e));
        else
            refused.push_back({"entry " + std::string(b.values[0]), fault});
    }
    out = std::move(f);
    return LeagueRefusal::None;
}

std::string league_file_name(const FtnAddress &sender, uint64_t view, const FtnAddress &dest) {
    // For 2:5020/1 sending view 1714566896123 to 2:5020/2 this gives
    // lq-2.5020.1.0-1714566896123-2.5020.2.0.lqf.
    return "lq-" + ftn_file_key(sender) + "-" + std::to_string(view) + "-" + ftn_file_key(dest) + ".lqf";
}

bool league_file_name_parse(std::string_view name, FtnAddress &sender, uint64_t &view, FtnAddress &dest) {
    // The prefix and the ending take 7 characters, so 8 leaves at least one between them and the
    // substr below cannot underflow.
    if (name.substr(0, 3) != "lq-" || name.size() < 8 || name.substr(name.size() - 4) != ".lqf") return false;
    name = name.substr(3, name.size() - 7);
    std::string_view parts[3];
    for (int i = 0; i < 3; ++i) {
        size_t dash = name.find('-');
        // A dash must follow each of the first two parts and none the third, so exactly two dashes
        // are taken.
        if ((dash == std::string_view::npos) != (i == 2)) return false;
        parts[i] = name.substr(0, dash);
        if (dash != std::string_view::npos) name.remove_prefix(dash + 1);
    }
    // Parsed into locals first, so a name that fails leaves the caller's values untouched.
    FtnAddress s, d;
    uint64_t v = 0;
    if (!ftn_parse_file_key(parts[0], s) || !league_parse_u64(parts[1], LEAGUE_SERIAL_MAX, v) || v == 0 ||
        !ftn_parse_file_key(parts[2], d))
        return false;
    sender = s;
    view = v;
    dest = d;
    return true;
}

bool league_file_name_is_league(std::string_view name) {
    // Looks only at the two ends of the name, not at the addresses or the stamp between them, so a
    // name can pass here and still fail league_file_name_parse. The shortest that passes, lq-.lqf,
    // has 7 characters.
    if (name.size() < 7 || std::tolower(static_cast<unsigned char>(name[0])) != 'l' ||
        std::tolower(static_cast<unsigned char>(name[1])) != 'q' || name[2] != '-')
        return false;
    if (iequal_suffix(name, ".lqf")) return true;
    // Without a dot, npos + 1 wraps to 0 and tail is the whole name; the npos test in the return
    // refuses that case. For NAME.lqf.12 the tail is 12 and the rest must end in .lqf. Numbers
    // above 99999 are not taken.
    size_t dot = name.rfind('.');
    std::string_view tail = name.substr(dot + 1);
    uint64_t n;
    return dot != std::string_view::npos && league_parse_u64(tail, 99999, n) &&
           iequal_suffix(name.substr(0, dot), ".lqf");
}
