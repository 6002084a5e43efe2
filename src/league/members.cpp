// The member list; see members.h.
#include "league/members.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "league/files.h"
#include "league/text.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Cuts the word off the front of rest, so calls in a row read the fields in turn. At the end of
// the line the word is empty, and a missing field then fails the caller's own check of it.
std::string_view next_word(std::string_view &rest) {
    while (!rest.empty() && is_blank(rest.front())) rest.remove_prefix(1);
    size_t end = 0;
    while (end < rest.size() && !is_blank(rest[end])) ++end;
    std::string_view word = rest.substr(0, end);
    rest.remove_prefix(end);
    return word;
}

// A mark inside a word stays: "Hub#1" is kept whole, while "Hub #1" is cut to "Hub " and its last
// blank is left to trim.
std::string_view strip_comment(std::string_view line) {
    for (size_t i = 0; i < line.size(); ++i)
        if ((line[i] == ';' || line[i] == '#') && (i == 0 || is_blank(line[i - 1]))) return line.substr(0, i);
    return line;
}

// '\r' goes from the back only, so a list with CR LF lines reads the same as one with LF.
std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && (is_blank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

}  // namespace

// The pointer goes into members, so it holds only until that vector changes or the list goes away.
const LeagueMember *LeagueMemberList::find(const FtnAddress &address) const {
    for (const LeagueMember &m : members)
        if (m.address == address) return &m;
    return nullptr;
}

// Works in two passes: read gathers the well-formed lines with their numbers, and the addresses
// are counted after that, since a later line can void an earlier one.
LeagueMemberList league_members_parse(std::string_view text) {
    LeagueMemberList list;
    std::vector<std::pair<LeagueMember, size_t>> read;
    size_t number = 0;
    while (!text.empty()) {
        ++number;
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline takes all that is left: npos + 1 wraps to 0, which would
        // remove nothing and loop for ever.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        line = trim(strip_comment(line));
        if (line.empty()) continue;
        auto problem = [&](std::string why) { list.problems.push_back({number, std::move(why)}); };
        std::string_view rest = line;
        // The three calls run from left to right, and what they leave in rest is the name, blanks
        // and all.
        const std::string_view address = next_word(rest), key = next_word(rest), role = next_word(rest);
        const std::string_view name = trim(rest);
        LeagueMember m;
        if (!ftn_parse(address, m.address)) {
            problem("not an address (zone:net/node[.point]): " + std::string(address));
            continue;
        }
        if (!league_base64_parse(key, m.key.data(), m.key.size())) {
            problem("not a public key (44 characters of base64) for " + ftn_format(m.address));
            continue;
        }
        if (role == "board")
            m.role = LeagueRole::Board;
        else if (role == "moderator")
            m.role = LeagueRole::Moderator;
        else {
            problem("the role of " + ftn_format(m.address) + " is board or moderator, not '" + std::string(role) + "'");
            continue;
        }
        unsigned char which = 0;
        // An empty name passes. A tab between two words of the name is a control character, so it
        // does not.
        if (name.size() > LEAGUE_MEMBER_NAME_MAX || league_has_terminal_byte(name, which)) {
            problem("the name of " + ftn_format(m.address) + " is past " + std::to_string(LEAGUE_MEMBER_NAME_MAX) +
                    " bytes or holds a control character");
            continue;
        }
        // Counts the lines accepted so far, repeated addresses included. Reading stops here, so
        // the overrun is reported once and the members already read still count.
        if (read.size() >= LEAGUE_MEMBERS_MAX) {
            problem("more than " + std::to_string(LEAGUE_MEMBERS_MAX) + " members");
            break;
        }
        m.name.assign(name);
        read.emplace_back(std::move(m), number);
    }
    for (const auto &item : read) {
        const LeagueMember &m = item.first;
        const size_t line = item.second;
        const size_t times = static_cast<size_t>(std::count_if(
            read.begin(), read.end(), [&](const auto &other) { return other.first.address == m.address; }));
        if (times == 1) {
            list.members.push_back(m);
            continue;
        }
        if (std::find(list.duplicates.begin(), list.duplicates.end(), m.address) == list.duplicates.end())
            list.duplicates.push_back(m.address);
        list.problems.push_back({line, ftn_format(m.address) + " is listed more than once: none of its lines counts"});
    }
    // Repeated addresses are found after the first pass, so their problems stand behind those of
    // later lines. A line has at most one problem, so there are no ties to keep in order.
    std::sort(list.problems.begin(), list.problems.end(),
              [](const LeagueMemberList::Problem &a, const LeagueMemberList::Problem &b) { return a.line < b.line; });
    return list;
}

bool league_members_read(const std::string &path, LeagueMemberList &list, std::string &why) {
    std::string text;
    // On failure list stays as it was, so the caller still has the members it held before.
    if (!league_read_file(path, LEAGUE_MEMBERS_FILE_MAX, text, true)) {
        why = "the member list " + path + " cannot be read: " +
              (errno == EFBIG ? "past " + std::to_string(LEAGUE_MEMBERS_FILE_MAX) + " bytes"
                              : std::string(std::strerror(errno)));
        return false;
    }
    list = league_members_parse(text);
    return true;
}

std::string league_member_line(const FtnAddress &address, const unsigned char *pub, LeagueRole role,
                               std::string_view name) {
    std::string line = ftn_format(address) + " " + league_base64(pub, LEAGUE_PUBLIC_BYTES) +
                       (role == LeagueRole::Moderator ? " moderator" : " board");
    if (!name.empty()) line += " " + std::string(name);
    return line;
}
