// File helpers of the league: bounded reads, whole writes and folders.
// Files that are replaced whole go through the wall's storage
// (store_replace_file), which every writer beside the wall shares.
#pragma once

#include <cstddef>
#include <string>

bool league_write_all(int fd, const void *data, size_t size);
// Reads at most max bytes; false when the file cannot be read or is longer.
bool league_read_file(const std::string &path, size_t max, std::string &out);
// Makes dir and its missing parents.
bool league_make_dirs(const std::string &dir);
