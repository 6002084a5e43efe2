// File helpers of the league: bounded reads and folders (whole writes are
// platform/regular.h's write_whole).
// Files that are replaced whole go through the wall's storage
// (store_replace_file), which every writer beside the wall shares.
#pragma once

#include <cstddef>
#include <string>

// Reads at most max bytes; false when the file cannot be read or is longer.
bool league_read_file(const std::string &path, size_t max, std::string &out);
// Makes dir and its missing parents.
bool league_make_dirs(const std::string &dir);
