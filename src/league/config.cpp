// League keywords of LQUIP.CFG; see config.h.
#include "league/config.h"

#include <cctype>

namespace {

// Compares without regard to case, one byte at a time. The length check comes first, so the loop
// can index b with a's positions and a prefix such as "League" never matches "LeagueLink". The
// casts keep bytes above 0x7F from reaching tolower as negative values, which would be undefined.
bool same_word(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Returns a view into the caller's text, so it lives no longer than that text. A value of nothing
// but blanks comes back empty.
std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

// Every check runs before dir is assigned, so a refused value leaves the caller's setting as it
// was. noun only changes the wording of the reason, which lets the member list's path share these
// checks.
bool take_dir(std::string &dir, std::string_view value, std::string &why, const char *noun = "folder") {
    if (value.empty()) {
        why = std::string("no ") + noun + " given";
        return false;
    }
    if (value.size() > LEAGUE_DIR_MAX) {
        why = std::string(noun) + " longer than " + std::to_string(LEAGUE_DIR_MAX) + " bytes";
        return false;
    }
    // The cast matters where char is signed: without it bytes from 0x80 up would compare as
    // negative and be refused as control characters.
    for (char c : value)
        if (static_cast<unsigned char>(c) < 0x20) {
            why = std::string("control character in ") + noun;
            return false;
        }
    // Trailing slashes go, so "/ftn/out//" is kept as "/ftn/out", while the size test leaves the
    // root "/" standing.
    dir.assign(value);
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return true;
}

bool take_address(FtnAddress &out, std::string_view value, std::string &why) {
    if (!ftn_parse(value, out)) {
        why = "not an address (zone:net/node[.point]): " + std::string(value);
        return false;
    }
    return true;
}

// A whole number from 1 to max.
bool take_count(unsigned &out, std::string_view value, unsigned max, const char *unit, std::string &why) {
    unsigned long n = 0;
    // At most nine digits are accepted, so the sum below stays within 999999999 and cannot
    // overflow even a 32-bit unsigned long. An empty value, a sign or an inner blank makes digits
    // false.
    bool digits = !value.empty() && value.size() <= 9;
    for (char c : value) digits = digits && std::isdigit(static_cast<unsigned char>(c));
    // Builds the number from the left: "48" gives 4, then 4 * 10 + 8 = 48. Leading zeros are
    // harmless, but "0" itself is refused below.
    if (digits) for (char c : value) n = n * 10 + static_cast<unsigned long>(c - '0');
    if (!digits || n == 0 || n > max) {
        why = std::string("takes a number of ") + unit + " from 1 to " + std::to_string(max);
        return false;
    }
    out = static_cast<unsigned>(n);
    return true;
}

}  // namespace

// The pointer leads into the links vector, so adding a link may invalidate it. Null means the
// address is no link of this board.
const LeagueLink *LeagueConfig::link(const FtnAddress &a) const {
    for (const LeagueLink &l : links)
        if (l.address == a) return &l;
    return nullptr;
}

// Tries the keywords one after another. Each branch changes cfg only once its value has passed
// every check, and why is set only on Refused. NotLeague tells the caller that the keyword is not
// one handled here.
LeagueKeyword league_config_keyword(LeagueConfig &cfg, std::string_view keyword, std::string_view value,
                                    std::string &why) {
    value = trim(value);
    // The helpers given a field of cfg directly write to it only on success, so their plain bool
    // is enough to choose the outcome.
    auto result = [](bool ok) { return ok ? LeagueKeyword::Taken : LeagueKeyword::Refused; };
    if (same_word(keyword, "LeagueAddress")) {
        FtnAddress a;
        if (!take_address(a, value, why)) return LeagueKeyword::Refused;
        // The same clash is tested under LeagueLink, because the two keywords may come in either
        // order: whichever comes second is refused.
        if (cfg.link(a)) {
            why = "this board's address is also a link";
            return LeagueKeyword::Refused;
        }
        cfg.address = a;
        cfg.enabled = true;
        return LeagueKeyword::Taken;
    }
    if (same_word(keyword, "LeagueOutbound")) return result(take_dir(cfg.outbound, value, why));
    if (same_word(keyword, "LeagueInbound")) return result(take_dir(cfg.inbound, value, why));
    if (same_word(keyword, "LeagueMembers")) {
        std::string path;
        if (!take_dir(path, value, why, "file")) return LeagueKeyword::Refused;
        cfg.members = std::move(path);
        return LeagueKeyword::Taken;
    }
    if (same_word(keyword, "LeagueLink")) {
        // The first blank ends the address and everything after it, trimmed, is the secret. A
        // secret may therefore hold blanks inside it, but not at its ends.
        size_t blank = 0;
        while (blank < value.size() && !is_blank(value[blank])) ++blank;
        // The link is put together here and joins cfg only at the end, so no refusal below can
        // leave an address without its secret in the list.
        LeagueLink link;
        if (!take_address(link.address, value.substr(0, blank), why)) return LeagueKeyword::Refused;
        std::string_view secret = trim(value.substr(blank));
        if (secret.empty()) {
            why = "no secret for " + ftn_format(link.address);
            return LeagueKeyword::Refused;
        }
        if (secret.size() > LEAGUE_SECRET_MAX) {
            why = "secret longer than " + std::to_string(LEAGUE_SECRET_MAX) + " bytes";
            return LeagueKeyword::Refused;
        }
        // Until LeagueAddress has been taken, cfg.address is only the default value, so enabled
        // must be tested first.
        if (cfg.enabled && link.address == cfg.address) {
            why = "a link cannot be this board's own address";
            return LeagueKeyword::Refused;
        }
        // One entry per address keeps the lookup by link() unambiguous. The first line given
        // stands and the repeat is refused.
        if (cfg.link(link.address)) {
            why = "link " + ftn_format(link.address) + " given twice";
            return LeagueKeyword::Refused;
        }
        if (cfg.links.size() >= LEAGUE_LINKS_MAX) {
            why = "more than " + std::to_string(LEAGUE_LINKS_MAX) + " links";
            return LeagueKeyword::Refused;
        }
        link.secret.assign(secret);
        cfg.links.push_back(std::move(link));
        return LeagueKeyword::Taken;
    }
    if (same_word(keyword, "LeagueResend"))
        return result(take_count(cfg.resend_hours, value, LEAGUE_RESEND_MAX, "hours", why));
    if (same_word(keyword, "LeagueClockSkew"))
        return result(take_count(cfg.clock_skew_minutes, value, LEAGUE_SKEW_MAX, "minutes", why));
    if (same_word(keyword, "LeagueForward")) {
        // An empty value matches neither list and falls through to the refusal, leaving forward
        // unchanged.
        for (const char *yes : {"yes", "true", "on", "1"})
            if (same_word(value, yes)) {
                cfg.forward = true;
                return LeagueKeyword::Taken;
            }
        for (const char *no : {"no", "false", "off", "0"})
            if (same_word(value, no)) {
                cfg.forward = false;
                return LeagueKeyword::Taken;
            }
        why = "LeagueForward takes Yes or No";
        return LeagueKeyword::Refused;
    }
    // Reached only when no keyword matched; why is left untouched.
    return LeagueKeyword::NotLeague;
}

// The result points at a string literal, so it stays valid for good and needs no freeing. A
// keyword added to league_config_keyword must be added here too, or it will not be recognised by
// this lookup.
const char *league_config_name(std::string_view keyword) {
    for (const char *k : {"LeagueAddress", "LeagueOutbound", "LeagueInbound", "LeagueLink", "LeagueForward",
                          "LeagueMembers", "LeagueResend", "LeagueClockSkew"})
        if (same_word(keyword, k)) return k;
    return nullptr;
}

// Names only the first setting that is absent, in the order tested, and leaves why alone on
// success. The member list is not required here.
bool league_config_complete(const LeagueConfig &cfg, std::string &why) {
    if (!cfg.enabled)
        why = "no LeagueAddress";
    else if (cfg.outbound.empty())
        why = "no LeagueOutbound";
    else if (cfg.inbound.empty())
        why = "no LeagueInbound";
    else if (cfg.links.empty())
        why = "no LeagueLink";
    else
        return true;
    return false;
}
