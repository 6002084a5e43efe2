// Shared helpers of the drop-file readers and the opening: paths, names and
// the number conversions of drop-file lines.
#pragma once
#include <cstddef>
#include <cstdint>

// The path of name in dir ("" dir: the name alone), '/' between them unless
// dir ends in one. Null when the result would not fit: a path cut short
// would name another file.
const char *makepath(const char *dir, const char *name);
void toname(char *text);
long dropfile_number(const char *line);   // decimal, leading blanks and sign, stops at non-digit
