// File helpers of the league: bounded reads, whole writes, and files that
// are replaced by rename so that a reader or a crash only ever meets the old
// file or the new one.
#pragma once

#include <cstddef>
#include <string>

bool league_write_all(int fd, const void *data, size_t size);
// Reads at most max bytes; false when the file cannot be read or is longer.
bool league_read_file(const std::string &path, size_t max, std::string &out);
// Makes dir and its missing parents.
bool league_make_dirs(const std::string &dir);
// Writes bytes to PATH.new-XXXXXX beside path, flushes it to the disk and
// renames it over path. The new file takes the old one's mode (or what
// creating it would give). On failure path is as it was.
bool league_replace_file(const std::string &path, const std::string &bytes);
// Removes PATH.new-XXXXXX files that a killed writer left. Only while
// holding the lock that every writer of path holds.
void league_remove_strays(const std::string &path);
