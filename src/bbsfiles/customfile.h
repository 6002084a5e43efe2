// The custom drop file: a BBS's own one-value-a-line layout, described line
// by line in LQUIP.CFG and read while the configuration file is read.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "bbsfiles/dropfiles/fields.h"

// "CustomFileName": finds the file in info_path, the current directory and
// the RA, QUICK, PCB and BBS directories (or takes a name holding a '/' as
// its path), opens it and presets d for it; its path into path. Null when
// it cannot be opened.
FILE *custom_file_open(const char *name, const char *info_path, DropFile &d, std::string &path);
// "CustomFileLine": reads the next line of the open file and stores it in
// d (a Node line in node) as the named line type says.
void custom_file_line(FILE *file, const char *type, DropFile &d, uint16_t &node);
// The line types, as the sysop's documentation spells them.
const char *const *custom_line_type_names();
constexpr int CUSTOM_LINE_TYPES = 25;
