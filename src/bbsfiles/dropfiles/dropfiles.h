// The text drop files: one reader per format, and a writer for each format
// the BBS reads back at the end of the session.
//
// A reader takes a file its caller opened (and closes afterwards), fills
// the fields it holds and sets od_info_type; it fails only when a line it
// needs is missing. Fields read before a failure stay as read, and fields
// the file does not give stay as they were. The writers rebuild the file
// from the fields and the lines kept with them, so that what the session
// changed (the remaining time above all) reaches the BBS, and every line the
// door does not understand goes back as it came.
#pragma once
#include <cstdint>
#include <cstdio>

#include "bbsfiles/dropfiles/fields.h"
#include "bbsfiles/dropfiles/kinds.h"

// Which of them the opening and the session end call for which file is
// the table's business (kinds.h). Each reader takes the file as an open
// stream or as the lines of the bytes already read (the opening's way).
bool read_dorinfo(FILE *f, DropFile &d);    // INFO_DORINFO; false when a required line is missing
bool read_chain(FILE *f, DropFile &d);      // INFO_CHAIN
bool write_chain(const char *path, const DropFile &d);
bool read_sfdoors(FILE *f, DropFile &d);    // INFO_SFDOORS
bool write_sfdoors(const char *path, const DropFile &d);
bool read_callinfo(FILE *f, DropFile &d);   // INFO_CALLINFO
bool read_doorsys(FILE *f, DropFile &d);    // INFO_DOORSYS_31, INFO_DOORSYS_52 and INFO_DOORSYS_5
bool write_doorsys(const char *path, const DropFile &d);
bool read_door32(FILE *f, DropFile &d);     // INFO_DOOR32; the line: door32.h

bool read_dorinfo_lines(dropfile::LineReader &in, DropFile &d);
bool read_chain_lines(dropfile::LineReader &in, DropFile &d);
bool read_sfdoors_lines(dropfile::LineReader &in, DropFile &d);
bool read_callinfo_lines(dropfile::LineReader &in, DropFile &d);
bool read_doorsys_lines(dropfile::LineReader &in, DropFile &d);
bool read_door32_lines(dropfile::LineReader &in, DropFile &d);
