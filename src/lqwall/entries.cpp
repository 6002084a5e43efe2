// Positions and ids of entries.
#include "lqwall/entries.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>

namespace lqwall {

namespace {

// FNV-1a, 64 bits: stable across machines and builds, which an id written
// down by the sysop must be.
uint64_t fnv1a(uint64_t hash, std::string_view bytes) {
    for (char c : bytes) {
        // The cast matters where char is signed: a byte from 0x80 up would be sign-extended and
        // flip the upper 56 bits of the hash, so the same entry would get different ids on
        // different machines.
        hash ^= static_cast<uint8_t>(c);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// Six digits keep std::stoul far from overflow and stay one below ID_DIGITS, so a position and an
// id can't be confused: "123456" is read as a position, "1234567" as an id even though it is all
// digits.
constexpr size_t MAX_POSITION_DIGITS = 6;

}  // namespace

std::string entry_id(const LQUIPDATA &record) {
    uint64_t hash = 0xcbf29ce484222325ull;
    hash = fnv1a(hash, field_text(record.name));
    // A zero byte closes each of the first two fields, so that name "ab" with location "c" does
    // not hash like name "a" with location "bc". The length is given because a bare "\0" would
    // make an empty view.
    hash = fnv1a(hash, std::string_view("\0", 1));
    hash = fnv1a(hash, field_text(record.location));
    hash = fnv1a(hash, std::string_view("\0", 1));
    hash = fnv1a(hash, field_text(record.buffer));
    char id[24];
    std::snprintf(id, sizeof id, "%016llx", static_cast<unsigned long long>(hash));
    // The hash is padded to 16 digits, so its first seven, the top 28 bits, are there even when it
    // begins with zeros.
    return std::string(id, ID_DIGITS);
}

bool parse_selector(const std::string &text, Selector &selector, bool ids_allowed) {
    selector = Selector{};
    selector.written = text;
    bool digits = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits && text.size() <= MAX_POSITION_DIGITS) {
        selector.position = std::stoul(text);
        // "0" and "000" are refused here. Both resolvers subtract 1 from the position without
        // looking, and a zero would wrap to a huge index.
        return selector.position > 0;
    }
    if (!ids_allowed || text.size() != ID_DIGITS) return false;
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        // Lowered because entry_id prints lower case and resolve compares the two strings exactly.
        selector.id.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    selector.by_id = true;
    return true;
}

bool resolve(const std::vector<Selector> &selectors, const std::vector<LQUIPDATA> &records,
             std::vector<size_t> &indexes, std::string &problem) {
    indexes.clear();
    for (const Selector &s : selectors) {
        if (!s.by_id) {
            if (s.position > records.size()) {
                problem = "there is no entry " + s.written + ": the wall holds " + std::to_string(records.size());
                return false;
            }
            indexes.push_back(s.position - 1);
            continue;
        }
        std::vector<size_t> found;
        for (size_t i = 0; i < records.size(); ++i)
            if (entry_id(records[i]) == s.id) found.push_back(i);
        if (found.empty()) {
            problem = "no entry has the id " + s.written + " (any more)";
            return false;
        }
        // Entries with equal name, location and text share an id, so the id can't tell which one
        // is meant. Taking the first could change the wrong one.
        if (found.size() > 1) {
            problem = "the id " + s.written + " names " + std::to_string(found.size()) +
                      " entries that read alike; name one by its position";
            return false;
        }
        indexes.push_back(found.front());
    }
    // Ascending and free of repeats, whatever the order typed: "3 1 3" gives the indexes 0 and 2.
    // An entry named both by position and by id also ends up here once.
    std::sort(indexes.begin(), indexes.end());
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
    return true;
}

// by_id is not looked at here, so the selectors must come from parse_selector with ids_allowed
// false: an id selector keeps position 0, which would pass the check below and wrap.
bool resolve_positions(const std::vector<Selector> &selectors, size_t count, std::vector<size_t> &indexes,
                       std::string &problem) {
    indexes.clear();
    for (const Selector &s : selectors) {
        if (s.position > count) {
            problem = "there is no remark " + s.written + ": RANDOM.DAT holds " + std::to_string(count);
            return false;
        }
        indexes.push_back(s.position - 1);
    }
    std::sort(indexes.begin(), indexes.end());
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
    return true;
}

}  // namespace lqwall
