// Writing, reading and checking league files; see leaguefile.h.
#include "league/leaguefile.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cctype>

#include "league/text.h"

namespace {

// Turns a wall comment into a signed text file and back, and builds and parses the names such
// files travel under. The writer checks the fields, lays out the lines in a fixed order and signs
// the bytes so far; the reader walks the same order, so each field has a known line number, and
// asks for the sender's secret only once the whole form is right. Both sides take widths, labels
// and members from one table and get their HMAC from league_hmac. A read file reaches the caller's
// struct only when every check has passed.
constexpr std::string_view MAGIC = "LQUIP-LEAGUE 1";
constexpr std::string_view MAGIC_NAME = "LQUIP-LEAGUE ";
constexpr std::string_view HMAC_KEY = "HMAC-SHA256";
constexpr size_t HMAC_HEX = 64;

struct FieldLine {
    const char *key;
    const char *label;
    size_t max;
    std::string LeagueEntry::*member;
};

// The rows stand in the file's own order. The writer emits them as they come and the reader pairs
// row i with values[5 + i] in a loop of exactly three, so a change here needs KEYS and that loop
// changed too.
const FieldLine FIELDS[] = {
    {"Name", "name", LEAGUE_NAME_MAX, &LeagueEntry::name},
    {"Location", "location", LEAGUE_LOCATION_MAX, &LeagueEntry::location},
    {"Text", "text", LEAGUE_TEXT_MAX, &LeagueEntry::text},
};

bool has_zero(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// Addresses in a file are written one way only, so that what the reader
// takes is exactly what the writer gives.
bool parse_address(std::string_view text, FtnAddress &a) { return ftn_parse(text, a) && ftn_format(a) == text; }

// Values too: an escape only where one is needed, in upper-case hex.
bool unescape_canonical(std::string_view text, std::string &out) {
    if (!league_unescape(text, out)) return false;
    // Say \41 decodes to A: A needs no escape and is written back as A, which differs from the
    // text, so the value is refused.
    std::string again;
    league_escape(out, again);
    return again == text;
}

std::string escaped(std::string_view bytes) {
    std::string out;
    league_escape(bytes, out);
    return out;
}

bool parse_id(std::string_view value, LeagueId &id) {
    size_t blank = value.find(' ');
    if (blank == std::string_view::npos) return false;
    return parse_address(value.substr(0, blank), id.origin) &&
           league_parse_u64(value.substr(blank + 1), LEAGUE_SERIAL_MAX, id.serial) && id.serial != 0;
}

LeagueRefusal malformed(std::string &why, size_t line, const std::string &what) {
    why = "malformed line " + std::to_string(line) + ": " + what;
    return LeagueRefusal::Malformed;
}

// Only name is folded to lower case, so suffix must already be lower case to match.
bool iequal_suffix(std::string_view name, std::string_view suffix) {
    if (name.size() < suffix.size()) return false;
    name = name.substr(name.size() - suffix.size());
    for (size_t i = 0; i < suffix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(name[i])) != suffix[i]) return false;
    return true;
}

}  // namespace

std::string league_hmac(std::string_view secret, std::string_view bytes) {
    // The HMAC needs nothing but the library's built-in algorithms. The
    // system's OpenSSL configuration is not read: it could name modules to
    // load, which the door, linked static, must never do.
    static const bool ready = OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) == 1;
    // An empty string stands for failure. The writer and the reader both compare the length with
    // HMAC_HEX, so a digest that could not be made neither signs a file nor matches one.
    if (!ready) return "";
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
              reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), mac, &size))
        return "";
    return league_hex(mac, size);
}

bool league_file_write(const LeagueFile &file, std::string_view secret, std::string &out, std::string &why) {
    const LeagueEntry &e = file.entry;
    out.clear();
    for (const FieldLine &f : FIELDS) {
        const std::string &value = e.*f.member;
        if (value.size() > f.max || has_zero(value)) {
            why = std::string(f.label) + " past " + std::to_string(f.max) + " bytes";
            return false;
        }
    }
    if (e.origin_name.size() > LEAGUE_ORIGIN_NAME_MAX || has_zero(e.origin_name)) {
        why = "board name past " + std::to_string(LEAGUE_ORIGIN_NAME_MAX) + " bytes";
        return false;
    }
    if (file.seen_by.empty() || file.seen_by.size() > LEAGUE_SEEN_BY_MAX) {
        why = "seen-by must list 1 to " + std::to_string(LEAGUE_SEEN_BY_MAX) + " boards";
        return false;
    }
    for (auto a = file.seen_by.begin(); a != file.seen_by.end(); ++a)
        if (std::find(a + 1, file.seen_by.end(), *a) != file.seen_by.end()) {
            why = "seen-by lists " + ftn_format(*a) + " twice";
            return false;
        }
    if (e.id.serial == 0 || e.id.serial > LEAGUE_SERIAL_MAX) {
        why = "serial out of range";
        return false;
    }
    out += MAGIC;
    out += "\r\n";
    league_put_line(out, "Id", league_id_format(e.id));
    league_put_line(out, "Posted", league_time_format(e.posted));
    std::string origin = ftn_format(e.id.origin);
    if (!e.origin_name.empty()) origin += " " + escaped(e.origin_name);
    league_put_line(out, "Origin", origin);
    league_put_line(out, "Sender", ftn_format(file.sender));
    league_put_line(out, "Seen-By", ftn_format_list(file.seen_by));
    for (const FieldLine &f : FIELDS) league_put_line(out, f.key, escaped(e.*f.member));
    // The HMAC covers everything in out at this moment, from the first line through the CR LF
    // after Text. A line added later must go above this call, or it travels unsigned and the
    // reader, which hashes up to the HMAC line, finds a mismatch.
    std::string mac = league_hmac(secret, out);
    league_put_line(out, HMAC_KEY, mac);
    // The size is known only now, with the escapes expanded and the HMAC line on; out is cleared
    // so that no caller sends a file that failed.
    if (mac.size() != HMAC_HEX || out.size() > LEAGUE_FILE_MAX) {
        why = mac.empty() ? "no HMAC could be made" : "past the size bound";
        out.clear();
        return false;
    }
    return true;
}

LeagueRefusal league_file_read(std::string_view bytes, const LeagueSecretLookup &secret_of, LeagueFile &out,
                               std::string &why) {
    if (bytes.size() > LEAGUE_FILE_MAX) {
        why = "past the size bound of " + std::to_string(LEAGUE_FILE_MAX) + " bytes";
        return LeagueRefusal::SizeBound;
    }
    std::vector<std::string_view> lines;
    size_t bad = 0;
    if (!league_split_lines(bytes, lines, bad)) return malformed(why, bad, "not ended by CR LF");
    static const char *const KEYS[] = {"Id", "Posted", "Origin", "Sender", "Seen-By", "Name", "Location", "Text",
                                       "HMAC-SHA256"};
    constexpr size_t LINES = 1 + sizeof KEYS / sizeof KEYS[0];
    if (lines.empty()) return malformed(why, 1, "empty file");
    if (lines[0] != MAGIC) {
        if (lines[0].substr(0, MAGIC_NAME.size()) == MAGIC_NAME)
            return malformed(why, 1, "unknown version " + std::string(lines[0].substr(MAGIC_NAME.size())));
        return malformed(why, 1, "not a league file");
    }
    std::string_view values[LINES - 1];
    for (size_t i = 0; i + 1 < LINES; ++i) {
        if (i + 1 >= lines.size()) return malformed(why, i + 2, std::string("missing ") + KEYS[i]);
        if (!league_take_value(lines[i + 1], KEYS[i], values[i]))
            return malformed(why, i + 2, std::string("expected ") + KEYS[i]);
    }
    if (lines.size() > LINES) return malformed(why, LINES + 1, "after the HMAC");

    LeagueFile f;
    LeagueEntry &e = f.entry;
    if (!parse_id(values[0], e.id)) return malformed(why, 2, "bad id");
    if (!league_time_parse(values[1], e.posted)) return malformed(why, 3, "bad time");
    {
        std::string_view origin = values[2];
        size_t blank = origin.find(' ');
        FtnAddress a;
        // Without a blank, blank is npos and substr gives the whole value, so an Origin of an
        // address alone is good and leaves origin_name empty.
        if (!parse_address(origin.substr(0, blank), a)) return malformed(why, 4, "bad origin address");
        if (a != e.id.origin) return malformed(why, 4, "origin is not the id's board");
        if (blank != std::string_view::npos) {
            if (!unescape_canonical(origin.substr(blank + 1), e.origin_name) || e.origin_name.empty())
                return malformed(why, 4, "bad board name");
            if (e.origin_name.size() > LEAGUE_ORIGIN_NAME_MAX) {
                why = "board name past " + std::to_string(LEAGUE_ORIGIN_NAME_MAX) + " bytes";
                return LeagueRefusal::FieldWidth;
            }
        }
    }
    if (!parse_address(values[3], f.sender)) return malformed(why, 5, "bad sender address");
    if (!ftn_parse_list(values[4], LEAGUE_SEEN_BY_MAX, f.seen_by) || f.seen_by.empty())
        return malformed(why, 6, "bad seen-by list");
    for (size_t i = 0; i < 3; ++i) {
        std::string &field = e.*FIELDS[i].member;
        if (!unescape_canonical(values[5 + i], field)) return malformed(why, 7 + i, "bad byte or escape");
        if (field.size() > FIELDS[i].max) {
            why = std::string(FIELDS[i].label) + " past " + std::to_string(FIELDS[i].max) + " bytes";
            return LeagueRefusal::FieldWidth;
        }
    }
    std::string_view mac = values[8];
    // Lower case only, since the comparison below is byte for byte with the lower-case digits
    // league_hmac gives.
    if (mac.size() != HMAC_HEX || mac.find_first_not_of("0123456789abcdef") != std::string_view::npos)
        return malformed(why, LINES, "bad HMAC");

    // The sender is still only a claim here. It picks the secret, and the HMAC check then shows
    // that the writer knew it. An empty lookup function makes every sender a stranger.
    const std::string *secret = secret_of ? secret_of(f.sender) : nullptr;
    if (!secret) {
        why = "not from a link: " + ftn_format(f.sender);
        return LeagueRefusal::NotLink;
    }
    // The lines are views into bytes, so the last one's offset is the length of all that precedes
    // the HMAC line, the same bytes the writer signed. The line-count checks above make sure that
    // the last line is that one.
    size_t signed_size = static_cast<size_t>(lines.back().data() - bytes.data());
    std::string expect = league_hmac(*secret, bytes.substr(0, signed_size));
    // Both lengths are 64 by the time of the compare, which keeps it in bounds; CRYPTO_memcmp
    // takes the same time wherever the first difference lies.
    if (expect.size() != HMAC_HEX || CRYPTO_memcmp(expect.data(), mac.data(), HMAC_HEX) != 0) {
        why = "wrong HMAC for link " + ftn_format(f.sender);
        return LeagueRefusal::BadHmac;
    }
    out = std::move(f);
    return LeagueRefusal::None;
}

std::string league_file_name(const LeagueId &id, const FtnAddress &sender, const FtnAddress &dest) {
    return "lq-" + ftn_file_key(id.origin) + "-" + std::to_string(id.serial) + "-" + ftn_file_key(sender) + "-" +
           ftn_file_key(dest) + ".lqf";
}

bool league_file_name_parse(std::string_view name, LeagueId &id, FtnAddress &sender, FtnAddress &dest) {
    if (name.substr(0, 3) != "lq-" || name.size() < 8 || name.substr(name.size() - 4) != ".lqf") return false;
    name = name.substr(3, name.size() - 7);
    std::string_view parts[4];
    for (int i = 0; i < 4; ++i) {
        size_t dash = name.find('-');
        // The first three parts must end at a dash and the fourth must not, so three parts and
        // five are both refused.
        if ((dash == std::string_view::npos) != (i == 3)) return false;
        parts[i] = name.substr(0, dash);
        if (dash != std::string_view::npos) name.remove_prefix(dash + 1);
    }
    LeagueId parsed;
    if (!ftn_parse_file_key(parts[0], parsed.origin) ||
        !league_parse_u64(parts[1], LEAGUE_SERIAL_MAX, parsed.serial) || parsed.serial == 0 ||
        !ftn_parse_file_key(parts[2], sender) || !ftn_parse_file_key(parts[3], dest))
        return false;
    // id is set only on success, but sender may already be overwritten when dest fails to parse,
    // so a caller must not use it after false.
    id = parsed;
    return true;
}

bool league_file_name_is_league(std::string_view name) {
    if (name.size() < 7 || std::tolower(static_cast<unsigned char>(name[0])) != 'l' ||
        std::tolower(static_cast<unsigned char>(name[1])) != 'q' || name[2] != '-')
        return false;
    if (iequal_suffix(name, ".lqf")) return true;
    // LQ-X.LQF.12 splits into LQ-X.LQF and 12 and is taken. With no dot at all, npos + 1 wraps to
    // 0, the tail is the whole name and the npos test refuses it.
    size_t dot = name.rfind('.');
    std::string_view tail = name.substr(dot + 1);
    uint64_t n;
    return dot != std::string_view::npos && league_parse_u64(tail, 99999, n) &&
           iequal_suffix(name.substr(0, dot), ".lqf");
}
