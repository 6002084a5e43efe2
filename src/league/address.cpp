// FTN addresses and entry ids; see address.h.
#include "league/address.h"

#include <algorithm>
#include <cstdio>

namespace {

// Parts that pass this bound fit a uint16_t, so the cast in take_part loses nothing.
constexpr uint64_t PART_MAX = 32767;

// Reads one part: 1 to 5 digits. Leaves text just past them.
bool take_part(std::string_view &text, uint16_t &out) {
    // Counting goes on to a sixth digit so that an overlong part is refused here: "123456" gives n
    // = 6 and fails, and is not read as 12345 with a stray 6. Leading zeros count towards the
    // five.
    size_t n = 0;
    while (n < text.size() && n < 6 && text[n] >= '0' && text[n] <= '9') ++n;
    uint64_t value = 0;
    if (n == 0 || n > 5 || !league_parse_u64(text.substr(0, n), PART_MAX, value)) return false;
    out = static_cast<uint16_t>(value);
    text.remove_prefix(n);
    return true;
}

bool take_char(std::string_view &text, char c) {
    if (text.empty() || text.front() != c) return false;
    text.remove_prefix(1);
    return true;
}

}  // namespace

bool league_parse_u64(std::string_view text, uint64_t max, uint64_t &out) {
    // The largest 19-digit number, 9999999999999999999, is below 2^64, so the sum stays exact
    // until it is compared with max. On failure out keeps its old value.
    if (text.empty() || text.size() > 19) return false;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');  // 19 digits cannot wrap
    }
    if (value > max) return false;
    out = value;
    return true;
}

bool ftn_parse(std::string_view text, FtnAddress &out) {
    FtnAddress a;
    // The order matters, since each call consumes what it accepts from the front of text:
    // "2:5020/1" shrinks to ":5020/1", then "5020/1", and so on.
    if (!take_part(text, a.zone) || a.zone == 0 || !take_char(text, ':') || !take_part(text, a.net) ||
        !take_char(text, '/') || !take_part(text, a.node))
        return false;
    // A dot must be followed by a point: "2:5020/1." fails. Without a dot the point keeps its
    // default of 0, so "2:5020/1.0" and "2:5020/1" compare equal.
    if (take_char(text, '.') && !take_part(text, a.point)) return false;
    if (!text.empty()) return false;
    out = a;
    return true;
}

std::string ftn_format(const FtnAddress &a) {
    char buf[32];
    if (a.point != 0)
        std::snprintf(buf, sizeof buf, "%u:%u/%u.%u", a.zone, a.net, a.node, a.point);
    else
        std::snprintf(buf, sizeof buf, "%u:%u/%u", a.zone, a.net, a.node);
    return buf;
}

std::string ftn_file_key(const FtnAddress &a) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", a.zone, a.net, a.node, a.point);
    return buf;
}

bool ftn_parse_file_key(std::string_view text, FtnAddress &out) {
    FtnAddress a;
    // Unlike in ftn_parse, the point is required here even when it is 0.
    if (!take_part(text, a.zone) || a.zone == 0 || !take_char(text, '.') || !take_part(text, a.net) ||
        !take_char(text, '.') || !take_part(text, a.node) || !take_char(text, '.') ||
        !take_part(text, a.point) || !text.empty())
        return false;
    out = a;
    return true;
}

std::string ftn_format_list(const std::vector<FtnAddress> &list) {
    std::string out;
    for (const FtnAddress &a : list) {
        if (!out.empty()) out += ' ';
        out += ftn_format(a);
    }
    return out;
}

bool ftn_parse_list(std::string_view text, size_t max, std::vector<FtnAddress> &out) {
    std::vector<FtnAddress> list;
    while (!text.empty()) {
        size_t blank = text.find(' ');
        std::string_view one = text.substr(0, blank);
        FtnAddress a;
        // Formatting the address again and comparing refuses spellings such as "2:5020/1.0" or
        // "02:5020/1". Two blanks in a row, or a leading one, give an empty item, which ftn_parse
        // refuses.
        if (!ftn_parse(one, a) || ftn_format(a) != one || list.size() >= max ||
            std::find(list.begin(), list.end(), a) != list.end())
            return false;
        list.push_back(a);
        if (blank == std::string_view::npos) break;
        text.remove_prefix(blank + 1);
        if (text.empty()) return false;  // a trailing blank
    }
    out = std::move(list);
    return true;
}

std::string league_id_format(const LeagueId &id) { return ftn_format(id.origin) + " " + std::to_string(id.serial); }

uint64_t league_tie_rank(const LeagueId &id) {
    // splitmix64's finaliser over the address and the serial.
    uint64_t x = (static_cast<uint64_t>(id.origin.zone) << 48) ^ (static_cast<uint64_t>(id.origin.net) << 32) ^
                 (static_cast<uint64_t>(id.origin.node) << 16) ^ id.origin.point;
    // 128 bits of id are folded into 64, so different ids can share a rank; LeagueKey then
    // compares the ids themselves. Boards that computed this differently would sort ties
    // differently.
    x ^= id.serial * 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}
