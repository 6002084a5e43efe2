// Naming entries of the wall and the remarks: by position (from 1, as
// list shows them) or, for the wall, by a short id taken from the entry's
// contents. An id names the same comment however the wall moves meanwhile:
// a node that adds a comment while the sysop types cannot make the tool hit
// another one.
#pragma once

#include <string>
#include <vector>

#include "wall/wall.h"

namespace lqwall {

constexpr size_t ID_DIGITS = 7;

// The entry's id: 7 hex digits of a hash of its name, location and text as
// stored (up to each field's terminator, so bytes after it do not count).
std::string entry_id(const LQUIPDATA &record);

struct Selector {
    bool by_id = false;
    size_t position = 0;  // from 1
    std::string id;       // lower case
    std::string written;  // as the sysop wrote it
};

// Reads one N operand; false when it is neither a position nor an id.
bool parse_selector(const std::string &text, Selector &selector, bool ids_allowed);

// The indexes the selectors name in records, each once, in ascending
// order. False, with problem, when one names nothing or an id is shared by
// several entries.
bool resolve(const std::vector<Selector> &selectors, const std::vector<LQUIPDATA> &records,
             std::vector<size_t> &indexes, std::string &problem);
// The same for the remarks, by position only.
bool resolve_positions(const std::vector<Selector> &selectors, size_t count, std::vector<size_t> &indexes,
                       std::string &problem);

}  // namespace lqwall
