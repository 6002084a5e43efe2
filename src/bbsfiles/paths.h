// Shared helpers of the drop-file readers and the opening: paths, names and
// the number conversions of drop-file lines.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The path of name in dir ("" dir: the name alone), '/' between them unless
// dir ends in one. Null when the result would not fit: a path cut short
// would name another file.
const char *makepath(const char *dir, const char *name);
void toname(char *text);
// Whether text ends in tail, without regard to case.
bool paths_match_tail(const char *text, const char *tail);
long dropfile_number(const char *line);   // decimal, leading blanks and sign, stops at non-digit

// The names dir lists ("": the current directory); false when it cannot be
// read.
bool list_directory(const char *dir, std::vector<std::string> &names);
// The names the open directory fd lists, in the order it lists them (fd
// stays open).
void list_open_directory(int fd, std::vector<std::string> &names);
// The names among entries that are name in any case: the exact spelling
// first, the others in byte order, so that a choice among them never
// depends on the order a directory lists them in.
std::vector<std::string> any_case_matches(const std::vector<std::string> &entries, const char *name);
