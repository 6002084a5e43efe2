// File helpers of the league: bounded reads and folders (whole writes are
// platform/regular.h's write_whole).
// Files that are replaced whole go through the wall's storage
// (store_replace_file), which every writer beside the wall shares.
#pragma once

#include <cstddef>
#include <string>

// Reads at most max bytes of a regular file; false when the file cannot be
// read or is longer. A symbolic link is followed only when follow is set:
// the league's own files are never links, a sysop's may be.
bool league_read_file(const std::string &path, size_t max, std::string &out, bool follow = false);
// Makes dir and its missing parents.
bool league_make_dirs(const std::string &dir);
